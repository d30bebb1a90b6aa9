/*
 * Builds the short transfer strings from the arguments alone, keeping no state; the wording for
 * left-out files comes from the language table.
 */
#include "main/ui/devices/transfer_text.h"

#include "main/base/lang.h"

namespace Pylonar::UI {

std::string TransferText::PercentText(int64_t done, int64_t total) {
  if (total <= 0) return {};
  // Multiplied before the whole-number division: 1 of 3 gives 100 / 3 = 33%, where 1 / 3 first
  // would give 0.
  return std::to_string(done * 100 / total) + "%";
}

std::string TransferText::FileSummary(const std::vector<std::string>& names, const std::string& sizeText) {
  std::vector<std::string> kept;
  for (const auto& n : names)
    if (!n.empty()) kept.push_back(n);
  std::vector<std::string> parts;
  if (!kept.empty()) {
    std::string shown;
    for (size_t i = 0; i < kept.size() && i < 3; ++i) shown += (i ? Separator : "") + kept[i];
    parts.push_back(shown);
    // Five kept names show three and count 2 here.
    if (kept.size() > 3) parts.push_back(Base::Lang::TrFormat("외 {0}개", static_cast<int64_t>(kept.size() - 3)));
  }
  if (!sizeText.empty()) parts.push_back(sizeText);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? Separator : "") + parts[i];
  return out;
}

}  // namespace Pylonar::UI
