// How the phone files window shows a phone's entries: the rows of its list, the icon of a
// file by its kind, dates and ages, the order of the rows, the names it hides and the words
// for a failure.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "main/kit/tone.h"

namespace Pylonar::UI::PhoneFilesRows {

// A row of the list.
struct Row {
  std::string Name, Path;
  bool IsDir = false;
  int64_t Size = 0, Modified = 0;
  std::optional<std::string> Note;
  bool Available = true, Pinned = false;
  bool operator==(const Row&) const = default;
};

enum class Sort { Name, Modified, Size };

struct Kind {
  QString Glyph;
  Tone Colour;
  bool Picture = false;
};
Kind FileIcon(const std::string& name, bool folder);
// Local time; the short form within the current year.
QString DateText(int64_t unixMs);
// The just-now text within a minute (up to 5 s ahead), else the date.
QString AgeText(int64_t unixMs, int64_t nowMs);
std::string ErrorText(std::exception_ptr error);
Sort ParseSort(const std::string& key);
std::string SortName(Sort sort);
// Folders first, then by the key; equal keys keep their order.
void Order(std::vector<Row>& rows, Sort sort);
inline bool HiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }
// The file-name part of a path: its text after the last '/'.
std::string LastSegment(const std::string& path);

}  // namespace Pylonar::UI::PhoneFilesRows
