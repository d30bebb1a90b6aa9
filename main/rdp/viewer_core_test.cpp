// Clipboard sync, server files, metered cap, picture helpers, the fallback list and the
// default output's silence.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "main/base/prefs.h"
#include "main/activity/transfers.h"
#include "main/rdp/clipboard_sync.h"
#include "main/rdp/dib.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/remote_files.h"
#include "main/rdp/screen_reading.h"
#include "main/rdp/view_helpers.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Rdp {
namespace {
namespace T = Tests;

// A clipboard in memory. WriteText, WriteDib and Copy raise `seq`, the number by which a change is
// noticed; a test that sets the fields directly has to raise it itself before the next Tick.
struct RecordingClipboard : ILocalClipboard {
  uint32_t seq = 1;
  std::optional<std::string> text;
  bool marked = false;
  std::optional<std::vector<std::string>> files;
  std::optional<std::vector<uint8_t>> dib;
  // Lets a test tell a picture that was never fetched from one that was fetched and not offered.
  int dibReads = 0;
  uint32_t SequenceNumber() override { return seq; }
  std::optional<std::string> ReadText() override { return text; }
  bool TextIsMarked() override { return marked; }
  std::optional<std::vector<std::string>> ReadFiles() override { return files; }
  std::optional<std::vector<uint8_t>> ReadDib() override { ++dibReads; return dib; }
  // The sync's own write raises the sequence too, as a local copy does, so the next Tick sees a
  // change it must not send back.
  void WriteText(const std::string& t) override { text = t, files.reset(), ++seq; }
  bool WriteDib(const std::vector<uint8_t>& d) override { dib = d, text.reset(), ++seq; return true; }
  void Copy(std::string t) { text = std::move(t), ++seq; }
};

// A session that records what it is offered, in order. `on` decides whether it takes part, and
// Served hands out a reference, so the batch state left there lasts from one served read to the
// next.
struct RecordingTarget : IClipTarget {
  bool on = true;
  std::vector<std::u16string> texts, files;
  std::vector<std::vector<uint8_t>> dibs;
  ServedBatch served;
  bool TakesPart() const override { return on; }
  void OfferText(std::u16string_view t) override { texts.emplace_back(t); }
  void OfferFiles(std::u16string_view p) override { files.emplace_back(p); }
  void OfferDib(const std::vector<uint8_t>& d) override { dibs.push_back(d); }
  ServedBatch& Served() override { return served; }
};

TEST(ClipboardSync, LocalTextGoesOnceAndServerTextNeverEchoes) {
  RecordingClipboard local;
  local.Copy("before the first connection");
  ClipboardSync sync(local);
  RecordingTarget a, b, off;
  off.on = false;
  for (auto* t : {&a, &b, &off}) sync.Add(t);
  sync.Start();
  sync.Tick();
  EXPECT_TRUE(a.texts.empty());  // what was there at start is not sent
  local.Copy("hello");
  sync.Tick();
  // The sequence has not moved since the last tick, so this one must offer nothing more.
  sync.Tick();
  EXPECT_EQ(a.texts, std::vector<std::u16string>{u"hello"});
  EXPECT_EQ(b.texts, a.texts);
  EXPECT_TRUE(off.texts.empty());
  // A server's text lands locally and is offered to no server, even after a further change
  // of the sequence with the same text.
  sync.ServerText(u"from the server");
  EXPECT_EQ(local.text, "from the server");
  sync.Tick();
  // The number moves while the text stays the same, so comparing sequence numbers alone would send
  // the server's text back.
  local.seq++;
  sync.Tick();
  EXPECT_EQ(a.texts.size(), 1u);
  // Marked texts (secrets the program copied) stay local.
  local.Copy("secret");
  // Set after Copy, which leaves the mark alone, and before the tick that reads the clipboard.
  local.marked = true;
  sync.Tick();
  EXPECT_EQ(a.texts.size(), 1u);
}

TEST(ClipboardSync, FilesBeatPicturesAndServedReadsMakeOneBatchPerPaste) {
  auto dir = T::MakeTempDir("clipfiles");
  std::filesystem::create_directories(dir / "folder/inner");
  // The two files hold 5 and 2 bytes; the sizes in the list and the batch total of 7 below come
  // from them.
  std::ofstream(dir / "folder/one.txt") << "12345";
  std::ofstream(dir / "folder/inner/two.txt") << "ab";
  // A link leading out of the folder; the list expected below holds the two real files and not
  // this.
  std::filesystem::create_symlink("/etc/passwd", dir / "folder/link");
  RecordingClipboard local;
  ClipboardSync sync(local);
  RecordingTarget a;
  sync.Add(&a);
  sync.Start();
  // The path ends in a slash: the offer keeps it, and the listed names still start with "folder/".
  local.files = std::vector<std::string>{(dir / "folder").string() + "/"};
  // Files and a picture arrive in the same change. The files win, and the picture is not even
  // read.
  local.dib = Dib::Encode({1, 1, {1, 2, 3, 255}});
  local.seq++;
  sync.Tick();
  ASSERT_EQ(a.files.size(), 1u);
  EXPECT_EQ(a.files[0], Sys::Utf8ToUtf16((dir / "folder").string() + "/"));
  EXPECT_EQ(local.dibReads, 0);
  // Names are relative to the folder's parent, use forward slashes and go down into subfolders.
  EXPECT_EQ(sync.LocalFiles(), (std::vector<Activity::Transfers::FileSpec>{{"folder/inner/two.txt", 2}, {"folder/one.txt", 5}}));

  // The reads name files with backslashes while the list has forward slashes. Both still count
  // into one batch, 5 + 2 = 7 bytes, which ends when the second file is complete.
  sync.Served(a, "host", u"folder\\one.txt", 0, 5, 5);
  sync.Served(a, "host", u"folder\\inner\\two.txt", 0, 2, 2);
  auto views = Activity::Transfers::Views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].Done, 7);
  EXPECT_FALSE(views[0].IsRunning());  // every file complete: the batch finished itself
  // A second paste after the first finished starts a new batch.
  sync.Served(a, "host", u"folder\\one.txt", 0, 5, 5);
  EXPECT_EQ(Activity::Transfers::Views().size(), 2u);

  // A picture goes only while a session takes part.
  local.files.reset();
  // The picture set earlier is still there, so a read count of 0 shows that it is not fetched when
  // nobody would take it.
  a.on = false;
  local.seq++;
  sync.Tick();
  EXPECT_EQ(local.dibReads, 0);
  a.on = true;
  // Raised again so that this tick has a change to look at.
  local.seq++;
  sync.Tick();
  EXPECT_EQ(a.dibs.size(), 1u);
}

TEST(Dib, RoundTripAndRefusals) {
  BgraPicture p{2, 2, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}};
  auto back = Dib::Decode(Dib::Encode(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Pixels, p.Pixels);
  auto bytes = Dib::Encode(p);
  // After a 40-byte header 10 bytes are left, fewer than the 16 that two rows of 8 bytes need.
  bytes.resize(50);  // rows missing
  EXPECT_FALSE(Dib::Decode(bytes));
  // One byte short of the 40-byte header.
  std::vector<uint8_t> small(39, 0);
  EXPECT_FALSE(Dib::Decode(small));
}

// A server's file list: count, then 592-byte descriptors.
std::vector<uint8_t> FileList(const std::vector<std::tuple<std::u16string, bool, int64_t>>& entries) {
  // Zeroed, so fields that are not set below read as 0 and each name ends in a zero unit.
  std::vector<uint8_t> b(4 + 592 * entries.size(), 0);
  // Only the low byte of the count is written, so a list may have at most 255 entries.
  b[0] = static_cast<uint8_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* d = b.data() + 4 + 592 * i;
    auto [name, dir, size] = entries[i];
    // A negative size leaves the flag 0x40 unset, which makes the entry one without a listed size.
    if (size >= 0) {
      d[0] = 0x40;
      // The low 32 bits of the size, lowest byte first; larger sizes do not fit this helper.
      for (int k = 0; k < 4; ++k) d[68 + k] = static_cast<uint8_t>(size >> (8 * k));
    }
    d[36] = dir ? 0x10 : 0x80;
    // Keeps the low byte of each unit, so names must stay below U+0100. The field runs from offset
    // 72 to 592, room for 259 units and the closing zero.
    for (size_t k = 0; k < name.size(); ++k) d[72 + 2 * k] = static_cast<uint8_t>(name[k]), d[73 + 2 * k] = 0;
  }
  return b;
}

// Serves contents by their index in the file list and records each request. An index without an
// entry reads as an empty file.
struct FakeSource : IRemoteFileSource {
  std::map<int32_t, std::string> files;
  int sizeAsks = 0;
  std::vector<std::pair<int32_t, uint64_t>> reads;
  int64_t FileSize(int32_t i) override { ++sizeAsks; return static_cast<int64_t>(files[i].size()); }
  int32_t FileRead(int32_t i, uint64_t off, int32_t count, uint8_t* buf) override {
    reads.emplace_back(i, off);
    const std::string& f = files[i];
    // Needed before the subtraction: both values are unsigned, so an offset past the end would
    // wrap to a huge count.
    if (off >= f.size()) return 0;
    size_t n = std::min<size_t>(count, f.size() - off);
    std::memcpy(buf, f.data() + off, n);
    return static_cast<int32_t>(n);
  }
  std::string Title() const override { return "server"; }
};

// Accepts each set and keeps the pointers, so the test can check that the set withdrawn is the
// very one published.
struct RecordingMaterialiser : VirtualFiles::IMaterialiser {
  std::vector<std::shared_ptr<VirtualFiles::ISet>> published, withdrawn;
  bool Publish(const std::shared_ptr<VirtualFiles::ISet>& s) override { published.push_back(s); return true; }
  void Withdraw(const std::shared_ptr<VirtualFiles::ISet>& s) override { withdrawn.push_back(s); }
};

TEST(RemoteFiles, AServerFolderIsPastedLocallyWithOneBatch) {
  auto mat = std::make_shared<RecordingMaterialiser>();
  RemoteClipboard files(mat);
  auto source = std::make_shared<FakeSource>();
  // The keys are positions in the list below. 0 is the folder and 3 is listed as empty, so neither
  // has contents here.
  source->files = {{1, "first file"}, {2, "second"}, {4, "no size listed"}};
  files.ShowFiles(source, FileList({{u"dir", true, -1}, {u"dir\\a.txt", false, 10},
                                               {u"dir\\b.txt", false, 6}, {u"..\\..\\evil", false, 0},
                                               {u"dir\\c.txt", false, -1}}));
  ASSERT_EQ(mat->published.size(), 1u);
  auto& set = *mat->published[0];
  EXPECT_EQ(set.Count(), 5u);
  EXPECT_FALSE(set.Open(0));  // a folder has no contents
  // The climbing parts of "..\\..\\evil" are dropped, which keeps the saved file inside the target
  // folder.
  EXPECT_EQ(set.At(3).Name, "evil");

  auto zero = set.Open(3);
  uint8_t buf[16];
  EXPECT_EQ(zero->Read(buf, 16), 0);  // listed as empty: no request
  EXPECT_TRUE(source->reads.empty());
  auto unsized = set.Open(4);
  // Without a listed size the source is asked, and the answer is kept: two calls to Length, one
  // request. The 14 is the length of "no size listed".
  EXPECT_EQ(unsized->Length(), 14);
  EXPECT_EQ(unsized->Length(), 14);
  EXPECT_EQ(source->sizeAsks, 1);

  auto target = T::MakeTempDir("paste");
  std::string error;
  // Four files count as saved, the empty one among them; the folder entry does not.
  EXPECT_EQ(RemoteClipboard::SaveInto(set, target, error), 4) << error;
  std::ifstream a(target / "dir/a.txt");
  std::string content((std::istreambuf_iterator<char>(a)), {});
  EXPECT_EQ(content, "first file");
  EXPECT_TRUE(std::filesystem::exists(target / "evil"));
  EXPECT_FALSE(std::filesystem::exists(target.parent_path() / "evil"));
  auto views = Activity::Transfers::Views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_FALSE(views[0].Outgoing);
  EXPECT_EQ(views[0].Done, 10 + 6 + 14);

  // Another session's end leaves it; the server's clipboard losing its files withdraws it.
  FakeSource other;
  // Clear goes by which source owns the set, so a session that did not offer it changes nothing.
  files.Clear(&other);
  EXPECT_TRUE(mat->withdrawn.empty());
  files.Clear(source.get());
  ASSERT_EQ(mat->withdrawn.size(), 1u);
  EXPECT_EQ(mat->withdrawn[0], mat->published[0]);
  EXPECT_EQ(files.Current(), nullptr);
}

// Holds a single callback, which the test calls to play a network change. `ok` set to false plays
// a source that cannot answer.
struct FakeCost : Metering::INetworkCost {
  uint32_t cost = 0;
  bool ok = true;
  std::function<void()> changed;
  bool Query(uint32_t& c) override { c = cost; return ok; }
  void Subscribe(std::function<void()> f) override { changed = std::move(f); }
};

TEST(MeteredNet, CapIsAppliedAndLiftedWithTheNetwork) {
  // 0x40001 has a high bit on top of 0x1 and still counts as not metered.
  for (auto [cost, metered] : {std::pair{0x1u, false}, {0x2u, true}, {0u, false}, {0x40001u, false}, {0x4u, true}})
    EXPECT_EQ(MeteredNet::IsMeteredCost(cost), metered) << cost;
  // The whole text has to be a number: "7x" gives 0, not 7. Spaces around it and a plus sign are
  // accepted, and a negative number becomes 0, which means no cap.
  for (auto [text, cap] : {std::pair{"15", 15}, {" +20 ", 20}, {"0", 0}, {"-3", 0}, {"abc", 0}, {"", 0}, {"7x", 0}})
    EXPECT_EQ(MeteredNet::ParseCap(text), cap) << text;

  FakeCost source;
  std::vector<int32_t> caps;
  int otherCalls = 0;
  {
    // The block ends the object's life before the source's, for the check after it.
    MeteredNet net(&source);
    // The cap is read anew at each notice: 12 once the cost is Fixed, then 0 when it is
    // Unrestricted again.
    int64_t id = net.Watch([&] { caps.push_back(net.FrameCap()); });
    int64_t other = net.Watch([&] { ++otherCalls; });
    ASSERT_TRUE(source.changed);
    Base::Prefs::SetString(MeteredNet::FrameCapKey, "12");
    source.cost = Metering::Cost::Fixed;
    source.changed();
    source.cost = Metering::Cost::Unrestricted;
    source.changed();
    EXPECT_EQ(caps, (std::vector<int32_t>{12, 0}));
    // The third change comes after this, so the other watch stays at two calls.
    net.Unwatch(other);
    source.changed();
    EXPECT_EQ(otherCalls, 2);
    source.ok = false;
    EXPECT_FALSE(net.IsMetered());
    net.Unwatch(id);
    EXPECT_FALSE(MeteredNet(nullptr).IsMetered());  // no source: nothing is metered
  }
  // The source outlives the object: a change after it is gone reaches nobody.
  caps.clear();
  // The source still holds the callback that the object subscribed; calling it must not touch the
  // object that is gone.
  source.changed();
  EXPECT_TRUE(caps.empty());
}

TEST(NetworkWatch, SnapshotsAndLocalSubnets) {
  using Sys::NetKind;
  std::vector<Sys::NetInterface> ifs = {
      {"wlan0", "", true, NetKind::Wireless, {{false, "192.168.1.10", "255.255.255.0"}, {true, "fe80::1", ""}}},
      {"tun0", "", true, NetKind::Virtual, {{false, "10.8.0.2", "255.255.255.0"}}},
      {"eth0", "", false, NetKind::Ethernet, {{false, "172.16.0.5", "255.255.0.0"}}},
      {"lo", "", true, NetKind::Loopback, {{false, "127.0.0.1", "255.0.0.0"}}},
      {"eth1", "", true, NetKind::Ethernet, {{false, "10.0.0.1", "254.0.0.0"}}},  // prefix 7: ignored
  };
  // Addresses come out sorted, not in interface order. The virtual, loopback and down interfaces
  // are left out, and so is the IPv6 address; eth1 counts here in spite of its short prefix.
  EXPECT_EQ(RouteWatch::SnapshotOf(ifs), "10.0.0.1,192.168.1.10");
  EXPECT_TRUE(LocalSubnet::Has("192.168.1.77", ifs));
  EXPECT_FALSE(LocalSubnet::Has("172.16.3.3", ifs));   // interface down
  EXPECT_FALSE(LocalSubnet::Has("127.0.0.9", ifs));    // loopback only
  EXPECT_FALSE(LocalSubnet::Has("11.0.0.1", ifs));     // prefix below 8
  EXPECT_FALSE(LocalSubnet::Has("fe80::2", ifs));
  EXPECT_FALSE(LocalSubnet::Has("host.example", ifs));
  RouteWatch w;
  // Nothing has been stored yet, so there is nothing to differ from.
  EXPECT_FALSE(w.Changed(RouteKind::Lan, "a"));
  w.Store("a");
  EXPECT_TRUE(w.Changed(RouteKind::Lan, "b"));
  // The same new snapshot counts for a Lan route and not for an Internet one; an empty snapshot is
  // no change either.
  EXPECT_FALSE(w.Changed(RouteKind::Internet, "b"));
  EXPECT_FALSE(w.Changed(RouteKind::Lan, ""));
}

TEST(ViewHelpers, DarkCornersEdgeLinesAndStatistics) {
  std::vector<uint8_t> px(30 * 30 * 4, 0xFF);
  PictureRef pic{px.data(), 30, 30, 120};
  // Sets the colours to `v` and alpha to 9, so a pixel that was cleared (alpha 0) can be told from
  // one that was black already.
  auto set = [&](int x, int y, uint8_t v) { std::fill_n(&px[(y * 30 + x) * 4], 3, v), px[(y * 30 + x) * 4 + 3] = 9; };
  // A 5 x 5 block with rows of 0 and of 7, the brightest value that still counts as near black.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) set(x, y, y % 2 ? 7 : 0);
  // Top-right corner: a run of 3, then 5 (cut to 3).
  for (int x = 0; x < 3; ++x) set(29 - x, 0, 0);
  for (int x = 0; x < 5; ++x) set(29 - x, 1, 0);
  DarkCorners::Clear(pic);
  int cleared = 0;
  for (size_t i = 0; i < px.size(); i += 4) cleared += px[i] == 0 && px[i + 3] == 0;
  // The whole block at the top left, and at the top right 3 pixels in each of two rows. The white
  // bottom corners add none.
  EXPECT_EQ(cleared, 25 + 3 + 3);
  EXPECT_EQ(px[(1 * 30 + 26) * 4 + 3], 9);  // the fourth pixel of the second row stays

  std::vector<uint8_t> edge(20 * 20 * 4, 0xFF);
  PictureRef e{edge.data(), 20, 20, 80};
  // A ring one pixel wide in grey 60 around a white picture, so each side measures 1.
  for (int i = 0; i < 20; ++i)
    for (auto [x, y] : {std::pair{i, 0}, {i, 19}, {0, i}, {19, i}}) std::fill_n(&edge[(y * 20 + x) * 4], 3, uint8_t{60});
  EXPECT_EQ(EdgeLine::Measure(e, {8, 8, 8, 8}), (std::array<int32_t, 4>{1, 1, 1, 1}));
  // A limit of 0 gives 0 although the border is there; the other sides do not change.
  EXPECT_EQ(EdgeLine::Measure(e, {0, 8, 8, 8}), (std::array<int32_t, 4>{0, 1, 1, 1}));

  // In the order given: the 400 and 512 pair clears all three, a missing second value takes the
  // first, a good triple stays, a missing first clears the second, and a second above the first
  // comes down to it.
  struct Case {
    int64_t in[3], out[3];
  } cases[] = {{{400, 0, 512}, {0, 0, 0}}, {{35, 0, 900}, {35, 35, 900}}, {{35, 20, 900}, {35, 20, 900}},
               {{0, 20, 900}, {0, 0, 900}}, {{20, 35, 900}, {20, 20, 900}}};
  for (auto& c : cases) {
    // Two leading zeros move the values to places 2 to 4, so the function has to use the indices
    // it is given.
    int64_t v[5] = {0, 0, c.in[0], c.in[1], c.in[2]};
    RdpStats::FixRtt(v, 2, 3, 4);
    EXPECT_EQ(v[2], c.out[0]);
    EXPECT_EQ(v[3], c.out[1]);
    EXPECT_EQ(v[4], c.out[2]);
  }
}

TEST(SecurityFallback, RunSetAndStoredList) {
  // The empty part between the two commas must not become a host.
  Base::Prefs::SetString(SecurityFallback::StoredKey, "a,,b");
  EXPECT_EQ(SecurityFallback::Stored(), (std::set<std::string>{"a", "b"}));
  std::vector<std::string> applied;
  // Counts the settings passed on. A refused Apply must not call it.
  auto set = [&](const std::string& n, const std::string&) { applied.push_back(n); return true; };
  EXPECT_FALSE(SecurityFallback::Apply("c", set));
  EXPECT_FALSE(SecurityFallback::Mark("c", true));
  EXPECT_FALSE(SecurityFallback::Apply("c", set));
  // The mark lasts for the rest of the process; nothing here takes it back.
  EXPECT_TRUE(SecurityFallback::Mark("c", false));
  EXPECT_TRUE(SecurityFallback::Apply("c", set));
  // One call for each of the three settings, all from the single Apply that succeeded.
  EXPECT_EQ(applied.size(), 3u);
  SecurityFallback::Keep("d");
  // The second call finds the host stored and adds nothing. The old text stays as it was, double
  // comma included.
  SecurityFallback::Keep("d");
  EXPECT_EQ(Base::Prefs::GetString(SecurityFallback::StoredKey, ""), "a,,b,d");
}

TEST(ScreenReading, GridsWordsAndFindingText) {
  std::vector<uint8_t> px(size_t(3840) * 2160 * 4, 0);
  FrameView f{px.data(), 3840, 2160, 3840 * 4};
  GridGeometry g;
  // A width and height of 0 run to the edges, so the grid covers the whole picture in cells of 2 x
  // 4 pixels.
  auto grid = ScreenReading::SampleGrid(f, 0, 0, 0, 0, {}, g);
  EXPECT_EQ(g.CellWidth, 2);
  EXPECT_EQ(g.CellHeight, 4);
  auto grid2 = ScreenReading::SampleGrid(f, 100, 0, 0, 0, {}, g);
  EXPECT_EQ(g.OriginX, 100);
  // Rounded up, so a last, narrower column would count too: 3740 pixels give 1870 columns.
  EXPECT_EQ(g.Columns, (3840 - 100 + 1) / 2);
  auto b = grid;
  // Seven changed cells are still taken as noise; the eighth, at index 100, makes it a change.
  for (int k = 0; k < 7; ++k) b[k * 3] = 1;
  EXPECT_FALSE(ScreenReading::GridChanged(grid, b));
  b[100] = 1;
  EXPECT_TRUE(ScreenReading::GridChanged(grid, b));

  auto words = ScreenReading::ParseWords(
      R"([{"t":"Hello","l":1,"x":10,"y":5,"w":40,"h":10},{"t":"World","l":1,"x":60,"y":6,"w":50,"h":10},)"
      R"({"t":"a","l":2,"x":0,"y":30,"w":5,"h":5}])");
  ASSERT_EQ(words.size(), 3u);
  // Case does not matter. The point is the centre of both words together: x from 10 to 110 gives
  // 60, y from 5 to 16 gives 10, rounded down.
  EXPECT_EQ(ScreenReading::FindText(words, "hello WORLD"), (std::pair<int32_t, int32_t>{60, 10}));
  EXPECT_EQ(ScreenReading::FindText(words, "nothere"), std::nullopt);
  // Words with the same "l" form one line, joined by a space.
  EXPECT_EQ(ScreenReading::Lines(words), (std::vector<std::string>{"Hello World", "a"}));
  EXPECT_TRUE(ScreenReading::ParseWords("{}").empty());
  std::vector<OcrWord> nine;
  // Nine words of one letter each. A text may run over eight words but not nine, and it matches
  // without the spaces between them.
  for (int i = 0; i < 9; ++i) nine.push_back({std::string(1, char('a' + i)), 0, i * 10, 0, 8, 8});
  EXPECT_FALSE(ScreenReading::FindText(nine, "abcdefghi"));
  EXPECT_TRUE(ScreenReading::FindText(nine, "abcdefgh"));
}

TEST(LocalSound, AMutedNullSinkIsSilent) {
  PYLONAR_REQUIRE_TOOL("pulseaudio");
  PYLONAR_REQUIRE_TOOL("pactl");
  auto dir = T::MakeTempDir("pulse");
  std::string socket = (dir / "native").string();
  // Set in this process, so that LocalSound and the pactl runs that inherit them reach the private
  // daemon and not the desktop's own.
  setenv("PULSE_RUNTIME_PATH", (dir / "run").c_str(), 1);
  setenv("PULSE_STATE_PATH", (dir / "state").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  // With -n no default setup is loaded, so the modules named here are all it has. The idle time of
  // -1 keeps it running while no client is connected.
  T::ChildProcess daemon({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                          "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                          "-L", "module-null-sink sink_name=quiet", "--log-target=stderr"});
  if (!T::WaitUntil([&] { return std::filesystem::exists(socket); }, 10000))
    GTEST_SKIP() << "the private pulseaudio daemon did not start";
  auto pactl = [](std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    return Sys::RunProcess(args).exitCode == 0;
  };
  // IsSilent asks about the default output, so the null sink has to be that one.
  ASSERT_TRUE(pactl({"set-default-sink", "quiet"}));
  ASSERT_TRUE(pactl({"set-sink-volume", "quiet", "80%"}));
  // The sink plays to nowhere, yet it is not silent: mute and volume decide, not whether anything
  // can be heard.
  EXPECT_FALSE(LocalSound::IsSilent());
  ASSERT_TRUE(pactl({"set-sink-mute", "quiet", "1"}));
  EXPECT_TRUE(LocalSound::IsSilent());
  // Unmuted first, so that the next answer rests on the volume alone: 0.4% is 0.004, below
  // SilentLevel.
  ASSERT_TRUE(pactl({"set-sink-mute", "quiet", "0"}));
  ASSERT_TRUE(pactl({"set-sink-volume", "quiet", "0.4%"}));
  EXPECT_TRUE(LocalSound::IsSilent());
  // A server that cannot be reached is not taken for a silent one.
  setenv("PULSE_SERVER", "unix:/nonexistent", 1);
  EXPECT_FALSE(LocalSound::IsSilent());
}

}  // namespace
}  // namespace Pylonar::Rdp
