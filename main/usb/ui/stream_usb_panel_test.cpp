// The USB devices panel: what a lending's result means in words, which devices are never lent
// without asking, the panel over the recorded device list (states, a lending and a failed one,
// the missing tool), and the panel on a real X display for a person to look at.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/screen_test_support.h"
#include "main/kit/ui.h"
#include "main/usb/ui/stream_usb_panel.h"
#include "main/usb/ui/usb_panel_test_devices.h"
#include "main/usb/usb_auto.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Usb {
namespace {

// Each known code is compared with the text of an unknown one and with the texts of the rows
// before it, so a code that falls through to the general message fails here. Only codes that have
// a row are checked.
TEST(StreamUsbPanel, ExplainGivesEveryLendingAndRefusalCodeItsOwnWords) {
  const std::string generic = StreamUsbPanel::Explain("something new", 0, "Desk PC").Text;
  EXPECT_NE(generic.find("Desk PC"), std::string::npos);
  struct Case {
    std::string code;
    int32_t number;
    const char* mustHold;  // the peer's name, the number, or nothing
  } cases[] = {
      {UsbLend::AlreadyLent, 0, nullptr},        {UsbLend::UsbipdStopped, 0, nullptr},
      {UsbLend::BadBusId, 0, nullptr},           {UsbLend::BindFailed, 17, "17"},
      {UsbLend::ToolMissing, 0, nullptr},        {UsbLend::ServiceUnusable, 0, nullptr},
      {UsbLend::Returned, 0, nullptr},           {UsbLend::TimedOut, 0, "Desk PC"},
      {UsbLend::Ended, 0, "Desk PC"},            {UsbLend::Failed, 0, "Desk PC"},
      {UsbIpShare::FailedReason, 0, "Desk PC"},  {UsbIpShare::NoReplyReason, 0, "Desk PC"},
      {UsbIpShare::ServiceName, 0, nullptr},     {UsbMsg::NotAllowed, 0, "Desk PC"},
      {UsbMsg::DeviceBlocked, 0, "Desk PC"},     {UsbMsg::ClientMissing, 0, "Desk PC"},
      {UsbMsg::TooMany, 0, "Desk PC"},           {UsbMsg::AttachFailed, 0, "Desk PC"},
      {UsbMsg::Malformed, 0, "Desk PC"},         {std::string(UsbLend::PortTaken) + "/usr/sbin/vhub", 0, "/usr/sbin/vhub"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    const auto m = StreamUsbPanel::Explain(c.code, c.number, "Desk PC");
    EXPECT_NE(m.Text, generic) << c.code << ": not recognised";
    // A brace left in the text would be a placeholder such as {0} that was never filled in.
    EXPECT_EQ(m.Text.find("{"), std::string::npos) << c.code << ": " << m.Text;
    if (c.mustHold) {
      EXPECT_NE(m.Text.find(c.mustHold), std::string::npos) << c.code << ": " << m.Text;
    }
    EXPECT_FALSE(m.Act) << c.code << ": no action without an install callback";
    // insert() gives false in `second` when the set already holds the text, so of two codes
    // sharing a sentence the later row fails.
    EXPECT_TRUE(seen.insert(m.Text).second) << c.code << ": the same words as another code";
  }
  // The tool and the service have an install action when the caller can install.
  std::vector<bool> asked;
  auto install = [&](bool usbTool) { asked.push_back(usbTool); };
  auto tool = StreamUsbPanel::Explain(UsbLend::ToolMissing, 0, "Desk PC", install);
  auto service = StreamUsbPanel::Explain(UsbLend::ServiceUnusable, 0, "Desk PC", install);
  // ASSERT rather than EXPECT, because both actions are dereferenced below and an empty optional
  // must not be.
  ASSERT_TRUE(tool.Act && service.Act);
  // Installing something can't cure a timeout, so this code gets no action even with the callback
  // given.
  EXPECT_FALSE(StreamUsbPanel::Explain(UsbLend::TimedOut, 0, "Desk PC", install).Act);
  tool.Act->Run();
  service.Act->Run();
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

// Two rules are checked side by side, and eligibility is the stricter one: "Logitech USB Receiver"
// has no listed word, yet it is not eligible for automatic sharing.
TEST(StreamUsbPanel, ListedWordsKeepHubsAndSignInDevicesFromAutomaticSharing) {
  struct Case {
    const char* description;
    bool listed, eligible;
  } cases[] = {
      {"SanDisk Cruzer Blade", false, true},       {"Genesys Logic USB2.0 Hub", true, false},
      {"xHCI Host Controller", true, false},       {"Synaptics Fingerprint Sensor", true, false},
      {"Alcor Micro Smart Card Reader", true, false}, {"Yubico Security Key NFC", true, false},
      {"Logitech USB Receiver", false, false},     {"Logitech BRIO Webcam", false, true},
  };
  for (const auto& c : cases) {
    // The ids are the same for all rows, so the description alone decides the differing results.
    UsbIpShare::Device d;
    d.BusId = "1-2";
    d.InstanceId = "1-2/1234:5678";
    d.Description = c.description;
    EXPECT_EQ(StreamUsbPanel::HasListedWords(d), c.listed) << c.description;
    EXPECT_EQ(UsbAuto::IsEligible(d), c.eligible) << c.description;
  }
}

struct PanelTest : Tests::WithKitApp, ::testing::Test {
  // PanelDevices deletes this folder and builds it anew, and a fixture is made for each test, so
  // no test sees the sysfs tree of another.
  PanelTest() : devices(std::filesystem::path(Tests::TestRoot()) / "sys") {
    peer.Id = "desk-pc";
    peer.Name = "Desk PC";
  }
  // Queued calls and redraws reach the dialog only while Qt events are processed. Each poll
  // therefore runs the event loop for up to 20 ms before it asks `done`; a plain wait on this
  // thread would hold up the very change it waits for.
  bool Pump(const std::function<bool()>& done) {
    return Tests::WaitUntil([&] {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      return done();
    });
  }
  // isVisible() is true only when the ancestors are shown too, so counting a dialog's buttons
  // needs its frame shown first.
  std::vector<QString> Buttons(StreamUsbPanel::Dialog& d) {
    std::vector<QString> out;
    for (auto* b : d.Frame()->Content()->findChildren<QPushButton*>())
      if (b->isVisible()) out.push_back(b->text());
    return out;
  }
  // As a fixture member it outlives the dialogs, which are locals of the test bodies; Dialog needs
  // this of the `lend` and `share` it is given.
  PanelDevices devices;
  Link::Peer peer;
};

TEST_F(PanelTest, ListsTheDevicesWithTheirStatesAndLendsAndReturns) {
  StreamUsbPanel::Dialog d(nullptr, devices.lend, devices.share, peer, "Desk PC", [] { return std::string("LAN (TCP)"); }, PanelDevices::Ready());
  d.Frame()->show();
  EXPECT_TRUE(d.Loading());
  ASSERT_TRUE(Pump([&] { return !d.Loading(); }));
  ASSERT_TRUE(d.Devices());
  // A copy, because the dialog lists again later in the test and would replace the vector behind
  // the reference.
  const auto list = *d.Devices();
  ASSERT_EQ(list.size(), 4u);
  // The order is that of ListOutput: 1-1.2 the stick, 1-1.4 the webcam, 3-4 the receiver, 2-1 the
  // adapter. The indexes in these tests rest on it.
  EXPECT_EQ(list[0].Description, "SanDisk Cruzer Blade");
  EXPECT_EQ(d.StateText(list[0]), Base::Lang::Tr("사용 가능"));
  EXPECT_EQ(d.StateText(list[3]), Base::Lang::Tr("다른 곳에서 사용 중")) << "attached by a remote client";
  // Two free devices can be lent (the keyboard receiver is an input device, listed only on
  // request); the attached one has no button.
  const QString lend = UI::Tr("공유"), giveBack = UI::Tr("돌려받기");
  auto buttons = Buttons(d);
  EXPECT_EQ(std::count(buttons.begin(), buttons.end(), lend), 2);
  EXPECT_EQ(std::count(buttons.begin(), buttons.end(), giveBack), 0);

  // An attached lending shows as in use on the PC, with a return button; returning unbinds.
  ASSERT_FALSE(devices.LendAttached(peer, list[1]).first);
  // The lending went straight to UsbLend, past the dialog, so the button appears only if the panel
  // follows changes in the lendings by itself.
  ASSERT_TRUE(Pump([&] {
    auto b = Buttons(d);
    return std::count(b.begin(), b.end(), giveBack) == 1;
  }));
  EXPECT_EQ(d.StateText(list[1]), Base::Lang::TrFormat("{0}에서 사용 중", "Desk PC"));
  d.Return(list[1].BusId);
  ASSERT_TRUE(Pump([&] { return !devices.lend.Find(list[1].BusId); }));
  EXPECT_GE(devices.service.Count('x'), 1u) << "the returned device is unbound";
  // Back to the start: the webcam is free again, which with the stick makes two.
  ASSERT_TRUE(Pump([&] {
    auto b = Buttons(d);
    return std::count(b.begin(), b.end(), giveBack) == 0 && std::count(b.begin(), b.end(), lend) == 2;
  }));
}

TEST_F(PanelTest, InputDevicesAreListedOnRequestOrWhileLent) {
  StreamUsbPanel::Dialog d(nullptr, devices.lend, devices.share, peer, "Desk PC", [] { return std::string(); }, PanelDevices::Ready());
  d.Frame()->show();
  ASSERT_TRUE(Pump([&] { return !d.Loading(); }));
  const QString lend = UI::Tr("공유"), giveBack = UI::Tr("돌려받기");
  // The newest box (the list is rebuilt at every render).
  auto box = [&]() -> QCheckBox* {
    // The search may also find boxes of earlier renders that are not deleted yet, hence the last
    // match.
    auto all = d.Frame()->Content()->findChildren<QCheckBox*>("usbShowAll");
    return all.isEmpty() ? nullptr : all.back();
  };
  ASSERT_TRUE(box());
  // The one hidden device is the receiver, 3-4.
  EXPECT_EQ(box()->text(), QString::fromStdString(Base::Lang::TrFormat("입력 장치도 보기 (숨긴 장치 {0}개)", 1)));
  box()->setChecked(true);
  // Stick, webcam and receiver make three; the adapter attached elsewhere still has no button.
  ASSERT_TRUE(Pump([&] {
    auto b = Buttons(d);
    return std::count(b.begin(), b.end(), lend) == 3;
  }));
  EXPECT_EQ(box()->text(), UI::Tr("입력 장치도 보기"));
  box()->setChecked(false);
  // The box is looked up again in each poll, since ticking it rebuilds the list and an earlier
  // pointer may be stale.
  ASSERT_TRUE(Pump([&] { return box() && !box()->isChecked(); }));
  // A lent input device stays listed with show-all off, so that it can be returned.
  const auto receiver = (*d.Devices())[2];
  ASSERT_TRUE(receiver.HasWordsB());
  // `first` is set when a lending failed, so false means that it is attached.
  ASSERT_FALSE(devices.LendAttached(peer, receiver).first);
  ASSERT_TRUE(Pump([&] {
    auto b = Buttons(d);
    return std::count(b.begin(), b.end(), giveBack) == 1;
  }));
  // Show-all is off, yet the text has no count: the lent receiver is listed, so nothing is hidden.
  EXPECT_EQ(box()->text(), UI::Tr("입력 장치도 보기"));
  d.Return(receiver.BusId);
  ASSERT_TRUE(Pump([&] { return !devices.lend.Find(receiver.BusId); }));
  // The listing the return started reads the fixture's devices on its own thread.
  EXPECT_TRUE(Pump([&] { return !d.Loading(); }));
}

TEST_F(PanelTest, TheAutomaticSwitchOfADeviceFollowsItsKind) {
  std::vector<std::pair<std::string, bool>> turned;
  auto neighbours = PanelDevices::Ready();
  neighbours.autoSwitch = [&](const std::string& vidPid, bool on) { turned.emplace_back(vidPid, on); };
  // Set before the dialog is made, so that its first drawing already finds the stick marked.
  Base::Prefs::SetListC({"0781:5567"});  // the stick is shared automatically
  StreamUsbPanel::Dialog d(nullptr, devices.lend, devices.share, peer, "Desk PC", [] { return std::string(); }, neighbours);
  d.Frame()->show();
  ASSERT_TRUE(Pump([&] { return !d.Loading(); }));
  // Switches whose own parent is hidden are left out as well, so that rows no longer shown don't
  // count.
  auto switches = [&] {
    auto all = d.Frame()->Content()->findChildren<UI::Switch*>("usbAutoSwitch");
    std::vector<UI::Switch*> out;
    for (auto* s : all)
      if (!s->isHidden() && s->parentWidget() && !s->parentWidget()->isHidden()) out.push_back(s);
    return out;
  };
  // The stick (marked), the webcam and the attached adapter; the receiver is hidden.
  auto shown = switches();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[0]->IsOn() && shown[0]->isEnabled());
  EXPECT_FALSE(shown[1]->IsOn());
  shown[1]->SetOn(true);
  // Exactly one call is expected: drawing the stick's switch as on must not report a change. The
  // receiver shares the vendor 046d, so the full pair is what tells the webcam apart.
  EXPECT_EQ(turned, (std::vector<std::pair<std::string, bool>>{{"046d:085e", true}}));
}

TEST_F(PanelTest, AFailedLendingIsExplainedInWords) {
  StreamUsbPanel::Dialog d(nullptr, devices.lend, devices.share, peer, "Desk PC", [] { return std::string(); }, PanelDevices::Ready());
  // This dialog is never shown; making it is enough to start the listing.
  ASSERT_TRUE(Pump([&] { return !d.Loading(); }));
  devices.SetPortHolder("/usr/sbin/vhub");
  d.LendNow((*d.Devices())[0]);
  ASSERT_TRUE(Pump([&] { return d.ErrorText().has_value() && !d.Loading(); }));
  // The code is the PortTaken prefix followed by the holder's path. The empty peer name matches
  // although the dialog has "Desk PC", because this text doesn't mention the peer.
  EXPECT_EQ(*d.ErrorText(), StreamUsbPanel::Explain(std::string(UsbLend::PortTaken) + "/usr/sbin/vhub", 0, "").Text);
  EXPECT_EQ(devices.service.Count('X'), 0u) << "nothing bound while another program holds the port";
  // A lending that works clears the words.
  devices.SetPortHolder(std::nullopt);
  // The port had to be freed first, or the port check would stop this lending too.
  ASSERT_FALSE(devices.LendAttached(peer, (*d.Devices())[2]).first);
  d.LendNow((*d.Devices())[2]);  // already lent now
  // Error words may still be there from the first failure, so the wait is for the exact new text
  // and not just for any.
  ASSERT_TRUE(Pump([&] { return d.ErrorText() == StreamUsbPanel::Explain(UsbLend::AlreadyLent, 0, "").Text; }));
}

TEST_F(PanelTest, WithoutTheToolThePanelSaysWhatIsMissingAndListsNothing) {
  StreamUsbPanel::Dialog d(nullptr, devices.lend, devices.share, peer, "Desk PC", [] { return std::string(); }, PanelDevices::WithoutTool());
  // Checked without pumping events: the missing tool must be noticed while the dialog is being
  // made.
  EXPECT_FALSE(d.Loading()) << "no listing without the tool";
  // The optional itself is empty, which differs from a listing that found no devices.
  EXPECT_FALSE(d.Devices());
  EXPECT_TRUE(Buttons(d).empty());
}

TEST(StreamUsbPanelScreen, ThePanelOnAScreen) {
  // The names are the stages that the demo passes to Grab(), so a stage renamed or added there has
  // to be changed here as well. A non-empty result is the reason for skipping.
  const std::string skipped = Tests::RunDemoOnScreen(PYLONAR_USB_PANEL_DEMO, PYLONAR_SHOTS,
                                                     {"devices", "lend-failed", "tool-missing"});
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace Pylonar::Usb
