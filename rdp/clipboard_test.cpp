// The clipboard channel, driven through a recording stand-in of FreeRDP's clipboard client
// context: it records what the session sends and lets the test play the server's messages.
#include "rdp/clipboard.h"

#include <freerdp/channels/cliprdr.h>
#include <freerdp/utils/cliprdr_utils.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "rdp/qv_api.h"
#include "rdp/session.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

using namespace Pylonar::Rdp;
using namespace Pylonar::Tests;

namespace {

// Stands in for the channel in both directions. The constructor points the client's send functions
// at recorders, while the server functions in context are filled in when SetUp hands it to
// ChannelConnected; the tests call those to play the server. context has to stay the first member,
// because Of turns a pointer to it into a pointer to the whole object.
struct ClipChannel {
  CliprdrClientContext context{};
  // Guards the records, since blocking reads send their requests from a second thread while the
  // test looks on.
  std::mutex mu;
  std::vector<std::vector<uint32_t>> formatLists;
  std::vector<uint32_t> capabilityFlags;
  std::vector<uint32_t> dataRequests;
  struct DataResponse {
    uint16_t flags;
    std::vector<uint8_t> data;
  };
  std::vector<DataResponse> dataResponses;
  // Whole copies of the requests; the structure holds plain numbers, so a copy stays valid after
  // the call that sent it.
  std::vector<CLIPRDR_FILE_CONTENTS_REQUEST> contentRequests;
  Pylonar::Tests::EventCount contentAsked;  // raised after each contents request is recorded
  struct ContentResponse {
    uint32_t streamId;
    uint16_t flags;
    std::vector<uint8_t> data;
  };
  std::vector<ContentResponse> contentResponses;

  static ClipChannel* Of(CliprdrClientContext* c) { return reinterpret_cast<ClipChannel*>(c); }
  static UINT Caps(CliprdrClientContext* c, const CLIPRDR_CAPABILITIES* caps) {
    // Takes the first capability set to be the general one, the set that carries the flags the
    // test checks.
    auto* general = reinterpret_cast<const CLIPRDR_GENERAL_CAPABILITY_SET*>(caps->capabilitySets);
    std::lock_guard<std::mutex> hold(Of(c)->mu);
    Of(c)->capabilityFlags.push_back(general->generalFlags);
    return CHANNEL_RC_OK;
  }
  static UINT FormatList(CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* list) {
    std::vector<uint32_t> ids;
    // Copies the ids because the list belongs to the caller and need not outlive the call. Format
    // names are not kept.
    for (UINT32 i = 0; i < list->numFormats; ++i) ids.push_back(list->formats[i].formatId);
    std::lock_guard<std::mutex> hold(Of(c)->mu);
    Of(c)->formatLists.push_back(ids);
    return CHANNEL_RC_OK;
  }
  // Accepted but not recorded, as no test here looks at the session's reply to a format list.
  static UINT ListResponse(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }
  static UINT DataRequest(CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* r) {
    std::lock_guard<std::mutex> hold(Of(c)->mu);
    Of(c)->dataRequests.push_back(r->requestedFormatId);
    return CHANNEL_RC_OK;
  }
  static UINT DataResponse_(CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* r) {
    DataResponse d{r->msgFlags, {}};
    // A refusal may come without data. The null check keeps the pointer arithmetic off it, and the
    // recorded answer is then empty.
    if (r->requestedFormatData != nullptr) d.data.assign(r->requestedFormatData, r->requestedFormatData + r->dataLen);
    std::lock_guard<std::mutex> hold(Of(c)->mu);
    Of(c)->dataResponses.push_back(d);
    return CHANNEL_RC_OK;
  }
  static UINT ContentRequest(CliprdrClientContext* c, const CLIPRDR_FILE_CONTENTS_REQUEST* r) {
    {
      std::lock_guard<std::mutex> hold(Of(c)->mu);
      Of(c)->contentRequests.push_back(*r);
    }
    // Raised after the request is stored and the lock released, so a waiter that wakes can take mu
    // in ContentRequests and count it.
    Of(c)->contentAsked.Add();
    return CHANNEL_RC_OK;
  }
  static UINT ContentResponse_(CliprdrClientContext* c, const CLIPRDR_FILE_CONTENTS_RESPONSE* r) {
    ContentResponse d{r->streamId, r->msgFlags, {}};
    // In a response cbRequested is the number of bytes that it carries, not the number once asked
    // for.
    if (r->requestedData != nullptr) d.data.assign(r->requestedData, r->requestedData + r->cbRequested);
    std::lock_guard<std::mutex> hold(Of(c)->mu);
    Of(c)->contentResponses.push_back(d);
    return CHANNEL_RC_OK;
  }
  ClipChannel() {
    context.ClientCapabilities = Caps;
    context.ClientFormatList = FormatList;
    context.ClientFormatListResponse = ListResponse;
    context.ClientFormatDataRequest = DataRequest;
    context.ClientFormatDataResponse = DataResponse_;
    context.ClientFileContentsRequest = ContentRequest;
    context.ClientFileContentsResponse = ContentResponse_;
  }
  // Takes the lock so that a wait condition can call it while another thread is sending.
  size_t ContentRequests() {
    std::lock_guard<std::mutex> hold(mu);
    return contentRequests.size();
  }
};
static_assert(offsetof(ClipChannel, context) == 0);

// Needs no lock: the tests play the server's messages on their own thread, and the session calls
// back before each such call returns.
struct ClipCallbacks {
  std::vector<std::u16string> texts;
  std::vector<std::vector<uint8_t>> dibs;
  std::vector<std::vector<uint8_t>> fileLists;
  int emptyFileLists = 0;
  struct Served {
    std::u16string name;
    int64_t offset;
    int32_t count;
    int64_t size;
  };
  std::vector<Served> served;
  static ClipCallbacks* Of(void* u) { return static_cast<ClipCallbacks*>(u); }
  static void Text(void* u, const uint16_t* t, int32_t n) {
    Of(u)->texts.emplace_back(reinterpret_cast<const char16_t*>(t), static_cast<size_t>(n));
  }
  static void Dib(void* u, const uint8_t* d, int32_t n) { Of(u)->dibs.emplace_back(d, d + n); }
  static void Files(void* u, const uint8_t* d, int32_t n) {
    // A null list tells that the files of an earlier announcement are gone. It is counted apart,
    // so that fileLists holds real lists only.
    if (d == nullptr) {
      ++Of(u)->emptyFileLists;
    } else {
      Of(u)->fileLists.emplace_back(d, d + n);
    }
  }
  static void Served_(void* u, const uint16_t* name, int64_t offset, int32_t count, int64_t size) {
    Of(u)->served.push_back({reinterpret_cast<const char16_t*>(name), offset, count, size});
  }
};

class Clip : public ::testing::Test {
 protected:
  void SetUp() override {
    // There is no event callback and no qv_connect: the tests work on an unconnected session.
    session = qv_new(nullptr, nullptr, &callbacks);
    ASSERT_NE(session, nullptr);
    qv_on_clip(session, ClipCallbacks::Text);
    // The bitmap callback is left out on purpose, since one test first checks what happens without
    // it and then sets it.
    qv_on_files(session, ClipCallbacks::Files);
    qv_on_served(session, ClipCallbacks::Served_);
    ChannelConnected(session, CLIPRDR_SVC_CHANNEL_NAME, &channel.context);
  }
  // Runs before the fixture's members are destroyed, so callbacks and channel, which the session
  // points to, are still alive while it is freed.
  void TearDown() override { qv_free(session); }

  void ServerList(std::vector<std::pair<uint32_t, const char*>> formats) {
    std::vector<CLIPRDR_FORMAT> f;
    std::vector<std::string> names;
    // f keeps pointers into these strings. Without the reserve, a growing vector would move them,
    // and a short string's characters move with it, leaving those pointers dangling.
    names.reserve(formats.size());
    for (auto& [id, name] : formats) {
      names.emplace_back(name != nullptr ? name : "");
      // A null name stays null instead of becoming "", so a test can choose between the two.
      f.push_back({id, name != nullptr ? names.back().data() : nullptr});
    }
    CLIPRDR_FORMAT_LIST list{};
    list.numFormats = static_cast<UINT32>(f.size());
    list.formats = f.data();
    // The list and its strings live only until this function returns, so whatever is needed later
    // must be copied during the call.
    channel.context.ServerFormatList(&channel.context, &list);
  }
  void ServerData(const std::vector<uint8_t>& data, uint16_t flags = CB_RESPONSE_OK) {
    CLIPRDR_FORMAT_DATA_RESPONSE r{};
    r.msgFlags = flags;
    r.dataLen = static_cast<UINT32>(data.size());
    r.requestedFormatData = data.data();
    channel.context.ServerFormatDataResponse(&channel.context, &r);
  }
  ClipChannel::DataResponse AskLocal(uint32_t format) {
    CLIPRDR_FORMAT_DATA_REQUEST r{};
    r.requestedFormatId = format;
    channel.context.ServerFormatDataRequest(&channel.context, &r);
    // The session answers inside the call, with a failure flag if it has nothing to give, so the
    // last recorded answer is the one to this request.
    return channel.dataResponses.back();
  }
  ClipChannel::ContentResponse AskFile(uint32_t index, uint32_t flags, uint64_t position, uint32_t count) {
    CLIPRDR_FILE_CONTENTS_REQUEST r{};
    r.streamId = 77;
    r.listIndex = index;
    r.dwFlags = flags;
    // The 64-bit position travels as two halves: 0x100000005 would be sent as low 5 and high 1.
    r.nPositionLow = static_cast<UINT32>(position);
    r.nPositionHigh = static_cast<UINT32>(position >> 32);
    r.cbRequested = count;
    channel.context.ServerFileContentsRequest(&channel.context, &r);
    return channel.contentResponses.back();
  }
  // Asks for the file list as a server would and returns its names in list order. A refused
  // request gives an empty vector, the same as a list without entries.
  std::vector<std::u16string> OfferedNames() {
    std::vector<std::u16string> names;
    const auto r = AskLocal(FormatFileGroup);
    if (r.flags != CB_RESPONSE_OK) return names;
    FILEDESCRIPTORW* list = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(cliprdr_parse_file_list(r.data.data(), static_cast<UINT32>(r.data.size()), &list, &count), 0u);
    for (UINT32 i = 0; i < count; ++i) names.emplace_back(reinterpret_cast<const char16_t*>(list[i].cFileName));
    // The parser allocated the array for the caller.
    free(list);
    return names;
  }

  ClipCallbacks callbacks;
  ClipChannel channel;
  RdpSession* session = nullptr;
};

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

}  // namespace

TEST_F(Clip, MonitorReadySendsCapabilitiesAndAnnouncesTheOffer) {
  const std::u16string text = u"héllo";
  ASSERT_NE(qv_clip_set(session, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size())), 0);
  // Before the server is ready nothing is announced; the monitor ready then announces it.
  CLIPRDR_MONITOR_READY ready{};
  channel.context.MonitorReady(&channel.context, &ready);
  ASSERT_EQ(channel.capabilityFlags, std::vector<uint32_t>{0x2E});
  // Exactly one list shows that setting the text before the monitor was ready announced nothing.
  ASSERT_EQ(channel.formatLists.size(), 1u);
  EXPECT_EQ(channel.formatLists[0], std::vector<uint32_t>{13});
  const auto r = AskLocal(13);
  EXPECT_EQ(r.flags, CB_RESPONSE_OK);
  // Five UTF-16 units, é being one of them, and the added NUL unit: 5 * 2 + 2 = 12 bytes.
  ASSERT_EQ(r.data.size(), text.size() * 2 + 2);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.data.data()), text.size()), text);
  EXPECT_EQ(r.data[r.data.size() - 1], 0);
  // A format that is not on offer gets a failure answer rather than silence; the same holds for an
  // id the session does not know at all.
  EXPECT_EQ(AskLocal(8).flags, CB_RESPONSE_FAIL);
  EXPECT_EQ(AskLocal(4242).flags, CB_RESPONSE_FAIL);
}

TEST_F(Clip, OfferHoldsOneKindAndAnEmptyOfferIsAnnouncedEmpty) {
  // Empty text: an empty list, and the server's text request fails.
  qv_clip_set(session, nullptr, 0);
  // With no connection running, the announcement goes out when DrainInput works through the
  // session's queue, so the check of formatLists has to follow it.
  DrainInput(session);
  ASSERT_EQ(channel.formatLists.size(), 1u);
  // An empty list is still sent, as it is what tells the server that the former offer no longer
  // stands.
  EXPECT_TRUE(channel.formatLists[0].empty());
  EXPECT_EQ(AskLocal(13).flags, CB_RESPONSE_FAIL);

  const auto dir = MakeTempDir("offer");
  WriteFile(dir / "a.txt", "abc");
  const std::u16string paths = U((dir / "a.txt").string());
  qv_clip_set_files(session, reinterpret_cast<const uint16_t*>(paths.data()), static_cast<int32_t>(paths.size()));
  DrainInput(session);
  EXPECT_EQ(channel.formatLists.back(), (std::vector<uint32_t>{49374, 49375}));

  // A bitmap after files: the files are gone and only the bitmap is offered.
  std::vector<uint8_t> dib(40 + 16, 1);
  qv_clip_set_dib(session, dib.data(), static_cast<int32_t>(dib.size()));
  DrainInput(session);
  EXPECT_EQ(channel.formatLists.back(), std::vector<uint32_t>{8});
  // The bitmap is handed over byte for byte, with nothing added as the NUL is for text.
  EXPECT_EQ(AskLocal(8).data, dib);
  EXPECT_EQ(AskLocal(49374).flags, CB_RESPONSE_FAIL);
  // A bitmap shorter than its header is no offer.
  qv_clip_set_dib(session, dib.data(), 39);
  // 39 bytes is one below DibMin. The call still takes away the bitmap offered before it, so an
  // empty list goes out and the old offer does not linger.
  DrainInput(session);
  EXPECT_TRUE(channel.formatLists.back().empty());
}

TEST_F(Clip, LocalFilesAreListedParentFirstWithoutFollowingLinks) {
  const auto root = MakeTempDir("files");
  WriteFile(root / "folder" / "one.txt", "1111");
  WriteFile(root / "folder" / "sub" / "two.bin", std::string(10, 'x'));
  WriteFile(root / "single.txt", "single file");
  WriteFile(root / "outside" / "secret.txt", "do not send");
  // Both links point at things that exist, so their absence from the list comes from being links
  // and not from being broken.
  ASSERT_EQ(symlink((root / "outside").c_str(), (root / "folder" / "link").c_str()), 0);
  ASSERT_EQ(symlink((root / "outside" / "secret.txt").c_str(), (root / "folder" / "file-link").c_str()), 0);
  // The slash after the folder and the carriage return after the file must both be stripped;
  // otherwise the first name would not be "folder" and the last would not be "single.txt".
  const std::u16string paths = U((root / "folder").string() + "/\n" + (root / "single.txt").string() + "\r");
  ASSERT_NE(qv_clip_set_files(session, reinterpret_cast<const uint16_t*>(paths.data()),
                              static_cast<int32_t>(paths.size())), 0);
  DrainInput(session);
  const auto names = OfferedNames();
  // folder, one.txt, sub and two.bin inside it, and single.txt make five; the two links are not
  // among them.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], u"folder");
  EXPECT_EQ(names.back(), u"single.txt");
  // Position of a name, or names.size() if it is missing. Below, "less than the size" therefore
  // means present and "equal to the size" means absent.
  auto at = [&](const std::u16string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  // A folder has to come before its content, so that the receiver can create it first.
  EXPECT_LT(at(u"folder\\sub"), at(u"folder\\sub\\two.bin"));
  EXPECT_LT(at(u"folder\\one.txt"), static_cast<long>(names.size()));
  EXPECT_EQ(at(u"folder\\link"), static_cast<long>(names.size()));
  EXPECT_EQ(at(u"folder\\file-link"), static_cast<long>(names.size()));

  // The server reads the single file: size, a range, and a range past its end.
  const uint32_t single = static_cast<uint32_t>(names.size() - 1);
  const auto size = AskFile(single, FILECONTENTS_SIZE, 0, 8);
  ASSERT_EQ(size.flags, CB_RESPONSE_OK);
  ASSERT_EQ(size.data.size(), 8u);
  // The size is sent as eight little-endian bytes, and "single file" has 11, which fits in the
  // first one.
  EXPECT_EQ(size.data[0], 11);
  // From offset 7 only 4 of the 11 bytes are left, so the 100 asked for shrink to "file".
  const auto range = AskFile(single, FILECONTENTS_RANGE, 7, 100);
  EXPECT_EQ(range.flags, CB_RESPONSE_OK);
  EXPECT_EQ(std::string(range.data.begin(), range.data.end()), "file");
  // The size request before this one made no report; only range reads do.
  ASSERT_EQ(callbacks.served.size(), 1u);
  EXPECT_EQ(callbacks.served[0].name, u"single.txt");
  EXPECT_EQ(callbacks.served[0].offset, 7);
  EXPECT_EQ(callbacks.served[0].count, 4);
  EXPECT_EQ(callbacks.served[0].size, 11);
  // A read past the end succeeds with no bytes, the usual sign of an end of file, and is still
  // reported, with a count of 0.
  const auto beyond = AskFile(single, FILECONTENTS_RANGE, 1000, 10);
  EXPECT_EQ(beyond.flags, CB_RESPONSE_OK);
  EXPECT_TRUE(beyond.data.empty());
  EXPECT_EQ(callbacks.served.back().count, 0);
  // A range above 8 MiB is cut to 8 MiB.
  WriteFile(root / "single.txt", std::string(8388608 + 10, 'z'));
  EXPECT_EQ(AskFile(single, FILECONTENTS_RANGE, 0, 20000000).data.size(), 8388608u);
  EXPECT_EQ(callbacks.served.back().count, 8388608);
  // The file grew after it was offered with 11 bytes. The report gives 8388608 + 10 = 8388618, so
  // the size is taken at the time of the read and not from the offered list.
  EXPECT_EQ(callbacks.served.back().size, 8388618);
  // A directory has size 0; an index outside the list, or a request without a flag, fails.
  EXPECT_EQ(AskFile(0, FILECONTENTS_SIZE, 0, 8).data, std::vector<uint8_t>(8, 0));
  EXPECT_EQ(AskFile(99, FILECONTENTS_SIZE, 0, 8).flags, CB_RESPONSE_FAIL);
  EXPECT_EQ(AskFile(single, 0, 0, 8).flags, CB_RESPONSE_FAIL);
  // A file removed after it was offered: the server's read fails, the session goes on.
  std::filesystem::remove(root / "single.txt");
  EXPECT_EQ(AskFile(single, FILECONTENTS_RANGE, 0, 10).flags, CB_RESPONSE_FAIL);
}

TEST_F(Clip, DeepFoldersStopOpeningBelowDepth32) {
  const auto root = MakeTempDir("deep");
  std::filesystem::path p = root / "d";
  // Gives 41 nested folders, depth 0 to 40. The tree goes well past the limit, so the count of 34
  // below comes from the limit and not from running out of folders.
  for (int i = 0; i < 40; ++i) p /= "d";
  std::filesystem::create_directories(p);
  const std::u16string paths = U((root / "d").string());
  qv_clip_set_files(session, reinterpret_cast<const uint16_t*>(paths.data()), static_cast<int32_t>(paths.size()));
  DrainInput(session);
  // Depth 0 to 33 are listed; the folder at depth 33 is not opened.
  EXPECT_EQ(OfferedNames().size(), 34u);
}

TEST_F(Clip, ServerClipboardIsFetchedFilesBeforeTextBeforeBitmap) {
  // Text and files: only the file list is asked for.
  ServerList({{13, nullptr}, {0xC123, "filegroupdescriptorw"}});
  // The id is the server's own and the name is in lower case, so the match goes by name and
  // ignores case.
  ASSERT_EQ(channel.dataRequests, std::vector<uint32_t>{0xC123});
  std::vector<uint8_t> list(4 + 592, 0);
  // The list starts with a four-byte little-endian count, here 1, followed by that many
  // descriptors of 592 bytes.
  list[0] = 1;
  ServerData(list);
  ASSERT_EQ(callbacks.fileLists.size(), 1u);
  // The callback gets the answer whole, count included: 4 + 592 = 596 bytes.
  EXPECT_EQ(callbacks.fileLists[0].size(), list.size());
  EXPECT_TRUE(callbacks.texts.empty());

  // Text only: three letters and two NUL units arrive as three letters.
  ServerList({{13, nullptr}});
  EXPECT_EQ(channel.dataRequests.back(), 13u);
  // The announcement before this one had files and this one has none, which the callback learns
  // through a null list.
  EXPECT_EQ(callbacks.emptyFileLists, 1);
  ServerData({'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0});
  ASSERT_EQ(callbacks.texts.size(), 1u);
  EXPECT_EQ(callbacks.texts[0], u"abc");
  ServerList({{13, nullptr}});
  // Two NUL units and nothing else still reach the callback, as an empty text; that makes two
  // entries so far.
  ServerData({0, 0, 0, 0});
  EXPECT_EQ(callbacks.texts.back(), u"");
  // A failed answer calls nothing.
  ServerList({{13, nullptr}});
  ServerData({'x', 0}, CB_RESPONSE_FAIL);
  EXPECT_EQ(callbacks.texts.size(), 2u);

  // A bitmap only, without a bitmap callback: nothing is asked.
  const size_t asked = channel.dataRequests.size();
  ServerList({{8, nullptr}});
  EXPECT_EQ(channel.dataRequests.size(), asked);
  // With one, it is fetched, and a bitmap too short for its header is dropped.
  qv_on_dib(session, ClipCallbacks::Dib);
  ServerList({{8, nullptr}});
  EXPECT_EQ(channel.dataRequests.back(), 8u);
  ServerData(std::vector<uint8_t>(39, 1));
  EXPECT_TRUE(callbacks.dibs.empty());
  // A new announcement makes the session ask again, so the next answer has a request to belong to.
  ServerList({{8, nullptr}});
  // 40 bytes, a header with no pixels, is the shortest bitmap that gets through.
  ServerData(std::vector<uint8_t>(40, 1));
  EXPECT_EQ(callbacks.dibs.size(), 1u);

  // Text with no text callback is still asked for, then dropped.
  qv_on_clip(session, nullptr);
  ServerList({{13, nullptr}});
  EXPECT_EQ(channel.dataRequests.back(), 13u);
  ServerData({'z', 0});
  EXPECT_EQ(callbacks.texts.size(), 2u);
}

// A text answer keeps whole UTF-16 units: one byte holds none and reads as an empty clipboard
// text, as an answer of NUL units does.
TEST_F(Clip, ServerTextOfOddLengthKeepsWholeUnits) {
  // Three bytes make 3 / 2 = 1 whole unit, so the stray 'b' is cut and "a" is left.
  const std::vector<std::pair<std::vector<uint8_t>, std::u16string>> cases = {
      {{'x'}, u""},
      {{0}, u""},
      {{'a', 0, 'b'}, u"a"},
  };
  for (const auto& [data, text] : cases) {
    ServerList({{13, nullptr}});
    ServerData(data);
    ASSERT_FALSE(callbacks.texts.empty());
    EXPECT_EQ(callbacks.texts.back(), text);
  }
  // Looking at back() alone could not tell a second empty text from the first one again. The count
  // shows that each answer made exactly one call.
  EXPECT_EQ(callbacks.texts.size(), cases.size());
}

TEST_F(Clip, ReadingServerFilesBlocksForTheAnswerAndCapsTheRange) {
  // The read blocks its caller until the answer comes, so it runs on a second thread while this
  // one plays the server.
  auto pending = std::async(std::launch::async, [&] {
    std::vector<uint8_t> buffer(20000000);
    // An offset above 4 GiB, 0x100000000 + 5, checks that both halves are sent: high 1 and low 5.
    const int32_t n = qv_clip_file_read(session, 2, 0x100000005ULL, 20000000, buffer.data());
    // A failed read returns -1; max turns that into an empty range instead of one that ends before
    // it begins.
    return std::make_pair(n, std::vector<uint8_t>(buffer.begin(), buffer.begin() + std::max(n, 0)));
  });
  ASSERT_TRUE(channel.contentAsked.WaitUntil([&] { return channel.ContentRequests() == 1; }, 5000));
  CLIPRDR_FILE_CONTENTS_REQUEST asked;
  {
    std::lock_guard<std::mutex> hold(channel.mu);
    asked = channel.contentRequests[0];
  }
  // The counter starts at 0 and is raised before it is used, so the first id is 1.
  EXPECT_EQ(asked.streamId, 1u);
  EXPECT_EQ(asked.listIndex, 2u);
  EXPECT_EQ(asked.dwFlags, static_cast<UINT32>(FILECONTENTS_RANGE));
  EXPECT_EQ(asked.nPositionHigh, 1u);
  EXPECT_EQ(asked.nPositionLow, 5u);
  EXPECT_EQ(asked.cbRequested, 8388608u);
  // An answer for another stream is dropped; the right one ends the wait.
  std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  CLIPRDR_FILE_CONTENTS_RESPONSE r{};
  r.msgFlags = CB_RESPONSE_OK;
  r.streamId = 99;
  r.cbRequested = static_cast<UINT32>(data.size());
  r.requestedData = data.data();
  channel.context.ServerFileContentsResponse(&channel.context, &r);
  r.streamId = 1;
  channel.context.ServerFileContentsResponse(&channel.context, &r);
  const auto [n, got] = pending.get();
  EXPECT_EQ(n, 5);
  EXPECT_EQ(got, data);

  // Size: the next stream id, flags 1, eight bytes of answer.
  auto size = std::async(std::launch::async, [&] { return qv_clip_file_size(session, 0); });
  // The count runs on from the read above, so this is the second request in total.
  ASSERT_TRUE(channel.contentAsked.WaitUntil([&] { return channel.ContentRequests() == 2; }, 5000));
  // Little-endian: the second byte gives 0x1000 and the fifth gives 0x100000000, together
  // 0x100001000. A size cut to 32 bits would come out as 0x1000.
  std::vector<uint8_t> eight = {0x00, 0x10, 0, 0, 1, 0, 0, 0};
  r.streamId = 2;
  r.cbRequested = 8;
  r.requestedData = eight.data();
  channel.context.ServerFileContentsResponse(&channel.context, &r);
  EXPECT_EQ(size.get(), 0x100001000LL);

  // The server refuses: -1.
  auto refused = std::async(std::launch::async, [&] { return qv_clip_file_size(session, 0); });
  ASSERT_TRUE(channel.contentAsked.WaitUntil([&] { return channel.ContentRequests() == 3; }, 5000));
  r.streamId = 3;
  r.msgFlags = CB_RESPONSE_FAIL;
  // r still carries the eight bytes of the previous answer, so the -1 comes from the failure flag
  // alone.
  channel.context.ServerFileContentsResponse(&channel.context, &r);
  EXPECT_EQ(refused.get(), -1);

  // Bad arguments fail at once.
  uint8_t one = 0;
  // Nobody plays the server here, so these calls must return before they send anything; otherwise
  // each would wait out the full timeout.
  EXPECT_EQ(qv_clip_file_read(session, -1, 0, 1, &one), -1);
  EXPECT_EQ(qv_clip_file_read(session, 0, 0, -1, &one), -1);
  EXPECT_EQ(qv_clip_file_read(session, 0, 0, 1, nullptr), -1);
  EXPECT_EQ(qv_clip_file_size(session, -1), -1);
}

TEST_F(Clip, SilentServerTimesOutAfterThirtySecondsAndIdsSkipZero) {
  // Puts the 30 seconds of FileReadTimeoutMs under the test's control, so they pass without being
  // waited for.
  ScopedFakeClock clock;
  // One more wraps the 32-bit counter to 0, which is also what pendingId holds before any read.
  // That id is passed over and the request goes out with 1. Set before the second thread starts,
  // as it reads the counter.
  session->state->clip.streamCounter = 0xFFFFFFFFu;
  auto pending = std::async(std::launch::async, [&] { return qv_clip_file_size(session, 0); });
  ASSERT_TRUE(channel.contentAsked.WaitUntil([&] { return channel.ContentRequests() == 1; }, 5000));
  EXPECT_EQ(channel.contentRequests[0].streamId, 1u);
  clock->Advance(29000);
  // At 29000 of 30000 ms the read must still be waiting. The 200 ms are real time, giving a read
  // that ended too early the chance to show it.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Brings the total to exactly 30000 ms, the point at which the read gives up.
  clock->Advance(1000);
  // This limit is real time too and only covers the other thread waking up and returning.
  ASSERT_EQ(pending.wait_for(Pylonar::Tests::ScaledLimit(std::chrono::milliseconds(5000))), std::future_status::ready);
  EXPECT_EQ(pending.get(), -1);
  // The late answer finds nothing waiting and is dropped.
  std::vector<uint8_t> eight(8, 1);
  CLIPRDR_FILE_CONTENTS_RESPONSE r{};
  r.msgFlags = CB_RESPONSE_OK;
  r.streamId = 1;
  r.cbRequested = 8;
  r.requestedData = eight.data();
  channel.context.ServerFileContentsResponse(&channel.context, &r);
  // Once the channel closes, reads fail without waiting.
  ChannelDisconnected(session, CLIPRDR_SVC_CHANNEL_NAME, &channel.context);
  EXPECT_EQ(qv_clip_file_size(session, 0), -1);
  // Still the one request from the start: with the channel closed, the read returned -1 without
  // sending another.
  EXPECT_EQ(channel.ContentRequests(), 1u);
}

TEST(ClipText, Utf16AndUtf8RoundTrip) {
  const std::string text = "a é 한 😀";
  const std::u16string wide = Utf8ToUtf16(text);
  // Six characters take one unit each, spaces, é and 한 included, and the emoji takes a surrogate
  // pair: 6 + 2 = 8.
  EXPECT_EQ(wide.size(), 8u);
  EXPECT_EQ(Utf16ToUtf8(wide.data(), wide.size()), text);
  const std::u16string lone = u"\xD800x";
  // Half of a surrogate pair has no UTF-8 form, so it becomes U+FFFD, the bytes EF BF BD, and the
  // x after it is kept.
  EXPECT_EQ(Utf16ToUtf8(lone.data(), lone.size()), "\xEF\xBF\xBDx");
  // 0xFF cannot occur in UTF-8 and becomes U+FFFD as well. The literals are split because a hex
  // escape would otherwise take in the following "a" as another digit.
  EXPECT_EQ(Utf8ToUtf16("\xFF" "a"), u"\xFFFD" u"a");
}
