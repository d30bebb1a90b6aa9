/*
 * Turns a find of the game into the two shapes its audiences read, JSON for the companion devices
 * and a plain record for the window's card, and passes the record to the window's callback. The
 * callback is the only state guarded by the lock here, since it may be replaced while a find is
 * being shown.
 */
#include "main/play/bugs/bug_hunt_link.h"

#include "main/play/play_merge.h"

namespace Pylonar::Play::Bugs {

nlohmann::json BugHuntLink::Notice(const BugFind& find) {
  return nlohmann::json{{"kind", "bug"},
                        {"n", find.Kind ? find.Kind->Id : -1},
                        {"junk", find.JunkIndex},
                        {"size", find.Size},
                        {"golden", find.Golden},
                        {"newKind", find.NewKind},
                        {"record", find.Record},
                        {"big", find.Big},
                        {"giant", find.Giant},
                        {"tenth", find.Tenth},
                        {PlayMerge::FirstCompanionField, find.Source}};
}

Play::BugFind BugHuntLink::Record(const BugFind& find) {
  Play::BugFind r;
  if (find.Kind) r.kind = Play::BugKind{find.Kind->Name(), find.Kind->Tier, find.Kind->Legend, find.Kind->Id - 1};
  // Kind 5 and junk item 5 both give 5 here; only the presence of r.kind tells them apart.
  r.kindIndex = find.Kind ? find.Kind->Id : find.JunkIndex;
  r.size = find.Size;
  r.flags = {find.Golden, find.NewKind, find.Record, find.Big, find.Giant, find.Tenth};
  r.place = find.Source;
  r.value = static_cast<uint64_t>(find.At);
  return r;
}

void BugHuntLink::OnCatch(std::function<void(const Play::BugFind&)> caught) {
  std::lock_guard g(lock_);
  caught_ = std::move(caught);
}

std::string BugHuntLink::LabelAt(int kindIndex) const {
  return kindIndex >= 0 && kindIndex < BugKinds::JunkCount ? BugKinds::JunkName(kindIndex) : std::string();
}

void BugHuntLink::Show(const BugFind& find) {
  std::function<void(const Play::BugFind&)> caught;
  {
    // The callback is copied under the lock and called after it, so it may itself call OnCatch
    // without a deadlock.
    std::lock_guard g(lock_);
    caught = caught_;
  }
  if (caught) caught(Record(find));
}

}  // namespace Pylonar::Play::Bugs
