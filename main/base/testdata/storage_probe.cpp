// A small program for the data-folder tests: it runs where a test puts it (beside a portable
// marker or not) and writes or reports as asked.
//   vault_probe where                      prints "<portable 0|1>\n<data folder>\n"
//   vault_probe write <path> <loops> <size-a> <size-b>
//                                          replaces <path> <loops> times, alternating between
//                                          <size-a> bytes of 'a' and <size-b> bytes of 'b'
//                                          (loops 0: for ever)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "main/base/storage.h"

int main(int argc, char** argv) {
  using Pylonar::Base::Storage;
  try {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "where") {
      std::printf("%d\n%s\n", Storage::Portable() ? 1 : 0, Storage::DataFolder().c_str());
      return 0;
    }
    if (cmd == "write" && argc == 6) {
      long loops = std::atol(argv[3]);
      std::string a(static_cast<size_t>(std::atol(argv[4])), 'a');
      std::string b(static_cast<size_t>(std::atol(argv[5])), 'b');
      for (long i = 0; loops == 0 || i < loops; ++i) Storage::WriteFileAtomic(argv[2], (i % 2) ? b : a);
      return 0;
    }
    std::fprintf(stderr, "usage: vault_probe where | write <path> <loops> <size-a> <size-b>\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vault_probe: %s\n", e.what());
    return 1;
  }
}
