# Compiles through ccache when it is installed. Paths below the source tree are hashed relative to
# it (CCACHE_BASEDIR), so clones and worktrees in other folders share the cache; the cache itself
# lives in ccache's default folder under the user's cache directory.
option(ZELVO_CCACHE "Compile through ccache when it is found" ON)
if(ZELVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ZELVO_CCACHE_PROGRAM ccache)
  if(ZELVO_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        ${ZELVO_CCACHE_PROGRAM})
  endif()
endif()
