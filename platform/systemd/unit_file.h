// Text of a systemd service unit, written from a description and read back.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Sys {

struct ServiceUnit {
  std::string description;                // Description= (one line)
  std::vector<std::string> comment;       // lines written as '#' comments at the top
  std::vector<std::string> execStart;     // program first, then its arguments
  std::vector<std::pair<std::string, std::string>> environment;
  std::string type = "notify";            // Type=
  std::string wantedBy = "multi-user.target";
  int timeoutStopSec = 30;
};

// The unit file's text. Every argument of ExecStart and every Environment= assignment is
// quoted and escaped, so a path with spaces, quotes, '%' or '$' runs as it is written.
std::string RenderServiceUnit(const ServiceUnit& unit);

// One word quoted for ExecStart= ("..." with \\, \" and %% / $$ escapes).
std::string QuoteUnitWord(const std::string& word);

// The program of the unit's ExecStart= (first word, quotes and escapes undone, any '-', '@',
// ':', '+' or '!' prefix dropped); none when the text has no ExecStart.
std::optional<std::string> UnitExecProgram(const std::string& unitText);

}  // namespace Pylonar::Sys
