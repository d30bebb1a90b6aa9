// The UI element host and client over a note store in memory, with a stand-in for qv_uia.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "main/base/prefs.h"
#include "main/serve/game_features/uia_client.h"
#include "main/serve/game_features/uia_host.h"
#include "main/serve/game_features/uia_test_notes.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

using MemoryNotes = Tests::UiaNotes;

int32_t Native(const char* op, const char* window, const char* name, const char*, const char*, const char*, int32_t x,
               int32_t y, char* out, int32_t size) {
  std::string json = nlohmann::json{{"ok", true},
                                    {"op", op},
                                    {"window", *window ? window : "Editor"},
                                    {"name", *name ? name : "Save"},
                                    {"x", x},
                                    {"y", y}}
                         .dump();
  if (std::string(op) == "broken") return -1;
  snprintf(out, static_cast<size_t>(size), "%s", json.c_str());
  return static_cast<int32_t>(json.size());
}

class UiaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Base::Prefs::SetBool(UiaHost::SettingKey, true);
    UiaHost::Parts parts;
    parts.notes = &notes_;
    parts.devices = [] {
      return std::vector<Cloud::CloudDevice>{{.Id = "self-pc", .Name = "Desk", .IsCurrent = true, .Kind = "pc"},
                                             {.Id = "laptop-01", .Name = "Laptop", .Kind = "pc"},
                                             {.Id = "phone-001", .Name = "Phone", .Kind = "phone"}};
    };
    parts.ask = [this](const std::string& name) {
      {
        std::lock_guard lock(mu_);
        asked_.push_back(name);
      }
      if (onAsk_) onAsk_();
      return choice_;
    };
    parts.appLocked = [this] { return locked_.load(); };
    parts.defaultDesktop = [this] { return !desktopLocked_.load(); };
    parts.foregroundTitle = [] { return std::string("Editor"); };
    parts.notify = [this](const std::string&, const std::string& text) {
      std::lock_guard lock(mu_);
      notices_.push_back(text);
    };
    parts.query = Native;
    UiaHost::Start(parts);
  }
  void TearDown() override { UiaHost::Stop(); }

  // A request note as the asking device writes it, with the writer the note watcher adds.
  nlohmann::json Request(const std::string& key, const std::string& asker, const std::string& op,
                         const std::string& subject = "", const std::string& window = "") {
    nlohmann::json fields = {{UiaNote::Asker, asker}, {UiaNote::Writer, asker}, {UiaNote::AskerName, "Laptop"},
                             {UiaNote::Op, op},       {UiaNote::Subject, subject}, {UiaNote::Window, window},
                             {UiaNote::X, "10"},      {UiaNote::Y, 20}};
    notes_.PutNote(key, fields);
    return fields;
  }
  nlohmann::json Answer(const std::string& key) {
    auto note = notes_.GetNote(key, "", 0);
    if (!note || !note->contains(UiaNote::Answer)) return nullptr;
    return nlohmann::json::parse((*note)[UiaNote::Answer].get<std::string>());
  }
  size_t Asked() {
    std::lock_guard lock(mu_);
    return asked_.size();
  }

  Tests::ScopedFakeClock clock_;
  MemoryNotes notes_;
  std::mutex mu_;
  std::vector<std::string> asked_, notices_;
  UiaChoice choice_ = UiaChoice::Deny;
  std::function<void()> onAsk_;
  std::atomic<bool> locked_{false}, desktopLocked_{false};
};

TEST_F(UiaTest, RefusalsAreAnsweredWithTheirReason) {
  struct Case {
    std::string asker, op, why;
    bool settingOn = true, locked = false;
    std::string writer = "";
  };
  Base::Prefs::SetListB({"bad-device"});
  const Case cases[] = {
      {"", UiaNote::AtPoint, UiaNote::Refused},
      {"a,b", UiaNote::AtPoint, UiaNote::Refused},
      {"bad-device", UiaNote::AtPoint, UiaNote::Refused},
      {"laptop-01", "format-disk", UiaNote::NotServed},
      {"laptop-01", UiaNote::AtPoint, UiaNote::SettingOff, false},
      {"laptop-01", UiaNote::AtPoint, UiaNote::Locked, true, true},
      {"laptop-01", UiaNote::AtPoint, UiaNote::Refused, true, false, "phone-001"},  // names another device
  };
  int n = 0;
  for (const auto& c : cases) {
    Base::Prefs::SetBool(UiaHost::SettingKey, c.settingOn);
    locked_ = c.locked;
    std::string key = "uia:case" + std::to_string(n++);
    auto fields = Request(key, c.asker, c.op);
    if (!c.writer.empty()) fields[UiaNote::Writer] = c.writer;
    UiaHost::Handle(key, fields);
    EXPECT_EQ(Answer(key), UiaHost::Fail(c.why)) << key;
  }
  EXPECT_EQ(Asked(), 0u);
}

TEST_F(UiaTest, AlwaysAllowedAnswersAtOnceAndTheSameKeyIsServedOnce) {
  Base::Prefs::SetListA({"laptop-01"});
  auto fields = Request("uia:1", "laptop-01", UiaNote::AtPoint);
  UiaHost::Handle("uia:1", fields);
  auto answer = Answer("uia:1");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["x"], 10);
  EXPECT_EQ(Asked(), 0u);
  notes_.PutNote("uia:1", fields);  // delivered again
  UiaHost::Handle("uia:1", fields);
  EXPECT_TRUE(Answer("uia:1").is_null());

  // This program's own windows are out of reach.
  UiaHost::Handle("uia:2", Request("uia:2", "laptop-01", UiaNote::Invoke, "", "Pylonar - Settings"));
  EXPECT_EQ(Answer("uia:2"), UiaHost::Fail(UiaNote::Refused));
  // A press that worked tells the person here.
  UiaHost::Handle("uia:3", Request("uia:3", "laptop-01", UiaNote::Invoke));
  EXPECT_EQ(Answer("uia:3")["ok"], true);
  EXPECT_EQ(notices_.size(), 1u);
}

TEST_F(UiaTest, AnHourAllowanceHoldsForItsSubjectUntilTheDesktopLocks) {
  choice_ = UiaChoice::AllowHour;
  UiaHost::Handle("uia:a", Request("uia:a", "laptop-01", UiaNote::AtPoint, "macro 1"));
  EXPECT_EQ(Answer("uia:a")["ok"], true);
  EXPECT_EQ(Asked(), 1u);
  choice_ = UiaChoice::Deny;
  clock_->Advance(UiaHost::AllowanceMs - 10'000);
  UiaHost::Handle("uia:b", Request("uia:b", "laptop-01", UiaNote::AtPoint, "macro 1"));
  EXPECT_EQ(Answer("uia:b")["ok"], true);
  EXPECT_EQ(Asked(), 1u);
  UiaHost::Handle("uia:c", Request("uia:c", "laptop-01", UiaNote::AtPoint, "macro 2"));  // another subject
  EXPECT_EQ(Answer("uia:c"), UiaHost::Fail(UiaNote::Refused));
  EXPECT_EQ(Asked(), 2u);
  clock_->Advance(10'000);  // the hour is over
  UiaHost::Handle("uia:d", Request("uia:d", "laptop-01", UiaNote::AtPoint, "macro 1"));
  EXPECT_EQ(Asked(), 3u);

  choice_ = UiaChoice::AllowHour;
  UiaHost::Handle("uia:e", Request("uia:e", "laptop-01", UiaNote::AtPoint, "macro 3"));
  EXPECT_TRUE(UiaHost::IsAllowedFor("laptop-01|macro 3"));
  desktopLocked_ = true;
  clock_->Advance(UiaHost::TickMs);
  EXPECT_FALSE(UiaHost::IsAllowedFor("laptop-01|macro 3"));
}

TEST_F(UiaTest, AlwaysChoicesMoveTheDeviceBetweenTheLists) {
  choice_ = UiaChoice::AlwaysDeny;
  UiaHost::Handle("uia:1", Request("uia:1", "laptop-01", UiaNote::AtPoint));
  EXPECT_EQ(Base::Prefs::ListB(), std::vector<std::string>{"laptop-01"});
  Base::Prefs::SetListB({});
  choice_ = UiaChoice::AlwaysAllow;
  UiaHost::Handle("uia:2", Request("uia:2", "laptop-01", UiaNote::AtPoint));
  EXPECT_EQ(Base::Prefs::ListA(), std::vector<std::string>{"laptop-01"});
  EXPECT_EQ(Answer("uia:2")["ok"], true);
  Base::Prefs::SetListA({"laptop-01", "gone-device"});
  UiaHost::PruneLists();
  EXPECT_EQ(Base::Prefs::ListA(), std::vector<std::string>{"laptop-01"});
}

TEST_F(UiaTest, ARequestWithdrawnWhileAskingIsLeftUnanswered) {
  choice_ = UiaChoice::AllowHour;
  // The asker gives up while the dialog is open: its note goes away...
  onAsk_ = [this] { notes_.DeleteNote("uia:w"); };
  UiaHost::Handle("uia:w", Request("uia:w", "laptop-01", UiaNote::AtPoint, "one"));
  EXPECT_FALSE(notes_.GetNote("uia:w", "", 0));
  // ...or the dialog stays open longer than the asker waits.
  onAsk_ = [this] { clock_->Advance(UiaHost::StillAskedMs); };
  UiaHost::Handle("uia:x", Request("uia:x", "laptop-01", UiaNote::AtPoint, "two"));
  auto note = notes_.GetNote("uia:x", "", 0);
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)[UiaNote::Marker], UiaNote::MarkerText);
  EXPECT_FALSE(note->contains(UiaNote::Answer));
}

TEST_F(UiaTest, TwoRequestsAtOnceGetOneDialogAndAlwaysAllowAnswersTheSecond) {
  std::mutex gate;
  std::condition_variable cv;
  bool release = false;
  choice_ = UiaChoice::AlwaysAllow;
  onAsk_ = [&] {
    std::unique_lock lock(gate);
    cv.wait(lock, [&] { return release; });
  };
  auto first = Request("uia:1", "laptop-01", UiaNote::AtPoint);
  auto second = Request("uia:2", "laptop-01", UiaNote::AtPoint);
  std::thread a([&] { UiaHost::Handle("uia:1", first); });
  ASSERT_TRUE(Tests::SpinUntil([&] { return Asked() != 0; })) << "the first request never asked";
  std::thread b([&] { UiaHost::Handle("uia:2", second); });
  // The second waits at the consent gate while the first dialog is open.
  EXPECT_TRUE(Answer("uia:2").is_null());
  {
    std::lock_guard lock(gate);
    release = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(Asked(), 1u);
  EXPECT_EQ(Answer("uia:1")["ok"], true);
  EXPECT_EQ(Answer("uia:2")["ok"], true);
}

TEST_F(UiaTest, TheClientTellsBeingAskedFromNoAnswer) {
  // The other PC as far as the client sees it: what it does to the note once it is written.
  struct Served : Cloud::CloudNotes {
    MemoryNotes inner;
    std::function<void(const std::string&, const nlohmann::json&)> onPut;
    void PutNote(const std::string& key, const nlohmann::json& note) override {
      inner.PutNote(key, note);
      if (onPut && note.contains(UiaNote::Kind)) onPut(key, note);
    }
    std::optional<nlohmann::json> GetNote(const std::string& k, const std::string& f, int64_t w) override {
      return inner.GetNote(k, f, w);
    }
    void DeleteNote(const std::string& key) override { inner.DeleteNote(key); }
  } served;

  served.onPut = [&](const std::string& key, const nlohmann::json&) {
    served.inner.PutNote(key, {{UiaNote::Answer, nlohmann::json{{"ok", true}, {"name", "OK"}}.dump()}});
  };
  auto result = UiaClient::Ask(served, "self-pc", "Desk", "laptop-01", UiaNote::AtPoint, nlohmann::json::object(), 5,
                               6, 8000, "");
  EXPECT_EQ(result["name"], "OK");
  EXPECT_EQ(served.inner.Count(), 0u);  // deleted afterwards

  served.onPut = [&](const std::string& key, const nlohmann::json& note) {
    auto marked = note;
    marked[UiaNote::Marker] = UiaNote::MarkerText;
    served.inner.PutNote(key, marked);
  };
  result = UiaClient::Ask(served, "self-pc", "Desk", "laptop-01", UiaNote::AtPoint, {}, 5, 6, 50, "");
  EXPECT_EQ(result, UiaHost::Fail(UiaNote::MarkerText));
  EXPECT_NE(UiaClient::ReasonLabel(UiaNote::MarkerText), UiaClient::ReasonLabel(UiaNote::NoAnswer));

  served.onPut = nullptr;  // offline
  result = UiaClient::Ask(served, "self-pc", "Desk", "laptop-01", UiaNote::AtPoint, {}, 5, 6, 50, "");
  EXPECT_EQ(result, UiaHost::Fail(UiaNote::NoAnswer));
}

int32_t TextAtNative(int32_t x, int32_t y, int32_t* rect) {
  if (x < 0) return 0;
  rect[0] = x - 5, rect[1] = y - 5, rect[2] = x + 5, rect[3] = y + 5;
  return 1;
}

TEST_F(UiaTest, NativeFailuresAndTheTextFieldQuery) {
  EXPECT_EQ(UiaHost::Query("broken", "", "", "", "", "", 0, 0), UiaHost::Fail(UiaNote::NativeFailed));
  FieldRect rect;
  EXPECT_FALSE(UiaHost::TextAt(1, 1, rect));  // no native text query installed
  UiaHost::Parts parts;
  parts.textAt = TextAtNative;
  UiaHost::Start(parts);
  EXPECT_TRUE(UiaHost::TextAt(100, 50, rect));
  EXPECT_EQ(rect.top, 45);
  EXPECT_EQ(rect.right, 105);
  EXPECT_FALSE(UiaHost::TextAt(-1, 0, rect));
  EXPECT_EQ(UiaHost::Query(UiaNote::AtPoint, "", "", "", "", "", 0, 0), UiaHost::Fail(UiaNote::NativeFailed));
}

TEST(UiaClient, ListsOtherPcsAndFindsOneByName) {
  std::vector<Cloud::CloudDevice> devices = {{.Id = "b", .Name = "Zeta", .Kind = "pc"},
                                             {.Id = "self", .Name = "Me", .Kind = "pc"},
                                             {.Id = "a", .Name = "Alpha", .Model = "Tower", .Kind = "pc"},
                                             {.Id = "p", .Name = "Phone", .Kind = "phone"}};
  auto pcs = UiaClient::Pcs(devices, "self");
  ASSERT_EQ(pcs.size(), 2u);
  EXPECT_EQ(pcs[0].Name, "Alpha");
  EXPECT_EQ(UiaClient::FindPc(pcs, "zETA")->Id, "b");
  EXPECT_EQ(UiaClient::FindPc(pcs, "tower")->Id, "a");
  EXPECT_FALSE(UiaClient::FindPc(pcs, "nothing"));
  auto key = UiaClient::NewKey();
  EXPECT_EQ(key.size(), std::string(UiaNote::KindText).size() + 20);
}

}  // namespace
}  // namespace Pylonar::Companion
