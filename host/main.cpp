/*
 * Hands the process's arguments and standard streams to RunHost unchanged.
 */
#include <iostream>

#include "host/host.h"

int main(int argc, char** argv) {
  return kelmacc::host::RunHost(argc, argv, std::cin, std::cout, std::cerr);
}
