// The key windows against a recording account, offscreen: the approval dialog turned into the
// hand-over with the compared code, the key request's comparison and hand-over, the received
// key's two answers, the notice shown once, and the person check's fall-backs.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/ui/keys/key_account.h"
#include "main/ui/keys/key_windows.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/syncdialogs/e2e_windows.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Tests::ButtonNamed;
// Queue the step before the call that opens the window. The tests read results right after that
// call returns, so the step has to answer and close the window meanwhile.
void OnNextDialog(std::function<void(Modal*)> step) { Tests::OnNextDialog(std::move(step), 20); }

// Keeps a picture of `w` for a person to look at, and checks that it shows more than one tone.
void Keep(QWidget* w, const char* name) {
  // Samples one pixel in three in both directions, about a ninth of the picture: a 300 x 200 shot
  // gives 100 x 67 samples. That is enough to tell a painted window from an empty one.
  QImage shot = Tests::Render(w);
  std::set<QRgb> tones;
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3) tones.insert(shot.pixel(x, y));
  // A non-fatal check, so the picture of a blank window is still written and can be looked at.
  EXPECT_GT(tones.size(), 8u) << name << " is blank";
  // The folder has to exist first, because QImage::save does not make one.
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString::fromStdString(std::string(PYLONAR_SHOTS) + "/" + name + ".png"));
}

// Collects the text blocks at any depth below `in`. Button labels are not among them; tests look
// those up with ButtonNamed.
QStringList Texts(QWidget* in) {
  QStringList out;
  for (auto* t : in->findChildren<TextBlock*>()) out << t->FullText();
  return out;
}

// An account that answers inside the call itself. A test sets the outcome fields beforehand and
// reads the recorded calls afterwards. Where the windows post their own reaction to the UI thread,
// the test still has to pump before it looks.
struct RecordingKeyAccount final : KeyAccount {
  bool IsSignedIn() override { return true; }
  bool E2eOn() override { return on; }
  bool HasKey() override { return hasKey; }
  std::vector<Ask> Asks() override { return asks; }
  // Takes the ask out of `asks` as well as recording it, so the next look at Asks() no longer
  // offers a request put off for later.
  void HideAsk(const std::string& id) override {
    hidden.push_back(id);
    std::erase_if(asks, [&](const Ask& a) { return a.id == id; });
  }
  // Runs no comparison. It keeps the callback and the control block so that the test plays the
  // other side: it calls `report` with one step after another and reads from `control` what the
  // window asked for. A second run overwrites both.
  void SasRun(const std::string& id, std::function<void(const ApprovalSasView&)> r,
              std::shared_ptr<ApprovalSasControl> c) override {
    sasFor = id;
    report = std::move(r);
    control = std::move(c);
  }
  // Tests with count first, because operator[] on an unknown id would insert an empty entry into
  // `codes`.
  std::string ComparedCode(const std::string& id) override { return codes.count(id) ? codes[id] : std::string(); }
  // Records the id and drops the ask before it calls `done`, so code run from `done` already sees
  // the request gone. The ask goes even when giveError is set.
  void GiveKey(const std::string& id, Done done) override {
    given.push_back(id);
    std::erase_if(asks, [&](const Ask& a) { return a.id == id; });
    done(giveError);
  }
  Sent SentInfo() override { return sent; }
  // Sets the flag on the same record that SentInfo returns, so a second ShowKeyNotice can see that
  // the notice was shown.
  void MarkSentShown() override { sent.shown = true; }
  std::string PendingCode() override { return pendingCode; }
  bool ComparisonPending() override { return pending; }
  bool CodeConfirmed() override { return confirmed; }
  // Leaves `pending` as it is; a test that needs the comparison over clears that itself.
  void ConfirmCode() override {
    ++confirms;
    confirmed = true;
  }
  void RejectCode() override { ++rejects; }
  void Recover(const std::string& code, Done done) override {
    recovered.push_back(code);
    done(std::nullopt);
  }
  void NewRecoveryCode(std::function<void(Error, std::string)> done) override { done(std::nullopt, "ABCD-EFGH"); }
  Wipe WipeState() override { return wipe; }
  void WipeAsk(Done done) override { done(std::nullopt); }
  void WipeCancel(Done done) override { done(std::nullopt); }
  void WipeJoin(Done done) override { done(std::nullopt); }
  void WipeSupport(std::function<void(Error, std::string)> done) override {
    ++supportAsks;
    done(supportError, supportLink);
  }
  // The call is recorded before its outcome is known, so a failed change still shows up in
  // `changes`. With an error set the code is empty; otherwise it is the one the tests look for in
  // the result window.
  void TurnOn(std::function<void(Error, std::string)> done) override {
    changes.push_back("on");
    done(changeError, changeError ? "" : "QRST-UVWX");
  }
  void TurnOff(Done done) override {
    changes.push_back("off");
    done(changeError);
  }
  void ResetKey(std::function<void(Error, std::string)> done) override {
    changes.push_back("reset");
    done(changeError, changeError ? "" : "QRST-UVWX");
  }
  void DropRecoveryCode(Done done) override {
    changes.push_back("drop");
    done(changeError);
  }

  // The starting point is a PC with protection on and the key in hand, with nothing waiting for
  // confirmation. Tests for a waiting PC clear `hasKey`.
  bool on = true, hasKey = true, pending = false, confirmed = false;
  std::vector<std::string> changes;
  Error changeError;
  std::vector<Ask> asks;
  std::vector<std::string> hidden, given, recovered;
  std::map<std::string, std::string> codes;
  Error giveError;
  Sent sent;
  std::string pendingCode, sasFor;
  int confirms = 0, rejects = 0, supportAsks = 0;
  Wipe wipe;
  std::string supportLink;
  Error supportError;
  std::function<void(const ApprovalSasView&)> report;
  // Shared with the window's side, so the test can still read `cancelled` after the window has
  // closed.
  std::shared_ptr<ApprovalSasControl> control;
};

// Answers the two checks as set; counts the password asks.
struct FixedPresence final : PresenceCheck {
  // An empty answer means that the check cannot be made here, false that the person was refused,
  // and true that they passed. The windows treat the first two differently, so tests must not swap
  // them.
  void Hello(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override { done(hello); }
  void Password(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override {
    ++passwordAsks;
    done(password);
  }
  std::optional<bool> hello, password;
  int passwordAsks = 0;
};

// `keys` is declared last and so destroyed first, while the account, the presence check, the
// approval dialog and the owner it was given are still alive. Keep it last when adding members.
class KeyWindowsTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    // Without motion a window reaches its final look at once, so pictures and visibility checks do
    // not depend on animation time.
    Motion::SetEnabled(false);
    keys.Install({&account, &presence, [this](QWidget*, const QString& text, const QString&) { notes << text; }}, approvals);
    owner.resize(800, 600);
    owner.show();
  }
  void TearDown() override {
    // Closes the windows and then runs what they posted, while the fixture's members still exist.
    // Without the pump a queued callback could reach into the next test.
    keys.CloseAll();
    Tests::PumpPosted();
  }
  RecordingKeyAccount account;
  FixedPresence presence;
  ApprovalDialog approvals;
  QWidget owner;
  QStringList notes;
  // The windows the program makes once and hands to what opens them.
  KeyWindows keys;
};

// Walks one hand-over that succeeds and one that fails through the same approval dialog. Both have
// to leave the dialog open with the result, and the only difference is the line's text and tone:
// on failure the account's own error text is shown as it came.
TEST_F(KeyWindowsTest, AnAllowWithCodesTurnsTheApprovalDialogIntoTheHandOver) {
  struct Case {
    KeyAccount::Error error;
    QString line;
    Tone tone;
  };
  const Case cases[] = {
      {std::nullopt, Tr("계정 키를 보냈습니다. 다른 기기에서 같은 코드를 확인하면 그 기기가 키를 받습니다."), Ui::OkTone},
      {std::string("비교가 끝나지 않았습니다."), QString("비교가 끝나지 않았습니다."), Ui::DangerTone},
  };
  // A fatal check, because calling an empty std::function below would throw instead of failing
  // with a clear message.
  ASSERT_TRUE(approvals.Use().handOver);
  for (const auto& c : cases) {
    account.given.clear();
    account.giveError = c.error;
    account.codes["dev-2"] = "482 913";
    Modal dialog(&owner, "request", "", "");
    dialog.AddButton(Tr("허용"), true);
    dialog.show();
    // True tells the approval dialog that the key windows took it over.
    ASSERT_TRUE(approvals.Use().handOver(&dialog, &owner, "dev-2"));
    Tests::PumpPosted();
    // Compares the whole list, so a second hand-over to the same device would fail here too.
    EXPECT_EQ(account.given, std::vector<std::string>{"dev-2"});
    // The dialog stays open with the code the two people compared and the hand-over's result.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(Texts(&dialog).contains("482 913"));
    Keep(&dialog, c.error ? "hand-over-failed" : "hand-over");
    auto* line = dialog.findChild<TextBlock*>("handOverLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->FullText(), c.line);
    EXPECT_EQ(line->GetTone(), c.tone);
    // The allow button has to be gone, not just disabled, and a working close button has to stand
    // in its place.
    EXPECT_EQ(ButtonNamed(&dialog, Tr("허용")), nullptr);
    auto* close = ButtonNamed(&dialog, Tr("닫기"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isEnabled());
    // Its own notice is not shown a second time while the window shows the result.
    account.sent = {"dev-2", "laptop", "482 913"};
    keys.ShowKeyNotice(&owner);
    EXPECT_TRUE(notes.isEmpty());
    close->click();
    EXPECT_FALSE(dialog.isVisible());
  }
  // A later key request of the same device gets its own window once the hand-over has gone.
  account.asks = {{"dev-2", "laptop"}};
  bool asked = false;
  // Compares the open window with the one OpenGive finds for the id, which shows that the finished
  // hand-over no longer holds that device's place.
  OnNextDialog([&](Modal* m) {
    asked = keys.OpenGive("dev-2") == m;
    ButtonNamed(m, Tr("나중에"))->click();
  });
  keys.ShowKeyRequest(&owner);
  EXPECT_TRUE(asked);
  // Once closed, the next notice shows with its code.
  account.sent = {"dev-3", "desk", "111 222"};
  keys.ShowKeyNotice(&owner);
  // The repeated call is deliberate: the first marks the notice as shown, and the count of one
  // below proves that the second stayed silent.
  keys.ShowKeyNotice(&owner);
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0].contains("111 222"));
}

// An approval dialog that outlives the key windows it was given to hands nothing over and keeps
// no comparison of theirs.
TEST_F(KeyWindowsTest, TheApprovalDialogsHooksEndWithTheWindowsTheyReach) {
  // Declared outside the inner block so that it outlives `gone`, whose hooks it still holds
  // afterwards.
  ApprovalDialog later;
  {
    KeyWindows gone;
    gone.Install({&account, &presence, {}, {}}, later);
    // Goes through the hook rather than Comparing(), to show that the approval dialog's report
    // lands in the set of the windows it was installed with.
    later.Use().comparing("dev-4", true);
    EXPECT_EQ(gone.Comparing().count("dev-4"), 1u);
  }
  Modal dialog(&owner, "request", "", "");
  EXPECT_FALSE(later.Use().handOver(&dialog, &owner, "dev-4"));
  // The set this call would change was destroyed with `gone`, so the hook has to notice that and
  // do nothing.
  later.Use().comparing("dev-4", false);
  EXPECT_TRUE(account.given.empty());
}

// Plays the request from start to end: waiting, start, code ready, same code, person check,
// hand-over. The biometric check is unavailable here, so the password decides. Two asks are open,
// but dev-7 is already in Comparing() and must be passed over.
TEST_F(KeyWindowsTest, AKeyRequestComparesCodesThenHandsTheKeyOverAfterThePersonCheck) {
  presence.hello = std::nullopt;
  presence.password = true;
  account.asks = {{"dev-1", "laptop"}, {"dev-7", "compared elsewhere"}};
  keys.Comparing().insert("dev-7");
  account.codes["dev-1"] = "730 155";
  // A fatal check inside the step leaves just the lambda, not the test. This flag is set near its
  // end and shows that the step ran through.
  bool checked = false;
  OnNextDialog([&](Modal* m) {
    EXPECT_EQ(keys.OpenGive("dev-1"), m);
    ASSERT_EQ(account.sasFor, "dev-1");
    account.report({ApprovalSasView::Step::Waiting, "", "", false});
    // The window takes a report over by a posted callback, so its buttons and texts are up to date
    // after the pump.
    Tests::PumpPosted();
    QPushButton* start = ButtonNamed(m, Tr("시작"));
    ASSERT_NE(start, nullptr);
    start->click();
    EXPECT_TRUE(account.control->started.load());
    // One click has to count as exactly one start.
    EXPECT_EQ(account.control->fired.load(), 1u);
    // Starting the comparison must not send the key; that waits for the person's answer to the
    // code.
    EXPECT_TRUE(account.given.empty());
    account.report({ApprovalSasView::Step::CodeReady, "730 155", "", false});
    Tests::PumpPosted();
    EXPECT_TRUE(Texts(m).contains("730 155"));
    Keep(m, "key-request-code");
    QPushButton* same = ButtonNamed(m, Tr("코드가 같습니다"));
    ASSERT_NE(same, nullptr);
    ASSERT_TRUE(same->isEnabled());
    same->click();
    Tests::PumpPosted();
    EXPECT_EQ(presence.passwordAsks, 1);
    EXPECT_EQ(account.given, std::vector<std::string>{"dev-1"});
    // A late report of the comparison does not replace the hand-over's page.
    account.report({ApprovalSasView::Step::Failed, "", "late", false});
    Tests::PumpPosted();
    EXPECT_FALSE(Texts(m).contains("late"));
    checked = true;
    // Closing the window lets ShowKeyRequest return, so it has to be the step's last act.
    ButtonNamed(m, Tr("닫기"))->click();
  });
  keys.ShowKeyRequest(&owner);
  EXPECT_TRUE(checked);
  // The ask compared in an approval dialog got no window of its own; the comparison stopped.
  EXPECT_EQ(account.given, std::vector<std::string>{"dev-1"});
  EXPECT_TRUE(account.control->cancelled.load());
}

// A biometric check that says no is an answer, unlike one that is missing. So the password is not
// asked for and no key goes out, but the same-code button works again for another try. Choosing
// later then hides the ask.
TEST_F(KeyWindowsTest, ARefusedPersonCheckGivesNoKeyAndLaterHidesTheAsk) {
  presence.hello = false;
  account.asks = {{"dev-1", "laptop"}};
  OnNextDialog([&](Modal* m) {
    account.report({ApprovalSasView::Step::CodeReady, "730 155", "", false});
    Tests::PumpPosted();
    ButtonNamed(m, Tr("코드가 같습니다"))->click();
    Tests::PumpPosted();
    EXPECT_EQ(presence.passwordAsks, 0);
    EXPECT_TRUE(account.given.empty());
    EXPECT_TRUE(ButtonNamed(m, Tr("코드가 같습니다"))->isEnabled());
    ButtonNamed(m, Tr("나중에"))->click();
  });
  keys.ShowKeyRequest(&owner);
  EXPECT_TRUE(account.given.empty());
  EXPECT_EQ(account.hidden, std::vector<std::string>{"dev-1"});
}

// Runs the window once per answer and expects the account to hear exactly one of them: the same
// code gives one confirm and no reject, a different code the reverse.
TEST_F(KeyWindowsTest, AReceivedKeyIsTakenOrRefusedByThePersonsAnswer) {
  struct Case {
    const char* button;
    int confirms, rejects;
  };
  const Case cases[] = {{"코드가 같습니다", 1, 0}, {"코드가 다릅니다", 0, 1}};
  for (const auto& c : cases) {
    // Both cases share the fixture's account, so the counts and the confirmed flag of the first
    // have to be cleared before the second.
    account.confirms = account.rejects = 0;
    account.confirmed = false;
    account.pending = true;
    account.pendingCode = "604 221";
    bool shown = false;
    OnNextDialog([&](Modal* m) {
      EXPECT_EQ(keys.OpenReceived(), m);
      EXPECT_TRUE(Texts(m).contains("604 221"));
      Keep(m, "key-received");
      shown = true;
      ButtonNamed(m, Tr(c.button))->click();
    });
    keys.ShowKeyReceived(&owner);
    EXPECT_TRUE(shown);
    EXPECT_EQ(account.confirms, c.confirms);
    EXPECT_EQ(account.rejects, c.rejects);
    // A closed window must be forgotten, or the next received key would find a stale one.
    EXPECT_EQ(keys.OpenReceived(), nullptr);
  }
  // Nothing to confirm: no window.
  account.pending = false;
  keys.ShowKeyReceived(&owner);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(KeyWindowsTest, TheWaitingPagesPanelConfirmsOnceAndThenSaysSo) {
  // No key yet, which is what makes this a PC waiting for one.
  account.hasKey = false;
  // KeyPanel is called without a parent here, so the test owns the panel and has to delete it.
  std::unique_ptr<QWidget> panel(keys.Panels()->KeyPanel());
  ASSERT_NE(panel, nullptr);
  ButtonNamed(panel.get(), Tr("코드가 같습니다"))->click();
  EXPECT_EQ(account.confirms, 1);
  // The answers have to disappear after the first click, so that the person cannot answer twice.
  Tests::PumpUntil([&] { return panel->findChild<QWidget*>("codeAnswers")->isHidden(); }, 5000);
  EXPECT_TRUE(Texts(panel.get()).contains(Tr("코드를 확인했습니다. 다른 기기에서 허용하기를 기다리는 중입니다.")));
}

// While a wipe request runs, the wipe panel asks the service for support and opens the page it
// names, but only an https page: any other link the service sends is not opened.
TEST_F(KeyWindowsTest, TheWipePanelOpensTheSupportPageOfTheRequest) {
  // Installs a second time to add a page opener that records instead of starting a browser. The
  // notify service stays empty, so this test must not lead to a notice.
  std::vector<QString> opened;
  keys.Install({&account, &presence, {}, [&](const QString& url) { opened.push_back(url); }}, approvals);
  account.hasKey = false;
  std::unique_ptr<QWidget> idle(keys.Panels()->WipePanel(&owner, nullptr, false, nullptr));
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->findChild<QPushButton*>("wipeSupport"), nullptr) << "no request, no support";

  // From here on a request is running, which is what brings the support button into the panel.
  account.wipe = {.present = true, .running = true, .deadline = 1'900'000'000'000, .device = "Laptop"};
  struct Case {
    std::string link;
    KeyAccount::Error error;
    bool opens;
  };
  // One link opens. The next three fail on their scheme, and the https link with a user name
  // before the host is refused although its host is the same. In the last case the account reports
  // an error, and that text is shown instead of the message about the link.
  const Case cases[] = {
      {"https://support.example.org/wipe/7", std::nullopt, true},
      {"http://support.example.org/wipe/7", std::nullopt, false},
      {"file:///etc/passwd", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"https://user@support.example.org/", std::nullopt, false},
      {"", std::string("no link"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    opened.clear();
    account.supportLink = c.link;
    account.supportError = c.error;
    std::unique_ptr<QWidget> panel(keys.Panels()->WipePanel(&owner, nullptr, false, nullptr));
    // setParent hides a widget, hence the show below. The unique_ptr still deletes the panel at
    // the end of the round, and its destructor takes it off the owner, so it is not deleted twice.
    panel->setParent(&owner);
    panel->show();
    auto* support = panel->findChild<QPushButton*>("wipeSupport");
    ASSERT_NE(support, nullptr);
    QString said;
    // Queued just for links that must be refused, as those alone open a message window. A step
    // left over would act on a later round's window.
    if (!c.opens) OnNextDialog([&](Modal* m) {
      said = Texts(m).join("\n");
      m->Close(std::nullopt);
    });
    support->click();
    // Waits for both signs of the end: the button is enabled again, and either a page was opened
    // or a message was read.
    Tests::PumpUntil([&] { return support->isEnabled() && (c.opens ? !opened.empty() : !said.isEmpty()); }, 5000);
    if (c.opens) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0], QString::fromStdString(c.link));
    } else {
      EXPECT_TRUE(opened.empty());
      EXPECT_TRUE(said.contains(c.error ? QString::fromStdString(*c.error) : Tr("서비스가 보낸 지원 링크를 열 수 없습니다.")))
          << said.toStdString();
    }
    if (c.opens) Keep(panel.get(), "wipe-panel-with-support");
  }
}

// The key card changes protection itself: each change is asked, needs the person check, and
// shows its result (with the new recovery code where the change made one); a refused check
// or a failure changes nothing shown as done.
TEST_F(KeyWindowsTest, TheKeyCardTurnsProtectionOnAndOffResetsTheKeyAndDropsTheCode) {
  // `check` is the biometric answer and `error` the account's outcome. `changes` lists the calls
  // that must reach the account, which can include one that then fails.
  struct Case {
    bool on;
    const char* button;
    const char* confirm;
    std::optional<bool> check;
    KeyAccount::Error error;
    std::vector<std::string> changes;
    QString shown;  // a text the result window holds (empty: no result window)
  };
  // The first four changes succeed. In the fifth the person passes the check but the account
  // fails, so the call is recorded and its error shown. In the sixth the check is refused, so the
  // account hears nothing and no result window opens.
  const Case cases[] = {
      {false, KeyWindows::TurnOnName, "켜기", true, std::nullopt, {"on"}, "QRST-UVWX"},
      {true, KeyWindows::TurnOffName, "끄기", true, std::nullopt, {"off"}, Tr("종단 간 암호화를 껐습니다.")},
      {true, KeyWindows::ResetName, "만들기", true, std::nullopt, {"reset"}, "QRST-UVWX"},
      {true, KeyWindows::DropCodeName, "지우기", true, std::nullopt, {"drop"}, Tr("복구 코드를 지웠습니다.")},
      {false, KeyWindows::TurnOnName, "켜기", true, std::string("기기 A가 막습니다"), {"on"}, "기기 A가 막습니다"},
      {true, KeyWindows::TurnOffName, "끄기", false, std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    account.on = c.on;
    account.changes.clear();
    account.changeError = c.error;
    presence.hello = c.check;
    presence.password = false;
    std::unique_ptr<QWidget> card(keys.Panels()->KeyCard(&owner, nullptr));
    ASSERT_NE(card, nullptr) << c.button;
    auto* button = card->findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr) << c.button;
    QStringList result;
    // Two windows follow one click: the question, then the result. The step for the result has to
    // be queued from inside the first step, before the confirming click that leads to it.
    OnNextDialog([&](Modal* ask) {
      if (!c.shown.isEmpty())
        OnNextDialog([&](Modal* info) {
          result = Texts(info);
          if (c.changes == std::vector<std::string>{"on"} && !c.error) Keep(info, "key-turned-on");
        });
      ButtonNamed(ask, Tr(c.confirm))->click();
    });
    button->click();
    // Returns at once for the case without a result window, since there is nothing to wait for.
    Tests::PumpUntil([&] { return c.shown.isEmpty() || !result.isEmpty(); }, 5000);
    EXPECT_EQ(account.changes, c.changes) << c.button;
    if (c.shown.isEmpty()) EXPECT_TRUE(result.isEmpty()) << c.button;
    else EXPECT_TRUE(result.join("\n").contains(c.shown)) << c.button << ": " << result.join("|").toStdString();
  }
  // Protection off on a PC without the key: nothing to change from here.
  account.on = false;
  account.hasKey = false;
  // Null means that there is no card at all. The turn-on cases above also have protection off, but
  // hold the key and do get one.
  EXPECT_EQ(keys.Panels()->KeyCard(&owner, nullptr), nullptr);
}

// A biometric answer, yes or no, is final. The second case shows this: the password would pass,
// yet it is not asked for and the result is no. An empty biometric answer leads to one password
// ask, and if that is empty too, the person is not confirmed.
TEST_F(KeyWindowsTest, ThePersonCheckFallsBackFromTheBiometricCheckToThePassword) {
  struct Case {
    std::optional<bool> hello, password;
    bool confirmed;
    int passwordAsks;
  };
  const Case cases[] = {
      {true, std::nullopt, true, 0},
      {false, true, false, 0},
      {std::nullopt, true, true, 1},
      {std::nullopt, false, false, 1},
      {std::nullopt, std::nullopt, false, 1},
  };
  for (const auto& c : cases) {
    presence.hello = c.hello;
    presence.password = c.password;
    presence.passwordAsks = 0;
    // Optional, so that a callback that was not called can be told from one that answered false.
    std::optional<bool> answer;
    // Without either check the person is told so (and only then is there a window: a dialog
    // step left waiting would act on a later test's window).
    if (!c.hello && !c.password) OnNextDialog([](Modal*) {});
    keys.Panels()->ConfirmIdentity(&owner, "why", [&](bool ok) { answer = ok; });
    Tests::PumpPosted();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.confirmed);
    EXPECT_EQ(presence.passwordAsks, c.passwordAsks);
  }
}

}  // namespace
}  // namespace Pylonar::UI
