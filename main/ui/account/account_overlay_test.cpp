// The account overlay: its state and page key from the account, rebuilding only on a change,
// the sessions kept open behind it, the sign-in's cancel, the check-again wait, the update page's due rule on the
// fake clock, the sign-in page's two paddings and its points kept whole.
#include "main/ui/account/account_overlay.h"

#include <QFontMetrics>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>

#include "main/base/lang.h"
#include "main/ui/account/account_test_support.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {
namespace {
const QString PointGlyph(QChar(0x2713));
using State = Cloud::CloudAccount::State;
using Release = Releases::Updater::Release;

TEST(AccountOverlayDecide, StateAndKeyFollowTheAccount) {
  using In = AccountOverlay::Inputs;
  auto in = [](bool session, bool signedIn, bool approved, State s, bool pending = false, std::string failure = {}) {
    In i;
    i.hasAccount = true;
    i.hasSession = session;
    i.signedIn = signedIn;
    i.approved = approved;
    i.state = s;
    i.setupPending = pending;
    i.failure = std::move(failure);
    return i;
  };
  struct Case {
    const char* what;
    In in;
    bool updateDue;
    bool suppressed;
    int state;
    std::string key;
    bool show;
  } cases[] = {
      {"session without account", in(true, false, true, State::SignedOut), true, false, 1, "", true},
      {"signed out, no session", in(false, false, true, State::SignedOut), false, false, 0, "", false},
      {"running and approved", in(true, true, true, State::Running), false, false, 0, "", false},
      {"not approved", in(true, true, false, State::Running), false, false, 3, "device", true},
      {"waiting for approval", in(true, true, true, State::WaitingApproval), false, false, 3, "approval", true},
      {"failed", in(true, true, false, State::Failed, false, "key lost"), false, false, 3, "failed:key lost", true},
      {"too many devices", in(true, true, false, State::TooManyDevices), false, false, 3, "too-many-devices", true},
      {"set-up pending", in(true, true, true, State::Running, true), false, false, 3, "approval", true},
      {"update due", in(true, true, true, State::Running), true, false, 4, "update-required", true},
      {"account page wins over the update", in(true, true, false, State::Running), true, false, 3, "device", true},
      {"suppressed", in(true, false, true, State::SignedOut), false, true, 1, "", false},
      {"no account, update due", In{}, true, false, 4, "update-required", true},
  };
  for (const auto& c : cases) {
    int asked = 0;
    auto d = AccountOverlay::Decide(c.in, [&] { ++asked; return c.updateDue; }, c.suppressed);
    EXPECT_EQ(d.state, c.state) << c.what;
    EXPECT_EQ(d.key, c.key) << c.what;
    EXPECT_EQ(d.show, c.show) << c.what;
    if (d.state == 1 || d.state == 3) {
      EXPECT_EQ(asked, 0) << c.what << ": the update rule is not asked";
    }
  }
}

class AccountOverlayTest : public ::testing::Test, public Tests::AccountWindow {
 protected:
  AccountOverlay* Make() {
    AccountOverlay::Neighbours h;
    h.account = &account;
    h.updates.latest = [this] { return latest; };
    h.updates.required = [this] { return required; };
    h.updates.busy = [this] { return busy; };
    h.updates.install = [this](const Release& r) { installed.push_back(r.Version); };
    h.fullScreen = [this] { return full; };
    h.leaveFullScreen = [this] { full = false; ++leftFull; };
    h.signOut = [this] { ++signOuts; account.session = false; return true; };
    h.cancelSignIn = [this] {
      ++cancels;
      account.session = false;
      account.state = State::SignedOut;
    };
    return overlay = AccountOverlay::Attach(window.get(), std::move(h));
  }
  std::optional<Release> latest;
  bool required = false, busy = false, full = false;
  int leftFull = 0, signOuts = 0, cancels = 0;
  std::vector<std::string> installed;
  AccountOverlay* overlay = nullptr;
};

TEST_F(AccountOverlayTest, RebuildsOnlyWhenStateOrKeyChanges) {
  window->show();
  Make();
  account.approved = false;
  account.state = State::TooManyDevices;
  overlay->OnSyncState();
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->Rebuilds(), 1);
  EXPECT_FALSE(window->Title().Tools()->isVisible()) << "the title bar's tools are off while the page shows";

  // A running check keeps its label through the same state reported again.
  overlay->MainButton()->click();
  EXPECT_EQ(account.checks, 1);
  QPushButton* button = overlay->MainButton();
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), Tr("확인하는 중…"));
  overlay->OnSyncState();
  EXPECT_EQ(overlay->Rebuilds(), 1);
  EXPECT_EQ(overlay->MainButton(), button);
  EXPECT_FALSE(button->isEnabled());

  // The account moves on (a new state object), still too many: the status line tells when.
  ++account.serial;
  clock->Advance(AccountOverlay::CheckPollMs);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), Tr("다시 확인"));
  EXPECT_FALSE(overlay->CheckStatus()->isHidden());

  // Without any new state object the wait ends after 20 s.
  button->click();
  clock->Advance(AccountOverlay::CheckWaitMs - 1000);
  EXPECT_FALSE(button->isEnabled());
  clock->Advance(1000 + AccountOverlay::CheckPollMs);
  EXPECT_TRUE(button->isEnabled());

  // A failure with a new text is a new key, hence a new page.
  account.state = State::Failed;
  account.failure = "first";
  overlay->OnSyncState();
  EXPECT_EQ(overlay->Rebuilds(), 2);
  EXPECT_EQ(overlay->PageText()->FullText(), "first");
  overlay->OnSyncState();
  EXPECT_EQ(overlay->Rebuilds(), 2);
  account.failure = "second";
  overlay->OnSyncState();
  EXPECT_EQ(overlay->Rebuilds(), 3);
  overlay->MainButton()->click();
  EXPECT_EQ(account.retries, 1);

  // A look change forces a rebuild of the same page.
  overlay->OverlayState = -1;
  overlay->OnSyncState();
  EXPECT_EQ(overlay->Rebuilds(), 4);

  // Signing out through the page: the sign-in need is gone, the overlay goes.
  overlay->SignOutButton()->click();
  EXPECT_EQ(signOuts, 1);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_TRUE(window->Title().Tools()->isVisible());
}

TEST_F(AccountOverlayTest, EnteringKeepsTheSessionsOpenAndLeavesFullScreen) {
  window->show();
  Make();
  AddTab("h1");
  auto* detached = AddTab("h2");
  window->Detached().Detach(detached, false);
  AddTab("h3");
  full = true;
  overlay->OnSyncState();
  EXPECT_FALSE(overlay->isVisible());

  // A sign-in starts: the page covers the window, and every session stays.
  account.signedIn = false;
  account.state = State::SigningIn;
  overlay->OnSyncState();
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->OverlayState, AccountOverlay::SignInState);
  EXPECT_EQ(closes, 0) << "a sign-in never ends a session";
  EXPECT_EQ(window->Tabs().size(), 2u);
  EXPECT_EQ(window->Detached().Tabs().size(), 1u);
  EXPECT_EQ(leftFull, 1);
  EXPECT_EQ(overlay->geometry().top(), window->Title().Bar()->height()) << "the title bar stays usable";

  // Cancelling the wait brings the window and its sessions back.
  ASSERT_TRUE(overlay->OverlayCancelButton);
  EXPECT_FALSE(overlay->OverlayCancelButton->isHidden());
  overlay->OverlayCancelButton->click();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(window->Tabs().size(), 2u);
  EXPECT_EQ(closes, 0);
}

TEST_F(AccountOverlayTest, SignInPageFollowsTheSessionAndItsWidth) {
  window->show();
  Make();
  account.signedIn = false;
  account.state = State::SigningIn;
  overlay->OnSyncState();
  ASSERT_TRUE(overlay->OverlaySignInButton);
  EXPECT_FALSE(overlay->OverlaySignInButton->isEnabled());
  EXPECT_EQ(overlay->OverlayStatus->FullText(), Tr("로그인하는 중…"));
  account.state = State::SignedOut;
  overlay->OnSyncState();
  EXPECT_EQ(overlay->Rebuilds(), 1);
  EXPECT_TRUE(overlay->OverlaySignInButton->isEnabled());
  EXPECT_TRUE(overlay->OverlayStatus->isHidden());
  EXPECT_TRUE(overlay->OverlayCancelButton->isHidden()) << "nothing waits, nothing to cancel";
  // Without an account service the page says why nothing signs in.
  account.state = State::Unavailable;
  overlay->OnSyncState();
  EXPECT_FALSE(overlay->OverlaySignInButton->isEnabled());
  EXPECT_EQ(overlay->OverlayStatus->FullText(), Tr("이 프로그램에는 계정 서비스가 설정되어 있지 않아 로그인할 수 없습니다."));
  account.state = State::SignedOut;
  overlay->OnSyncState();

  struct Case {
    int width;
    QMargins padding;
    int margin;
  } cases[] = {{500, {20, 28, 20, 24}, 12}, {560, {40, 36, 40, 32}, 24}, {520, {20, 28, 20, 24}, 12}};
  for (const auto& c : cases) {
    overlay->Frame()->resize(c.width, 600);
    QApplication::processEvents();
    EXPECT_EQ(overlay->Card()->layout()->contentsMargins(), c.padding) << c.width;
    EXPECT_EQ(overlay->Frame()->widget()->layout()->contentsMargins().left(), c.margin) << c.width;
  }
}

// A sign-in started from a dialog over the window (the settings window, which says how it went)
// does not turn the window behind it into the sign-in page, which under the dialog's shade
// showed as a black window: the page comes once the dialog has gone. A page already shown stays
// under a dialog opened over it.
TEST_F(AccountOverlayTest, NoPageComesUpUnderADialogAndItComesOnceTheDialogHasGone) {
  window->show();
  Make();
  account.signedIn = false;
  account.session = true;
  account.state = State::Failed;
  account.failure = "No service answers.";
  window->SetShade(true);
  overlay->OnSyncState();
  EXPECT_FALSE(overlay->isVisible()) << "no page under the dialog";
  window->SetShade(false);
  EXPECT_TRUE(overlay->isVisible()) << "the page once the dialog has gone";
  window->SetShade(true);
  overlay->OnSyncState();
  EXPECT_TRUE(overlay->isVisible()) << "a page already shown stays";
  window->SetShade(false);
}

// The sign-in page's points stay whole: each as wide as its one line where the window has the
// room (they were given the width a wrapping label guesses, and a longer point, as in English,
// wrapped into the height of one line), and inside the card with the height of its lines, also
// in the narrowest window, where the card had no more height than its unwrapped texts.
TEST_F(AccountOverlayTest, TheSignInPointsAreNeverCut) {
  window->show();
  Make();
  account.signedIn = false;
  account.state = State::SignedOut;
  overlay->OnSyncState();
  ASSERT_TRUE(overlay->OverlayPoints);
  // The last, the window at its smallest: the page scrolls rather than squeezing its lines.
  for (int width : {1000, 500, 400}) {
    SCOPED_TRACE(width);
    overlay->Frame()->resize(width, width == 400 ? 420 : 800);
    QApplication::processEvents();
    const QRect card(overlay->Card()->mapToGlobal(QPoint(0, 0)), overlay->Card()->size());
    int wrapped = 0;
    for (auto* text : overlay->OverlayPoints->findChildren<TextBlock*>()) {
      if (text->text() == PointGlyph) continue;
      EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
      EXPECT_TRUE(card.contains(QRect(text->mapToGlobal(QPoint(0, 0)), text->size()))) << text->text().toStdString();
      wrapped += text->height() >= 2 * QFontMetrics(text->font()).lineSpacing();
      if (width == 1000) {
        EXPECT_GE(text->width(), QFontMetrics(text->font()).horizontalAdvance(text->text())) << "room for one line";
      }
    }
    if (width == 1000) {
      EXPECT_EQ(wrapped, 0) << "room for every point on one line";
    }
  }
}

TEST_F(AccountOverlayTest, DevicePageOffersSignOutAfterTwentySeconds) {
  window->show();
  Make();
  account.approved = false;
  overlay->OnSyncState();
  ASSERT_TRUE(overlay->SignOutButton());
  QString first = overlay->PageText()->FullText();
  EXPECT_TRUE(overlay->SignOutButton()->isHidden());
  clock->Advance(AccountOverlay::DevicePageMs - 1);
  EXPECT_TRUE(overlay->SignOutButton()->isHidden());
  clock->Advance(1);
  EXPECT_FALSE(overlay->SignOutButton()->isHidden());
  EXPECT_NE(overlay->PageText()->FullText(), first);
}

TEST_F(AccountOverlayTest, RequiredUpdateWaitsForTheLastSessionAndShowsBusy) {
  window->show();
  Make();
  latest = Release{"9.1.0", "", "", "", ""};
  required = true;
  auto* a = AddTab("h1");
  auto* b = AddTab("h2");
  overlay->OnSyncState();
  EXPECT_FALSE(overlay->isVisible()) << "open sessions are not covered";
  EXPECT_TRUE(overlay->RecheckRunning());
  window->CloseTab(a);
  window->CloseTab(b);
  clock->Advance(AccountOverlay::UpdateRecheckMs);
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->OverlayState, AccountOverlay::UpdateState);
  EXPECT_EQ(overlay->OverlayKey, AccountOverlay::UpdateRequiredKey);
  EXPECT_FALSE(overlay->RecheckRunning());
  ASSERT_TRUE(overlay->MainButton()->isEnabled());
  overlay->MainButton()->click();
  EXPECT_EQ(installed, std::vector<std::string>{"9.1.0"});

  // While the update runs the page says so and its button cannot be pressed.
  busy = true;
  overlay->OnSyncState();
  EXPECT_EQ(overlay->OverlayKey, AccountOverlay::UpdateInstallingKey);
  EXPECT_FALSE(overlay->MainButton()->isEnabled());
  EXPECT_TRUE(overlay->MainButton()->text().endsWith(Tr("업데이트하는 중…")));

  // The pending update goes away: so do the page and the timer.
  required = false;
  overlay->OnSyncState();
  EXPECT_FALSE(overlay->isVisible());
}

TEST_F(AccountOverlayTest, ApprovalPageIsTheWaitingPage) {
  window->show();
  AccountOverlay::Neighbours h;
  h.account = &account;
  auto* waiting = new QWidget;
  h.waitingPage = [waiting] { return waiting; };
  overlay = AccountOverlay::Attach(window.get(), std::move(h));
  account.state = State::WaitingApproval;
  overlay->OnSyncState();
  EXPECT_EQ(overlay->OverlayKey, AccountOverlay::ApprovalKey);
  EXPECT_TRUE(overlay->Card()->isAncestorOf(waiting));
  EXPECT_EQ(overlay->SignOutButton(), nullptr);
}

}  // namespace
}  // namespace Pylonar::UI
