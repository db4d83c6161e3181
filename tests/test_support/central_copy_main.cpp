// zelvo_central_copy LOCAL_FILE CONNINFO: copy_to_central() for tests that cannot call the
// kernel (the Python module's). Exit status 0 done, 1 failed (the message on standard error).
#include <iostream>

#include "central_copy.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zelvo_central_copy LOCAL_FILE CONNINFO\n";
    return 2;
  }
  try {
    zelvo::test::copy_to_central(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::cerr << "zelvo_central_copy: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
