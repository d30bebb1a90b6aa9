// The command line: serve, migrate, account add|remove|list, keys rotate, backup, restore, --help.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace Pylonar::CloudService {

int RunCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace Pylonar::CloudService
