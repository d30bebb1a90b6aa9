// The surface against the loopback test server, which speaks the clipboard channel and records
// the client's Unicode keys: the clipboard round trip through the desktop clipboard with no
// echo, server files pasted locally as one transfer batch, and input-method commits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <cstring>
#include <thread>

#include <freerdp/channels/cliprdr.h>
#include <freerdp/input.h>
#include <freerdp/utils/cliprdr_utils.h>

#include "main/activity/transfers.h"
#include "main/rdp/remote_files.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/rdp/ui/surface_test_server.h"
#include "testsupport/qt_wait.h"
#include "main/kit/kit_test_app.h"
#include "rdp/clip_server_test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Rdp {
namespace {
using Tests::ClipServer;
using Tests::PumpUntil;

std::vector<uint8_t> Utf16Nul(const std::u16string& s) {
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(s.data()),
                           reinterpret_cast<const uint8_t*>(s.data()) + s.size() * 2);
  out.insert(out.end(), {0, 0});
  return out;
}

// Keeps what the surface offers as virtual files.
struct KeptMaterialiser : VirtualFiles::IMaterialiser {
  bool Publish(const std::shared_ptr<VirtualFiles::ISet>&) override { return true; }
  void Withdraw(const std::shared_ptr<VirtualFiles::ISet>&) override {}
};

struct SurfaceOnTestServer : Tests::WithKitApp, ::testing::Test {
  void SetUp() override {
    // On the clipboard before the first connection: never offered.
    QApplication::clipboard()->setText("copied before");
    std::string why;
    if (!server.Start(why)) GTEST_SKIP() << why;
    // On a machine with every core busy the library's connect was seen to stall after a failed
    // write in the handshake, neither ending nor going on; the server takes one client after
    // another, so a second client gets its own try.
    bool going = false;
    for (int attempt = 0; attempt < 2 && !going; ++attempt) {
      if (surface) {
        surface->Free();
        FreeRdpSurface::WaitForFrees();
      }
      ended = false;
      surface = std::make_unique<FreeRdpSurface>();
      ASSERT_TRUE(surface->HasSession());
      surface->SetServerFiles(files);
      Tests::AimAtTestServer(*surface, server.Port());
      surface->On.Ended = [this](uint32_t, const std::string&) { ended = true; };
      ASSERT_EQ(surface->Connect(), 1);
      going = PumpUntil([&] { return server.ClipboardReady() || ended; }, 20000);
    }
    ASSERT_TRUE(going) << "the connection neither got the clipboard going nor ended, twice";
    if (!server.ClipboardReady()) GTEST_SKIP() << "the test server did not get the clipboard channel going";
    // The client's first announcement comes with the channel (an empty offer).
    ASSERT_TRUE(PumpUntil([&] { return !server.Snapshot().clientFormatLists.empty(); }, 10000));
  }
  void TearDown() override {
    if (surface) surface->Free();
    FreeRdpSurface::WaitForFrees();
  }
  size_t Lists() { return server.Snapshot().clientFormatLists.size(); }
  // Copies a text locally, lets the sync poll, and returns the text the server then reads.
  std::vector<uint8_t> CopyLocallyAndRead(const QString& text, size_t& listsBefore) {
    listsBefore = Lists();
    size_t answers = server.Snapshot().clientData.size();
    QApplication::clipboard()->setText(text);
    FreeRdpSurface::Clipboard().Tick();
    if (!PumpUntil([&] { return Lists() > listsBefore; }, 10000)) return {};
    server.AskClientData(13);
    if (!PumpUntil([&] { return server.Snapshot().clientData.size() > answers; }, 10000)) return {};
    return server.Snapshot().clientData.back().bytes;
  }

  ClipServer server;
  std::shared_ptr<RemoteClipboard> files = std::make_shared<RemoteClipboard>(std::make_shared<KeptMaterialiser>());
  std::unique_ptr<FreeRdpSurface> surface;
  bool ended = false;
};

TEST_F(SurfaceOnTestServer, TextGoesBothWaysAndTheServersTextIsNotSentBack) {
  // The text copied before connecting was not offered: the first local offer is the next copy.
  size_t before = 0;
  FreeRdpSurface::Clipboard().Tick();
  EXPECT_EQ(CopyLocallyAndRead(QString::fromUtf8("local 한글 text"), before), Utf16Nul(u"local 한글 text"));
  EXPECT_EQ(Lists(), before + 1);
  EXPECT_EQ(server.Snapshot().clientFormatLists.back(), std::vector<uint32_t>{CF_UNICODETEXT});

  // The server's text lands on the desktop clipboard.
  server.SetServerData(CF_UNICODETEXT, Utf16Nul(u"from the server"));
  server.AnnounceFormats({{CF_UNICODETEXT, ""}});
  ASSERT_TRUE(PumpUntil([&] { return QApplication::clipboard()->text() == "from the server"; }, 10000));

  // Polls after it offer nothing; the next local copy is the only announcement. (The client
  // sends its announcements in order, so an echo would have arrived before it.)
  FreeRdpSurface::Clipboard().Tick();
  FreeRdpSurface::Clipboard().Tick();
  EXPECT_EQ(CopyLocallyAndRead("after", before), Utf16Nul(u"after"));
  EXPECT_EQ(Lists(), before + 1);
}

TEST_F(SurfaceOnTestServer, ServerFilesArePastedLocallyWithOneProgressBatch) {
  // A folder with a file, and a file of 1.5 MiB (two ranges).
  const std::vector<uint8_t> big(1536 * 1024, 'z');
  ASSERT_TRUE(server.SetServerFiles(0xC0FE,
                                    {{u"docs", true, {}},
                                     {u"docs\\a.txt", false, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
                                     {u"big.bin", false, big}},
                                    FD_ATTRIBUTES | FD_FILESIZE | FD_WRITESTIME | FD_PROGRESSUI));
  server.AnnounceFormats({{0xC0FE, "FileGroupDescriptorW"}});
  ASSERT_TRUE(PumpUntil([&] { return files->Current() != nullptr; }, 10000)) << "no files offered";
  auto set = files->Current();
  ASSERT_EQ(set->Count(), 3u);

  // Pasting reads the contents from the server, off the UI thread.
  const auto folder = Tests::MakeTempDir("paste");
  std::string error;
  int written = -1;
  std::thread paste([&] { written = RemoteClipboard::SaveInto(*set, folder, error); });
  paste.join();
  EXPECT_EQ(written, 2) << error;
  EXPECT_EQ(Tests::ReadFile(folder / "docs" / "a.txt"), "hello world");
  EXPECT_EQ(Tests::ReadFile(folder / "big.bin"), std::string(big.begin(), big.end()));

  // One incoming batch for the paste, finished with every byte.
  std::vector<Activity::Transfers::View> batches;
  for (const auto& v : Activity::Transfers::Views())
    if (v.Kind == Activity::Transfers::Kind::Rdp && !v.Outgoing) batches.push_back(v);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].Peer, Tests::TestServerTitle);
  EXPECT_EQ(batches[0].Files, 2);
  EXPECT_EQ(batches[0].Done, static_cast<int64_t>(11 + big.size()));
  EXPECT_TRUE(batches[0].Finished);

  // The server copies something else: its files leave the clipboard.
  server.SetServerData(CF_UNICODETEXT, Utf16Nul(u"text now"));
  server.AnnounceFormats({{CF_UNICODETEXT, ""}});
  EXPECT_TRUE(PumpUntil([&] { return files->Current() == nullptr; }, 10000));
}

TEST_F(SurfaceOnTestServer, InputMethodCommitsGoAsUnicodePressesAndReleases) {
  using U = ClipServer::Recorded::Unicode;
  // Composing sends nothing; the commit sends each UTF-16 unit down and up.
  QInputMethodEvent preedit(QString::fromUtf8("ㄱ"), {});
  QApplication::sendEvent(surface.get(), &preedit);
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("가😀"));
  QApplication::sendEvent(surface.get(), &commit);
  // A key the keyboard map has no scan code for still types its text.
  QKeyEvent symbol(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, 0, 0, 0, QString::fromUtf8("é"));
  QApplication::sendEvent(surface.get(), &symbol);
  // (unit, released) in order.
  const std::vector<std::pair<uint16_t, bool>> want{{0xAC00, false}, {0xAC00, true}, {0xD83D, false}, {0xD83D, true},
                                                    {0xDE00, false}, {0xDE00, true}, {0x00E9, false}, {0x00E9, true}};
  ASSERT_TRUE(PumpUntil([&] { return server.Snapshot().clientUnicode.size() >= want.size(); }, 10000));
  std::vector<std::pair<uint16_t, bool>> got;
  for (const U& u : server.Snapshot().clientUnicode) got.emplace_back(u.code, (u.flags & KBD_FLAGS_RELEASE) != 0);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace Pylonar::Rdp
