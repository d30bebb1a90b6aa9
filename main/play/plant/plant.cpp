/*
 * Keeps one point total and derives the stage, label and notices from it; the static functions
 * hold no state. Waterings and credits both run through Add, which holds the lock while it asks
 * the gate, loads the total, adds, writes the file and decides whether a new stage is reported.
 * TotalLocked loads the file lazily, so its callers must already hold the lock. A failed write
 * keeps added points in memory, while a failed import leaves the total as it was.
 */
#include "main/play/plant/plant.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <ctime>
#include <exception>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/storage.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Play {

using Base::Lang;

namespace {
constexpr const char* SeedName = "씨앗";
constexpr const char* SproutName = "새싹";
constexpr const char* LeavesName = "잎";
constexpr const char* BudName = "꽃봉오리";
constexpr const char* FlowerName = "꽃";
constexpr const char* SeedTitle = "씨앗을 심었어요";
constexpr const char* SproutTitle = "새싹이 돋았어요!";
constexpr const char* LeavesTitle = "잎이 무성해졌어요!";
constexpr const char* BudTitle = "꽃봉오리가 맺혔어요!";
constexpr const char* FlowerTitle = "꽃이 활짝 피었어요!";
constexpr const char* LeftPattern = "{0}점 남음";
constexpr const char* Separator = " · ";
constexpr const char* WriteFailed = "Plant: the growth was not saved: ";
constexpr const char* ImportFailed = "Plant: the growth from the account was not saved: ";

// localtime_r fills the caller's own buffer, so threads do not share a result; tm_mon counts from
// 0, hence the + 1.
int LocalMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mon + 1;
}
}  // namespace

const std::array<const char*, Plant::Stages> Plant::StageNames{SeedName, SproutName, LeavesName, BudName, FlowerName};
const std::array<const char*, Plant::Stages> Plant::StageTitles{SeedTitle, SproutTitle, LeavesTitle, BudTitle,
                                                                FlowerTitle};

// Empty functions are filled in here so that later calls need no check. Without designCurrent no
// new stage is ever reported.
Plant::Plant(std::filesystem::path savePath, Neighbours neighbours) : path_(std::move(savePath)), neighbours_(std::move(neighbours)) {
  if (!neighbours_.tickMs) neighbours_.tickMs = [] { return Sys::TickMs(); };
  if (!neighbours_.designCurrent) neighbours_.designCurrent = [] { return false; };
  if (!neighbours_.log) neighbours_.log = [](const std::string& line) { Base::App::Log(line); };
}

// Counts the thresholds reached, starting at -1: a total of 30 reaches 0, 10 and 30, which gives
// stage 2.
int Plant::StageOf(int v) {
  int stage = -1;
  for (int t : Thresholds)
    if (v >= t) ++stage;
  return stage;
}

// Negative totals count as 0, so -1 still leaves 300 and the subtraction cannot overflow.
int Plant::Remaining(int v) { return std::max(0, Thresholds.back() - std::max(v, 0)); }

std::string Plant::StageName(int stage) {
  switch (std::clamp(stage, 0, Stages - 1)) {
    case 0: return Lang::Tr(SeedName);
    case 1: return Lang::Tr(SproutName);
    case 2: return Lang::Tr(LeavesName);
    case 3: return Lang::Tr(BudName);
    default: return Lang::Tr(FlowerName);
  }
}

std::string Plant::StageTitle(int stage) {
  switch (std::clamp(stage, 0, Stages - 1)) {
    case 0: return Lang::Tr(SeedTitle);
    case 1: return Lang::Tr(SproutTitle);
    case 2: return Lang::Tr(LeavesTitle);
    case 3: return Lang::Tr(BudTitle);
    default: return Lang::Tr(FlowerTitle);
  }
}

std::string Plant::Label(int v) {
  std::string label = StageName(StageOf(v));
  if (const int left = Remaining(v); left > 0) label += Separator + Lang::TrFormat(LeftPattern, left);
  return label;
}

Plant::Flower Plant::FlowerColours(int month) {
  if (month == 0) month = LocalMonth();
  if (month >= 3 && month <= 5) return {SpringPetal, FlowerCentre};
  if (month >= 6 && month <= 8) return {SummerPetal, SummerCentre};
  if (month >= 9 && month <= 11) return {AutumnPetal, FlowerCentre};
  // Winter spans the turn of the year, so it is the fallback; a month outside 0..12 lands here
  // too.
  return {WinterPetal, FlowerCentre};
}

int Plant::ParseFile(const std::string& text) {
  const std::string_view trimmed = Sys::TrimAscii(text);
  // These offsets need the trimmed view to point into text itself.
  size_t b = static_cast<size_t>(trimmed.data() - text.data()), e = b + trimmed.size();
  // from_chars takes a minus sign but no plus, so one plus is skipped by hand.
  if (b < e && text[b] == '+') ++b;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data() + b, text.data() + e, value);
  // The number must fill the whole trimmed text: "4 2" stops at the space and gives 0, and a
  // number too large for int gives 0 as well.
  if (ec != std::errc() || end != text.data() + e || b == e) return 0;
  return std::max(0, value);
}

int Plant::SaveValue(const nlohmann::json& save) {
  if (!save.is_object()) return 0;
  const auto it = save.find(SaveKey);
  if (it == save.end() || !it->is_number_integer()) return 0;
  // Values from 2^63 up would turn negative as int64_t and end as 0, so unsigned numbers are
  // capped in their own type.
  if (it->is_number_unsigned()) return static_cast<int>(std::min<uint64_t>(it->get<uint64_t>(), INT_MAX));
  return static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), 0, INT_MAX));
}

int& Plant::TotalLocked() {
  if (!total_) {
    std::error_code ec;
    int loaded = 0;
    if (std::filesystem::exists(path_, ec))
      if (auto text = Sys::ReadWholeFile(path_)) loaded = ParseFile(*text);
    total_ = loaded;
  }
  return *total_;
}

std::optional<int> Plant::Grew(int before, int after) const {
  const int stage = StageOf(after);
  // A jump over several stages reports just the last one. This runs under the lock, so
  // designCurrent must not call back into the same Plant.
  if (stage > StageOf(before) && neighbours_.designCurrent()) return stage;
  return std::nullopt;
}

int Plant::Growth() {
  std::lock_guard l(lock_);
  return TotalLocked();
}

std::optional<int> Plant::Water(const std::string& hostId) {
  return Add(1, [&] {
    const int64_t now = neighbours_.tickMs();
    // The gate is checked and set under Add's lock. A refused watering leaves the old tick, so
    // repeated tries do not prolong the wait.
    if (auto it = gate_.find(hostId); it != gate_.end() && now - it->second < GateMs) return false;
    gate_[hostId] = now;
    return true;
  });
}

std::optional<int> Plant::Credit(int n) {
  if (n <= 0) return std::nullopt;
  return Add(n, [] { return true; });
}

std::optional<int> Plant::Add(int n, const std::function<bool()>& pass) {
  std::lock_guard l(lock_);
  if (!pass()) return std::nullopt;
  int& total = TotalLocked();
  const int before = total;
  // Compares before adding because signed overflow is undefined; this needs the n > 0 that both
  // callers ensure.
  total = before > INT_MAX - n ? INT_MAX : before + n;
  try {
    // Writing under the lock keeps file writes in the order of the totals.
    Base::Storage::WriteFileAtomic(path_, std::to_string(total));
  } catch (const std::exception& e) {
    neighbours_.log(std::string(WriteFailed) + e.what());
  }
  return Grew(before, total);
}

std::optional<nlohmann::ordered_json> Plant::ExportJson() {
  std::lock_guard l(lock_);
  const int total = TotalLocked();
  if (total < 1) return std::nullopt;
  return nlohmann::ordered_json{{SaveKey, total}};
}

bool Plant::ImportJson(const nlohmann::json& save) {
  if (!save.is_object()) return false;
  const int value = SaveValue(save);
  std::lock_guard l(lock_);
  try {
    Base::Storage::WriteFileAtomic(path_, std::to_string(value));
  } catch (const std::exception& e) {
    neighbours_.log(std::string(ImportFailed) + e.what());
    return false;
  }
  // Set after the write succeeded; a set total also keeps TotalLocked from reading the file later.
  total_ = value;
  return true;
}

int64_t Plant::Progress(const nlohmann::json& save) { return SaveValue(save); }

}  // namespace Pylonar::Play
