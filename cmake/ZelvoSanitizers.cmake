# Applies the sanitizer chosen by ZELVO_SANITIZER to every target of the build.
if(ZELVO_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZELVO_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZELVO_SANITIZER STREQUAL "")
  message(FATAL_ERROR "ZELVO_SANITIZER must be empty, 'address' or 'thread'")
endif()

# Fuzz builds instrument every library for coverage; the fuzzers themselves link libFuzzer's main.
if(ZELVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
