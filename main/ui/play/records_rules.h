// The rules of the play records window that need no widget: the best bug and the best fossil,
// which fossil the dig shows and how far its reveal has come, and the line of the event list
// for a play event. Plain functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "main/play/bugs/bug_log.h"
#include "main/play/play_games.h"
#include "main/play/time/play_feed.h"

namespace Pylonar::UI {

class RecordsRules {
 public:
  struct BestBugFind {
    Play::Bugs::BugKind Kind;
    Play::Bugs::BugEntry Entry;
  };
  struct BestFossilFind {
    Play::DigRecord::Fossil Kind;
    uint32_t Mask = 0;
  };
  // The caught kind of the highest tier, the larger best size among equal tiers (the first met
  // among equal sizes); ids without a kind are passed over.
  static std::optional<BestBugFind> BestBug(const Play::Bugs::BugLog& log);
  // The found kind of the highest rarity, then the most complete, then the lowest id; kinds
  // without a piece found never count.
  static std::optional<BestFossilFind> BestFossil(Play::DigRecord& dig);
  // (mask << 32) | kind id of the fossil to show: the newest dig event's kind when it is a
  // known kind, else the best fossil; 0 for none.
  static int64_t DigFind(const std::optional<Play::Time::PlayFeed::Item>& lastDig, Play::DigRecord* dig);
  static int DigFindKind(int64_t find) { return int(uint32_t(uint64_t(find) & 0xFFFFFFFFu)); }
  static uint32_t DigFindMask(int64_t find) { return uint32_t(uint64_t(find) >> 32); }
  // Seconds since the newest dig event while that is 0 up to 10, else -100.
  static double DigFeedAge(const std::optional<Play::Time::PlayFeed::Item>& lastDig, int64_t nowUnixMs);
  // 0 while the fossil is dug out (under 3.6 s), 1 at the reveal (under 5 s), else 2.
  static int DigPhase(double age);
  static constexpr double DigSeconds = 3.6, RevealSeconds = 5, DigAgeLimit = 10;

  // Dot colours of the event list.
  static constexpr uint32_t FishDot = 0xFF4F86D2u, JunkDot = 0xFF8A97A8u, BugDot = 0xFF6FA85Au, DigDot = 0xFFC79A5Eu,
                            PlantDot = 0xFF5FBF6Au, TripDot = 0xFF2F9E7Au, OtherDot = 0xFFE0A030u;
  static constexpr const char* Sep = " \u00b7 ";
  static constexpr const char* Sep2 = " \u2013 ";
  static constexpr const char* Slash = " / ";
  // The event list's dot colour and line for an event.
  static std::pair<uint32_t, std::string> FeedLine(const Play::Time::PlayFeed::Item& item, Play::DigRecord* dig,
                                                   Play::PlantRecord* plant);
  // A size as the bug hunt shows it.
  static std::string ShortNumber(double value);
};

}  // namespace Pylonar::UI
