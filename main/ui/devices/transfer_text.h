// Texts shared by the windows that tell of transfers: the percentage of a running transfer and
// the short summary of a list of files with their size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Pylonar::UI {

class TransferText {
 public:
  static constexpr const char* Separator = " · ";
  // Empty when total is 0 or less, else done x 100 / total (whole numbers) and "%".
  static std::string PercentText(int64_t done, int64_t total);
  // The first three non-empty names, "and N more" when there are others, then the size text
  // when it is not empty, all joined by the separator.
  static std::string FileSummary(const std::vector<std::string>& names, const std::string& sizeText);
};

}  // namespace Pylonar::UI
