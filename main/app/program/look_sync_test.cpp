#include "main/app/program/look_sync.h"

#include <gtest/gtest.h>

#include <vector>

#include "main/app/program/designs_wiring.h"
#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "main/ui/settings/pages/looks_page.h"
#include "testsupport/events.h"

namespace Pylonar {
namespace {

using Base::Prefs;
using Json = nlohmann::json;
using UI::LooksPage;

// A look sync over a hub that keeps what it was told to send.
struct Hub {
  std::mutex mu;
  std::vector<Json> said;
  bool up = true, signedIn = true;
  Tests::EventCount posted;
  LookSync Sync() {
    LookSync::Neighbours n;
    n.say = [this](const Json& look) {
      std::lock_guard lock(mu);
      if (up) said.push_back(look);
      return up;
    };
    n.signedIn = [this] { return signedIn; };
    n.now = [] { return int64_t{5000}; };
    // The sync's thread hands its outcome here; the test runs it where it lands.
    n.post = [this](std::function<void()> fn) {
      fn();
      posted.Add();
    };
    return LookSync(std::move(n));
  }
};

void Fresh() {
  for (const char* key : {LooksPage::OwnKey, LooksPage::SyncPendingKey}) Prefs::SetBool(key, false);
  Prefs::SetInt(LookSync::LookAtKey, 1000);
  Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
  Prefs::SetThemeModeSetting(Prefs::LightMode);
  Prefs::SetString(LooksPage::AccountDesignKey, "");
}

TEST(LookSync, AChangeGoesToTheAccountOrStaysPendingUntilTheNextSnapshot) {
  InstallDesigns(ProgramDesigns());
  Fresh();
  Hub hub;
  LookSync sync = hub.Sync();
  bool done = false;
  ASSERT_TRUE(sync.PushLook("camp", Prefs::DarkMode, [&] { done = true; }));
  ASSERT_TRUE(hub.posted.WaitFor(1));
  EXPECT_TRUE(done);
  ASSERT_EQ(hub.said.size(), 1u);
  EXPECT_EQ(hub.said[0], LookSync::Object("camp", Prefs::DarkMode, 5000));
  EXPECT_EQ(Prefs::GetLong(LookSync::LookAtKey, 0), 5000);

  // Signed out, or keeping its own look, this PC sends nothing and the page marks the change.
  hub.signedIn = false;
  EXPECT_FALSE(sync.PushLook("camp", Prefs::DarkMode, nullptr));
  hub.signedIn = true;
  Prefs::SetBool(LooksPage::OwnKey, true);
  EXPECT_FALSE(sync.PushLook("camp", Prefs::DarkMode, nullptr));
  Prefs::SetBool(LooksPage::OwnKey, false);

  // The hub is down: the change is pending and goes out at the next first snapshot, where
  // the account's older look is not taken.
  hub.up = false;
  done = false;
  ASSERT_TRUE(sync.PushLook("camp", Prefs::DarkMode, [&] { done = true; }));
  ASSERT_TRUE(hub.posted.WaitFor(2));
  EXPECT_FALSE(done);
  EXPECT_TRUE(Prefs::GetBool(LooksPage::SyncPendingKey, false));
  hub.up = true;
  Prefs::SetString(UI::Look::DesignKey, "camp");
  sync.TakeAtStart(LookSync::Object(UI::Look::DefaultDesign, Prefs::LightMode, 9000));
  ASSERT_TRUE(hub.posted.WaitFor(3));
  EXPECT_FALSE(Prefs::GetBool(LooksPage::SyncPendingKey, true));
  EXPECT_EQ(Prefs::GetString(UI::Look::DesignKey, ""), "camp");
  ASSERT_EQ(hub.said.size(), 2u);
  EXPECT_EQ(hub.said[1].value("design", ""), "camp");
  // A later snapshot is taken as any look from the account.
  sync.TakeAtStart(LookSync::Object(UI::Look::DefaultDesign, Prefs::LightMode, 9000));
  EXPECT_EQ(Prefs::GetString(UI::Look::DesignKey, ""), UI::Look::DefaultDesign);
}

TEST(LookSync, ALookFromTheAccountIsTakenWhenNewerKnownAndNotKeptAway) {
  InstallDesigns(ProgramDesigns());
  Hub hub;
  LookSync sync = hub.Sync();
  struct Case {
    const char* name;
    Json look;
    const char* own;  // "own", "pending" or ""
    bool taken;
  } cases[] = {
      {"newer", LookSync::Object("camp", Prefs::DarkMode, 1001), "", true},
      {"as old as this PC's", LookSync::Object("camp", Prefs::DarkMode, 1000), "", false},
      {"a design this program lacks", LookSync::Object("Camp", Prefs::DarkMode, 2000), "", false},
      {"a mode this program lacks", LookSync::Object("camp", "darker", 2000), "", false},
      {"no design", Json{{"mode", Prefs::DarkMode}, {"at", 2000}}, "", false},
      {"not an object", Json("camp"), "", false},
      {"while a change is pending", LookSync::Object("camp", Prefs::DarkMode, 2000), "pending", false},
      {"while this PC keeps its own", LookSync::Object("camp", Prefs::DarkMode, 2000), "own", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    UI::LookFollow::Reapply();
    if (std::string(c.own) == "own") Prefs::SetBool(LooksPage::OwnKey, true);
    if (std::string(c.own) == "pending") Prefs::SetBool(LooksPage::SyncPendingKey, true);
    sync.Take(c.look);
    EXPECT_EQ(Prefs::GetString(UI::Look::DesignKey, ""), c.taken ? "camp" : UI::Look::DefaultDesign);
    EXPECT_EQ(UI::Look::CurrentDesign(), c.taken ? "camp" : UI::Look::DefaultDesign) << "the window follows at once";
    EXPECT_EQ(Prefs::GetString(Prefs::ThemeModeKey, ""), c.taken ? Prefs::DarkMode : Prefs::LightMode);
    EXPECT_EQ(Prefs::GetLong(LookSync::LookAtKey, 0), c.taken ? 1001 : 1000);
    // A PC with its own look remembers the account's for the day it follows it again.
    EXPECT_EQ(Prefs::GetString(LooksPage::AccountDesignKey, ""), std::string(c.own) == "own" ? "camp" : "");
  }
  EXPECT_TRUE(hub.said.empty());
}

}  // namespace
}  // namespace Pylonar
