/*
 * Turns the game's finds into a card record for the window and a JSON notice, and passes each card
 * to the callback registered through OnFind.
 */
#include "main/play/dig/dig_link.h"

#include "main/play/bugs/bug_kinds.h"
#include "main/play/play_merge.h"

namespace Pylonar::Play::Fossils {

Play::DigFind DigLink::Record(const DigFind& find) {
  Play::DigFind r;
  if (find.Kind) r.kind = Play::DigKind{find.Kind->Name(), find.Kind->Rarity, find.Kind->Id, find.Kind->Id};
  r.place = find.Source;
  const bool fresh = find.NewKind && !find.Completed;
  // A one-piece kind is new and complete in the same find; fresh is then false, so only the two
  // completion flags are raised.
  r.flags = {fresh, find.Completed, find.Completed, find.Bonus, fresh};
  return r;
}

nlohmann::json DigLink::Notice(const DigFind& find, const DigLog& now) {
  const int id = find.Kind ? find.Kind->Id : -1;
  const DigEntry* entry = find.Kind ? now.EntryOf(id) : nullptr;
  return nlohmann::json{{"kind", "dig"},
                        {"n", id},
                        {"piece", find.Piece},
                        {"newKind", find.NewKind},
                        {"completed", find.Completed},
                        {"duplicate", find.Duplicate},
                        {"traded", find.Traded},
                        {"bonus", find.Bonus},
                        {PlayMerge::FirstCompanionField, find.Source},
                        {"count", entry ? entry->Count() : 0},
                        {"mask", entry ? entry->Mask : 0}};
}

std::string DigLink::TierName(int tier) const { return Bugs::BugKinds::TierName(tier); }

void DigLink::OnFind(std::function<void(const Play::DigFind&)> found) {
  std::lock_guard g(lock_);
  found_ = std::move(found);
}

void DigLink::Show(const DigFind& find) {
  std::function<void(const Play::DigFind&)> found;
  {
    // The callback is copied under the lock and run after its release, so one that calls OnFind
    // does not block on the same mutex. With none registered the find is dropped.
    std::lock_guard g(lock_);
    found = found_;
  }
  if (found) found(Record(find));
}

}  // namespace Pylonar::Play::Fossils
