// A small program for the vault-key tests that need a data folder of their own (portable
// mode is decided by a marker beside the program):
//   vault_key_probe seal TEXT   -> prints the sealed text
//   vault_key_probe open SEALED -> prints the opened text
// It prints "portable" or "installed" first. Exit 2 when the vault cannot start or open.
#include <cstdio>
#include <exception>
#include <string>

#include "main/hosts/vault.h"

int main(int argc, char** argv) {
  try {
    Pylonar::Hosts::Vault vault;
    std::printf("%s\n", Pylonar::Hosts::Vault::Portable() ? "portable" : "installed");
    if (argc == 3 && std::string(argv[1]) == "seal") std::printf("%s\n", vault.Seal(argv[2]).c_str());
    if (argc == 3 && std::string(argv[1]) == "open") std::printf("%s\n", vault.Open(argv[2]).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
