// UI element steps against the real element host over a note store in memory (the host runs
// on its own thread for each request, as its note watcher would): the step dialog's PCs and
// pick, and the player's actions reach the host with the host's operations and fields, and the
// host's answers come back with the step's members.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <semaphore>
#include <thread>

#include "main/base/prefs.h"
#include "main/macros/macro_editing.h"
#include "main/macros/session/element_query.h"
#include "main/macros/ui/macro_ui.h"
#include "main/rdp/session/macro_run.h"
#include "main/serve/game_features/uia_host.h"
#include "main/serve/game_features/uia_test_notes.h"

namespace Pylonar::MacroUi {
namespace {

namespace Note = Companion::UiaNote;
using Companion::UiaHost;
using Json = nlohmann::json;

// The account's notes as both PCs see them; a new request wakes the other PC's host, as its
// note watcher would (which adds the writer the cloud names).
struct SharedNotes : Tests::UiaNotes {
  SharedNotes() {
    onNewNote = [this](const std::string& key, const Json& note) {
      if (!note.contains(Note::Target)) return;
      Json fields = note;
      fields[Note::Writer] = note.value(Note::Asker, "");
      std::lock_guard lock(hostsMu);
      hosts.emplace_back([key, fields] { UiaHost::Handle(key, fields); });
    };
  }
  ~SharedNotes() override {
    for (auto& t : hosts) t.join();
  }
  std::mutex hostsMu;
  std::vector<std::thread> hosts;
};

// The other PC's accessibility query: records what it was asked and finds one element.
std::mutex AskedMu;
std::vector<Json> Asked;
int32_t Native(const char* op, const char* window, const char* name, const char* id, const char* role,
               const char* text, int32_t x, int32_t y, char* out, int32_t size) {
  {
    std::lock_guard lock(AskedMu);
    Asked.push_back({{"op", op}, {"window", window}, {"name", name}, {"id", id}, {"role", role}, {"text", text},
                     {"x", x}, {"y", y}});
  }
  std::string json = std::string(window) == "Gone"
                         ? R"({"ok":false,"why":"no-window"})"
                         : R"({"ok":true,"win":"Editor","n":"Save","id":"save-btn","ct":"push button"})";
  snprintf(out, static_cast<size_t>(size), "%s", json.c_str());
  return static_cast<int32_t>(json.size());
}

class ElementQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(AskedMu);
      Asked.clear();
    }
    Base::Prefs::SetBool(UiaHost::SettingKey, true);
    Base::Prefs::SetListA({"this-pc"});
    UiaHost::Parts parts;
    parts.notes = &notes_;
    parts.devices = [this] { return devices_; };
    parts.query = Native;
    UiaHost::Start(parts);
    ElementQuery::Account account;
    account.notes = [this]() -> Cloud::CloudNotes* { return signedIn_ ? &notes_ : nullptr; };
    account.devices = [this] { return devices_; };
    account.selfId = [] { return std::string("this-pc"); };
    account.selfName = [] { return std::string("Laptop"); };
    ElementQuery::AddTo(windows_, account);
    play_ = ElementQuery::PlayerAsk(std::move(account));
  }
  void TearDown() override { UiaHost::Stop(); }

  // The step dialog's and the player's questions.
  Neighbours windows_;
  Rdp::MacroRun::ElementAsk play_;

  SharedNotes notes_;
  bool signedIn_ = true;
  std::vector<Cloud::CloudDevice> devices_ = {{.Id = "this-pc", .Name = "Laptop", .IsCurrent = true, .Kind = "pc"},
                                              {.Id = "other-pc", .Name = "Zed", .Kind = "pc"},
                                              {.Id = "desk-pc", .Name = "Desk", .Kind = "pc"},
                                              {.Id = "phone-1", .Name = "Phone", .Kind = "phone"}};
};

TEST_F(ElementQueryTest, TheDialogListsTheOtherPcsFindsTheHostsPcAndPicksAnElement) {
  auto pcs = windows_.linkedPcs();
  ASSERT_EQ(pcs.size(), 2u);
  EXPECT_EQ(pcs[0].Name, "Desk");  // by name, this PC and the phone left out
  EXPECT_EQ(pcs[1].Id, "other-pc");
  auto byHost = windows_.pcForHost;
  EXPECT_EQ(byHost("zed.lan"), std::optional<std::string>("other-pc"));
  EXPECT_EQ(byHost("DESK"), std::optional<std::string>("desk-pc"));
  EXPECT_EQ(byHost("10.0.0.9"), std::nullopt);

  Json answer = windows_.askPc("other-pc", ElementQuery::AtPointOp, 120, 45, 5000);
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  Macros::UiTarget found;
  found.TakeAnswer(answer);
  EXPECT_EQ(found.Window, "Editor");
  EXPECT_EQ(found.Name, "Save");
  EXPECT_EQ(found.Id, "save-btn");
  EXPECT_EQ(found.Class, "push button");
  std::lock_guard lock(AskedMu);
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0]["op"], Note::AtPoint);
  EXPECT_EQ(Asked[0]["x"], 120);
  EXPECT_EQ(Asked[0]["y"], 45);
}

TEST_F(ElementQueryTest, ThePlayersActionsReachTheHostAsItsOperations) {
  Macros::UiTarget target{"other-pc", "Editor", "Save", "save-btn", "push button", "typed value"};
  Json step = Json::parse(target.Json());
  struct Case {
    const char* stepOp;
    const char* hostOp;
    const char* text;
  } cases[] = {{ElementQuery::ClickOp, Note::Invoke, ""},
               {ElementQuery::ValueOp, Note::SetValue, "typed value"},
               {ElementQuery::ToggleOp, Note::Invoke, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stepOp);
    Json answer = play_("other-pc", c.stepOp, step, 5000, std::string("run-") + c.stepOp);
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    std::lock_guard lock(AskedMu);
    ASSERT_FALSE(Asked.empty());
    EXPECT_EQ(Asked.back()["op"], c.hostOp);
    EXPECT_EQ(Asked.back()["window"], "Editor");
    EXPECT_EQ(Asked.back()["name"], "Save");
    EXPECT_EQ(Asked.back()["id"], "save-btn");
    EXPECT_EQ(Asked.back()["role"], "push button");
    EXPECT_EQ(Asked.back()["text"], c.text);
  }
}

TEST_F(ElementQueryTest, RefusalsComeBackAsTheirErrorsAndTexts) {
  Macros::UiTarget gone{"other-pc", "Gone", "Save", "", "", ""};
  Json answer = play_("other-pc", ElementQuery::ClickOp, Json::parse(gone.Json()), 5000, "run");
  // The player asks again until its time limit while the window may still open.
  EXPECT_EQ(answer, (Json{{"ok", false}, {"error", ElementQuery::NotReadyReason}}));
  auto text = windows_.pcErrorText;
  EXPECT_NE(text("noWindow"), text("something else"));

  Base::Prefs::SetBool(UiaHost::SettingKey, false);
  answer = windows_.askPc("other-pc", ElementQuery::AtPointOp, 1, 1, 5000);
  EXPECT_EQ(answer["error"], Note::SettingOff);
  EXPECT_NE(text(Note::SettingOff), text("something else"));

  // The other PC asks its person longer than the player waits: the player is told to ask
  // again, the step dialog that the other PC is asking.
  Base::Prefs::SetBool(UiaHost::SettingKey, true);
  Base::Prefs::SetListA({});
  std::binary_semaphore answered{0};
  UiaHost::Parts parts;
  parts.notes = &notes_;
  parts.devices = [this] { return devices_; };
  parts.query = Native;
  parts.ask = [&](const std::string&) {
    answered.acquire();
    return Companion::UiaChoice::Deny;
  };
  UiaHost::Start(parts);
  answer = play_("other-pc", ElementQuery::ClickOp, Json::parse(gone.Json()), 1000, "run");
  EXPECT_EQ(answer["error"], ElementQuery::BusyReason);
  answered.release();
  answer = windows_.askPc("other-pc", ElementQuery::AtPointOp, 1, 1, 1000);
  EXPECT_EQ(answer["error"], Note::MarkerText);
  EXPECT_NE(text(Note::MarkerText), text("something else"));
  answered.release();

  signedIn_ = false;  // nothing is written without the account
  answer = windows_.askPc("other-pc", ElementQuery::AtPointOp, 1, 1, 5000);
  EXPECT_EQ(answer["error"], Note::NoAnswer);
}

}  // namespace
}  // namespace Pylonar::MacroUi
