// The desktop side of a server's copied files: on a private X display another program
// (xclip) pastes them from the clipboard, which writes them from the loopback test server's
// answers only then; and the order and ownership rules of offering and withdrawing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <cstring>
#include <future>

#include <freerdp/channels/cliprdr.h>
#include <freerdp/utils/cliprdr_utils.h>

#include "main/activity/transfers.h"
#include "main/kit/kit_test_app.h"
#include "main/rdp/remote_files.h"
#include "main/rdp/ui/clipboard_bridge.h"
#include "main/rdp/ui/desktop_files.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/rdp/ui/surface_test_server.h"
#include "platform/process.h"
#include "rdp/clip_server_test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"
#include "testsupport/test_env.h"

namespace Pylonar::Rdp {
namespace {
using Tests::PumpUntil;

// xclip reading the clipboard in `target`, while this thread keeps serving the selection.
Sys::ProcessResult Xclip(const std::string& target) {
  auto run = std::async(std::launch::async, [target] {
    return Sys::RunProcess({"xclip", "-o", "-selection", "clipboard", "-t", target},
                           {.timeoutMs = Tests::Scaled(20000)});
  });
  PumpUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 25000);
  return run.get();
}

std::vector<std::filesystem::path> LocalPaths(const std::string& uriList) {
  std::vector<std::filesystem::path> out;
  for (const QString& line : QString::fromStdString(uriList).split("\r\n"))
    if (!line.isEmpty()) out.push_back(QUrl(line).toLocalFile().toStdString());
  return out;
}

// The program's wiring on a private X display: a surface whose server files go to the desktop.
struct PasteOnXvfb : ::testing::Test {
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("xclip");
    std::string why;
    if (!QCoreApplication::instance()) {
      // Both live until the process ends: the surfaces' shared clipboard sync stays bound to
      // this application's clipboard.
      static Tests::XvfbDisplay x;
      if (!x.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
      qputenv("DISPLAY", QByteArray::fromStdString(x.Name()));
      qputenv("QT_QPA_PLATFORM", "xcb");
      static int argc = 1;
      static char name[] = "desktop_files";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs its own process with an X display";
    if (!server.Start(why)) GTEST_SKIP() << why;
    bool ended = false;
    surface = std::make_unique<FreeRdpSurface>();
    ASSERT_TRUE(surface->HasSession());
    surface->SetServerFiles(files);
    Tests::AimAtTestServer(*surface, server.Port());
    surface->On.Ended = [&ended](uint32_t, const std::string&) { ended = true; };
    ASSERT_EQ(surface->Connect(), 1);
    ASSERT_TRUE(PumpUntil([&] { return server.ClipboardReady() || ended; }, 20000));
    surface->On.Ended = nullptr;
    if (!server.ClipboardReady()) GTEST_SKIP() << "the test server did not get the clipboard channel going";
    ASSERT_TRUE(PumpUntil([&] { return !server.Snapshot().clientFormatLists.empty(); }, 10000));
  }
  void TearDown() override {
    if (surface) surface->Free();
    surface.reset();
    FreeRdpSurface::WaitForFrees();
  }

  const std::filesystem::path root = Tests::MakeTempDir("server-files") / "pasted";
  std::shared_ptr<RemoteClipboard> files =
      std::make_shared<RemoteClipboard>(std::make_shared<DesktopFiles>(root));
  Tests::ClipServer server;
  std::unique_ptr<FreeRdpSurface> surface;
};

TEST_F(PasteOnXvfb, AnotherProgramPastesTheServersFilesWhichAreReadOnlyThen) {
  ASSERT_TRUE(server.SetServerFiles(0xC0FE,
                                    {{u"docs", true, {}},
                                     {u"docs\\a.txt", false, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
                                     {u"..\\x.txt", false, {'o', 'u', 't', '!'}}},
                                    FD_ATTRIBUTES | FD_FILESIZE));
  // What an earlier run left: its pasted files, and what is not a run's folder.
  const std::filesystem::path earlier = root / "run-earlier";
  std::filesystem::create_directories(earlier / "1");
  Tests::WriteFile(earlier / "1" / "old.txt", "old");
  std::filesystem::create_directories(root / "runs");
  Tests::WriteFile(root / "run-note.txt", "kept");
  const size_t listsBefore = server.Snapshot().clientFormatLists.size();
  server.AnnounceFormats({{0xC0FE, "FileGroupDescriptorW"}});

  // Offered as copied files; neither the offer, another program's look at the formats, nor
  // the clipboard sync (which reads local files to offer them to servers) reads anything.
  ASSERT_TRUE(PumpUntil([&] { return DesktopFiles::SetOf(QApplication::clipboard()->mimeData()) != nullptr; }, 10000));
  const auto targets = Xclip("TARGETS");
  EXPECT_NE(targets.out.find("text/uri-list"), std::string::npos) << targets.out << targets.err;
  EXPECT_NE(targets.out.find("x-special/gnome-copied-files"), std::string::npos);
  QtLocalClipboard local;
  EXPECT_EQ(local.ReadText(), std::nullopt);
  EXPECT_EQ(local.ReadFiles(), std::nullopt);
  FreeRdpSurface::Clipboard().Tick();
  EXPECT_TRUE(server.Snapshot().clientContentsRequests.empty());
  EXPECT_TRUE(std::filesystem::exists(earlier / "1" / "old.txt"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 3);

  // The paste writes the server's bytes into a private folder of the run and names its top
  // entries; the name that tried to climb out stays inside.
  const auto pasted = Xclip("text/uri-list");
  ASSERT_EQ(pasted.exitCode, 0) << pasted.err;
  const auto paths = LocalPaths(pasted.out);
  ASSERT_EQ(paths.size(), 2u) << pasted.out;
  const std::filesystem::path folder = paths[0].parent_path();
  EXPECT_EQ(paths[0], folder / "docs");
  EXPECT_EQ(paths[1], folder / "x.txt");
  EXPECT_EQ(folder.parent_path().parent_path(), root);
  // The earlier run's folder went; the other entries stayed.
  EXPECT_FALSE(std::filesystem::exists(earlier));
  EXPECT_TRUE(std::filesystem::is_directory(root / "runs"));
  EXPECT_EQ(Tests::ReadFile(root / "run-note.txt"), "kept");
  EXPECT_EQ(Tests::ReadFile(folder / "docs" / "a.txt"), "hello world");
  EXPECT_EQ(Tests::ReadFile(folder / "x.txt"), "out!");
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "x.txt"));
  EXPECT_FALSE(std::filesystem::exists(root / "x.txt"));
  struct stat run {};
  ASSERT_EQ(::stat(folder.parent_path().c_str(), &run), 0);
  EXPECT_EQ(run.st_mode & 0777, 0700u);
  const size_t requests = server.Snapshot().clientContentsRequests.size();
  EXPECT_GE(requests, 2u);
  // The paste shows as one finished incoming batch of the server's two files.
  std::vector<Activity::Transfers::View> batches;
  for (const auto& v : Activity::Transfers::Views())
    if (v.Kind == Activity::Transfers::Kind::Rdp && !v.Outgoing) batches.push_back(v);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].Peer, Tests::TestServerTitle);
  EXPECT_EQ(batches[0].Done, 11 + 4);
  EXPECT_TRUE(batches[0].Finished);

  // The file managers' format names the same files, without reading them again.
  const auto gnome = Xclip("x-special/gnome-copied-files");
  EXPECT_EQ(gnome.out, "copy\n" + QUrl::fromLocalFile(QString::fromStdString(paths[0].string())).toEncoded().toStdString() +
                           "\n" + QUrl::fromLocalFile(QString::fromStdString(paths[1].string())).toEncoded().toStdString());
  EXPECT_EQ(server.Snapshot().clientContentsRequests.size(), requests);

  // The files were never offered back: the next local copy is the client's only announcement
  // since (it sends them in order, so an echo would have come first).
  QApplication::clipboard()->setText("after");
  FreeRdpSurface::Clipboard().Tick();
  ASSERT_TRUE(PumpUntil([&] { return server.Snapshot().clientFormatLists.size() > listsBefore; }, 10000));
  EXPECT_EQ(server.Snapshot().clientFormatLists.size(), listsBefore + 1);
  EXPECT_EQ(server.Snapshot().clientFormatLists.back(), std::vector<uint32_t>{CF_UNICODETEXT});
}

// A set of one empty file, read from nowhere.
struct OneEmptyFile : VirtualFiles::ISet {
  size_t Count() const override { return 1; }
  VirtualFiles::Entry At(size_t) const override { return {"empty.txt", false, 0}; }
  std::unique_ptr<VirtualFiles::IStream> Open(size_t) override { return nullptr; }
};

TEST(DesktopFiles, WithdrawingTakesOnlyItsOwnSetOffInTheOrderOfTheCalls) {
  Tests::KitApp();
  QClipboard* clipboard = QApplication::clipboard();
  DesktopFiles desktop(Tests::MakeTempDir("withdraw"));
  auto a = std::make_shared<OneEmptyFile>(), b = std::make_shared<OneEmptyFile>();
  const auto settled = [] { QCoreApplication::sendPostedEvents(); };

  // Offered and withdrawn before the UI thread got to either: nothing of ours stays.
  ASSERT_TRUE(desktop.Publish(a));
  desktop.Withdraw(a);
  settled();
  EXPECT_EQ(DesktopFiles::SetOf(clipboard->mimeData()), nullptr);

  ASSERT_TRUE(desktop.Publish(a));
  settled();
  ASSERT_EQ(DesktopFiles::SetOf(clipboard->mimeData()), a);
  EXPECT_TRUE(clipboard->mimeData()->hasUrls());
  desktop.Withdraw(b);  // another set: a stays
  settled();
  EXPECT_EQ(DesktopFiles::SetOf(clipboard->mimeData()), a);

  // Someone else copied since: withdrawing leaves their text alone.
  clipboard->setText("mine");
  desktop.Withdraw(a);
  settled();
  EXPECT_EQ(clipboard->text(), "mine");
}

// A set of one folder, which a paste makes without reading anything.
struct OneFolder : VirtualFiles::ISet {
  explicit OneFolder(std::string name) : name_(std::move(name)) {}
  size_t Count() const override { return 1; }
  VirtualFiles::Entry At(size_t) const override { return {name_, true, 0}; }
  std::unique_ptr<VirtualFiles::IStream> Open(size_t) override { return nullptr; }
  std::string name_;
};

// The program makes one desktop side for its RDP views and one for the power routes' background
// sessions, over the same folder: the first paste of either removes what earlier runs left,
// never what the other one pasted in this run.
TEST(DesktopFiles, TheFirstPasteOfASecondSideKeepsWhatTheFirstPastedInThisRun) {
  Tests::KitApp();
  QClipboard* clipboard = QApplication::clipboard();
  const std::filesystem::path root = Tests::MakeTempDir("two-sides");
  std::filesystem::create_directories(root / "run-0-earlier" / "1");
  DesktopFiles views(root), power(root);
  const auto pasteOf = [clipboard](DesktopFiles& side, const std::string& name) {
    EXPECT_TRUE(side.Publish(std::make_shared<OneFolder>(name)));
    QCoreApplication::sendPostedEvents();
    const QList<QUrl> urls = clipboard->mimeData()->urls();
    return urls.size() == 1 ? std::filesystem::path(urls[0].toLocalFile().toStdString()) : std::filesystem::path();
  };

  const std::filesystem::path first = pasteOf(views, "first");
  ASSERT_TRUE(std::filesystem::is_directory(first));
  EXPECT_FALSE(std::filesystem::exists(root / "run-0-earlier"));
  const std::filesystem::path second = pasteOf(power, "second");
  ASSERT_TRUE(std::filesystem::is_directory(second));
  EXPECT_NE(first.parent_path().parent_path(), second.parent_path().parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(first));
}

}  // namespace
}  // namespace Pylonar::Rdp
