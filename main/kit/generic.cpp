/*
 * Decodes the stored sort setting of the file lists into a key and a direction.
 */
#include "main/kit/generic.h"

#include "main/base/prefs.h"

namespace Pylonar::UI {

FileSortOrder::Order FileSortOrder::Parse(std::string text) {
  Order o;
  // Repeated dashes collapse: "size--" reads the same as "size-".
  while (!text.empty() && text.back() == '-') {
    text.pop_back();
    o.descending = true;
  }
  o.key = text == "size" ? Key::Size : text == "time" ? Key::Time : Key::Name;
  return o;
}

FileSortOrder::Order FileSortOrder::Current() { return Parse(Base::Prefs::GetString(SettingKey, Default)); }

}  // namespace Pylonar::UI
