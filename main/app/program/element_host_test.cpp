// The element host as the program starts it, asked by another PC of the account: the asking
// PC's UI element query writes its request into the account's mailbox, the live hub's word
// wakes the answering PC's phone link, whose mailbox pass hands the request to the host, which
// reads a real GTK application over the accessibility bus (private Xvfb display, session bus
// and accessibility bus) through the media library.
#include <gtest/gtest.h>

#include <cstdio>

#include "main/app/program/macro_wiring.h"
#include "main/app/program/phone_wiring.h"
#include "main/base/prefs.h"
#include "main/macros/macro_editing.h"
#include "main/macros/session/element_query.h"
#include "main/macros/ui/macro_ui.h"
#include "main/phone/link/phone_test_support.h"
#include "main/rdp/session/macro_run.h"
#include "main/serve/game_features/uia_host.h"
#include "main/serve/game_features/uia_reader.h"
#include "testsupport/a11y_session.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

namespace T = ::Pylonar::Tests;
namespace Note = Companion::UiaNote;
using Json = nlohmann::json;
using MacroUi::ElementQuery;
using T::Phone::FakeAccount;
using T::Phone::MemoryNotes;

// One window with a button that says when it is pressed, and where the button is.
const char* App = R"PY(
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib
win = Gtk.Window(title="Element Tool")
button = Gtk.Button(label="Press Me")
button.get_accessible().set_accessible_id("press-btn")
button.connect("clicked", lambda _: print("clicked", flush=True))
win.add(button)
win.set_default_size(240, 120)
win.connect("destroy", Gtk.main_quit)
win.show_all()
def report():
    ok, ox, oy = button.get_window().get_origin()
    a = button.get_allocation()
    print("ready %d %d" % (ox + a.x + a.width // 2, oy + a.y + a.height // 2), flush=True)
    return False
GLib.timeout_add(300, report)
Gtk.main()
)PY";

constexpr const char* Python = "/usr/bin/python3";
constexpr const char* Asker = "asker-pc";
constexpr const char* Answerer = "answer-pc";

// The asking PC's view of the account's notes: what it stores is recorded with it as the
// writer, and the hub tells the answering PC that a note waits.
class AskerNotes final : public Cloud::CloudNotes {
 public:
  AskerNotes(std::shared_ptr<MemoryNotes> box, std::shared_ptr<FakeAccount> answerer)
      : box_(std::move(box)), answerer_(std::move(answerer)) {}
  void PutNote(const std::string& key, const Json& note) override {
    box_->SetWriter(key, Asker);
    box_->PutNote(key, note);
    answerer_->NotesWaiting();
  }
  std::optional<Json> GetNote(const std::string& key, const std::string& field, int64_t waitMs) override {
    return box_->GetNote(key, field, waitMs);
  }
  void DeleteNote(const std::string& key) override { box_->DeleteNote(key); }

 private:
  std::shared_ptr<MemoryNotes> box_;
  std::shared_ptr<FakeAccount> answerer_;
};

class ElementHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef PYLONAR_STREAM_LIBRARY
    GTEST_SKIP() << "needs the media library";
#else
    if (auto why = desktop_.Start("element-host"); !why.empty()) GTEST_SKIP() << why;
    Companion::UiaReader::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    T::WriteFile(desktop_.Dir() / "app.py", App);
    app_ = desktop_.Run({Python, (desktop_.Dir() / "app.py").string()});
    T::WaitUntil([&] { return app_.Log().find("ready") != std::string::npos; }, 10000);
    const std::string log = app_.Log();
    const size_t at = log.find("ready ");
    if (at == std::string::npos || std::sscanf(log.c_str() + at, "ready %d %d", &x_, &y_) != 2)
      GTEST_SKIP() << "the accessibility bus or the application did not start: " << app_.Log() << desktop_.LauncherLog();

    // The answering PC: the person allows remote window control and trusts the asking PC.
    Base::Prefs::SetBool(Companion::UiaHost::SettingKey, true);
    Base::Prefs::SetListA({Asker});
    Base::Prefs::SetListB({});
    {
      std::lock_guard lock(answerAccount_->mu);
      answerAccount_->registered.push_back(Asker);
    }
    answerer_ = T::Phone::QuietPc(answerAccount_, true, mailbox_);
    rosterWatch_ = answerer_->Roster().Changed.connect([this] { rosterChanged_.Add(); });
    ASSERT_TRUE(rosterChanged_.WaitUntil([&] { return !answerer_->Roster().LinkId().empty(); }));
    StartElementHostOver(*mailbox_, box_.get(), [] { return Devices(); });

    ElementQuery::Account account;
    account.notes = [this]() -> Cloud::CloudNotes* { return &askerNotes_; };
    account.devices = [] { return Devices(); };
    account.selfId = [] { return std::string(Asker); };
    account.selfName = [] { return std::string("Laptop"); };
    ElementQuery::AddTo(windows_, account);
    play_ = ElementQuery::PlayerAsk(std::move(account));
#endif
  }
  void TearDown() override {
    answerer_.reset();
    Companion::UiaHost::Stop();
  }
  static std::vector<Cloud::CloudDevice> Devices() {
    return {{.Id = Asker, .Name = "Laptop", .Kind = "pc"}, {.Id = Answerer, .Name = "Desk", .Kind = "pc"}};
  }
  Json Play(const Macros::UiTarget& target, const char* action) {
    return play_(Answerer, action, Json::parse(target.Json()), 8000, "run-1");
  }

  // The asking PC's step dialog and player.
  MacroUi::Neighbours windows_;
  Rdp::MacroRun::ElementAsk play_;
  std::shared_ptr<Link::MailboxTakers> mailbox_ = std::make_shared<Link::MailboxTakers>();

  T::A11ySession desktop_;
  T::ChildProcess app_;
  int x_ = 0, y_ = 0;
  std::shared_ptr<MemoryNotes> box_ = [] {
    // Outlives the phone link's threads that may still delete notes.
    static auto* kept = new std::vector<std::shared_ptr<MemoryNotes>>;
    kept->push_back(std::make_shared<MemoryNotes>());
    return kept->back();
  }();
  std::shared_ptr<FakeAccount> answerAccount_ = std::make_shared<FakeAccount>(Answerer, box_);
  AskerNotes askerNotes_{box_, answerAccount_};
  T::EventCount rosterChanged_;
  std::unique_ptr<Link::PhoneService> answerer_;
  boost::signals2::scoped_connection rosterWatch_;
};

TEST_F(ElementHostTest, AnotherPcPicksAndPressesAButtonOfARealApplication) {
  // The step dialog's pick: the element under the point.
  Json picked = windows_.askPc(Answerer, ElementQuery::AtPointOp, x_, y_, 8000);
  ASSERT_EQ(picked.value("ok", false), true) << picked.dump();
  Macros::UiTarget target;
  target.TakeAnswer(picked);
  EXPECT_EQ(target.Window, "Element Tool");
  EXPECT_EQ(target.Name, "Press Me");
  EXPECT_EQ(target.Id, "press-btn");
  EXPECT_EQ(target.Class, "push button");

  // The player's click reaches the application.
  target.Pc = Answerer;
  Json pressed = Play(target, ElementQuery::ClickOp);
  EXPECT_EQ(pressed.value("ok", false), true) << pressed.dump();
  EXPECT_TRUE(T::WaitUntil([&] { return app_.Log().find("clicked") != std::string::npos; }, 5000)) << app_.Log();

  // A window that has not opened (yet) is a reason for the player to ask again.
  Macros::UiTarget later = target;
  later.Window = "Save As";
  EXPECT_EQ(Play(later, ElementQuery::ClickOp), (Json{{"ok", false}, {"error", ElementQuery::NotReadyReason}}));
  // The mailbox's notes are gone once answered.
  EXPECT_TRUE(box_->changed.WaitUntil([&] { return box_->For(Answerer).empty(); }));
}

// The program's element host starts once, over the first mailbox it is given, and takes its
// handler out of that mailbox when it goes, so that no later request reaches it.
TEST(ProgramElementHost, StartsOnceAndLeavesTheMailboxWhenItGoes) {
  auto first = std::make_shared<Link::MailboxTakers>();
  auto second = std::make_shared<Link::MailboxTakers>();
  {
    ProgramElementHost host([]() -> QWidget* { return nullptr; }, []() -> Cloud::CloudSync* { return nullptr; });
    EXPECT_FALSE(first->uiaRequests) << "nothing is taken before the start";
    host.Start(first, {});
    EXPECT_TRUE(first->uiaRequests);
    host.Start(second, {});
    EXPECT_FALSE(second->uiaRequests) << "a second start does nothing";
  }
  EXPECT_FALSE(first->uiaRequests);
}

TEST(MailboxNote, TheWriterIsTheOneTheServiceRecorded) {
  using Fields = Cloud::AccountNotes::NoteFields;
  struct Case {
    const char* what;
    Fields fields;
    std::optional<Json> note;
  } cases[] = {
      {"the service's writer", {{"json", R"({"kind":"uia:","asker":"a"})"}, {"writer", "a"}},
       Json{{"kind", "uia:"}, {"asker", "a"}, {Note::Writer, "a"}}},
      {"a writer named in the note is replaced",
       {{"json", R"({"asker":"a","writer":"a"})"}, {"writer", "b"}},
       Json{{"asker", "a"}, {Note::Writer, "b"}}},
      {"and dropped without the service's", {{"json", R"({"asker":"a","writer":"a"})"}}, Json{{"asker", "a"}}},
      {"no note of the link", {{"other", "x"}}, std::nullopt},
      {"no object", {{"json", "[1]"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MailboxNote(c.fields), c.note) << c.what;
}

}  // namespace
}  // namespace Pylonar
