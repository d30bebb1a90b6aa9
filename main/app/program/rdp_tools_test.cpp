// The RDP session's tools in the program's own main window, on a private Xvfb screen with
// openbox, against the shadow server: the keys menu starts with the host's pinned macros, one
// of which plays into the remote desktop as a run from the bar; a host that stands for one of
// the account's PCs gets the USB devices button, which opens that PC's USB panel. The
// screenshots stay in the build folder.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "main/app/program/program_window_test_support.h"
#include "main/app/program/serve_wiring.h"
#include "main/serve/listener/host_neighbours.h"
#include "main/app/program/session_views.h"
#include "main/app/program/usb_wiring.h"
#include "main/base/platform_hooks.h"
#include "main/macros/macro_steps.h"
#include "main/macros/macro_store.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/session/shadow_program_test_support.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/home_shots.h"
#include "main/kit/modal.h"
#include "main/ui/shell/main_window.h"
#include "platform/files.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {
namespace fs = std::filesystem;
using Tests::PumpUntil;

// The whole screen, saved under `name`.
QImage Shot(const std::string& name) {
  QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  fs::create_directories(PYLONAR_SHOTS);
  shot.save(QString::fromStdString(std::string(PYLONAR_SHOTS) + "/" + name));
  return shot;
}

// Distinct colours of a region (every second pixel).
size_t Colours(const QImage& image, const QRect& region) {
  std::set<QRgb> seen;
  for (int y = region.top(); y <= region.bottom(); y += 2)
    for (int x = region.left(); x <= region.right(); x += 2) seen.insert(image.pixel(x, y) & 0xFFFFFF);
  return seen.size();
}

bool SawKey(Tests::TestWindow& remote, unsigned long lower) {
  for (const auto& e : remote.Events())
    if (e.type == Tests::TestWindow::KeyPressKind && (e.keysym == lower || e.keysym == lower - 32)) return true;
  return false;
}

// The shadow desktop up, its window manager running and this process's windows on its screen;
// the reason when the desktop cannot be made here.
std::string OpenDesk(Tests::ShadowDesktopForProgram& desk) {
  if (std::string why = desk.Start(); !why.empty()) return why;
  std::string why;
  EXPECT_TRUE(Tests::WaitForWindowManager(desk.x.Name(), &why)) << why;
  ::setenv("DISPLAY", desk.x.Name().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  return {};
}

// Opens the host in the program's window and waits for its session to be up with a picture.
Rdp::RdpView* ConnectRdp(Tests::ProgramWindow& program, const std::string& hostId) {
  program.app->HandleHandOff({"--host", hostId});
  Rdp::RdpView* view = nullptr;
  UI::MainWindow* window = program.window;
  PumpUntil([&] {
    if (window->Tabs().empty()) return false;
    view = dynamic_cast<Rdp::RdpView*>(window->Tabs()[0]->View.get());
    return view && view->IsLive() && view->CurrentFrame().has_value();
  }, 40000);
  return view && view->IsLive() ? view : nullptr;
}

TEST(RdpToolsInTheProgram, PinnedMacrosLeadTheKeysMenuAndTheUsbButtonOpensThePcsPanel) {
  Tests::ShadowDesktopForProgram desk;
  if (std::string why = OpenDesk(desk); !why.empty()) GTEST_SKIP() << why;
  const std::string hostId = desk.host.Id;
  Macros::Macro pinned, other;
  pinned.Id = Macros::Macro::NewId();
  pinned.Name = "Press B";
  pinned.Steps = Macros::MacroEdit::KeyCombo(66, {}, 100);
  pinned.OnBar = true;
  other.Id = Macros::Macro::NewId();
  other.Name = "Not pinned";
  other.Steps = Macros::MacroEdit::KeyCombo(67, {}, 100);
  Macros::MacroStore::Instance().Add(hostId, other);
  Macros::MacroStore::Instance().Add(hostId, pinned);

  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  auto program = Tests::ProgramWindow::Start();
  UI::MainWindow* window = program.window;
  ASSERT_NE(window, nullptr);
  // The account's PCs (the account itself is not part of this test): one at the desktop's address.
  Link::Peer pc;
  pc.Id = "desk-pc";
  pc.Name = "Desk PC";
  pc.Kind = "pc";
  pc.Addresses = {"127.0.0.1"};
  program.app->UseAccountPcs([pc] { return std::vector<Link::Peer>{pc}; });

  Rdp::RdpView* view = ConnectRdp(program, hostId);
  ASSERT_NE(view, nullptr) << "the session never came up";
  QToolButton *keys = nullptr, *usb = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    keys = window->Panels().SessionBar()->findChild<QToolButton*>("tool-keys");
    usb = window->Panels().SessionBar()->findChild<QToolButton*>("tool-usb");
    return keys && usb && keys->isVisible() && usb->isEnabled();
  }, 10000)) << "the session bar has no keys or USB tool";
  // The remote desktop's picture in the tab (the connecting card gone).
  QImage before;
  ASSERT_TRUE(PumpUntil([&] {
    before = Shot("rdp-tools-session.png");
    const QPoint middle = view->mapToGlobal(view->rect().center());
    return Tests::Near(before.pixel(middle) & 0xFFFFFF, Tests::TestWindow::Background);
  }, 20000)) << "the remote desktop never showed in the tab";

  // The keys menu: the pinned macro first, the other macro not at all.
  keys->click();
  QMenu* menu = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000));
  ASSERT_TRUE(PumpUntil([&] { return menu->isVisible() && menu->width() > 0; }, 5000));
  const auto actions = menu->actions();
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions[0]->objectName(), "pinnedMacro");
  EXPECT_TRUE(actions[0]->text().contains("Press B")) << actions[0]->text().toStdString();
  EXPECT_TRUE(actions[1]->isSeparator());
  for (auto* a : actions) EXPECT_FALSE(a->text().contains("Not pinned"));
  Tests::PumpPosted();
  const QImage opened = Shot("rdp-keys-menu-pinned.png");
  const QRect menuBox = menu->geometry();
  ASSERT_TRUE(QRect(QPoint(0, 0), opened.size()).contains(menuBox)) << "the menu lies off the screen";
  EXPECT_GT(Colours(opened, menuBox), 4u) << "the menu is blank";
  EXPECT_NE(opened.copy(menuBox), before.copy(menuBox)) << "the menu is not on the screen";

  // Choosing it plays the macro into the remote desktop; the run log calls it a run from the bar.
  actions[0]->trigger();
  menu->close();
  ASSERT_TRUE(PumpUntil([&] { return SawKey(desk.remote, 'b'); }, 20000)) << "the remote desktop never saw B";
  EXPECT_FALSE(SawKey(desk.remote, 'c'));
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& e : Macros::MacroHistory::Instance().Entries())
      if (e.MacroId == pinned.Id && e.Via == Macros::MacroLog::Vias::BAR) return true;
    return false;
  }, 10000)) << "no run from the bar in the history";

  // The USB button opens the USB panel of the PC the host stands for.
  QString subtitle;
  QRect panelBox;
  QImage panelShot;
  QTimer::singleShot(0, [&] {
    PumpUntil([&] {
      auto* modal = dynamic_cast<UI::Modal*>(QApplication::activeModalWidget());
      if (!modal || !modal->isVisible()) return false;
      for (auto* label : modal->findChildren<QLabel*>())
        if (label->text().contains("Desk PC")) subtitle = label->text();
      panelBox = modal->frameGeometry();
      Tests::PumpPosted();
      panelShot = Shot("rdp-usb-panel.png");
      modal->close();
      return true;
    }, 15000);
  });
  usb->click();
  EXPECT_FALSE(subtitle.isEmpty()) << "no USB panel for Desk PC opened";
  ASSERT_FALSE(panelShot.isNull());
  EXPECT_GE(panelBox.width(), 600);
  EXPECT_GT(Colours(panelShot, panelBox.intersected(QRect(QPoint(0, 0), panelShot.size()))), 8u) << "the panel is blank";

  window->CloseTab(window->Tabs()[0]);
  Tests::PumpPosted();
  Rdp::FreeRdpSurface::WaitForFrees();
  Base::Platform::SetVault(nullptr);
}

// What a paired device hears of this PC's sessions (asked on a device session's thread, read on
// the UI thread): the desktop first, then the remote desktop's tab, connected and controllable
// (a Windows host), under the tab's title.
TEST(RdpToolsInTheProgram, APairedDevicesSessionsListShowsTheRemoteDesktopsTab) {
  Tests::ShadowDesktopForProgram desk;
  if (std::string why = OpenDesk(desk); !why.empty()) GTEST_SKIP() << why;
  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  auto program = Tests::ProgramWindow::Start();
  UI::MainWindow* window = program.window;
  ASSERT_NE(window, nullptr);
  ASSERT_NE(ConnectRdp(program, desk.host.Id), nullptr) << "the session never came up";
  auto asked = std::async(std::launch::async, [host = program.app->CompanionHost().Host()] {
    return host->Neighbours()->SessionList();
  });
  ASSERT_TRUE(PumpUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  const nlohmann::json list = asked.get();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["id"], "desktop");
  EXPECT_EQ(list[0]["kind"], "desktop");
  const auto* tab = window->Tabs()[0];
  EXPECT_EQ(list[1]["id"], tab->Id);
  EXPECT_EQ(list[1]["kind"], "rdp");
  EXPECT_EQ(list[1]["name"], window->TabTitle(tab, false));
  EXPECT_EQ(list[1]["state"], "connected");
  EXPECT_EQ(list[1]["controllable"], true) << list.dump();

  window->CloseTab(window->Tabs()[0]);
  Tests::PumpPosted();
  Rdp::FreeRdpSurface::WaitForFrees();
  Base::Platform::SetVault(nullptr);
}

// The picture of a connected remote desktop in the current tab becomes its host's home card
// snapshot, which the home page's card then shows faintly under its text.
TEST(RdpToolsInTheProgram, TheRemoteDesktopsPictureBecomesItsHomeCardsSnapshot) {
  Tests::ShadowDesktopForProgram desk;
  if (std::string why = OpenDesk(desk); !why.empty()) GTEST_SKIP() << why;
  const std::string hostId = desk.host.Id;
  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  auto program = Tests::ProgramWindow::Start();
  UI::MainWindow* window = program.window;
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(SnapRdpTab(window)) << "no tab, no snapshot";
  Rdp::RdpView* view = ConnectRdp(program, hostId);
  ASSERT_NE(view, nullptr) << "the session never came up";
  // Once the remote desktop shows, the snapshot holds it.
  std::optional<QImage> stored;
  ASSERT_TRUE(PumpUntil([&] {
    if (!SnapRdpTab(window) || !(stored = UI::HomeShots::Load(hostId))) return false;
    return Tests::Near(stored->pixel(stored->width() / 2, stored->height() / 2) & 0xFFFFFF, Tests::TestWindow::Background);
  }, 20000)) << "the snapshot never showed the remote desktop";
  EXPECT_LE(stored->width(), 640);

  UI::HomePane home(&vault);
  home.resize(900, 640);
  home.show();
  Tests::PumpPosted();
  const auto cardOf = [&] {
    auto* card = home.findChild<QWidget*>("hostCard");
    return card ? card->grab().toImage() : QImage();
  };
  const QImage with = cardOf();
  ASSERT_FALSE(with.isNull());
  fs::create_directories(PYLONAR_SHOTS);
  with.save(QString::fromStdString(std::string(PYLONAR_SHOTS) + "/home-card-snapshot.png"));
  // Switched off, the pictures go and the card is plain again.
  UI::HomeShots::SetEnabled(false);
  EXPECT_FALSE(UI::HomeShots::Has(hostId));
  EXPECT_FALSE(SnapRdpTab(window));
  home.Refresh();
  Tests::PumpPosted();
  const QImage without = cardOf();
  without.save(QString::fromStdString(std::string(PYLONAR_SHOTS) + "/home-card-plain.png"));
  ASSERT_EQ(with.size(), without.size());
  int differing = 0;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x) differing += (with.pixel(x, y) & 0xFFFFFF) != (without.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(differing, with.width() * with.height() / 3) << "the card does not show the snapshot";
  UI::HomeShots::SetEnabled(true);

  window->CloseTab(window->Tabs()[0]);
  Tests::PumpPosted();
  Rdp::FreeRdpSurface::WaitForFrees();
  Base::Platform::SetVault(nullptr);
}

}  // namespace
}  // namespace Pylonar
