// The shared folder of the RDP settings as a server sees it: the view, given a saved host, hands
// the folder to the client as a drive; the loopback server's device-redirection channel sees the
// drive by its name, lists the folder and reads a file the test put there; a folder that is
// missing is made first. A host whose shared-folder option is off connects without handing the
// client the drive.
#include <QApplication>
#include <gtest/gtest.h>

#include <freerdp/freerdp.h>
#include <freerdp/settings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "main/base/prefs.h"
#include "main/kit/kit_test_app.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/rdp_view.h"
#include "rdp/drive_server_test_support.h"
#include "rdp/session.h"
#include "testsupport/qt_wait.h"
#include "testsupport/test_env.h"

namespace Pylonar::Rdp {
namespace {

using Tests::PumpUntil;

struct SharedFolderOnDriveServer : Tests::WithKitApp, ::testing::Test {
  Tests::DriveServer server;
  std::unique_ptr<RdpView> view;
  std::filesystem::path folder;

  void SetUp() override {
    folder = Tests::MakeTempDir("shared-folder") / "Share";
    // The library's server lists with the pattern "*.*", which the client matches only
    // against names that have a dot.
    std::filesystem::create_directories(folder / "photos.2026");
    std::ofstream(folder / "notes.txt") << "hello from this PC\n";
  }
  void TearDown() override {
    if (view) view->Close();
    view.reset();
    FreeRdpSurface::WaitForFrees();
    Base::Prefs::SetString(RdpView::SharedFolderKey, "");
  }
  // Connects a saved host to the server; false with `why` when the server was not reached.
  bool Connect(const Hosts::Host& base, std::string& why) {
    if (!server.Start("notes.txt", why)) return false;
    Hosts::Host h = base;
    h.Name = "Drive host";
    h.Address = "127.0.0.1";
    h.Port = server.Port();
    h.User = "tester";
    h.Password = "secret";
    view = std::make_unique<RdpView>(h, std::nullopt, std::nullopt);
    view->Asker = CertTrust::Asker{[](auto&&...) { return true; }, [](auto&&...) { return true; }};
    view->resize(800, 600);
    view->show();
    if (!PumpUntil([&] { return server.Snapshot().activated || view->CurrentStatus() == RdpView::Status::Closed; },
                   30000) ||
        !server.Snapshot().activated) {
      why = "the view did not reach the drive server: " + view->Card().Message();
      return false;
    }
    return true;
  }
};

TEST_F(SharedFolderOnDriveServer, TheServerSeesTheFolderAsADriveListsItAndReadsAFile) {
  // Stored with a trailing separator, as the folder picker may leave it.
  Base::Prefs::SetString(RdpView::SharedFolderKey, folder.string() + "/");
  std::string why;
  if (!Connect(Hosts::Host{}, why)) GTEST_SKIP() << why;
  ASSERT_TRUE(PumpUntil([&] { return server.Snapshot().read; }, 30000))
      << "channel " << server.Snapshot().channel << ", drives " << server.Snapshot().drives.size();
  const auto seen = server.Snapshot();
  EXPECT_TRUE(seen.channel);
  EXPECT_EQ(seen.drives, std::vector<std::string>{RdpView::SharedFolderName});
  EXPECT_TRUE(seen.listed);
  auto names = seen.names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "photos.2026"}));
  EXPECT_EQ(seen.fileStatus, 0u);
  EXPECT_EQ(seen.file, "hello from this PC\n");
}

TEST_F(SharedFolderOnDriveServer, AMissingFolderIsMadeAndSharedEmpty) {
  const auto missing = folder / "new" / "inbox";
  Base::Prefs::SetString(RdpView::SharedFolderKey, missing.string());
  std::string why;
  if (!Connect(Hosts::Host{}, why)) GTEST_SKIP() << why;
  ASSERT_TRUE(PumpUntil([&] { return server.Snapshot().read; }, 30000)) << "drives " << server.Snapshot().drives.size();
  const auto seen = server.Snapshot();
  EXPECT_TRUE(std::filesystem::is_directory(missing));
  EXPECT_EQ(seen.drives, std::vector<std::string>{RdpView::SharedFolderName});
  EXPECT_TRUE(seen.listed);
  EXPECT_TRUE(seen.names.empty());
  EXPECT_NE(seen.fileStatus, 0u) << "no such file there";
}

TEST_F(SharedFolderOnDriveServer, AHostWithSharingOffConnectsWithoutTheDrive) {
  Base::Prefs::SetString(RdpView::SharedFolderKey, folder.string());
  Hosts::Host off;
  off.Options[Hosts::Host::RdpOverrideBKey] = false;
  std::string why;
  if (!Connect(off, why)) GTEST_SKIP() << why;
  // The client asks for the channel for its sound as well; what it was handed is no drive.
  auto* session = static_cast<RdpSession*>(view->Surface()->NativeSession());
  ASSERT_NE(session, nullptr);
  rdpSettings* settings = session->common.context.settings;
  EXPECT_EQ(freerdp_device_collection_find_type(settings, RDPDR_DTYP_FILESYSTEM), nullptr);
  EXPECT_TRUE(server.Snapshot().drives.empty());
}

}  // namespace
}  // namespace Pylonar::Rdp
