// The kept callers' checks: one is used again only under the mark it was kept with, while the
// instance listens, and for a few seconds; whatever its mark read changed since makes it read
// again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cloud_service/callers.h"

namespace Pylonar::CloudService {
namespace {

using Mark = Callers::Mark;

TEST(CallersKept, AKeptCallerIsUsedOnlyUnderItsMarkWhileTheInstanceListensAndForAFewSeconds) {
  const std::string account = "acct-1", key = "acct-1\nsession-1\npc-a";
  constexpr uint64_t Changes = 7, Counted = 40;
  constexpr int64_t At = 1'000'000;
  struct Case {
    const char* what;
    // What happens after the caller was kept, and the mark the next check reads then.
    std::function<Mark(Callers&)> after;
    int64_t nowMs;
    bool used;
  };
  const auto now = [&](uint64_t changes, uint64_t counted) {
    return [&account, changes, counted](Callers& c) { return c.Now(account, changes, counted); };
  };
  const Case cases[] = {
      {"nothing changed", now(Changes, Counted), At, true},
      {"nothing changed, a moment before the keeping ends", now(Changes, Counted), At + Callers::KeptMs - 1, true},
      {"the keeping's time ran out", now(Changes, Counted), At + Callers::KeptMs, false},
      {"the clock went back", now(Changes, Counted), At - 1, false},
      {"this instance changed a caller", now(Changes + 1, Counted), At, false},
      {"the database counted a change", now(Changes, Counted + 1), At, false},
      {"the account's callers changed",
       [&](Callers& c) {
         c.Changed(account);
         return c.Now(account, Changes, Counted);
       },
       At, false},
      {"the listener was lost and found again",
       [&](Callers& c) {
         c.Listening(false);
         c.Listening(true);
         return c.Now(account, Changes, Counted);
       },
       At, false},
      {"the instance does not listen",
       [&](Callers& c) {
         c.Listening(false);
         return c.Now(account, Changes, Counted);
       },
       At, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Callers callers;
    callers.Listening(true);
    CallerRecord caller;
    caller.email = "a@example.test";
    caller.session = true;
    const Mark kept = callers.Now(account, Changes, Counted);
    callers.Keep(key, kept, caller, At);
    const Mark mark = c.after(callers);
    const auto found = callers.Find(key, mark, c.nowMs);
    EXPECT_EQ(c.used, found.has_value()) << (c.used ? "the kept caller was read again" : "the kept caller was used");
    if (found) {
      EXPECT_EQ("a@example.test", found->email);
    }
  }
}

// A mark that differs from the kept one in one count alone, whichever, is another mark (the
// counts as a check reads them: this instance's own changes, the account's told changes, the
// listener's turns and the database's count).
TEST(CallersKept, AMarkOneCountAwayFromTheKeptOneFindsNothing) {
  const std::string key = "acct-1\nsession-1\npc-a";
  const Mark kept{.changes = 3, .account = 5, .listening = 2, .counted = 11, .on = true};
  struct Case {
    const char* what;
    Mark mark;
  };
  const auto with = [&](const std::function<void(Mark&)>& change) {
    Mark m = kept;
    change(m);
    return m;
  };
  const Case cases[] = {
      {"this instance's changes", with([](Mark& m) { ++m.changes; })},
      {"the account's changes", with([](Mark& m) { ++m.account; })},
      {"the listener's turns", with([](Mark& m) { ++m.listening; })},
      {"the database's count", with([](Mark& m) { ++m.counted; })},
      {"this instance's changes, one fewer", with([](Mark& m) { --m.changes; })},
      {"the database's count, one fewer", with([](Mark& m) { --m.counted; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Callers callers;
    CallerRecord caller;
    caller.session = true;
    callers.Keep(key, kept, caller, 0);
    ASSERT_TRUE(callers.Find(key, kept, 0).has_value()) << "the kept caller under its own mark";
    EXPECT_FALSE(callers.Find(key, c.mark, 0).has_value()) << "the kept caller was used under another mark";
  }
}

}  // namespace
}  // namespace Pylonar::CloudService
