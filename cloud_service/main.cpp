// pylonar-cloud: the account service the program signs into (accounts, devices, keys, sync,
// notes and the live hub) on one HTTPS port.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cloud_service/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return Pylonar::CloudService::RunCommand(args, std::cin, std::cout, std::cerr);
}
