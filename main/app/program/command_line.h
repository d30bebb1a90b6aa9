// The program's command line as a person types it: the help and the version answer on
// standard output without starting anything; an option the program does not know gets the
// usage on standard error and the exit code 2. Every other command line starts the program.
#pragma once

#include <optional>
#include <string>

#include "main/instance/program_args.h"

namespace Pylonar {

struct CommandLineAnswer {
  int exitCode = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

class CommandLine {
 public:
  static constexpr int UsageExitCode = 2;

  // None: the arguments start the program (or hand over to the running one).
  static std::optional<CommandLineAnswer> Check(const Args& args);
  // The usage with every option, translated.
  static std::string Usage();
};

}  // namespace Pylonar
