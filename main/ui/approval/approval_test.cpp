// The approval windows against a recording account, offscreen on the fake clock: requests held
// back while the window is away and opened on its activation, expired requests dropped, the
// comparison before an allow, one notification per decision, the PIN lock-out seconds, phone
// unlock requests gathered into one list, and the QR sign-in window's steps.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/security/pin_lock.h"
#include "main/security/unlock_phones.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/ui/approval/qr_login_window.h"
#include "main/ui/approval/recording_approval_account.h"
#include "main/ui/approval/unlock_approval.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Step = ApprovalSasView::Step;

void OnNextDialog(std::function<void(Modal*)> step) { Tests::OnNextDialog(std::move(step), 40); }
QPushButton* ButtonNamed(QWidget* in, const QString& text) { return Tests::ButtonNamed(in, text, true); }

class ApprovalWindows : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    Motion::SetEnabled(false);
    // A request's notice outlives the test that decided it (and the next one's is no newer).
    Base::Notices::Clear();
    auto& s = approvals.Use();
    s.account = &acc;
    s.toast = [this](const QString& title, const QString&, std::function<void()>, std::function<void()> decline,
                     std::function<void()> allow) {
      toasts.push_back({title, decline, allow});
      return [this] { ++toastsClosed; };
    };
    s.notify = [this](QWidget*, const QString& text, const QString&, int) { notes.push_back(text); };
    owner.resize(800, 600);
    owner.show();
    device.Id = "dev-9";
    device.Name = "Office laptop";
    device.Kind = "pc";
    device.ExpiresAt = Sys::UnixMs() + 600'000;
    acc.devices = {device};
  }
  void TearDown() override {
    UnlockApproval::Reset();
    Motion::SetEnabled(true);
  }
  struct Toast {
    QString title;
    std::function<void()> decline, allow;
  };

  Tests::ScopedFakeClock clock;
  Tests::RecordingApprovalAccount acc;
  QWidget owner;
  Cloud::CloudDevice device;
  std::vector<Toast> toasts;
  int toastsClosed = 0;
  std::vector<QString> notes;
  ApprovalDialog approvals;  // gone before the owner it watches
};

TEST_F(ApprovalWindows, AMinimisedWindowGetsAToastAndTheDialogOpensOnActivation) {
  owner.showMinimized();
  Tests::PumpPosted();
  approvals.Ask(&owner, device);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(approvals.Deferred("dev-9"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The request's notice is kept.
  auto all = Base::Notices::All();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Base::Notice& n) {
    return n.Key == std::string(Base::Notices::RequestKeyPrefix) + "dev-9" || n.Target == "dev-9";
  }));

  owner.showNormal();
  Tests::PumpPosted();
  bool opened = false;
  OnNextDialog([&](Modal* m) {
    opened = approvals.OpenDialog("dev-9") == m;
    EXPECT_NE(ButtonNamed(m, Tr("허용")), nullptr);
  });
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&owner, &activate);
  Tests::PumpPosted();
  EXPECT_TRUE(opened);
  EXPECT_FALSE(approvals.Deferred("dev-9"));
  EXPECT_EQ(toastsClosed, 1);
}

// The toast's Allow over a minimised window brings the window back, and the dialog, with that
// answer acted on, opens once the window is there again: never over a window still minimised,
// where nobody sees it.
TEST_F(ApprovalWindows, AToastsAllowBringsTheWindowBackAndTheDialogWithIt) {
  int brought = 0;
  // The window manager restores the window a while after it is asked.
  approvals.Use().bringToFront = [&](QWidget*) { ++brought; };
  int asked = 0;
  struct Presence : PresenceCheck {
    int& asked;
    explicit Presence(int& a) : asked(a) {}
    void Hello(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override {
      ++asked;
      done(false);
    }
    void Password(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override { done(false); }
  } presence(asked);
  approvals.Use().presence = &presence;
  owner.showMinimized();
  Tests::PumpPosted();
  approvals.Ask(&owner, device);
  ASSERT_EQ(toasts.size(), 1u);
  bool overMinimised = false;
  OnNextDialog([&](Modal*) { overMinimised = owner.isMinimized(); });
  toasts[0].allow();
  // Long enough for the dialog to have opened, and for the watch over it to give up.
  for (int i = 0; i < 50; ++i) Tests::PumpPosted();
  EXPECT_EQ(brought, 1);
  EXPECT_FALSE(overMinimised) << "the dialog opened over the minimised window";
  EXPECT_TRUE(approvals.Deferred("dev-9"));

  owner.showNormal();
  Tests::PumpPosted();
  bool opened = false;
  OnNextDialog([&](Modal* m) {
    Tests::PumpPosted();
    opened = approvals.OpenDialog("dev-9") == m;
  });
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&owner, &activate);
  Tests::PumpPosted();
  EXPECT_TRUE(opened);
  EXPECT_EQ(asked, 1) << "the toast's Allow is acted on in the dialog";
  EXPECT_FALSE(approvals.Deferred("dev-9"));
}

TEST_F(ApprovalWindows, AnExpiredRequestIsDroppedWithItsToast) {
  owner.showMinimized();
  Tests::PumpPosted();
  approvals.Ask(&owner, device);
  ASSERT_TRUE(approvals.Deferred("dev-9"));
  // The service's clock is ahead: the request has expired there.
  acc.offset = 600'001;
  approvals.Ask(&owner, device);
  EXPECT_FALSE(approvals.Deferred("dev-9"));
  EXPECT_EQ(toastsClosed, 1);
  EXPECT_EQ(toasts.size(), 1u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ApprovalWindows, WithCodesNeededAToastAllowWaitsAndADeclineActs) {
  acc.needsCodes = true;
  bool waited = false;
  OnNextDialog([&](Modal* m) {
    Tests::PumpPosted();
    waited = acc.decisions.empty() && ButtonNamed(m, Tr("허용")) && !ButtonNamed(m, Tr("허용"))->isEnabled();
  });
  approvals.Ask(&owner, device, nullptr, ApprovalDialog::AllowWord);
  EXPECT_TRUE(waited);
  EXPECT_TRUE(acc.decisions.empty());
  EXPECT_TRUE(acc.sasControl && acc.sasControl->cancelled);

  OnNextDialog([&](Modal*) { Tests::PumpPosted(); });
  approvals.Ask(&owner, device, nullptr, ApprovalDialog::DeclineWord);
  ASSERT_EQ(acc.decisions.size(), 1u);
  EXPECT_FALSE(acc.decisions[0].allow);
  ASSERT_EQ(notes.size(), 1u);
}

TEST_F(ApprovalWindows, TheFirstAllowStartsTheComparisonAndTheSecondDecides) {
  acc.needsCodes = true;
  bool started = false, decidedEarly = true;
  OnNextDialog([&](Modal* m) {
    acc.sasReport({Step::Waiting, "", "", false});
    Tests::PumpPosted();
    auto* allow = ButtonNamed(m, Tr("허용"));
    ASSERT_TRUE(allow && allow->isEnabled());
    allow->click();
    started = acc.sasControl->started && acc.sasControl->fired == 1;
    decidedEarly = !acc.decisions.empty();
    acc.sasReport({Step::Started, "", "", false});
    acc.sasReport({Step::CodeReady, "123 456", "", false});
    Tests::PumpPosted();
    auto* confirm = ButtonNamed(m, Tr("코드가 같으면 허용"));
    ASSERT_TRUE(confirm && confirm->isEnabled());
    auto* code = m->findChild<TextBlock*>("code");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->FullText(), "123 456");
    // No biometric check, no PIN, no password check here: a plain question confirms.
    OnNextDialog([](Modal* q) { q->Close(true); });
    confirm->click();
    ASSERT_EQ(acc.decisions.size(), 1u);
    EXPECT_TRUE(acc.decisions[0].allow);
  });
  approvals.Ask(&owner, device, &owner);
  EXPECT_TRUE(started);
  EXPECT_FALSE(decidedEarly);
}

TEST_F(ApprovalWindows, ADecisionFromTheHubDuringOurOwnIsNotNotifiedTwice) {
  acc.holdApprove = true;
  OnNextDialog([&](Modal* m) {
    ButtonNamed(m, Tr("거절"))->click();
    ASSERT_EQ(acc.pendingApprovals.size(), 1u);
    acc.HubSaid("dev-9", false);
    Tests::PumpPosted();
    EXPECT_TRUE(m->isVisible());
    EXPECT_TRUE(notes.empty());
    acc.pendingApprovals[0](std::nullopt);
    Tests::PumpPosted();
  });
  approvals.Ask(&owner, device, &owner);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], QString::fromStdString(Base::Lang::TrFormat("{0}의 요청을 거절했습니다.", std::string("Office laptop"))));
  // Decided elsewhere without a dialog of ours: told once.
  acc.HubSaid("dev-9", true);
  Tests::PumpPosted();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], "allowed elsewhere: dev-9");
}

// The hub reports our own allow back after the service answered us: the hand-over the dialog
// became stays for its person and nothing says another device decided. A verdict we did not
// give is still told.
TEST_F(ApprovalWindows, OurOwnAllowComingBackFromTheHubLeavesTheHandOverOpen) {
  acc.needsCodes = true;
  Modal* handedOver = nullptr;
  approvals.Use().handOver = [&](Modal* dialog, QWidget*, const std::string&) {
    handedOver = dialog;
    return true;
  };
  bool stayed = false;
  OnNextDialog([&](Modal* m) {
    acc.sasReport({Step::Waiting, "", "", false});
    Tests::PumpPosted();
    ButtonNamed(m, Tr("허용"))->click();
    acc.sasReport({Step::CodeReady, "123 456", "", false});
    Tests::PumpPosted();
    OnNextDialog([](Modal* q) { q->Close(true); });
    ButtonNamed(m, Tr("코드가 같으면 허용"))->click();
    Tests::PumpPosted();
    ASSERT_EQ(handedOver, m);
    acc.HubSaid("dev-9", true);
    Tests::PumpPosted();
    stayed = m->isVisible();
    m->Close(std::nullopt);
  });
  approvals.Ask(&owner, device, &owner);
  EXPECT_TRUE(stayed) << "the hub's report of our own allow closed the hand-over";
  EXPECT_TRUE(notes.empty()) << notes.front().toStdString();
  // After the hand-over has gone, too, the report is ours (the notices ask the same).
  EXPECT_TRUE(approvals.DecidedHere("dev-9", true));
  EXPECT_FALSE(approvals.DecidedHere("dev-9", false));
  acc.HubSaid("dev-9", true);
  Tests::PumpPosted();
  EXPECT_TRUE(notes.empty()) << notes.front().toStdString();
  acc.HubSaid("dev-9", false);
  Tests::PumpPosted();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "declined elsewhere: dev-9");
}

TEST_F(ApprovalWindows, ASecondRequestForAnOpenDialogIsIgnoredAndAFinalRefusalLeavesClose) {
  acc.approveAnswer = ApprovalDialog::FinalRefusalText();
  bool closeOnly = false;
  OnNextDialog([&](Modal* m) {
    approvals.Ask(&owner, device, &owner);  // returns at once
    ButtonNamed(m, Tr("거절"))->click();
    Tests::PumpPosted();
    closeOnly = !ButtonNamed(m, Tr("거절")) && !ButtonNamed(m, Tr("허용")) && ButtonNamed(m, Tr("닫기"));
  });
  approvals.Ask(&owner, device, &owner);
  EXPECT_TRUE(closeOnly);
  EXPECT_EQ(acc.decisions.size(), 1u);
}

// This PC is removed from the account while its dialog is open: the dialog closes with the
// next check, deciding nothing, and a later request while signed out opens nothing.
TEST_F(ApprovalWindows, ADialogClosesUndecidedOnceThisPcIsSignedOut) {
  bool keptWhileSignedIn = false, closed = false;
  OnNextDialog([&](Modal* m) {
    clock->Advance(ApprovalDialog::ExpiryCheckMs);
    Tests::PumpPosted();
    keptWhileSignedIn = m->isVisible() && approvals.OpenDialog("dev-9") == m;
    acc.signedIn = false;
    clock->Advance(ApprovalDialog::ExpiryCheckMs);
    Tests::PumpPosted();
    closed = !m->isVisible();
  });
  approvals.Ask(&owner, device, &owner);
  EXPECT_TRUE(keptWhileSignedIn);
  EXPECT_TRUE(closed) << "the dialog stayed open on a PC that was signed out";
  EXPECT_TRUE(acc.decisions.empty());
  EXPECT_EQ(approvals.OpenDialog("dev-9"), nullptr);

  // Asked again while signed out and away: no toast, nothing held back for later.
  owner.showMinimized();
  Tests::PumpPosted();
  approvals.Ask(&owner, device);
  EXPECT_TRUE(toasts.empty());
  EXPECT_FALSE(approvals.Deferred("dev-9"));
  EXPECT_TRUE(acc.decisions.empty());
}

// Two PCs of the same name ask in turn: each dialog shows the mark of its own id, which the
// asking PC's waiting card shows too, so the person tells them apart.
TEST_F(ApprovalWindows, TwoDevicesOfTheSameNameShowTheMarksOfTheirIds) {
  Cloud::CloudDevice other = device;
  other.Id = "dev-10";
  acc.devices = {device, other};
  std::vector<QString> shown;
  for (const auto& d : {device, other}) {
    OnNextDialog([&](Modal* m) {
      QString all;
      for (auto* t : m->findChildren<TextBlock*>())
        if (t->isVisibleTo(m)) all += t->text() + "\n";
      shown.push_back(all);
      ButtonNamed(m, Tr("거절"))->click();
    });
    approvals.Ask(&owner, d, &owner);
  }
  ASSERT_EQ(shown.size(), 2u);
  const std::string first = Cloud::DeviceMark(device.Id), second = Cloud::DeviceMark(other.Id);
  ASSERT_NE(first, second);
  EXPECT_TRUE(shown[0].contains(QString::fromStdString(first))) << shown[0].toStdString();
  EXPECT_FALSE(shown[0].contains(QString::fromStdString(second))) << shown[0].toStdString();
  EXPECT_TRUE(shown[1].contains(QString::fromStdString(second))) << shown[1].toStdString();
  // The mark is the id's alone: the same id gives the same mark, a one-letter change another.
  EXPECT_EQ(Cloud::DeviceMark("dev-9"), first);
  EXPECT_EQ(first.size(), 9u);
  EXPECT_NE(Cloud::DeviceMark("dev-8"), first);
  EXPECT_EQ(Cloud::DeviceMark(""), "");
}

// Two PCs of one name: the dialog, the toast and the notice name the asking one as the account's
// device lists do, with its number among the two ("vm (2)": ids in order), not by the bare name.
TEST_F(ApprovalWindows, TheDialogTheToastAndTheNoticeNameTheDeviceAsTheListsDo) {
  Cloud::CloudDevice first = device, second = device;
  first.Id = "dev-1";
  first.Name = second.Name = "vm";
  first.Approved = true;
  acc.devices = {second, first};
  ASSERT_EQ(Cloud::DeviceShownName(second, acc.devices), "vm (2)");
  QString dialogText;
  OnNextDialog([&](Modal* m) {
    for (auto* t : m->findChildren<TextBlock*>())
      if (t->isVisibleTo(m)) dialogText += t->FullText() + "\n";
  });
  approvals.Ask(&owner, second, &owner);
  EXPECT_TRUE(dialogText.contains("vm (2)")) << dialogText.toStdString();
  auto all = Base::Notices::All();
  auto notice = std::find_if(all.begin(), all.end(), [](const Base::Notice& n) { return n.Target == "dev-9"; });
  ASSERT_NE(notice, all.end());
  EXPECT_EQ(notice->Text, "vm (2)");

  QString toastText;
  approvals.Use().toast = [&](const QString&, const QString& text, std::function<void()>, std::function<void()>, std::function<void()>) {
    toastText = text;
    return std::function<void()>([] {});
  };
  Base::Notices::Clear();
  owner.showMinimized();
  Tests::PumpPosted();
  approvals.Ask(&owner, second);
  EXPECT_TRUE(toastText.contains("vm (2)")) << toastText.toStdString();
  // A name no other device has stays bare, also for a device the list does not hold yet.
  Cloud::CloudDevice lone = device;
  lone.Id = "dev-3";
  lone.Name = "";
  lone.Model = "laptop";
  EXPECT_EQ(Cloud::DeviceShownName(lone, acc.devices), "laptop");
  EXPECT_EQ(Cloud::DeviceShownName(first, {second}), "vm (1)");
}

// A biometric check that is not there, and a password check with a set answer.
class NoHello : public PresenceCheck {
 public:
  std::optional<bool> password;
  int passwordAsks = 0;
  void Hello(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override { done(std::nullopt); }
  void Password(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override {
    ++passwordAsks;
    done(password);
  }
};

void Enter(QLineEdit* box, const QString& text) {
  box->setText(text);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(box, &key);
}

TEST_F(ApprovalWindows, WithoutABiometricCheckThePinOrTheLoginPasswordConfirms) {
  NoHello presence;
  approvals.Use().presence = &presence;
  Security::AppLock::SetPin("2468");
  std::vector<QString> lines;
  OnNextDialog([&](Modal* m) {
    ButtonNamed(m, Tr("허용"))->click();
    auto* pin = m->findChild<QLineEdit*>("approvalPin");
    auto* line = m->findChild<TextBlock*>("approvalLine");
    ASSERT_TRUE(pin && !pin->isHidden() && pin->isVisibleTo(m));
    for (int i = 0; i < Security::AppLock::MaxFailures; ++i) Enter(pin, "0000");
    lines.push_back(line->FullText());
    // Locked out: the right PIN is not even tried.
    Enter(pin, "2468");
    lines.push_back(line->FullText());
    EXPECT_TRUE(acc.decisions.empty());
    clock->Advance(Security::AppLock::LockoutRemainingMs());
    Enter(pin, "2468");
  });
  approvals.Ask(&owner, device, &owner);
  ASSERT_EQ(lines.size(), 2u);
  int64_t seconds = Security::AppLock::FirstLockoutMs / 1000;
  EXPECT_EQ(lines[0], QString::fromStdString(Base::Lang::TrFormat("PIN이 {0}번 틀려 {1}초 동안 잠겼습니다.",
                                                                  Security::AppLock::MaxFailures, seconds)));
  EXPECT_EQ(lines[1], QString::fromStdString(Base::Lang::TrFormat("잠시 후 다시 시도하세요: {0}초", seconds)));
  ASSERT_EQ(acc.decisions.size(), 1u);
  EXPECT_TRUE(acc.decisions[0].allow);
  EXPECT_EQ(presence.passwordAsks, 0);

  // Without a PIN the login password is asked; a refusal decides nothing.
  Security::AppLock::SetPin("");
  presence.password = false;
  OnNextDialog([&](Modal* m) {
    ButtonNamed(m, Tr("허용"))->click();
    EXPECT_EQ(acc.decisions.size(), 1u);
    presence.password = true;
    ButtonNamed(m, Tr("허용"))->click();
  });
  approvals.Ask(&owner, device, &owner);
  EXPECT_EQ(presence.passwordAsks, 2);
  ASSERT_EQ(acc.decisions.size(), 2u);
  EXPECT_TRUE(acc.decisions[1].allow);
}

// An account without a login password: the login password's question goes unanswered, and the
// dialog offers the app PIN, which once set confirms the allow. With a PIN set no offer shows.
TEST_F(ApprovalWindows, WithoutAPinTheDialogOffersToSetOne) {
  NoHello presence;
  approvals.Use().presence = &presence;
  Security::AppLock::SetPin("");
  presence.password = false;
  bool offered = false, boxShown = false;
  OnNextDialog([&](Modal* m) {
    auto* offer = m->findChild<QWidget*>("approvalPinOffer");
    ASSERT_TRUE(offer);
    EXPECT_FALSE(offer->isVisibleTo(m)) << "no offer before the person allows";
    ButtonNamed(m, Tr("허용"))->click();
    Tests::PumpPosted();
    offered = offer->isVisibleTo(m);
    // The PIN dialog over this one: a new PIN, typed twice.
    QTimer::singleShot(0, [&] {
      clock->Advance(Modal::EnterGuardMs + 1);
      auto* pinDialog = dynamic_cast<Modal*>(QApplication::activeModalWidget());
      ASSERT_TRUE(pinDialog && pinDialog != m);
      pinDialog->findChild<QLineEdit*>("NewPin")->setText("13579");
      pinDialog->findChild<QLineEdit*>("ConfirmPin")->setText("13579");
      pinDialog->findChild<QPushButton*>("PinSave")->click();
    });
    m->findChild<QPushButton*>("approvalSetPin")->click();
    auto* pin = m->findChild<QLineEdit*>("approvalPin");
    boxShown = pin->isVisibleTo(m) && !offer->isVisibleTo(m);
    EXPECT_TRUE(acc.decisions.empty());
    Enter(pin, "13579");
  });
  approvals.Ask(&owner, device, &owner);
  EXPECT_TRUE(offered);
  EXPECT_TRUE(boxShown);
  EXPECT_EQ(presence.passwordAsks, 1);
  ASSERT_EQ(acc.decisions.size(), 1u);
  EXPECT_TRUE(acc.decisions[0].allow);
  EXPECT_TRUE(Security::AppLock::Verify("13579"));

  // A PIN set before: the PIN box, no password and no offer.
  bool offerShown = true;
  OnNextDialog([&](Modal* m) {
    ButtonNamed(m, Tr("허용"))->click();
    offerShown = m->findChild<QWidget*>("approvalPinOffer")->isVisibleTo(m);
    m->Close(std::nullopt);
  });
  approvals.Ask(&owner, device, &owner);
  EXPECT_FALSE(offerShown);
  EXPECT_EQ(presence.passwordAsks, 1);
  Security::AppLock::SetPin("");
}

TEST_F(ApprovalWindows, LockOutSecondsRoundUp) {
  for (auto [ms, s] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {1000, 1}, {1001, 2}, {30'000, 30}}) {
    EXPECT_EQ(ApprovalDialog::LockoutSeconds(ms), s) << ms;
  }
}

TEST_F(ApprovalWindows, TwoPhoneRequestsWithin800MsMakeOneList) {
  UnlockApproval::Hook(&owner, &acc);
  int lists = 0;
  bool allowStartsOff = false, offWhenNoneTicked = false;
  OnNextDialog([&](Modal* m) {
    auto boxes = m->findChildren<QCheckBox*>("phoneTick");
    lists += boxes.size() == 2;
    auto* allow = ButtonNamed(m, Tr("허용"));
    allowStartsOff = allow && !allow->isEnabled();
    for (auto* b : boxes) b->click();
    offWhenNoneTicked = !allow->isEnabled();
    boxes[0]->click();
    allow->click();
  });
  Security::UnlockPhones::Request("phone-a", "Pixel");
  clock->Advance(400);
  Security::UnlockPhones::Request("phone-b", "Galaxy");
  Tests::PumpPosted();
  clock->Advance(399);
  Tests::PumpPosted();
  EXPECT_EQ(lists, 0);
  clock->Advance(1);
  Tests::PumpPosted();
  Tests::PumpPosted();
  EXPECT_EQ(lists, 1);
  EXPECT_TRUE(allowStartsOff);
  EXPECT_TRUE(offWhenNoneTicked);
  EXPECT_EQ(acc.refreshes, 1);
  auto allowed = Security::UnlockPhones::List();
  EXPECT_EQ(allowed.size(), 1u);
}

TEST_F(ApprovalWindows, APhoneLabelWithoutAMatchingDevice) {
  UnlockApproval::Hook(&owner, &acc);
  acc.recent = {{"ab3de", "Pixel 8"}};
  EXPECT_EQ(UnlockApproval::DeviceLabel("ab3de"),
            QString::fromStdString("Pixel 8 \u00b7 ab3de" + Base::Lang::Tr(" (목록에 없는 기기)")));
  Cloud::CloudDevice phone;
  phone.Id = "p-1";
  phone.LinkId = "ab3de";
  phone.Name = "Pixel 8";
  phone.Detail = "Android 15";
  acc.devices = {phone};
  EXPECT_EQ(UnlockApproval::DeviceLabel("ab3de"), QString::fromUtf8("Pixel 8 \u00b7 Android 15"));
}

TEST_F(ApprovalWindows, TheQrWindowShowsStepsAndIgnoresLateOnes) {
  EXPECT_EQ(QrLoginWindow::DisplayCode("ABCD2345"), "ABCD - 2345");
  EXPECT_EQ(QrLoginWindow::DisplayCode("ABC"), "ABC");
  bool ok = false;
  OnNextDialog([&](Modal* m) {
    ASSERT_EQ(acc.qrAttempts.size(), 1u);
    auto first = acc.qrStep;
    first({QrLoginStep::Kind::Show, "pylonar://pair/abc", "ABCD2345", 0, ""});
    auto* code = m->findChild<TextBlock*>("qrCode");
    auto* qr = m->findChild<QLabel*>("qrHolder");
    EXPECT_EQ(code->FullText(), "ABCD - 2345");
    EXPECT_FALSE(qr->pixmap().isNull());
    first({QrLoginStep::Kind::Expired, "", "", 0, ""});
    auto* retry = m->findChild<QPushButton*>("qrRetry");
    ASSERT_TRUE(retry->isVisible());
    retry->click();
    ASSERT_EQ(acc.qrAttempts.size(), 2u);
    EXPECT_TRUE(*acc.qrAttempts[0]);
    EXPECT_FALSE(retry->isVisible());
    // A late step of the first attempt changes nothing.
    first({QrLoginStep::Kind::Scanned, "", "", 0, ""});
    auto* status = m->findChild<TextBlock*>("qrStatus");
    EXPECT_EQ(status->FullText(), Tr("코드를 준비하는 중…"));
    acc.qrStep({QrLoginStep::Kind::Done, "", "", 0, ""});
    ok = !m->isVisible();
  });
  QrLoginWindow::Show(&owner, &acc);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(*acc.qrAttempts[1]);
}

}  // namespace
}  // namespace Pylonar::UI
