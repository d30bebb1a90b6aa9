// The clipboard over a real RDP connection: a loopback test server speaks the server side of
// the clipboard channel through FreeRDP's own channel code.
#include <freerdp/channels/cliprdr.h>
#include <freerdp/utils/cliprdr_utils.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "rdp/clip_server_test_support.h"
#include "rdp/clipboard.h"
#include "rdp/qv_api.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

using namespace Pylonar::Tests;
using Pylonar::Rdp::Utf8ToUtf16;

namespace {

// What the client's callbacks report; each one raises `heard` (the server's count, so that one
// wait wakes for either end).
struct Seen {
  explicit Seen(EventCount& h) : heard(h) {}
  EventCount& heard;
  // Guards the vectors below, which the callbacks fill; the two flags are atomics, so a wait's
  // condition reads them without it.
  std::mutex mu;
  std::vector<std::u16string> texts;
  std::vector<std::vector<uint8_t>> dibs;
  std::vector<std::vector<uint8_t>> fileLists;
  // Name, offset, bytes sent and whole file size, in the order the std::get calls in the test rely
  // on.
  std::vector<std::tuple<std::u16string, int64_t, int32_t, int64_t>> served;
  std::atomic<bool> connected{false};
  std::atomic<bool> ended{false};

  static Seen* Of(void* u) { return static_cast<Seen*>(u); }
  static void Event(void* u, int32_t kind, int32_t, int32_t) {
    if (kind == 1) Of(u)->connected = true;
    if (kind == 3) Of(u)->ended = true;
    // Raised for other kinds too, and after the flags are set, so a wait woken by it finds the new
    // state.
    Of(u)->heard.Add();
  }
  static void Text(void* u, const uint16_t* t, int32_t n) {
    {
      std::lock_guard<std::mutex> hold(Of(u)->mu);
      Of(u)->texts.emplace_back(reinterpret_cast<const char16_t*>(t), static_cast<size_t>(n));
    }
    // The entry goes in first and the lock is released before the raise: a waiter that wakes finds
    // the text there and can take mu in Count.
    Of(u)->heard.Add();
  }
  static void Dib(void* u, const uint8_t* d, int32_t n) {
    {
      std::lock_guard<std::mutex> hold(Of(u)->mu);
      Of(u)->dibs.emplace_back(d, d + n);
    }
    Of(u)->heard.Add();
  }
  static void Files(void* u, const uint8_t* d, int32_t n) {
    // A null pointer carries no list. It is dropped without a raise, so the wait for
    // fileLists.size() == 1 counts real lists only.
    if (d == nullptr) return;
    {
      std::lock_guard<std::mutex> hold(Of(u)->mu);
      Of(u)->fileLists.emplace_back(d, d + n);
    }
    Of(u)->heard.Add();
  }
  static void Served(void* u, const uint16_t* name, int64_t offset, int32_t count, int64_t size) {
    {
      std::lock_guard<std::mutex> hold(Of(u)->mu);
      // The name comes without a length and is read up to its NUL.
      Of(u)->served.emplace_back(reinterpret_cast<const char16_t*>(name), offset, count, size);
    }
    Of(u)->heard.Add();
  }
  // Runs f under the lock, for use in wait conditions. f must not call Count again, since
  // std::mutex is not recursive.
  size_t Count(const std::function<size_t(Seen&)>& f) {
    std::lock_guard<std::mutex> hold(mu);
    return f(*this);
  }
};

// The units as they lie in memory, two bytes each; nul adds one zero unit. On a little-endian
// machine u"ab" with nul becomes 61 00 62 00 00 00.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s, bool nul) {
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(s.data()),
                           reinterpret_cast<const uint8_t*>(s.data()) + s.size() * 2);
  if (nul) out.insert(out.end(), {0, 0});
  return out;
}

}  // namespace

TEST(ClipboardPeer, TextBitmapAndFilesBothWays) {
  ClipServer server;
  std::string why;
  if (!server.Start(why)) GTEST_SKIP() << why;
  Seen seen(server.heard);
  RdpSession* s = qv_new(Seen::Event, nullptr, &seen);
  ASSERT_NE(s, nullptr);
  // The callbacks are in place before qv_connect, so that none is missing when the channel's first
  // messages arrive.
  qv_on_clip(s, Seen::Text);
  qv_on_dib(s, Seen::Dib);
  qv_on_files(s, Seen::Files);
  qv_on_served(s, Seen::Served);
  qv_set(s, "ServerHostname", "127.0.0.1");
  qv_set(s, "ServerPort", std::to_string(server.Port()).c_str());
  qv_set(s, "DesktopWidth", "640");
  qv_set(s, "DesktopHeight", "480");
  ASSERT_EQ(qv_connect(s), 1);
  // Both ends raise the same count, so a session that ends early stops this wait at once instead
  // of using up the 20 seconds.
  ASSERT_TRUE(server.heard.WaitUntil([&] { return server.ClipboardReady() || seen.ended; }, 20000));
  if (!server.ClipboardReady()) {
    // GTEST_SKIP returns from the test, so the session has to be freed first.
    qv_free(s);
    GTEST_SKIP() << "the test server did not get the clipboard channel going";
  }
  // The client's first announcement comes with the monitor ready (an empty offer).
  ASSERT_TRUE(server.heard.WaitUntil([&] { return !server.Snapshot().clientFormatLists.empty(); }, 10000));

  // Local text to the server.
  const std::u16string local = u"local 한글 text";
  // The length counts UTF-16 units and leaves out a terminator; the session adds the NUL that the
  // answer is checked for below.
  ASSERT_NE(qv_clip_set(s, reinterpret_cast<const uint16_t*>(local.data()), static_cast<int32_t>(local.size())), 0);
  ASSERT_TRUE(server.heard.WaitUntil([&] {
    const auto lists = server.Snapshot().clientFormatLists;
    // Compares the newest list, as the empty one from the start is still in front of it. back() is
    // valid because the wait above saw at least one list.
    return lists.back() == std::vector<uint32_t>{13};
  }, 10000));
  server.AskClientData(13);
  ASSERT_TRUE(server.heard.WaitUntil([&] { return !server.Snapshot().clientData.empty(); }, 10000));
  EXPECT_EQ(server.Snapshot().clientData.back().flags, CB_RESPONSE_OK);
  EXPECT_EQ(server.Snapshot().clientData.back().bytes, Utf16Bytes(local, true));

  // Server text to the client.
  const std::u16string remote = u"from the server";
  // The data must be in place before the announcement, because the client asks for it as soon as
  // the format is announced.
  server.SetServerData(13, Utf16Bytes(remote, true));
  server.AnnounceFormats({{13, ""}});
  ASSERT_TRUE(server.heard.WaitUntil([&] { return seen.Count([](Seen& x) { return x.texts.size(); }) == 1; }, 10000));
  EXPECT_EQ(seen.texts[0], remote);

  // A server bitmap.
  std::vector<uint8_t> dib(40 + 4 * 4, 0);
  // The first header field of a DIB is its own size, here 40. With the 16 bytes after it the
  // bitmap is 56 bytes long, above the DibMin of 40.
  dib[0] = 40;
  server.SetServerData(8, dib);
  server.AnnounceFormats({{8, ""}});
  ASSERT_TRUE(server.heard.WaitUntil([&] { return seen.Count([](Seen& x) { return x.dibs.size(); }) == 1; }, 10000));
  EXPECT_EQ(seen.dibs[0], dib);

  // Local files to the server: the list, the size and a range read up to the end of the file.
  const auto dir = MakeTempDir("clip-out");
  std::string big(300000, 'q');
  // A different last byte shows that the range read really reaches the end of the file and does
  // not merely return enough bytes.
  big[299999] = 'E';
  WriteFile(dir / "big.bin", big);
  const std::u16string paths = Utf8ToUtf16((dir / "big.bin").string());
  qv_clip_set_files(s, reinterpret_cast<const uint16_t*>(paths.data()), static_cast<int32_t>(paths.size()));
  ASSERT_TRUE(server.heard.WaitUntil([&] {
    return server.Snapshot().clientFormatLists.back() == std::vector<uint32_t>{49374, 49375};
  }, 10000));
  server.AskClientData(49374);
  // The text answer is still the first entry, so the file list is the second one.
  ASSERT_TRUE(server.heard.WaitUntil([&] { return server.Snapshot().clientData.size() == 2; }, 10000));
  {
    const auto list = server.Snapshot().clientData.back().bytes;
    FILEDESCRIPTORW* files = nullptr;
    UINT32 count = 0;
    // The parser allocates the descriptor array and the caller has to free it.
    ASSERT_EQ(cliprdr_parse_file_list(list.data(), static_cast<UINT32>(list.size()), &files, &count), 0u);
    ASSERT_EQ(count, 1u);
    // Only the file's own name is offered, without the local directory it lies in.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(files[0].cFileName)), u"big.bin");
    EXPECT_EQ(files[0].nFileSizeLow, big.size());
    free(files);
  }
  server.AskClientFile(7, 0, FILECONTENTS_SIZE, 0, 8);
  // Asks for 1048576 bytes from offset 100000 of a 300000 byte file, so 300000 - 100000 = 200000
  // bytes are left to send.
  server.AskClientFile(8, 0, FILECONTENTS_RANGE, 100000, 1048576);
  ASSERT_TRUE(server.heard.WaitUntil([&] { return server.Snapshot().clientContents.size() == 2; }, 20000));
  {
    const auto contents = server.Snapshot().clientContents;
    EXPECT_EQ(contents[0].streamId, 7u);
    ASSERT_EQ(contents[0].bytes.size(), 8u);
    EXPECT_EQ(contents[0].bytes[0], 0xE0);  // 300 000 = 0x0493E0
    EXPECT_EQ(contents[0].bytes[1], 0x93);
    EXPECT_EQ(contents[0].bytes[2], 0x04);
    EXPECT_EQ(contents[1].streamId, 8u);
    EXPECT_EQ(contents[1].flags, CB_RESPONSE_OK);
    ASSERT_EQ(contents[1].bytes.size(), 200000u);
    EXPECT_EQ(contents[1].bytes.back(), 'E');
  }
  // Two requests were answered but one report is expected: a size request does not count as
  // serving the file.
  ASSERT_TRUE(server.heard.WaitUntil([&] { return seen.Count([](Seen& x) { return x.served.size(); }) == 1; }, 5000));
  EXPECT_EQ(std::get<0>(seen.served[0]), u"big.bin");
  EXPECT_EQ(std::get<1>(seen.served[0]), 100000);
  // The count is what was sent, not the 1048576 that was asked for.
  EXPECT_EQ(std::get<2>(seen.served[0]), 200000);
  EXPECT_EQ(std::get<3>(seen.served[0]), static_cast<int64_t>(big.size()));

  // Server files to the client: the list comes through the callback, the contents by range.
  ASSERT_TRUE(server.SetServerFiles(0xC0FE, {{u"remote.txt", false, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}}},
                                    FD_ATTRIBUTES | FD_FILESIZE | FD_WRITESTIME | FD_PROGRESSUI));
  // The server's list has its own id, 0xC0FE, unlike the 49374 of the client's offer, so the
  // client has to recognise it by the format name.
  server.AnnounceFormats({{13, ""}, {0xC0FE, "FileGroupDescriptorW"}});
  ASSERT_TRUE(server.heard.WaitUntil([&] { return seen.Count([](Seen& x) { return x.fileLists.size(); }) == 1; }, 10000));
  EXPECT_EQ(seen.texts.size(), 1u);  // the text of that announcement is not fetched
  EXPECT_EQ(qv_clip_file_size(s, 0), 11);
  std::vector<uint8_t> buffer(20000000);
  // From offset 6 of the 11 bytes only "world" is left, so the result is 5 although the buffer has
  // room for 20000000.
  EXPECT_EQ(qv_clip_file_read(s, 0, 6, 20000000, buffer.data()), 5);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "world");
  const auto requests = server.Snapshot().clientContentsRequests;
  // One for the size and one for the read: a large count is cut to MaxRange and sent once, not
  // split into several requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].count, 8388608u);
  EXPECT_EQ(requests[1].positionLow, 6u);
  EXPECT_EQ(qv_clip_file_size(s, 5), -1);  // the server has no such file

  qv_disconnect(s);
  qv_free(s);
}
