// The USB receive rules dialog over the rules in the settings store: the sources it lists and
// their order, its switches and the re-render their change event causes, the activity line and
// its durations, and what a device's name tells about its kind.
#include "main/usb/ui/usb_recv_dialog.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/controls.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "testsupport/helpers.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Usb {
namespace {

using Base::Lang;
using Seen = UsbRecvRules::Seen;

struct RecvDialogTest : Tests::WithKitApp, ::testing::Test {
  RecvDialogTest() {
    n.devices = [this] { return devices; };
    n.ownId = [] { return std::string("this-pc"); };
    n.ago = [](int64_t ms) { return ms <= 0 ? std::string("never") : std::string("5 min ago"); };
  }
  static void Pump() { Tests::PumpPosted(); }
  static QWidget* Card(UsbRecvDialog::Dialog& d, const std::string& id) {
    for (auto* w : d.List()->findChildren<QWidget*>("usbRecvSource"))
      if (w->property("sourceId").toString().toStdString() == id && !w->isHidden() && w->parent()) return w;
    return nullptr;
  }
  std::vector<UsbRecvDialog::Source> devices;
  UsbRecvDialog::Neighbours n;
};

TEST_F(RecvDialogTest, SourcesAreTheAccountsDevicesThenOtherSendersNewestFirst) {
  EXPECT_TRUE(UsbRecvDialog::Sources(n, {}).empty()) << "no account list, nothing seen";
  devices = {{"this-pc", "Me", true}, {"pc-2", "", true}, {"ph-1", "Pixel", false}};
  std::vector<Seen> seen = {
      {"0781:5567", "Cruzer", "SanDisk", "USB flash", "stranger", "Lab PC", 5'000},
      {"046d:c52b", "Receiver", "Logitech", "Mouse", "ph-1", "Pixel", 9'000},
      {"name:pad", "Pad", "", "", "gone", "", 1'000},
  };
  auto sources = UsbRecvDialog::Sources(n, seen);
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(sources[0], (UsbRecvDialog::Source{"ph-1", "Pixel", false}));
  EXPECT_EQ(sources[1], (UsbRecvDialog::Source{"stranger", "Lab PC", false})) << "named after the stored owner";
  EXPECT_EQ(sources[2], (UsbRecvDialog::Source{"gone", "gone", false})) << "or after its id";
  EXPECT_EQ(sources[3], (UsbRecvDialog::Source{"pc-2", "pc-2", true})) << "without devices it comes last";
}

TEST_F(RecvDialogTest, DurationsAndActivityLines) {
  struct Case {
    int64_t seconds;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{59, Lang::TrFormat("{0}초", 59)},
                                         {61, Lang::TrFormat("{0}분", 1)},
                                         {3661, Lang::TrFormat("{0}시간 {1}분", 1, 1)}})
    EXPECT_EQ(UsbRecvDialog::Duration(c.seconds), c.text) << c.seconds;

  Seen s{"0781:5567", "Cruzer", "SanDisk", "USB flash", "pc-2", "Desk", 5'000, 2, 61};
  const std::string twice = std::string(" · ") + Base::LangCount::Tr("{0}번 사용", 2);
  EXPECT_EQ(UsbRecvDialog::Activity(n, s, false), Lang::TrFormat("{0} 사용함, {1} 동안", "5 min ago", Lang::TrFormat("{0}분", 1)) + twice);
  EXPECT_EQ(UsbRecvDialog::Activity(n, s, true), Lang::TrFormat("지금 쓰는 중 (연결: {0})", "5 min ago") + twice);
  s.LastSeconds = 0;
  EXPECT_EQ(UsbRecvDialog::Activity(n, s, false), Lang::TrFormat("{0} 사용함", "5 min ago") + twice);
  s.Uses = 0;
  s.LastSeen = 0;
  EXPECT_EQ(UsbRecvDialog::Activity(n, s, false), Lang::Tr("제안받은 적 있음"));
}

TEST_F(RecvDialogTest, TheKindComesFromTheFirstListWithAWordOfTheDevice) {
  auto label = [](const std::string& product, const std::string& name) {
    return UsbRecvDialog::CategoryOf(Seen{"k", name, "", product}).Label;
  };
  EXPECT_EQ(label("Mass Storage", "Cruzer"), UI::Tr("저장 장치"));
  EXPECT_EQ(label("", "Wireless Keyboard"), UI::Tr("키보드")) << "keyboard comes before network";
  EXPECT_EQ(label("HD Webcam C270", ""), UI::Tr("카메라"));
  EXPECT_EQ(label("Thing", "Gizmo"), UI::Tr("기타 USB 장치"));
}

TEST_F(RecvDialogTest, TheSwitchesChangeTheRulesAndTheDialogFollows) {
  UsbRecvDialog::Dialog empty(nullptr, n);
  auto texts = [](QWidget* in) {
    std::vector<std::string> out;
    for (auto* t : in->findChildren<UI::TextBlock*>()) out.push_back(t->FullText().toStdString());
    return out;
  };
  auto shown = texts(empty.List());
  EXPECT_EQ(shown.size(), 1u + 1u) << "the no-sources text and the footnote";
  EXPECT_EQ(shown[0], Lang::Tr("USB 장치를 빌려줄 수 있는 다른 기기가 없습니다."));

  devices = {{"pc-2", "Desk", true}};
  UsbRecvRules::Record("0781:5567", "Cruzer", "pc-2", "Desk");
  UsbRecvRules::Record("name:Gadget", "Gadget", "pc-2", "Desk");
  UsbRecvDialog::Dialog d(nullptr, n);
  d.Frame()->resize(UsbRecvDialog::Width, 500);
  d.Frame()->show();
  Pump();
  QWidget* card = Card(d, "pc-2");
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->findChild<QWidget*>("blockedChip"));
  auto rows = card->findChildren<QWidget*>("usbRecvDevice");
  ASSERT_EQ(rows.size(), 2);
  // The tooltip names the key, except for keys made from a name.
  for (auto* r : rows) {
    const std::string key = r->property("deviceKey").toString().toStdString();
    const QString tip = r->findChild<QWidget*>("deviceName")->toolTip();
    EXPECT_EQ(tip.contains("ID "), key == "0781:5567") << key << ": " << tip.toStdString();
  }
  QImage shot = Tests::Render(d.Frame()->Content());
  EXPECT_TRUE(Tests::NotBlank(shot));
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString::fromStdString(std::string(PYLONAR_SHOTS) + "/usb-receive-rules.png"));

  // Turning the source off: the change event re-renders with the blocked chip; the devices keep
  // their own switches.
  card->findChild<UI::Switch*>("acceptSwitch")->SetOn(false);
  Pump();
  EXPECT_FALSE(UsbRecvRules::SenderAllowed("pc-2"));
  card = Card(d, "pc-2");
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->findChild<QWidget*>("blockedChip"));
  auto allows = card->findChildren<UI::Switch*>("allowSwitch");
  ASSERT_EQ(allows.size(), 2);
  EXPECT_TRUE(allows[0]->IsOn() && allows[1]->IsOn());
  allows[0]->SetOn(false);
  Pump();
  EXPECT_TRUE(UsbRecvRules::DeviceBlocked(UsbRecvRules::All()[0].DeviceKey));
}

}  // namespace
}  // namespace Pylonar::Usb
