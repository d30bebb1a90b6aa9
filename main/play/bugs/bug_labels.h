// What the bug hunt's windows show of the catalogue and the log: a group's kinds and title,
// the two caption lines under each display case, a kind's habits and the hint for a kind not
// caught yet, sizes and the date of a first catch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/play/bugs/bug_log.h"

namespace Pylonar::Play::Bugs {

// The two caption lines of one display case.
struct CaseLabel {
  std::string Name;
  std::string Caption;
  bool operator==(const CaseLabel&) const = default;
};

namespace BugLabels {
// Shown in place of the name of a kind not caught yet.
inline constexpr const char* UnknownName = "???";

std::vector<int> GroupIds(int groupIndex);
int CaughtInGroup(int groupIndex, const BugLog& log);
// The first group with a kind not caught yet; 0 when all are caught.
int FirstOpenGroup(const BugLog& log);
std::string GroupTitle(int groupIndex);
std::vector<CaseLabel> CaseLabels(int groupIndex, const BugLog& log);
// The kind's season and day phase, the parts that apply joined; empty for neither.
std::string Habits(const BugKind& kind);
std::string Hint(const BugKind& kind);
// One decimal below 10, a whole number (cut) from 10 on, with the length unit.
std::string SizeText(double size);
// The local date of a first catch in the culture's short date without its year; empty for 0
// or less or when it cannot be made.
std::string FormatDate(int64_t unixMs);
// The same with a given short date pattern ("yyyy. M. d.", "M/d/yyyy" ...).
std::string FormatDate(int64_t unixMs, const std::string& shortPattern);
// The short date pattern of a culture name ("ko-KR", "en-US" ...).
std::string ShortDatePattern(const std::string& culture);
}  // namespace BugLabels

}  // namespace Pylonar::Play::Bugs
