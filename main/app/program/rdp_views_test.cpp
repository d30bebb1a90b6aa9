// The program's RDP views in the split view: two panes of broadcast mode get one common size
// and share their input, a pane left out follows its own size again; the keys menu offers the
// saved key combinations. A view's use reaches the account's usage counters.
#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "main/app/program/session_views.h"
#include "main/cloud/cloud_sync.h"
#include "main/rdp/remote_files.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/ui/desktop_files.h"
#include "main/kit/motion.h"
#include "main/metering/network_manager/network_manager_cost.h"
#include "main/rdp/network_watch.h"
#include "main/ui/split/key_combo.h"
#include "main/ui/split/split_view.h"
#include "testsupport/network_manager_mock.h"
#include "testsupport/ports.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {

// A server that takes connections and never answers, so that the views stay connecting.
struct SilentServer {
  SilentServer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd); }
  int fd = -1, port = 0;
};

// The offscreen application of one test.
struct OffscreenApp {
  int argc = (::setenv("QT_QPA_PLATFORM", "offscreen", 1), 1);
  char name[14] = "program_tests";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
};

TEST(ProgramRdpViews, BroadcastPanesShareOneSizeAndTheKeysMenuOffersTheSavedCombinations) {
  OffscreenApp app;
  UI::Motion::SetEnabled(false);
  SilentServer server;
  auto make = ProgramRdpViews(MacroUi::RdpMacros(MacroUi::Neighbours{}), {}, {}, {}, {}, {});
  auto w = std::make_unique<UI::MainWindow>(UI::MainWindow::Neighbours{});
  w->resize(1200, 800);
  w->show();
  auto* split = UI::SplitView::Install(w.get(), {});
  std::vector<UI::MainWindow::Tab*> tabs;
  std::vector<Rdp::RdpView*> views;
  for (const char* id : {"one", "two"}) {
    Hosts::Host h;
    h.Id = id;
    h.Name = id;
    h.Address = "127.0.0.1";
    h.Port = server.port;
    auto v = make(h, std::nullopt, std::nullopt);
    views.push_back(dynamic_cast<Rdp::RdpView*>(v.get()));
    ASSERT_TRUE(views.back());
    ASSERT_TRUE(dynamic_cast<UI::RdpPaneSize*>(v.get()));
    tabs.push_back(w->AddTab(std::move(v)));
  }
  w->SelectTab(tabs[0]);
  split->TogglePane(tabs[1]);
  split->SetBroadcast(true);
  QApplication::processEvents();
  split->ShareRdpSize();
  auto want0 = views[0]->WantedPaneSize(), want1 = views[1]->WantedPaneSize();
  std::pair<int32_t, int32_t> common{std::max(want0.first, want1.first) / 4 * 4,
                                     std::max(want0.second, want1.second) / 2 * 2};
  EXPECT_EQ(views[0]->Sizing().DesktopSize(), common);
  EXPECT_EQ(views[1]->Sizing().DesktopSize(), common);
  EXPECT_EQ(Rdp::SurfaceInput::Broadcast.size(), 2u);

  split->ToggleBroadcastPane(tabs[1]);  // left out: one candidate is none
  split->ShareRdpSize();
  EXPECT_EQ(views[0]->Sizing().DesktopSize(), want0);
  EXPECT_TRUE(Rdp::SurfaceInput::Broadcast.empty());

  QMenu menu;
  views[0]->FillKeysMenu(menu);
  auto saved = UI::KeyCombos::Load();
  ASSERT_FALSE(saved.empty());
  bool listed = false;
  for (QAction* a : menu.actions()) listed |= a->text().startsWith(QString::fromStdString(saved[0].first));
  EXPECT_TRUE(listed);

  w.reset();
  Rdp::FreeRdpSurface::WaitForFrees();
}

// The uses counted while it lives, as the account's usage counters get them.
struct RecordedUses {
  struct Use {
    std::string kind;
    bool success = true;
    std::string failure;
  };
  AccountUse Counter() {
    return [this](const std::string& kind, bool success, int64_t, const std::string&, const std::string& failure) {
      std::lock_guard lock(mu);
      uses.push_back({kind, success, failure});
    };
  }
  std::vector<Use> Taken() {
    std::lock_guard lock(mu);
    return uses;
  }
  std::mutex mu;
  std::vector<Use> uses;
};

// A refused connection counts one failed RDP use with its kind.
TEST(ProgramRdpViews, AUseReachesTheAccountsUsageCounters) {
  OffscreenApp app;
  RecordedUses uses;
  Tests::ClosedTcpPort closed;
  Hosts::Host h;
  h.Id = "refused";
  h.Name = "refused";
  h.Address = "127.0.0.1";
  h.Port = closed.Port();
  auto view = ProgramRdpViews(MacroUi::RdpMacros(MacroUi::Neighbours{}), {}, uses.Counter(), {}, {}, {})(h, std::nullopt, std::nullopt);
  auto* rdp = dynamic_cast<Rdp::RdpView*>(view.get());
  ASSERT_TRUE(rdp);
  rdp->resize(640, 480);
  rdp->show();
  EXPECT_TRUE(Tests::PumpUntil([&] { return !uses.Taken().empty(); }, 20000));
  auto got = uses.Taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "RDP");
  EXPECT_FALSE(got[0].success);
  EXPECT_FALSE(got[0].failure.empty());
  view->Close();
  view.reset();
  Rdp::FreeRdpSurface::WaitForFrees();
}

// A source that is never read: nothing is pasted.
struct UnreadSource : Rdp::IRemoteFileSource {
  int64_t FileSize(int32_t) override { return -1; }
  int32_t FileRead(int32_t, uint64_t, int32_t, uint8_t*) override { return -1; }
  std::string Title() const override { return "server"; }
};

TEST(ProgramRdpViews, AServersCopiedFilesAreOfferedOnTheDesktopClipboard) {
  OffscreenApp app;
  const auto n = ProgramRdpNeighbours(MacroUi::RdpMacros(MacroUi::Neighbours{}), {}, {}, {});
  ASSERT_TRUE(n.serverFiles);
  // One file named "a" in the server's list.
  std::vector<uint8_t> list(4 + Rdp::RemoteFileSet::DescriptorBytes, 0);
  list[0] = 1;
  list[4 + 72] = 'a';
  n.serverFiles->ShowFiles(std::make_shared<UnreadSource>(), list);
  ASSERT_TRUE(Tests::PumpUntil([] { return Rdp::DesktopFiles::SetOf(QApplication::clipboard()->mimeData()) != nullptr; },
                               5000));
  EXPECT_EQ(Rdp::DesktopFiles::SetOf(QApplication::clipboard()->mimeData()), n.serverFiles->Current());
}

// The views' metered-network watch asks the desktop's network manager.
TEST(ProgramRdpViews, TheMeteredWatchFollowsTheDesktopsNetworkManager) {
  using Metering::NetworkManagerCost;
  Tests::NetworkManagerMock nm;
  if (auto why = nm.StartBus(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = nm.StartManager(NetworkManagerCost::MeteredYes); !why.empty()) GTEST_SKIP() << why;
  const auto metered = ProgramMeteredNet();
  const auto n = ProgramRdpNeighbours(MacroUi::RdpMacros(MacroUi::Neighbours{}), {}, {}, {}, {}, metered);
  ASSERT_EQ(n.metered, metered);
  EXPECT_TRUE(metered->IsMetered());
  EXPECT_EQ(metered->FrameCap(), Rdp::MeteredNet::ParseCap(Rdp::MeteredNet::FrameCapDefault));
  ASSERT_TRUE(nm.SetMetered(NetworkManagerCost::MeteredNo));
  EXPECT_FALSE(metered->IsMetered());
  EXPECT_EQ(metered->FrameCap(), 0);
}

}  // namespace
}  // namespace Pylonar
