// central_init CONNINFO: makes (or upgrades) the central schema of the run records in the
// database given, for tests that run real programs against a scratch PostgreSQL server.
#include <iostream>

#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: central_init CONNINFO\n";
    return 2;
  }
  try {
    zelvo::kernel::pg::Connection admin(argv[1]);
    zelvo::kernel::init_central(admin);
  } catch (const std::exception& error) {
    std::cerr << "central_init: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
