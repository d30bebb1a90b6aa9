// The code window offscreen on the fake clock: codes against oathtool, their grouping and
// warning, the clipboard, groups and chips, dragging, and the lock with its timings.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/codes/otp.h"
#include "main/security/pin_lock.h"
#include "main/hosts/vault.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/tools/otp/otp_lock.h"
#include "main/ui/tools/otp/otp_test_fakes.h"
#include "main/ui/tools/otp/otp_widgets.h"
#include "main/ui/tools/otp/otp_window.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::UI {
namespace {

constexpr int64_t Minute = 60'000;

// Fields that are not passed keep the defaults of OtpEntry, among them the period, which the
// countdown test expects to be 30 seconds.
Codes::OtpEntry Make(const std::string& issuer, const std::string& secret, const std::string& group = "",
                    int digits = 6, const std::string& algorithm = Codes::OtpEntry::Sha1, bool pinned = false) {
  Codes::OtpEntry e;
  e.Issuer = issuer;
  e.Secret = secret;
  e.Group = group;
  e.Digits = digits;
  e.Algorithm = algorithm;
  e.Pinned = pinned;
  return e;
}

class CodeWindow : public Tests::WithKitApp, public ::testing::Test {
 protected:
  CodeWindow() {
    Motion::SetEnabled(false);
    // The lock's state is static and outlives a test, so it is reset here and again in the
    // destructor.
    OtpLock::Reset();
    neighbours.Store = &store;
    neighbours.Phones = &phones;
    neighbours.Presence = &presence;
  }
  // The window holds a plain pointer to the store, so it must be gone before the members are
  // destroyed. The event pass lets the closed window be deleted.
  ~CodeWindow() override {
    if (window) window->close();
    QApplication::processEvents();
    OtpLock::Reset();
  }
  OtpWindow* Open() {
    // Null when the app is locked. The QPointer also turns null once the window is deleted, which
    // the copy test uses.
    window = OtpWindow::Open(neighbours);
    return window;
  }
  void Close() {
    // At most one window exists, so without the event pass the next Open might still meet the old
    // one.
    window->close();
    QApplication::processEvents();
  }
  QString CodeOf(size_t i) { return window->Entries().at(i).Code->FullText(); }

  // Declared first, so the fake clock is in place before the vault and the store are built and
  // remains until after they are destroyed.
  Tests::ScopedFakeClock clock;
  Hosts::Vault vault;
  Codes::OtpStore store{vault};
  Tests::FakePhones phones;
  Tests::FakePresence presence;
  OtpWindowNeighbours neighbours;
  QPointer<OtpWindow> window;
};

TEST_F(CodeWindow, CodesEqualOathtoolAndAreSplitInTwo) {
  PYLONAR_REQUIRE_TOOL("oathtool");
  // With the lock off, Open shows the list at once and no presence check gets in the way.
  OtpLock::SetEnabled(false);
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // One secret in three entries covers the three hashes and the lengths 6, 8 and 7 in a single
  // pass.
  store.Import({Make("A", secret, "", 6), Make("B", secret, "", 8, Codes::OtpEntry::Sha256),
                Make("C", secret, "", 7, Codes::OtpEntry::Sha512)});
  struct Case {
    std::string title, hash;
    int digits;
    int cut;
  } cases[] = {{"A", "SHA1", 6, 3}, {"B", "SHA256", 8, 4}, {"C", "SHA512", 7, 3}};
  // Within a 30-second period these moments lie 7, 29 and 20 seconds in, so the second one checks
  // the last second before a code changes.
  for (int64_t at : {int64_t(1'767'225'607'000), int64_t(1'767'225'659'000), int64_t(2'000'000'000'000)}) {
    clock->SetUnixMs(at);
    Open();
    ASSERT_EQ(window->Entries().size(), 3u);
    for (const auto& c : cases) {
      // Rows are found by issuer, so the test does not depend on the order of the list. The search
      // has no end check and relies on the size asserted above.
      size_t i = 0;
      while (window->Entries()[i].Otp.Issuer != c.title) ++i;
      // oathtool takes whole seconds after the "@", hence the division by 1000.
      auto r = Sys::RunProcess({"oathtool", "--totp=" + c.hash, "-d", std::to_string(c.digits), "-b", secret, "--now",
                                "@" + std::to_string(at / 1000)},
                               {.timeoutMs = Tests::Scaled(10000)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::string expected = r.out.substr(0, r.out.find('\n'));
      QString shown = CodeOf(i);
      // The cut comes from the table: for B, "12345678" would have to show as "1234 5678".
      EXPECT_EQ(shown, QString::fromStdString(expected.substr(0, c.cut) + " " + expected.substr(c.cut))) << c.title;
    }
    Close();
  }
  EXPECT_EQ(OtpWindow::Grouped("12345678"), "1234 5678");
  EXPECT_EQ(OtpWindow::Grouped("123456"), "123 456");
  EXPECT_EQ(OtpWindow::Grouped("1234567"), "123 4567");
}

TEST_F(CodeWindow, FiveSecondsLeftTurnsCodeCountdownAndBarToWarning) {
  OtpLock::SetEnabled(false);
  store.Import({Make("A", "JBSWY3DPEHPK3PXP")});
  clock->SetUnixMs(1'767'225'624'000);  // 6 s before the end of a 30 s period
  Open();
  // A copy of the row, whose pointers still lead to the live widgets. The checks after the clock
  // moves therefore need a tick to update the widgets in place, not rebuild the list.
  auto e = window->Entries().at(0);
  EXPECT_EQ(e.Countdown->FullText().left(1), "6");
  EXPECT_EQ(e.Code->GetTone(), Ui::TextTone);
  EXPECT_EQ(e.Countdown->GetTone(), Ui::SubTone);
  EXPECT_NEAR(e.Bar->Fraction, 6.0 / 30, 1e-9);
  // One second is four ticks. It leaves 5 seconds, equal to WarnSeconds, so the warning includes
  // the limit itself.
  clock->Advance(1000);  // the 250 ms tick runs on the program clock
  EXPECT_EQ(e.Countdown->FullText().left(1), "5");
  EXPECT_EQ(e.Code->GetTone(), Ui::WarningTone);
  EXPECT_EQ(e.Countdown->GetTone(), Ui::WarningTone);
  EXPECT_EQ(e.Bar->BarTone, Ui::WarningTone);
  EXPECT_NEAR(e.Bar->Fraction, 5.0 / 30, 1e-9);
}

TEST_F(CodeWindow, ClipboardIsClearedAfter30SecondsOnlyWhileItHoldsTheCode) {
  OtpLock::SetEnabled(false);
  // The window must stay open, since the test copies twice from it.
  Base::Prefs::SetBool(OtpWindow::CloseAfterCopyKey, false);
  store.Import({Make("A", "JBSWY3DPEHPK3PXP")});
  Open();
  QClipboard* cb = QApplication::clipboard();
  auto entry = window->Entries().at(0).Otp;
  // The window and this line both take the time from the fake clock, so they compute the same
  // code.
  QString code = QString::fromStdString(Codes::Totp::Code(entry, Sys::UnixMs()));

  window->Copy(entry);
  EXPECT_EQ(cb->text(), code);
  EXPECT_EQ(cb->mimeData()->data(OtpWindow::SecretHintFormat), "secret");
  clock->Advance(29'000);
  EXPECT_EQ(cb->text(), code);
  // 29,000 ms plus this 1,000 ms reach ClipboardClearMs, and the text goes exactly then.
  clock->Advance(1'000);
  EXPECT_EQ(cb->text(), "");

  window->Copy(entry);
  clock->Advance(10'000);
  // The text is replaced 10 seconds after the copy, and 20 more seconds bring the clearing due. It
  // must leave alone a text that is no longer the code.
  cb->setText("typed later by the person");
  clock->Advance(20'000);
  EXPECT_EQ(cb->text(), "typed later by the person");
}

TEST_F(CodeWindow, CopyClosesTheWindowAndToastsWhenTheMainWindowShows) {
  OtpLock::SetEnabled(false);
  std::vector<std::pair<QString, int>> toasts;
  // The window keeps its own copy of the neighbours, so the callbacks have to be set before Open.
  neighbours.MainVisible = [] { return true; };
  neighbours.Notify = [&](const QString& text, const QString&, int ms) { toasts.push_back({text, ms}); };
  store.Import({Make("GitHub", "JBSWY3DPEHPK3PXP")});
  Open();
  window->Copy(window->Entries().at(0).Otp);
  QApplication::processEvents();
  // Closing after a copy is on by default, and the pointer turns null because the closed window is
  // deleted.
  EXPECT_TRUE(window.isNull());
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(toasts[0].first.contains("GitHub"));
  EXPECT_EQ(toasts[0].second, 4500);
}

TEST_F(CodeWindow, SearchShowsFromSixCodesHidesChipsAndIgnoresTheGroupFilter) {
  OtpLock::SetEnabled(false);
  store.Import({Make("Alpha", "JBSWY3DPEHPK3PXA", "Work"), Make("Beta", "JBSWY3DPEHPK3PXB", "Work"),
                Make("Gamma", "JBSWY3DPEHPK3PXC", "Home"), Make("Delta", "JBSWY3DPEHPK3PXD"),
                Make("Epsilon", "JBSWY3DPEHPK3PXE")});
  Open();
  // The box is judged by its parent, the row that is shown or hidden. isVisibleTo asks about the
  // state inside the window, whatever the window itself does.
  auto searchShown = [&] { return window->SearchBox()->parentWidget()->isVisibleTo(window); };
  EXPECT_FALSE(searchShown());
  // Five codes are not more than SearchAbove; the sixth is. The redraw arrives through the event
  // loop, hence the event pass that follows.
  store.Import({Make("Zeta", "JBSWY3DPEHPK3PXF", "Home")});
  QApplication::processEvents();
  EXPECT_TRUE(searchShown());

  window->SelectedGroup = "Home";
  window->Render();
  // Gamma and Zeta are the two codes in Home.
  EXPECT_EQ(window->Entries().size(), 2u);
  EXPECT_TRUE(window->ChipPanel()->isVisibleTo(window));
  // Alpha belongs to Work while the filter is still Home, so finding it shows that a search covers
  // all groups.
  window->SearchBox()->setText("alp");
  EXPECT_FALSE(window->ChipPanel()->isVisibleTo(window));
  ASSERT_EQ(window->Entries().size(), 1u);
  EXPECT_EQ(window->Entries()[0].Otp.Issuer, "Alpha");
}

// The chips of the panel, in order, by their label.
std::vector<QWidget*> Chips(OtpWindow* w) {
  std::vector<QWidget*> out;
  // children() also returns objects that are not widgets, such as a layout, so the cast sorts them
  // out; hidden widgets are skipped as well.
  for (auto* c : w->ChipPanel()->children())
    if (auto* wc = qobject_cast<QWidget*>(c); wc && !wc->isHidden()) out.push_back(wc);
  return out;
}

TEST_F(CodeWindow, ChipsFilterByGroupAndASecondClickClearsTheFilter) {
  OtpLock::SetEnabled(false);
  store.Import({Make("Alpha", "JBSWY3DPEHPK3PXA")});
  Open();
  EXPECT_FALSE(window->ChipPanel()->isVisibleTo(window));  // only ungrouped codes: no chips ...
  EXPECT_TRUE(window->findChildren<QWidget*>("groupHeader").isEmpty());  // ... and no headers

  store.Import({Make("Beta", "JBSWY3DPEHPK3PXB", "Work"), Make("Gamma", "JBSWY3DPEHPK3PXC", "Home")});
  QApplication::processEvents();
  auto chips = Chips(window);
  // Home stands before Work although Work was imported first, so index 3 below is the Work chip.
  ASSERT_EQ(chips.size(), 4u);  // all, no group, Home, Work
  // A release alone is enough, as the chips act on the release of the button.
  QTest::mouseRelease(chips[3], Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(window->SelectedGroup, "Work");
  ASSERT_EQ(window->Entries().size(), 1u);
  EXPECT_EQ(window->Entries()[0].Otp.Issuer, "Beta");
  QApplication::processEvents();
  // The click redraws the list and may replace the chips, so the old pointers are not used again.
  chips = Chips(window);
  QTest::mouseRelease(chips[3], Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(window->SelectedGroup);
  EXPECT_EQ(window->Entries().size(), 3u);

  // A group that disappears is no longer the filter.
  window->SelectedGroup = "Home";
  // Renaming to the empty name dissolves the group, the same call DeleteGroup makes.
  store.RenameGroup("Home", "");
  QApplication::processEvents();
  EXPECT_FALSE(window->SelectedGroup);
}

TEST_F(CodeWindow, HeadersFoldGroupsAndTheFoldedSetSurvivesInTheSettings) {
  OtpLock::SetEnabled(false);
  store.Import({Make("Alpha", "JBSWY3DPEHPK3PXA"), Make("Beta", "JBSWY3DPEHPK3PXB", "Work")});
  Open();
  auto header = [&](const std::string& group) -> QWidget* {
    // The headers share one object name, so the group is read from the card itself.
    for (auto* w : window->findChildren<QWidget*>("groupHeader"))
      if (auto* h = dynamic_cast<CodeCard*>(w); h && h->Group == group && !h->isHidden()) return h;
    return nullptr;
  };
  ASSERT_NE(header(""), nullptr);
  QTest::mouseRelease(header(""), Qt::LeftButton, {}, QPoint(5, 5));
  QApplication::processEvents();
  ASSERT_EQ(window->Entries().size(), 1u);
  EXPECT_EQ(window->Entries()[0].Otp.Issuer, "Beta");
  // The ungrouped section has the empty name, so its line is the bare marker. Without a marker,
  // folding it would look the same as an empty setting.
  EXPECT_EQ(Base::Prefs::GetString(OtpWindow::CollapsedKey, ""), std::string(OtpWindow::CollapsedMarker));
  EXPECT_EQ(OtpWindow::CollapsedGroups(), std::set<std::string>{""});
  QTest::mouseRelease(header(""), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(window->Entries().size(), 2u);
  EXPECT_TRUE(OtpWindow::CollapsedGroups().empty());

  OtpWindow::SaveCollapsed({"Work", "Home"});
  EXPECT_EQ(OtpWindow::CollapsedGroups(), (std::set<std::string>{"Home", "Work"}));
  Base::Prefs::SetString(OtpWindow::CollapsedKey, "Work\ng:Home");  // lines without the marker are dropped
  EXPECT_EQ(OtpWindow::CollapsedGroups(), std::set<std::string>{"Home"});
}

class Dragging : public CodeWindow {
 protected:
  // Reads the order from the store and not from the window, so a move that was merely drawn would
  // not pass.
  std::vector<std::string> Order() {
    std::vector<std::string> out;
    for (const auto& e : Codes::OtpEntry::Sorted(store.All())) out.push_back(e.Issuer);
    return out;
  }
  CodeCard* Card(const std::string& issuer) {
    for (const auto& e : window->Entries())
      if (e.Otp.Issuer == issuer) return e.Card;
    return nullptr;
  }
  void Drag(const std::string& issuer, int dy) {
    // A tall window gives the cards room, so the drag does not depend on scrolling.
    window->resize(430, 900);
    QApplication::processEvents();
    CodeCard* c = Card(issuer);
    window->DragStart(c, 100);
    // Moves in steps of 10 pixels with absolute positions, from 100 up to the last step within dy.
    // A dy of 25, for example, gives 100, 110 and 120.
    for (int y = 0; std::abs(y) <= std::abs(dy); y += dy > 0 ? 10 : -10) window->DragMove(100 + y);
    window->DragEnd();
    QApplication::processEvents();
  }
};

TEST_F(Dragging, MovesACardInsideItsGroupAndStoresTheOrder) {
  OtpLock::SetEnabled(false);
  store.Import({Make("A", "JBSWY3DPEHPK3PXA", "W"), Make("B", "JBSWY3DPEHPK3PXB", "W"),
                Make("C", "JBSWY3DPEHPK3PXC", "W")});
  Open();
  EXPECT_EQ(Order(), (std::vector<std::string>{"A", "B", "C"}));
  // One place in the list is taken as a card's height plus 8 pixels, so 2 * h carries A past B and
  // C.
  int h = Card("A")->sizeHint().height() + 8;
  Drag("A", 2 * h);
  EXPECT_EQ(Order(), (std::vector<std::string>{"B", "C", "A"}));
  // One place up takes A past C alone, which turns B, C, A into B, A, C.
  Drag("A", -h);
  EXPECT_EQ(Order(), (std::vector<std::string>{"B", "A", "C"}));
}

TEST_F(Dragging, NeverPassesAnUnpinnedCodeNorLeavesTheGroup) {
  OtpLock::SetEnabled(false);
  store.Import({Make("P", "JBSWY3DPEHPK3PXA", "W", 6, "SHA1", true), Make("Q", "JBSWY3DPEHPK3PXB", "W"),
                Make("R", "JBSWY3DPEHPK3PXC", "X"), Make("S", "JBSWY3DPEHPK3PXD", "X")});
  Open();
  auto before = Order();
  int h = Card("P")->sizeHint().height() + 8;
  // The distance would carry P well past Q, so the unchanged order shows the limit at work and not
  // a drag that was too short.
  Drag("P", 3 * h);  // pinned, the next one is not
  Drag("Q", 3 * h);  // the next ones are another group's
  EXPECT_EQ(Order(), before);
  // A blocked drag must not lose or double a code either.
  EXPECT_EQ(store.All().size(), 4u);
}

// ---- The lock ----

class Locking : public CodeWindow {};

TEST_F(Locking, UnlockLastsTheAutoLockTimeFromTheFirstUnlock) {
  Base::Prefs::SetOtpRelockMinutes(10);
  // The window asks for biometrics by itself on opening, so this answer unlocks it without a
  // click.
  presence.HelloAnswer = true;
  store.Import({Make("A", "JBSWY3DPEHPK3PXA")});
  Open();
  EXPECT_TRUE(window->Unlocked());
  EXPECT_EQ(presence.HelloCalls, 1);
  Close();
  clock->Advance(9 * Minute);
  // A refusal from now on means that the next unlocked window can owe that to the running period
  // alone.
  presence.HelloAnswer = false;
  Open();
  EXPECT_TRUE(window->Unlocked());  // inside the period: no question
  EXPECT_EQ(presence.HelloCalls, 1);
  Close();
  // 9 and 2 minutes make 11, past the limit of 10. Had the reopening restarted the period, just 2
  // minutes would have passed and the list would open.
  clock->Advance(2 * Minute);  // 11 minutes after the unlock, though reopened in between
  Open();
  EXPECT_FALSE(window->Unlocked());
  // The second question was asked and refused, so the window stays locked and holds no rows.
  EXPECT_EQ(presence.HelloCalls, 2);
  EXPECT_TRUE(window->Entries().empty());
}

TEST_F(Locking, AtZeroEveryOpeningAsksAndTheListLocksAfterFiveMinutesInTheBackground) {
  OtpLock::SetAutoLockMinutes(0);
  presence.HelloAnswer = true;
  Open();
  EXPECT_TRUE(window->Unlocked());
  Close();
  Open();
  // With zero minutes no period is kept, so the second opening has to ask again.
  EXPECT_EQ(presence.HelloCalls, 2);
  EXPECT_TRUE(window->Unlocked());
  // Offscreen windows are never active: the window counts as in the background since it showed.
  clock->Advance(5 * Minute);
  EXPECT_TRUE(window->Unlocked());
  // The list is still open at exactly five minutes and locks within the next second.
  clock->Advance(1000);
  EXPECT_FALSE(window->Unlocked());
}

TEST_F(Locking, MinimisingAndLockingTheAppLockTheListAtOnce) {
  presence.HelloAnswer = true;
  Open();
  ASSERT_TRUE(window->Unlocked());
  window->showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(window->Unlocked());
  // Minimising also ends the period, so restoring the window does not open the list without a new
  // proof.
  EXPECT_FALSE(OtpLock::InUnlockPeriod());

  window->showNormal();
  // Asks again as on opening; the fake still answers yes, which gives the second half an unlocked
  // list to start from.
  window->Lock(true);
  ASSERT_TRUE(window->Unlocked());
  Security::AppLock::SetPin("1234");
  Security::AppLock::Lock();
  // The app lock reaches the window through the event loop.
  QApplication::processEvents();
  EXPECT_FALSE(window->Unlocked());
  EXPECT_FALSE(OtpLock::InUnlockPeriod());
  // A PIN is set by now, so the lock panel offers the PIN box.
  EXPECT_FALSE(window->PinBox()->isHidden());
}

TEST_F(Locking, WithoutBiometricsALinkedPhoneIsAskedWithoutAClick) {
  // No value means that biometrics are not available, while false means the check was refused.
  // Only the first goes on to the phones unasked, as the next test shows.
  presence.HelloAnswer = std::nullopt;
  phones.Add("p1", "Pixel");
  Open();
  EXPECT_FALSE(window->Unlocked());
  EXPECT_TRUE(window->HelloButton()->isHidden());
  ASSERT_EQ(phones.Requests.size(), 1u);
  EXPECT_EQ(phones.Requests[0].Kind, OtpWindow::ApprovalKind);
  // The button is off while a request is running, so a second round cannot start beside it.
  EXPECT_FALSE(window->PhoneButton()->isEnabled());
  phones.Requests[0].Done(true);
  EXPECT_TRUE(window->Unlocked());
  EXPECT_EQ(OtpLock::TrustedPhone(), "p1");
}

TEST_F(Locking, TwoPhonesTheFirstAnswerDecides) {
  presence.HelloAnswer = false;
  phones.Add("p1", "Pixel");
  phones.Add("p2", "Galaxy");
  Open();
  EXPECT_TRUE(phones.Requests.empty());  // a refused biometric check does not go on to the phones
  QTest::mouseClick(window->PhoneButton(), Qt::LeftButton);
  // One press sends a request to each linked phone.
  ASSERT_EQ(phones.Requests.size(), 2u);
  phones.Requests[1].Done(false);  // refused first
  EXPECT_FALSE(window->Unlocked());
  EXPECT_TRUE(window->Status()->FullText().contains("Galaxy"));
  // The first answer settles the round: the other phone's request is cancelled, and its later
  // approval must not open the list.
  EXPECT_TRUE(phones.Requests[0].Cancelled());
  EXPECT_TRUE(window->PhoneButton()->isEnabled());
  phones.Requests[0].Done(true);  // too late: ignored
  EXPECT_FALSE(window->Unlocked());

  QTest::mouseClick(window->PhoneButton(), Qt::LeftButton);
  // The fake keeps old requests, so the second round sits at indexes 2 and 3.
  ASSERT_EQ(phones.Requests.size(), 4u);
  phones.Requests[2].Done(true);
  // A refusal after the approval must not lock the list again.
  phones.Requests[3].Done(false);
  EXPECT_TRUE(window->Unlocked());
}

TEST_F(Locking, NoPhoneAnswering) {
  presence.HelloAnswer = false;
  phones.Add("p1", "Pixel");
  Open();
  QTest::mouseClick(window->PhoneButton(), Qt::LeftButton);
  // No value stands for a phone that did not answer. It counts as no proof, and the panel has to
  // say something.
  phones.Requests[0].Done(std::nullopt);
  EXPECT_FALSE(window->Unlocked());
  EXPECT_FALSE(window->Status()->FullText().isEmpty());
}

TEST_F(Locking, TrustedPhoneKeepsTheListOpenUntilAbout105SecondsAfterItsLastAnswer) {
  Base::Prefs::SetBool(OtpLock::TrustKey, true);
  // The phone is lost after 50 minutes and the lock is expected at most 135 seconds later, still
  // inside these 60 minutes. It is therefore the silent phone that locks the list, not the end of
  // the period.
  Base::Prefs::SetOtpRelockMinutes(60);
  presence.HelloAnswer = std::nullopt;
  phones.Add("p1", "Pixel");
  Open();
  phones.Requests.at(0).Done(true);
  ASSERT_TRUE(window->Unlocked());
  clock->Advance(50 * Minute);  // the phone answers every 30 s
  EXPECT_TRUE(window->Unlocked());
  // 50 minutes hold 100 checks at 30 seconds each; 99 leaves room for one at the edge.
  EXPECT_GE(phones.Pings, 99);
  int64_t lastAnswer = Sys::TickMs();
  // From here the checks go unanswered. The loop moves the clock by one tick of 250 ms, so the
  // time of the lock is known to within a tick.
  phones.Answering = false;
  while (window->Unlocked()) clock->Advance(250);
  int64_t after = Sys::TickMs() - lastAnswer;
  EXPECT_GE(after, 105'000);
  // The upper bound is 105 seconds plus one check interval of 30 seconds.
  EXPECT_LE(after, 135'000);  // the last answer may have been up to one check earlier
  EXPECT_FALSE(OtpLock::TrustedPhone());
}

TEST_F(Locking, PhoneTrustEndsAfter12Hours) {
  Base::Prefs::SetBool(OtpLock::TrustKey, true);
  // Without an unlock period, just the trusted phone can open the window on the next visit.
  OtpLock::SetAutoLockMinutes(0);
  presence.HelloAnswer = std::nullopt;
  phones.Add("p1", "Pixel");
  Open();
  phones.Requests.at(0).Done(true);
  Close();
  clock->Advance(11 * 60 * Minute);
  Open();
  EXPECT_TRUE(window->Unlocked());  // the present trusted phone opens it
  Close();
  // 11 hours and 61 minutes make 12 hours and 1 minute since the approval. The phone still
  // answers, so it is the age of the trust that ends it.
  clock->Advance(61 * Minute);
  // Counted before opening, so that the last check sees exactly one new request.
  size_t asked = phones.Requests.size();
  Open();
  EXPECT_FALSE(window->Unlocked());
  EXPECT_FALSE(OtpLock::TrustedPhone());
  EXPECT_EQ(phones.Requests.size(), asked + 1);  // asked again
}

TEST_F(Locking, PinAndPasswordWaysIn) {
  presence.HelloAnswer = std::nullopt;
  Open();
  // No phone and no PIN: the login password is offered.
  EXPECT_FALSE(window->PasswordButton()->isHidden());
  presence.PasswordAnswer = true;
  QTest::mouseClick(window->PasswordButton(), Qt::LeftButton);
  EXPECT_TRUE(window->Unlocked());
  Close();

  // The password has just started an unlock period, which would open the list without showing the
  // PIN box.
  OtpLock::EndPeriod();
  Security::AppLock::SetPin("1234");
  Open();
  ASSERT_FALSE(window->PinBox()->isHidden());
  // With a PIN set, the PIN takes the place of the login password.
  EXPECT_TRUE(window->PasswordButton()->isHidden());
  QTest::keyClicks(window->PinBox(), "9999");
  QTest::keyClick(window->PinBox(), Qt::Key_Return);
  EXPECT_FALSE(window->Unlocked());
  EXPECT_FALSE(window->Status()->FullText().isEmpty());
  // A wrong PIN empties the box. Otherwise the next typing would add to it and give "99991234".
  EXPECT_TRUE(window->PinBox()->text().isEmpty());
  QTest::keyClicks(window->PinBox(), "1234");
  QTest::keyClick(window->PinBox(), Qt::Key_Return);
  EXPECT_TRUE(window->Unlocked());
}

TEST_F(Locking, OpeningWhileTheAppIsLockedBringsTheMainWindowForward) {
  int brought = 0;
  neighbours.BringMainToFront = [&] { ++brought; };
  Security::AppLock::SetPin("1234");
  Security::AppLock::Lock();
  // A locked app yields no window at all, not even one with the lock panel; the main window is
  // called forward once instead.
  EXPECT_EQ(OtpWindow::Open(neighbours), nullptr);
  EXPECT_EQ(brought, 1);
}

}  // namespace
}  // namespace Pylonar::UI
