/*
 * Exercises the server popups and the release notes from version choice and message choice through
 * to the finished dialogs. Both fixtures hand the checked code services made of lambdas over the
 * fixture's own members, so a test sets the input, runs a check and reads back the settings,
 * requests and events. Work runs in place, which means a check is finished when the call returns.
 * The per-run state lives outside the fixtures, so each constructor resets it before the test body
 * starts.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/base/unsavable_settings_test_support.h"
#include "main/instance/crash_guard.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/ui/tools/notes/server_popups.h"
#include "main/ui/tools/notes/whats_new.h"
#include "platform/files.h"

namespace {
using namespace Pylonar;
using Base::Prefs;
using UI::ServerPopups;
using UI::WhatsNew;
using Json = nlohmann::json;

// A fixed date keeps the stored states comparable as text: it is written as 2026-04-02, and the
// day before as 2026-04-01.
const QDate Day(2026, 4, 2);

// The service lambdas hold a pointer to this fixture, so a test can change the list or the clock
// between calls without building the services again.
struct PopupsTest : Tests::WithKitApp, ::testing::Test {
  PopupsTest() {
    // The stored record and the run flags would otherwise carry over from an earlier test, and a
    // message already marked there would not qualify.
    Prefs::SetString(ServerPopups::SettingKey, "{}");
    ServerPopups::ResetRun();
  }
  ServerPopups::Services Services() {
    ServerPopups::Services s;
    // Read when the check asks for it; an empty optional stands for a list that did not arrive.
    s.popupsJson = [this] { return list; };
    s.popupEvent = [this](const std::string& id, const std::string& e) { events.push_back(id + ":" + e); };
    // Every request is noted and then answered with no picture, so a test can tell "not asked"
    // from "asked and failed".
    s.fetch = [this](const std::string& url) -> std::optional<std::vector<uint8_t>> {
      fetched.push_back(url);
      return std::nullopt;
    };
    s.work = [](std::function<void()> f) { f(); };
    // Kept and never run, so no modal loop opens; one entry means that one popup would have been
    // shown.
    s.post = [this](std::function<void()> f) { shows.push_back(std::move(f)); };
    s.tickMs = [this] { return tick; };
    s.today = [] { return Day; };
    // Ten days in milliseconds, past the three-day limit tested below, so a message for new
    // installs would not qualify through these services.
    s.installAgeMs = [] { return std::optional<int64_t>(10LL * 86'400'000); };
    return s;
  }
  std::optional<std::string> list;
  std::vector<std::string> events, fetched;
  std::vector<std::function<void()>> shows;
  int64_t tick = 0;
};

TEST_F(PopupsTest, FrequencyRules) {
  // Three days are 259,200,000 ms. The rule refuses from that value on, so 259,199,999 is the last
  // age that still counts as new.
  const int64_t fresh = 3LL * 86'400'000 - 1, old = 3LL * 86'400'000;
  // An empty state means that the message has no record at all.
  struct Case {
    std::string freq, state;
    std::optional<int64_t> age;
    bool show;
  };
  const std::string today = ServerPopups::DateText(Day), yesterday = ServerPopups::DateText(Day.addDays(-1));
  // The date of a showing blocks "daily" on that day only, while "never" stops even "always". The
  // state "today" plus a date holds for that date alone, so yesterday's no longer counts. An
  // unknown frequency behaves like "once", and an unknown install age is not new.
  const Case cases[] = {
      {"once", "", old, true},           {"once", yesterday, old, false},
      {"daily", today, old, false},      {"daily", yesterday, old, true},
      {"always", today, old, true},      {"always", "never", old, false},
      {"always", "today" + today, old, false}, {"always", "today" + yesterday, old, true},
      {"new", "", fresh, true},          {"new", "", old, false},
      {"new", "", std::nullopt, false},  {"something", yesterday, old, false},
  };
  for (const auto& c : cases) {
    // Replaces the whole setting, so no case sees the record of the one before. The inner pair
    // becomes an object such as {"m":"2026-04-01"}.
    Prefs::SetString(ServerPopups::SettingKey, c.state.empty() ? "{}" : Json{{"m", c.state}}.dump());
    EXPECT_EQ(ServerPopups::ShouldShow("m", c.freq, Day, c.age), c.show) << c.freq << " " << c.state;
  }
}

TEST_F(PopupsTest, ListPicksTheFirstMessageThatQualifies) {
  // The entries fail for different reasons: "a" may be shown but has an empty title, the second
  // has no id, and "b" is switched off. "c" is the first to pass, so "d" is never reached.
  const std::string text = R"({"messages":[
    {"id":"a","title":{"en":""},"frequency":"always"},
    {"id":"","title":{"en":"no id"}},
    {"id":"b","title":{"en":"off"},"action":"off"},
    {"id":"c","title":{"ko":"제목","ja":"タイトル"},"body":{"ko":"본문"}},
    {"id":"d","title":{"en":"later"}}]})";
  auto m = ServerPopups::FirstToShow(text, "en", Day, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Id, "c");
  EXPECT_EQ(m->Title, "제목");  // no English text: the default language
  // "ja" is tried first and found. "de" is not among the supported languages, so the search goes
  // to Korean and then to English. A node that is no object gives an empty text.
  EXPECT_EQ(ServerPopups::LangText(Json::parse(R"({"ko":"k","ja":"j"})"), "ja"), "j");
  EXPECT_EQ(ServerPopups::LangText(Json::parse(R"({"en":"e"})"), "de"), "e");
  EXPECT_EQ(ServerPopups::LangText(Json("text"), "en"), "");
  // Without a frequency and buttons: close only; any other frequency also offers never.
  EXPECT_EQ(m->Buttons, std::vector<std::string>{"close"});
  auto always = ServerPopups::FirstToShow(R"({"messages":[{"id":"x","title":{"en":"t"},"frequency":"always"}]})", "en",
                                          Day, std::nullopt);
  EXPECT_EQ(always->Buttons, (std::vector<std::string>{"close", "never"}));
  // Valid JSON of the wrong shape and text that is no JSON both end as "no message", without an
  // exception.
  EXPECT_FALSE(ServerPopups::FirstToShow("[1]", "en", Day, std::nullopt));
  EXPECT_FALSE(ServerPopups::FirstToShow("not json", "en", Day, std::nullopt));
}

TEST_F(PopupsTest, OnlyTheServicesOwnAddressesAndPicturesUpToSixMebibytes) {
  // The comparison takes the leading characters exactly, so the scheme, the letter case and what
  // follows the host name all matter.
  EXPECT_TRUE(ServerPopups::Allowed("https://pylonar.app/news/1"));
  for (const char* bad : {"http://pylonar.app/x", "https://pylonar.app.evil.example/", "https://evil.example/?https://pylonar.app/",
                          "HTTPS://PYLONAR.APP/x", "", "h"})
    EXPECT_FALSE(ServerPopups::Allowed(bad)) << bad;
  // The limit is 6 x 1024 x 1024 = 6,291,456 bytes, itself included. A declared size above it
  // refuses even a body of 10 bytes; without a declared size the body alone decides. An empty body
  // and a status outside 200 to 299 are refused too.
  EXPECT_TRUE(ServerPopups::PictureFits(200, 6'291'456, 6'291'456));
  EXPECT_FALSE(ServerPopups::PictureFits(200, 6'291'457, 10));
  EXPECT_FALSE(ServerPopups::PictureFits(200, std::nullopt, 6'291'457));
  EXPECT_FALSE(ServerPopups::PictureFits(200, std::nullopt, 0));
  EXPECT_FALSE(ServerPopups::PictureFits(404, std::nullopt, 10));
}

TEST_F(PopupsTest, OneMessagePerRunAndALateListIsIgnored) {
  QWidget window;
  window.show();
  list = R"({"messages":[{"id":"m","title":{"en":"Hi"},"image":"https://elsewhere.example/p.png",
             "action":"link","link":"https://elsewhere.example/"}]})";
  tick = 0;
  ServerPopups::Check(&window, nullptr, Services());  // starts the run clock at 0
  // The first check got the list at once; a second check in the run does nothing.
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_TRUE(fetched.empty()) << "a picture from another address is never fetched";
  // The message is marked before its dialog is posted, so the record is there although the queued
  // closure has not run.
  EXPECT_EQ(ServerPopups::Record()["m"], ServerPopups::DateText(Day));
  ServerPopups::Check(&window, nullptr, Services());
  EXPECT_EQ(shows.size(), 1u);

  // A link outside the service's address gets no primary button.
  auto m = ServerPopups::FirstToShow(R"({"messages":[{"id":"n","title":{"en":"t"},"action":"link","link":"https://elsewhere.example/"}]})",
                                     "en", Day, std::nullopt);
  UI::Modal* dialog = ServerPopups::Make(&window, *m, Services(), Day);
  // With no frequency and no allowed link only the close button is due, so counting both captions
  // must give one.
  int buttons = 0;
  for (auto* b : dialog->findChildren<QPushButton*>()) buttons += b->text() == "닫기" || b->text() == "자세히 보기";
  EXPECT_EQ(buttons, 1);
  // Looked at before the dialog closes, because closing reports a second event.
  EXPECT_EQ(events, std::vector<std::string>{"n:shown"});
  dialog->Close(false);
  delete dialog;

  // A new run with an empty record, so that only the lateness can hold the message back in what
  // follows.
  ServerPopups::ResetRun();
  Prefs::SetString(ServerPopups::SettingKey, "{}");
  shows.clear();
  tick = 100;
  auto s = Services();
  // Fetching the list moves the clock from 100 to 8101, so the check measures 8001 ms and finds
  // the list late.
  s.popupsJson = [this]() -> std::optional<std::string> {
    tick = 100 + 8001;
    return list;
  };
  ServerPopups::Check(&window, nullptr, s);
  EXPECT_TRUE(shows.empty());
  // A late list is dropped before anything is marked, so the message can still be shown in a later
  // run.
  EXPECT_EQ(ServerPopups::Record().size(), 0u);
}

// Unlike the popup fixture, posted closures run at once here, so the continuation has been counted
// by the time a check returns.
struct WhatsNewTest : Tests::WithKitApp, ::testing::Test {
  WhatsNewTest() { WhatsNew::ResetRun(); }
  WhatsNew::Services Services() {
    WhatsNew::Services s;
    s.version = [] { return std::string("2.1"); };
    s.fetch = [this](const std::string& url) {
      asked.push_back(url);
      // Thrown after the address is noted, so a failed request still counts as asked.
      if (fails) throw std::runtime_error("timed out");
      return body;
    };
    s.work = [](std::function<void()> f) { f(); };
    s.post = [](std::function<void()> f) { f(); };
    return s;
  }
  std::vector<std::string> asked;
  std::string body = R"({"notes":[]})";
  bool fails = false;
};

TEST_F(WhatsNewTest, VersionsDecideWhetherToAsk) {
  QWidget window;
  window.show();
  int continued = 0;
  auto next = [&continued] { ++continued; };
  // First run: nothing asked, the version stored.
  Prefs::SetString(WhatsNew::SettingKey, "");
  WhatsNew::Check(&window, next, Services());
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(Prefs::GetString(WhatsNew::SettingKey, ""), "2.1");
  EXPECT_EQ(continued, 1);
  // The check runs once per run; the continuation every time.
  WhatsNew::Check(&window, next, Services());
  EXPECT_EQ(continued, 2);

  // After an update the notes are asked for; a failure keeps the old version.
  WhatsNew::ResetRun();
  Prefs::SetString(WhatsNew::SettingKey, "2.0");
  fails = true;
  WhatsNew::Check(&window, next, Services());
  ASSERT_EQ(asked.size(), 1u);
  // The range runs from the stored version to the running one.
  EXPECT_EQ(asked[0], std::string(WhatsNew::ServiceAddress) + "?from=2.0&to=2.1");
  EXPECT_EQ(Prefs::GetString(WhatsNew::SettingKey, ""), "2.0");
  EXPECT_EQ(continued, 3);
  fails = false;
  WhatsNew::Check(&window, next, Services());  // a failed check may run again
  EXPECT_EQ(asked.size(), 2u);
  // The new version is stored only by the check that got its notes; no reset was needed between
  // the two attempts.
  EXPECT_EQ(Prefs::GetString(WhatsNew::SettingKey, ""), "2.1");
  EXPECT_EQ(continued, 4);
}

// A version that cannot be saved (a full disk, a read-only folder) is no crash: the check, run
// inside the crash guard as the program's event loop runs it, says so in the log, leaves the
// crash file alone and goes on to what follows it, at a first start and after an update alike.
TEST_F(WhatsNewTest, AVersionThatCannotBeSavedIsLoggedAndTheStartGoesOn) {
  // A file that does not exist reads as empty, so the comparisons also hold before anything was
  // written to it.
  auto read = [](const std::string& name) { return Sys::ReadWholeFile(Base::App::LogFolder() / name).value_or(""); };
  QWidget window;
  window.show();
  int continued = 0;
  for (const char* last : {"", "2.0"}) {
    SCOPED_TRACE(std::string("last seen: ") + last);
    WhatsNew::ResetRun();
    // Stored while settings can still be saved, so the pass starts from the intended version.
    Prefs::SetString(WhatsNew::SettingKey, last);
    const std::string crashBefore = read(Base::App::CrashFileName());
    const int reportedBefore = CrashGuard::Reported();
    // The search below starts at this offset; otherwise the second pass could be satisfied by the
    // line that the first one logged.
    const size_t logBefore = read(Base::App::LogFileName()).size();
    {
      // The inner scope ends this condition before the results are read and before the next pass
      // stores its own starting version.
      Tests::UnsavableSettings full;
      EXPECT_TRUE(CrashGuard::Run([&] { WhatsNew::Check(&window, [&continued] { ++continued; }, Services()); }));
    }
    // The counter runs on over both passes: 1 after the empty version, whose first character is
    // the terminator, and 2 after "2.0".
    EXPECT_EQ(continued, last[0] ? 2 : 1);
    EXPECT_EQ(CrashGuard::Reported(), reportedBefore);
    EXPECT_EQ(read(Base::App::CrashFileName()), crashBefore);
    EXPECT_NE(read(Base::App::LogFileName()).find("Release notes: version 2.1 kept for this run, not saved: ", logBefore),
              std::string::npos);
    // The new version is readable in this run even though saving it failed.
    EXPECT_EQ(Prefs::GetString(WhatsNew::SettingKey, ""), "2.1");
  }
}

TEST_F(WhatsNewTest, NotesAndTheirTexts) {
  // Of the four entries two remain: "2.1.1" has neither Japanese, English nor plain text, and the
  // number 5 is no note. The spaces around " A " are trimmed.
  auto notes = WhatsNew::Parse(R"({"notes":[
      {"version":"2.0.5","text":{"ko":"가","en":" A "}},
      {"version":"2.1","text":{"de":"x"},"plain":"plain"},
      {"version":"2.1.1","text":{"de":"x"}}, 5]})", "ja");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].Text, "A");       // Japanese missing: English
  EXPECT_EQ(notes[1].Text, "plain");   // neither: the plain text
  // A single note gets no version header; headers appear once there are several to tell apart.
  UI::Modal* one = WhatsNew::Make(nullptr, "2.1", {notes[0]});
  EXPECT_EQ(one->findChild<QWidget*>("noteHeader"), nullptr);
  delete one;
  UI::Modal* two = WhatsNew::Make(nullptr, "2.1", notes);
  EXPECT_EQ(two->findChildren<QWidget*>("noteHeader").size(), 2);
  delete two;
  // Here broken text is an exception, unlike the popup list, where it simply yields no message.
  EXPECT_THROW(WhatsNew::Parse("not json", "en"), std::exception);
}

}  // namespace
