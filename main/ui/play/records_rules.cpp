/*
 * Boils the bug log, the dig record and play events down to the single find, age, phase or text
 * line to be shown. The two best-find searches walk every entry once and carry the leader along;
 * DigFind falls back on the fossil search when the newest dig event names no known kind. An age of
 * -100 from DigFeedAge means no recent dig, and DigPhase turns it into its last phase. FeedLine
 * tests the event kinds in turn, each branch returning its own dot colour and text. Nothing is
 * kept between calls, and the caller passes in the current time.
 */
#include "main/ui/play/records_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "main/base/lang.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/fish/fish_kinds.h"
#include "main/play/fish/fish_log.h"
#include "main/play/time/feed_members.h"
#include "main/play/time/play_kinds.h"
#include "main/play/time/trip_views.h"
#include "main/ui/play/play_events.h"

namespace Pylonar::UI {

using Base::Lang;
namespace Member = Play::Time::FeedMember;
using Play::Time::PlayFeed;

// The result holds its own copies of kind and entry, so it stays valid when the log changes.
std::optional<RecordsRules::BestBugFind> RecordsRules::BestBug(const Play::Bugs::BugLog& log) {
  std::optional<BestBugFind> best;
  for (const auto& [id, entry] : *log.Caught) {
    const Play::Bugs::BugKind* kind = Play::Bugs::BugKinds::Find(id);
    if (!kind) continue;
    // Both comparisons are strict, so a full tie leaves the earlier entry in place.
    if (!best || kind->Tier > best->Kind.Tier ||
        (kind->Tier == best->Kind.Tier && entry.BestSize > best->Entry.BestSize))
      best = BestBugFind{*kind, entry};
  }
  return best;
}

std::optional<RecordsRules::BestFossilFind> RecordsRules::BestFossil(Play::DigRecord& dig) {
  const auto kinds = dig.Kinds();
  std::optional<BestFossilFind> best;
  double bestDone = 0;
  for (const auto& [id, mask] : dig.Found()) {
    if (mask == 0) continue;
    auto k = std::find_if(kinds.begin(), kinds.end(), [id = id](const auto& f) { return f.Id == id; });
    if (k == kinds.end()) continue;
    // Share of the pieces found: mask 0b1011 of a 4-piece fossil gives 3 / 4 = 0.75. The max keeps
    // a kind listed with no pieces from dividing by zero.
    const double done = double(std::popcount(mask)) / std::max(1, k->Pieces);
    bool take = !best;
    if (best) {
      if (k->Rarity != best->Kind.Rarity)
        take = k->Rarity > best->Kind.Rarity;
      else if (std::fabs(done - bestDone) > 1e-9)
        take = done > bestDone;
      else
        take = k->Id < best->Kind.Id;
    }
    // The share has to move together with the leader, or later kinds would be compared with a
    // stale one.
    if (take) {
      best = BestFossilFind{*k, mask};
      bestDone = done;
    }
  }
  return best;
}

// Mask 0b101 of kind 7 packs to (5 << 32) | 7 = 21474836487. A mask with its top bit set makes the
// result negative, so test for "none" with == 0, not < 0.
int64_t RecordsRules::DigFind(const std::optional<PlayFeed::Item>& lastDig, Play::DigRecord* dig) {
  if (!dig) return 0;
  const int id = lastDig ? Member::IntOr(*lastDig, PlayFeed::NumberMember, -1) : -1;
  if (id > 0) {
    const auto kinds = dig->Kinds();
    if (std::any_of(kinds.begin(), kinds.end(), [id](const auto& f) { return f.Id == id; })) {
      const auto found = dig->Found();
      auto it = found.find(id);
      // A known kind absent from the found list is still returned, with an empty mask.
      const uint32_t mask = it == found.end() ? 0 : it->second;
      return int64_t((uint64_t(mask) << 32) | uint32_t(id));
    }
  }
  auto best = BestFossil(*dig);
  if (!best) return 0;
  return int64_t((uint64_t(best->Mask) << 32) | uint32_t(best->Kind.Id));
}

double RecordsRules::DigFeedAge(const std::optional<PlayFeed::Item>& lastDig, int64_t nowUnixMs) {
  if (!lastDig) return -100;
  const double age = double(nowUnixMs - lastDig->AtMs) / 1000.0;
  // An event stamped later than now, as after the clock was set back, counts as no recent dig too.
  return age >= 0 && age < DigAgeLimit ? age : -100;
}

int RecordsRules::DigPhase(double age) {
  // Must come first: -100 is also below DigSeconds and would otherwise start the digging phase.
  if (age < 0) return 2;
  if (age < DigSeconds) return 0;
  return age < RevealSeconds ? 1 : 2;
}

std::string RecordsRules::ShortNumber(double value) { return PlayEvents::ShortNumber(value).toStdString(); }

std::pair<uint32_t, std::string> RecordsRules::FeedLine(const PlayFeed::Item& item, Play::DigRecord* dig,
                                                        Play::PlantRecord* plant) {
  namespace Kind = Play::Time::Kind;
  // A new kind outranks a new record, so a line carries at most one of the two marks.
  auto flags = [&item](std::string text) {
    if (Member::Bool(item, Member::First)) return text + Sep + Lang::Tr("새 종류");
    if (Member::Bool(item, Member::Record)) return text + Sep + Lang::Tr("새 기록");
    return text;
  };
  if (item.Kind == Kind::Fishing) {
    if (const auto* k = Play::Fish::FishKinds::Find(Member::IntOr(item, Member::Fish, -1)))
      return {FishDot,
              flags(k->Name() + Sep2 + Play::Fish::FishRules::FormatNumber(Member::Double(item, Member::Size)))};
    // Reached when the fish id matches no kind; the clamp keeps the junk index within the name
    // list.
    const int junk = std::clamp(Member::IntOr(item, Member::Junk, 0), 0, Play::Fish::FishKinds::JunkCount - 1);
    return {JunkDot, Play::Fish::FishKinds::JunkName(junk)};
  }
  if (item.Kind == Kind::Bug) {
    if (const auto* k = Play::Bugs::BugKinds::Find(Member::IntOr(item, PlayFeed::NumberMember, -1)))
      return {BugDot, flags(k->Name() + Sep2 + ShortNumber(Member::Double(item, Member::Size)))};
    const int other = std::clamp(Member::IntOr(item, Member::Other, 0), 0, Play::Bugs::BugKinds::JunkCount - 1);
    return {JunkDot, Play::Bugs::BugKinds::JunkName(other)};
  }
  if (item.Kind == Kind::Dig) {
    const int id = Member::IntOr(item, PlayFeed::NumberMember, -1);
    std::optional<Play::DigRecord::Fossil> kind;
    if (dig && id > 0)
      for (const auto& f : dig->Kinds())
        if (f.Id == id) kind = f;
    // Without a dig record, a positive id or a matching kind there is no name or piece total to
    // print.
    if (!kind) return {DigDot, Lang::Tr("화석 조각을 찾았어요")};
    std::string what;
    if (Member::Bool(item, Member::First))
      what = Lang::Tr("새 화석");
    else if (Member::Bool(item, Member::Again))
      what = Lang::Tr("이미 찾은 조각");
    else
      what = Lang::TrFormat("조각 {0}/{1}", std::max(1, Member::IntOr(item, Member::Count, 0)), kind->Pieces);
    return {DigDot, kind->Name + Sep + what};
  }
  if (item.Kind == Kind::Plant) {
    // Without a plant record the stage is printed counting from one, so stage 2 reads "3".
    const int stage = std::clamp(Member::IntOr(item, Member::Stage, 0), 0, 4);
    const std::string name = plant ? plant->StageName(stage) : std::to_string(stage + 1);
    return {PlantDot, Lang::TrFormat("식물이 자랐어요: {0} ({1})", name, Member::IntOr(item, Member::Value, 0))};
  }
  if (item.Kind == Kind::Trip) {
    const int type = Member::IntOr(item, Member::Event, -1);
    if (type == 0)
      return {TripDot, Lang::TrFormat("{0}(으)로 갈아탔어요",
                                      Play::Time::TripViews::ModeName(Member::IntOr(item, Member::Mode, 0)))};
    if (type == 1)
      return {TripDot, Lang::TrFormat("{0}에 도착했어요",
                                      Play::Time::TripViews::CityName(Member::IntOr(item, Member::City, 0)))};
    return {TripDot, Lang::Tr("여행이 계속돼요")};
  }
  // Any kind not matched above ends here; a number of zero gets the general line.
  if (Member::IntOr(item, Member::Number, 0) != 0)
    return {OtherDot, Member::Bool(item, Member::Flag) ? Lang::Tr("모험에서 큰 일이 있었어요")
                                                       : Lang::Tr("모험이 한 걸음 나아갔어요")};
  return {OtherDot, Lang::Tr("모험 소식")};
}

}  // namespace Pylonar::UI
