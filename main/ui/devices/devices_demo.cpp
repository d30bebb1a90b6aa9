// The devices pieces on a real X display for a person to look at: the main window with the
// devices button (three devices, one linked) and its menu, a sending percentage and toast, the
// floating transfer window, the peek, and then, with the window in the tray, two small
// transfer cards. Each stage is grabbed from the screen into <folder>/<stage>.png.
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "main/activity/transfers.h"
#include "main/base/prefs.h"
#include "main/ui/devices/devices_bar.h"
#include "main/ui/devices/devices_test_app.h"
#include "main/ui/devices/peek.h"
#include "main/ui/devices/phone_notes.h"
#include "main/ui/devices/transfer_windows.h"
#include "main/kit/look.h"
#include "main/kit/screen_demo.h"
#include "main/kit/ui.h"

using namespace Pylonar;

int main(int argc, char** argv) {
  Tests::ScreenDemo demo(argc, argv);
  if (!demo.Ok()) return 2;

  Tests::RecordingPhone phone;
  phone.Add("p1", "Pixel 8", true, true);
  phone.Add("p2", "Galaxy Tab", false, true);
  phone.Add("p3", "Old phone", false, false);
  UI::MainWindow w({});
  w.setWindowTitle("Pylonar");
  w.resize(1000, 680);
  auto* bar = new UI::DevicesBar(&phone, {[](const Link::Peer&) { return std::string("last seen today"); }, {}, {}},
                                 w.Title().Tools());
  static_cast<QHBoxLayout*>(w.Title().Tools()->layout())->insertWidget(0, bar, 0, Qt::AlignVCenter);
  bar->RenderDevicesBar();
  UI::PhoneNotes notes(&w, bar->DevicesText(), {});
  w.show();
  w.activateWindow();
  // What the test checks of each stage: a picture that is not blank; the cards alone in the
  // bottom-right corner once the window is in the tray.
  const auto shown = [](const QImage& shot) { return Tests::Colours(shot, shot.rect()).size() > 8; };
  const auto cardsAlone = [](const QImage& shot) {
    return Tests::Colours(shot, QRect(1024 - 340, 768 - 220, 330, 210)).size() > 8 &&
           Tests::Colours(shot, QRect(0, 0, 600, 400)).size() <= 2;
  };
  int missing = 0;

  Link::PhoneLink::Note n;
  n.kind = Link::PhoneLink::Note::Kind::Sending;
  n.Device = "Pixel 8";
  n.FileName = "holiday.mp4";
  n.Done = 45;
  n.Total = 100;
  notes.OnPhoneNote(n);
  missing += !demo.GrabWhen("devices-bar-and-sending", shown);

  QMenu* menu = bar->DevicesMenu(bar->Button());
  missing += !demo.GrabWhen("devices-menu", shown);
  menu->close();

  auto* panel = new QWidget;
  panel->setFixedSize(300, 160);
  panel->setAutoFillBackground(true);
  auto* inside = new QHBoxLayout(panel);
  inside->addWidget(UI::Ui::Text("Transfers panel", 13, UI::Ui::TextTone, 600));
  panel->hide();
  UI::TransferFloat floating(&w, panel);
  floating.ShowTransfers();
  missing += !demo.GrabWhen("floating-transfer-window", shown);
  panel->hide();

  Base::Prefs::SetBool(UI::MainWindow::EdgePeekKey, true);
  UI::SavedPeek peek(&w, [] {
    auto* list = new QWidget;
    auto* col = new QVBoxLayout(list);
    col->setContentsMargins(16, 16, 16, 16);
    col->addWidget(UI::Ui::Text("Saved computers", 14, UI::Ui::TextTone, 700));
    for (const char* name : {"office-pc", "nas", "build-box"}) col->addWidget(UI::Ui::Text(name, 13, UI::Ui::BodyTone));
    col->addStretch(1);
    return list;
  }, {});
  if (auto zone = peek.PeekZone()) peek.OpenPeek(*zone);
  missing += !demo.GrabWhen("saved-computers-peek", shown);
  peek.ClosePeek();

  w.hide();
  auto sub = UI::MiniTransfer::Open(&w, {});
  auto a = Activity::Transfers::Start(Activity::Transfers::Kind::Phone, true, "Pixel 8", "", {{"/home/me/holiday.mp4", 1000}}, 1, 1000, false);
  Activity::Transfers::Advance(a, "/home/me/holiday.mp4", 450, 1000);
  auto b = Activity::Transfers::Start(Activity::Transfers::Kind::Phone, false, "Galaxy Tab", "Photos",
                                      {{"/home/me/a.jpg", 10}, {"/home/me/b.jpg", 10}}, 2, 20, false);
  Activity::Transfers::Finish(b, std::nullopt, "");
  missing += !demo.GrabWhen("small-transfer-cards", cardsAlone);
  Activity::Transfers::Finish(a, std::nullopt, "");
  return missing == 0 ? 0 : 3;
}
