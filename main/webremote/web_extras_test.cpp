/*
 * Drives the extras as a peer would and checks what comes back. The fixture's Make() builds a
 * WebExtras whose senders record into PeerSide, whose clipboard is a TestClipboard and whose
 * receiver reports into saved_ and failed_. The parts work on threads of their own, so a test
 * queues its input, waits on an event counter until the expected record is there, and then looks
 * at the folder and the messages. The last tests use a real X11 clipboard and check the layout of
 * Opus frames.
 */
#include "main/webremote/web_extras.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "main/activity/transfers.h"
#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/webremote/clean_file_name.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/x11clipboard/x11_clipboard.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Tests::WaitUntil;

// What the extras sent to their peer: JSON messages and binary frames, in order, raising
// `sent` after each.
struct PeerSide {
  std::mutex mu;
  Tests::EventCount sent;
  std::vector<Json> messages;
  std::vector<std::vector<uint8_t>> frames;
  std::atomic<bool> refuse{false};

  WebExtras::TextSender Text() {
    return [this](const Json& j) {
      {
        std::lock_guard lock(mu);
        messages.push_back(j);
      }
      // Raised after the lock is released, because a waiter's condition takes the same mutex
      // through Count().
      sent.Add();
      return true;
    };
  }
  WebExtras::BytesSender Bytes() {
    return [this](const uint8_t* d, size_t n) {
      // False tells the sender that the channel did not take the frame; it is neither recorded nor
      // counted.
      if (refuse) return false;
      {
        std::lock_guard lock(mu);
        frames.emplace_back(d, d + n);
      }
      sent.Add();
      return true;
    };
  }
  // Returns copies, so a test can inspect them without the lock while the parts go on sending.
  std::vector<Json> Of(const std::string& kind) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& m : messages)
      if (m.value(ExtrasWire::KindKey, "") == kind) out.push_back(m);
    return out;
  }
  size_t Count(const std::string& kind) { return Of(kind).size(); }
};

// A clipboard the test owns: the sequence moves with every copy; `wrote` is raised after each
// text written to it.
struct TestClipboard {
  std::mutex mu;
  Tests::EventCount wrote;
  uint32_t sequence = 1;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> files;
  std::vector<std::string> written;

  // Without a value the clipboard holds no text, as after copying files. The sequence moves even
  // when the text is the same, so a change of sequence does not mean new text.
  void Copy(const std::optional<std::string>& t) {
    std::lock_guard lock(mu);
    text = t;
    ++sequence;
  }
  ClipboardShare::Desktop Neighbours() {
    ClipboardShare::Desktop c;
    c.sequence = [this] {
      std::lock_guard lock(mu);
      return sequence;
    };
    c.readText = [this] {
      std::lock_guard lock(mu);
      return text;
    };
    c.readFiles = [this] {
      std::lock_guard lock(mu);
      return files;
    };
    // A write by the extras moves the sequence just as a person's copy does. The watcher therefore
    // sees its own side's write as a change, which is what makes the echo test meaningful.
    c.writeText = [this](const std::string& t) {
      {
        std::lock_guard lock(mu);
        written.push_back(t);
        text = t;
        ++sequence;
      }
      wrote.Add();
    };
    return c;
  }
};

// Builds a frame as the peer sends it: the type byte, the id with its highest byte first, then the
// data. Id 258 becomes the bytes 0, 0, 1, 2.
std::vector<uint8_t> DataFrame(uint32_t id, const std::string& data) {
  std::vector<uint8_t> f{ExtrasWire::IncomingFrame, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// An unknown size leaves the key out altogether; it is not sent as zero or null.
Json Offer(uint32_t id, const std::string& name, std::optional<int64_t> size) {
  Json j{{ExtrasWire::KindKey, ExtrasWire::FileOfferKind}, {ExtrasWire::IdKey, id}, {ExtrasWire::NameKey, name}};
  if (size) j[ExtrasWire::SizeKey] = *size;
  return j;
}

Json Kind(const char* kind, uint32_t id) { return Json{{ExtrasWire::KindKey, kind}, {ExtrasWire::IdKey, id}}; }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WebExtrasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side out of each other's folder. The
    // folder is cleared but not created, so a test that puts files there creates it first.
    folder_ = fs::temp_directory_path() / ("web-extras-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override {
    // The extras go before the folder and the other members. Their callbacks use mu_, saved_,
    // failed_ and done_, which are declared after extras_ and would otherwise be destroyed before
    // it.
    extras_.reset();
    fs::remove_all(folder_);
  }
  WebExtras& Make(bool support = false, bool watcherOff = true, WebExtras::BytesSender bytes = {}) {
    // A second call in one test ends the first object before the next one shares the same
    // clipboard and peer. What peer_, saved_ and failed_ recorded stays, so later checks must
    // allow for it.
    extras_.reset();
    extras_ = std::make_unique<WebExtras>("browser", peer_.Text(), bytes ? bytes : peer_.Bytes(), clip_.Neighbours(),
                                          support ? WebExtras::Mode::Support : WebExtras::Mode::Session);
    extras_->Receiving().DownloadFolderOverride = folder_;
    extras_->Clipboard().WatcherOff = watcherOff;
    // The record is written before done_ is raised, so a waiter woken by it finds the id already
    // there.
    extras_->Receiving().OnSaved = [this](uint32_t id, const std::string&, const std::string& path) {
      {
        std::lock_guard lock(mu_);
        saved_[id] = path;
      }
      done_.Add();
    };
    extras_->Receiving().OnFailed = [this](uint32_t id, const std::string&, const std::string& reason) {
      {
        std::lock_guard lock(mu_);
        failed_[id] = reason;
      }
      done_.Add();
    };
    // Told once the file exists on disk.
    extras_->Receiving().OnStarted = [this](uint32_t, const std::string&) { done_.Add(); };
    extras_->Start();
    return *extras_;
  }
  bool Saved(uint32_t id) {
    std::lock_guard lock(mu_);
    return saved_.count(id) > 0;
  }
  bool Failed(uint32_t id) {
    std::lock_guard lock(mu_);
    return failed_.count(id) > 0;
  }
  std::string SavedPath(uint32_t id) {
    std::lock_guard lock(mu_);
    // Ask for saved ids only: the lookup adds an empty entry for an unknown id, and Saved() would
    // then say yes to it.
    return saved_[id];
  }

  fs::path folder_;
  PeerSide peer_;
  TestClipboard clip_;
  std::unique_ptr<WebExtras> extras_;
  std::mutex mu_;
  std::map<uint32_t, std::string> saved_, failed_;
  Tests::EventCount done_;  // raised after each file started, saved or failed
};

// The table fixes the order of the rules as well. A path or drive prefix is cut off, while a colon
// further in becomes an underscore; control characters and the text direction mark vanish without
// a replacement. Leading spaces go but a leading dot stays. Device names are matched whole and
// with one digit, so COM10 and console pass unchanged.
TEST(WebExtrasNames, SafeNameTable) {
  // Shows which part a long name loses: of 120 a's and 80 b's the first 100 and the last 50
  // characters stay, so the end with its extension survives. A plain cut at 150 would give 120 a's
  // and 30 b's.
  const std::string long200 = std::string(120, 'a') + std::string(80, 'b');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"..\\..\\etc\\passwd", "passwd"},
      {"/home/x/.bashrc", ".bashrc"},
      {"C:evil.txt", "evil.txt"},
      {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"  name. . ", "name"},
      {". . ..", DefaultFileName},
      {"", DefaultFileName},
      {"con.txt", "_con.txt"},
      {"LPT7", "_LPT7"},
      {"COM10.txt", "COM10.txt"},
      {"console.txt", "console.txt"},
      {"in\u202Egnp.exe", "ingnp.exe"},
      {std::string("tab\tline\nnul") + '\x7f' + "x\u0085y.txt", "tablinenulxy.txt"},
      {long200, std::string(100, 'a') + std::string(50, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanFileName(c.in), c.out) << c.in;
  EXPECT_EQ(CleanFileName(long200).size(), 150u);
}

TEST_F(WebExtrasTest, ReceivedFilesAreNumberedAndChecked) {
  auto& e = Make();
  // Two offers of one name, then a third; each carries its data and ends.
  for (uint32_t id : {1u, 2u, 3u}) {
    e.Receiving().QueueMessage(Offer(id, "notes.txt", 5));
    e.Receiving().QueueData(DataFrame(id, "hello"));
    e.Receiving().QueueMessage(Kind(ExtrasWire::FileEndKind, id));
  }
  ASSERT_TRUE(done_.WaitUntil([&] { return Saved(1) && Saved(2) && Saved(3); }));
  EXPECT_EQ(fs::path(SavedPath(1)).filename(), "notes.txt");
  // The number goes before the extension and counts from 2, since the plain name is the first.
  EXPECT_EQ(fs::path(SavedPath(2)).filename(), "notes (2).txt");
  EXPECT_EQ(fs::path(SavedPath(3)).filename(), "notes (3).txt");
  EXPECT_EQ(ReadFile(SavedPath(2)), "hello");
  EXPECT_EQ(peer_.Count(ExtrasWire::FileSavedKind), 3u);
  EXPECT_FALSE(FileReceiver::Marked(SavedPath(1))) << "only a support session's files are marked";

  // More data than announced fails the file and leaves nothing behind.
  e.Receiving().QueueMessage(Offer(4, "big.bin", 3));
  // Four bytes against three announced. No end message is queued, so the data itself must fail the
  // file.
  e.Receiving().QueueData(DataFrame(4, "four"));
  // Fewer bytes than announced fail at the end.
  e.Receiving().QueueMessage(Offer(5, "short.bin", 10));
  // Three bytes of ten are no error while more may come, so this file fails at its end message.
  e.Receiving().QueueData(DataFrame(5, "abc"));
  e.Receiving().QueueMessage(Kind(ExtrasWire::FileEndKind, 5));
  // Without a size any amount is taken.
  e.Receiving().QueueMessage(Offer(6, "open.bin", std::nullopt));
  e.Receiving().QueueData(DataFrame(6, std::string(70000, 'x')));
  e.Receiving().QueueMessage(Kind(ExtrasWire::FileEndKind, 6));
  ASSERT_TRUE(done_.WaitUntil([&] { return Failed(4) && Failed(5) && Saved(6); }));
  EXPECT_FALSE(fs::exists(folder_ / "big.bin"));
  EXPECT_FALSE(fs::exists(folder_ / "short.bin"));
  EXPECT_EQ(fs::file_size(folder_ / "open.bin"), 70000u);
  EXPECT_EQ(peer_.Count(ExtrasWire::FileErrorKind), 2u);
}

// A transfer id is what a data frame's four bytes can name: a larger number, a negative or a
// fraction names no transfer (it never wraps onto another id), the largest one still does.
TEST_F(WebExtrasTest, FileIdsAreWholeNumbersAFrameCanName) {
  auto& e = Make();
  // Each id would land on a real one if it were merely cast: 4294967296 cut to 32 bits is 0, -1
  // wraps to 4294967295, and 2.5 cuts to 2. The data and end frames below use id 0, so an offer
  // that wrapped to it would leave a file.
  for (const Json& id : {Json(4294967296LL), Json(-1), Json(1e300), Json(2.5), Json("7")}) {
    Json offer = Offer(0, "wrapped-" + id.dump() + ".bin", std::nullopt);
    offer[ExtrasWire::IdKey] = id;
    e.Receiving().QueueMessage(offer);
    e.Receiving().QueueData(DataFrame(0, "x"));
    e.Receiving().QueueMessage(Kind(ExtrasWire::FileEndKind, 0));
  }
  // Queued last on purpose: the refused offers raise no event to wait for, and once this file is
  // saved the ones before it have had their turn.
  e.Receiving().QueueMessage(Offer(4294967295u, "last.bin", 1));
  e.Receiving().QueueData(DataFrame(4294967295u, "y"));
  e.Receiving().QueueMessage(Kind(ExtrasWire::FileEndKind, 4294967295u));
  ASSERT_TRUE(done_.WaitUntil([&] { return Saved(4294967295u); }));
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(folder_)) names.push_back(f.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"last.bin"});
  EXPECT_EQ(ReadFile(folder_ / "last.bin"), "y");
}

TEST_F(WebExtrasTest, ReceivingStopsBeforeTheDiskFills) {
  // Leaves room for exactly 1,000,000 bytes above the reserve, so the offer of 1,000,001 is one
  // byte too large.
  std::atomic<int64_t> free{FileReceiver::MinFreeBytes + 1'000'000};
  auto& e = Make();
  e.Receiving().FreeBytes = [&](const fs::path&) { return free.load(); };
  // An announced size that does not fit is refused at once.
  e.Receiving().QueueMessage(Offer(1, "too-big.iso", 1'000'001));
  // A file without a size stops once the disk runs low, and nothing of it stays.
  e.Receiving().QueueMessage(Offer(2, "stream.bin", std::nullopt));
  e.Receiving().QueueData(DataFrame(2, std::string(200'000, 'a')));
  // The first data must have opened the file before the free space drops. Otherwise the low disk
  // could stop the transfer at its start, and the cut in the middle would go untested.
  ASSERT_TRUE(done_.WaitUntil([&] { return fs::exists(folder_ / "stream.bin"); }));
  free = FileReceiver::MinFreeBytes - 1;
  e.Receiving().QueueData(DataFrame(2, std::string(200'000, 'b')));
  ASSERT_TRUE(done_.WaitUntil([&] { return Failed(2); }));
  EXPECT_FALSE(fs::exists(folder_ / "too-big.iso"));
  EXPECT_FALSE(fs::exists(folder_ / "stream.bin"));
  EXPECT_EQ(peer_.Count(ExtrasWire::FileErrorKind), 2u);
}

TEST_F(WebExtrasTest, NinthOfferIsDroppedAndStopFailsTheOpenOnes) {
  auto& e = Make();
  // Eight transfers may be open at once, so ids 1 to 8 get a file and 9 does not. None is ended,
  // which leaves the eight open for Stop().
  for (uint32_t id = 1; id <= 9; ++id) e.Receiving().QueueMessage(Offer(id, "f" + std::to_string(id), 10));
  e.Receiving().QueueData(DataFrame(1, "12345"));
  // A frame for the ninth (dropped) offer is ignored.
  e.Receiving().QueueData(DataFrame(9, "12345"));
  // Offers are handled in order, so the eighth file on disk means the seven before it are open
  // too.
  ASSERT_TRUE(done_.WaitUntil([&] { return fs::exists(folder_ / "f8"); }));
  e.Stop();
  ASSERT_TRUE(done_.WaitUntil([&] {
    for (uint32_t id = 1; id <= 8; ++id)
      if (!Failed(id)) return false;
    return true;
  }));
  // A dropped offer never became a transfer, so stopping has nothing to report for it.
  EXPECT_FALSE(Failed(9));
  EXPECT_FALSE(fs::exists(folder_ / "f9"));
  EXPECT_TRUE(fs::is_empty(folder_));
  // A cancel from the peer gets no answer; an error answer was never sent here.
  EXPECT_EQ(peer_.Count(ExtrasWire::FileErrorKind), 0u);
  // After Stop() the queue takes nothing more and says so by returning false.
  EXPECT_FALSE(e.Receiving().QueueMessage(Offer(10, "late", 1)));
}

TEST_F(WebExtrasTest, SupportModeNeedsApprovalOncePerOffer) {
  auto& e = Make(true);
  e.Receiving().QueueMessage(Offer(1, "unasked.txt", 1));
  // The approval itself carries the name and size and opens the transfer, so id 2 needs no offer
  // message. Id 1 is offered but never approved.
  e.Receiving().AcceptOffer(2, "asked.txt", 1);
  e.Receiving().QueueData(DataFrame(2, "x"));
  e.Receiving().QueueMessage(Kind(ExtrasWire::FileEndKind, 2));
  ASSERT_TRUE(done_.WaitUntil([&] { return Saved(2); }));
  EXPECT_FALSE(fs::exists(folder_ / "unasked.txt"));
  // Marked as a browser marks its downloads, with no side file where the file system keeps
  // the mark.
  EXPECT_TRUE(FileReceiver::Marked(folder_ / "asked.txt"));
  EXPECT_FALSE(fs::exists(folder_ / (std::string("asked.txt") + FileReceiver::MarkerSuffix)));
  // The approval was used up: the same id offered again is dropped.
  e.Receiving().QueueMessage(Offer(2, "again.txt", 1));
  e.Receiving().QueueMessage(Offer(3, "after.txt", 1));
  // The repeated offer of id 2 raises no event when it is dropped, so the test waits for this file
  // instead.
  e.Receiving().AcceptOffer(3, "after.txt", 1);
  ASSERT_TRUE(done_.WaitUntil([&] { return fs::exists(folder_ / "after.txt"); }));
  EXPECT_FALSE(fs::exists(folder_ / "again.txt"));
}

TEST_F(WebExtrasTest, ClipboardIsNotEchoedAndSentOncePerText) {
  clip_.Copy("before");
  auto& e = Make(false, false);
  clip_.Copy("one");
  ASSERT_TRUE(peer_.sent.WaitUntil([&] { return peer_.Count(ExtrasWire::ClipboardKind) == 1; }));
  // The sequence moves but the text is the one last sent, so nothing may go out.
  clip_.Copy("one");  // copied again: same text
  e.Clipboard().Apply("from the browser");
  // The browser's text must be on the clipboard before the next copy. If it were written later, it
  // would replace "two" before the watcher had read it.
  ASSERT_TRUE(clip_.wrote.WaitUntil([&] {
    std::lock_guard lock(clip_.mu);
    return !clip_.written.empty();
  }));
  clip_.Copy("two");
  // The second message must be "two". Had the repeated copy or the browser's own text been sent,
  // it would stand in that place.
  ASSERT_TRUE(peer_.sent.WaitUntil([&] { return peer_.Count(ExtrasWire::ClipboardKind) == 2; }));
  auto sent = peer_.Of(ExtrasWire::ClipboardKind);
  EXPECT_EQ(sent[0][ExtrasWire::ValueKey], "one");
  EXPECT_EQ(sent[1][ExtrasWire::ValueKey], "two");
  // Texts over the limit go neither way.
  e.Clipboard().Apply(std::string(ClipboardShare::MaxChars + 1, 'x'));
  EXPECT_EQ(clip_.written.size(), 1u);
}

TEST_F(WebExtrasTest, SupportSyncSkipsWhatWasThereWhenSwitchedOn) {
  clip_.Copy("secret before sync");
  auto& e = Make(true, false);
  // Support mode starts with sync off, so neither this copy nor the text applied next may cross.
  clip_.Copy("while off");
  e.Clipboard().Apply("ignored while off");
  e.Clipboard().SetSync(true);
  // Switching sync on counts the present copy as old. An explicit send then answers with the
  // placeholder text and does not give away "while off".
  e.Clipboard().SendNow();
  ASSERT_TRUE(peer_.sent.WaitUntil([&] { return peer_.Count(ExtrasWire::ClipboardKind) == 1; }));
  EXPECT_EQ(peer_.Of(ExtrasWire::ClipboardKind)[0][ExtrasWire::ValueKey], ClipboardShare::EmptyText);
  clip_.Copy("next copy");
  ASSERT_TRUE(peer_.sent.WaitUntil([&] { return peer_.Count(ExtrasWire::ClipboardKind) == 2; }));
  EXPECT_EQ(peer_.Of(ExtrasWire::ClipboardKind)[1][ExtrasWire::ValueKey], "next copy");
  EXPECT_TRUE(clip_.written.empty());
}

TEST_F(WebExtrasTest, ClipboardFileListCountsFoldersAndStopsAt200) {
  fs::create_directories(folder_ / "dir");
  std::vector<std::string> names{(folder_ / "dir").string(), (folder_ / "missing").string()};
  for (int i = 0; i < 250; ++i) {
    auto p = folder_ / ("f" + std::to_string(i));
    // Each file holds its own number in digits, so its size is known from its name: f10 holds "10"
    // and is 2 bytes long, which the last check looks for.
    std::ofstream(p) << i;
    names.push_back(p.string());
  }
  {
    std::lock_guard lock(clip_.mu);
    // Set without moving the sequence, so the copy without text further down is the change that
    // makes the watcher look for files.
    clip_.files = names;
  }
  auto& e = Make(false, false);
  e.Clipboard().SetFilesAllowed(true);
  clip_.Copy(std::nullopt);
  ASSERT_TRUE(peer_.sent.WaitUntil([&] { return peer_.Count(ExtrasWire::ClipboardFilesKind) == 1; }));
  auto m = peer_.Of(ExtrasWire::ClipboardFilesKind)[0];
  // The folder is counted apart and the missing path is skipped; neither uses up a place in the
  // list, so its 200 entries run from f0 to f199.
  EXPECT_EQ(m[ExtrasWire::FoldersKey], 1);
  ASSERT_EQ(m[ExtrasWire::ListKey].size(), 200u);
  EXPECT_EQ(m[ExtrasWire::ListKey][0][ExtrasWire::NameKey], "f0");
  EXPECT_EQ(m[ExtrasWire::ListKey][199][ExtrasWire::NameKey], "f199");
  EXPECT_EQ(m[ExtrasWire::ListKey][10][ExtrasWire::ValueKey], 2);
}

TEST_F(WebExtrasTest, SendingWaitsForTheChannelAndFrames) {
  std::atomic<int64_t> buffered{0};
  std::atomic<int64_t> maxSeen{0};
  auto sender = peer_.Bytes();
  auto& e = Make(true, true, [&](const uint8_t* d, size_t n) {
    // fetch_add returns the amount before the addition, so the size is added again to get the
    // amount now waiting.
    const int64_t now = buffered.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
    int64_t m = maxSeen.load();
    // Raises the maximum without a lock. A failed exchange reloads m, and the loop ends once m is
    // at least as large as this amount.
    while (now > m && !maxSeen.compare_exchange_weak(m, now)) {
    }
    return sender(d, n);
  });
  e.Sending().BufferedAmount = [&] { return buffered.load(); };
  // The channel drains by itself; what waits in it never passes 1 MiB plus one chunk.
  std::atomic<bool> draining{true};
  // Plays the network: up to 200,000 bytes leave every 2 ms. Nothing else lowers the amount, so
  // taking at most what was read cannot push it below zero. Without this thread the sender would
  // wait for room that never comes.
  std::thread drain([&] {
    while (draining) {
      int64_t b = buffered.load();
      if (b > 0) buffered.fetch_sub(std::min<int64_t>(b, 200000));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  const fs::path file = folder_ / "out.bin";
  fs::create_directories(folder_);
  // The 17 extra bytes make the last frame a short one: 3 MiB is exactly 64 chunks of 49,152
  // bytes, so 65 data frames are due.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  std::ofstream(file, std::ios::binary) << content;
  std::vector<int> percents;
  // Waiting for the result here also keeps percents alive and complete before it is read.
  auto result = e.Sending().Send(file, [&](int p) { percents.push_back(p); }).get();
  draining = false;
  // Joined before the first ASSERT, which may leave the test early; destroying a thread that can
  // still be joined ends the program.
  drain.join();
  // The message is evaluated only when the check fails, and then the result holds a reason.
  EXPECT_FALSE(result.has_value()) << *result;
  // The sender looks at the amount before it sends, so a frame may still go out at the limit
  // itself. That adds one chunk and its 5 header bytes.
  EXPECT_LE(maxSeen.load(), FileSender::MaxBuffered + static_cast<int64_t>(FileSender::Chunk) + 5);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);

  // The frames: a start message, data frames of at most 49 152 bytes in order, an end.
  std::lock_guard lock(peer_.mu);
  ASSERT_GE(peer_.frames.size(), 3u);
  auto json = [](const std::vector<uint8_t>& f) { return Json::parse(f.begin() + 1, f.end()); };
  ASSERT_EQ(peer_.frames.front()[0], ExtrasWire::JsonFrame);
  auto start = json(peer_.frames.front());
  EXPECT_EQ(start[ExtrasWire::KindKey], ExtrasWire::SendStartKind);
  EXPECT_EQ(start[ExtrasWire::SizeKey], static_cast<int64_t>(content.size()));
  EXPECT_EQ(json(peer_.frames.back())[ExtrasWire::KindKey], ExtrasWire::SendEndKind);
  std::string joined;
  // Skips the start message at the front and the end message at the back; what lies between must
  // be data.
  for (size_t i = 1; i + 1 < peer_.frames.size(); ++i) {
    const auto& f = peer_.frames[i];
    ASSERT_EQ(f[0], ExtrasWire::SendFrame);
    ASSERT_LE(f.size(), FileSender::Chunk + 5);
    joined.append(f.begin() + 5, f.end());
  }
  EXPECT_EQ(joined, content);
}

TEST_F(WebExtrasTest, SendingFailsClearly) {
  auto& plain = Make(false);
  // A sender outside support mode refuses unless ToOwner is set, and the returned text is the
  // reason.
  EXPECT_TRUE(plain.Sending().Send(folder_ / "x", {}).get().has_value());
  auto& e = Make(true);
  EXPECT_TRUE(e.Sending().Send(folder_ / "missing", {}).get().has_value());
  // An empty file: the start and at once the end, no progress.
  fs::create_directories(folder_);
  std::ofstream(folder_ / "empty");
  std::vector<int> percents;
  EXPECT_FALSE(e.Sending().Send(folder_ / "empty", [&](int p) { percents.push_back(p); }).get().has_value());
  EXPECT_TRUE(percents.empty());
  // A refusing channel aborts the send.
  std::ofstream(folder_ / "some") << "data";
  // Set this late because the empty file above still needs a channel that accepts its start and
  // end.
  peer_.refuse = true;
  EXPECT_TRUE(e.Sending().Send(folder_ / "some", {}).get().has_value());
}

// The owner's own browser picks this PC's files: a session's sender sends only to it, and the
// browser may cancel a file while it comes.
TEST_F(WebExtrasTest, TheOwnersBrowserGetsAFileAndMayCancelIt) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "some") << "data";
  auto& e = Make(false);
  EXPECT_TRUE(e.Sending().Send(folder_ / "some", {}).get().has_value()) << "another's session gets no file";
  e.Sending().ToOwner = true;
  EXPECT_FALSE(e.Sending().Send(folder_ / "some", {}).get().has_value());

  // Cancelled after its first data frame: the file ends with an abort that says why.
  std::string big(5 * FileSender::Chunk, 'b');
  std::ofstream(folder_ / "big", std::ios::binary) << big;
  std::atomic<int> frames{0};
  auto sender = peer_.Bytes();
  auto& c = Make(false, true, [&](const uint8_t* d, size_t n) {
    // The test learns the transfer's id from the frame itself, where bytes 1 to 4 hold it. The
    // cancel comes from inside the send of the first frame, which still goes out, so the sender
    // must notice it before the second. It reaches the sender through extras_, as c is not bound
    // yet when the callback is built.
    if (d[0] == ExtrasWire::SendFrame && ++frames == 1) extras_->Sending().Cancel((d[1] << 24) | (d[2] << 16) | (d[3] << 8) | d[4]);
    return sender(d, n);
  });
  // Make() built a new object, so the setting has to be made again.
  c.Sending().ToOwner = true;
  // A file that is not there never starts: the owner answers the browser itself.
  std::promise<bool> missing;
  // A reason together with started being false means the peer was sent no start for this file.
  c.Sending().SendThen(folder_ / "missing", [&](const std::optional<std::string>& r, bool started) { missing.set_value(r && !started); });
  EXPECT_TRUE(missing.get_future().get());
  std::promise<std::optional<std::string>> result;
  c.Sending().SendThen(folder_ / "big", [&](const std::optional<std::string>& r, bool started) {
    EXPECT_TRUE(started);
    result.set_value(r);
  });
  const auto got = result.get_future().get();
  ASSERT_TRUE(got.has_value());
  // One of the five data frames went out.
  EXPECT_EQ(1, frames.load());
  std::lock_guard lock(peer_.mu);
  // peer_ still holds the frames of the earlier sends, so the abort is looked for at the very end.
  const auto& last = peer_.frames.back();
  const Json abort = Json::parse(last.begin() + 1, last.end());
  EXPECT_EQ(abort[ExtrasWire::KindKey], ExtrasWire::SendAbortKind);
  EXPECT_EQ(abort[ExtrasWire::MessageKey], *got);
}

// A folder's listing: folders first, then files by name whatever the case, with sizes and the
// folder above; at most MaxListed entries, then `more`.
TEST_F(WebExtrasTest, AFolderIsListedFoldersFirstAndCut) {
  // Names are chosen so that plain byte order would fail: capital letters sort before small ones,
  // and folders must still come before A.txt.
  fs::create_directories(folder_ / "zeta");
  fs::create_directories(folder_ / "Alpha");
  std::ofstream(folder_ / "b.txt") << "12345";
  std::ofstream(folder_ / "A.txt") << "1";
  const Json l = FileSender::Listing(folder_.string() + "/");
  // The slash at the end of the request is gone from the path in the answer.
  EXPECT_EQ(l[ExtrasWire::PathKey], folder_.string());
  EXPECT_EQ(l[ExtrasWire::ParentKey], folder_.parent_path().string());
  std::vector<std::string> names;
  for (const auto& e : l[ExtrasWire::ListKey]) names.push_back(e[ExtrasWire::NameKey]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "A.txt", "b.txt"}));
  EXPECT_TRUE(l[ExtrasWire::ListKey][0].value(ExtrasWire::FolderKey, false));
  EXPECT_EQ(l[ExtrasWire::ListKey][3].value(ExtrasWire::SizeKey, 0), 5);
  EXPECT_FALSE(l.contains(ExtrasWire::MoreKey));
  EXPECT_FALSE(FileSender::Listing("/").contains(ExtrasWire::ParentKey)) << "the root has no folder above";
  EXPECT_TRUE(FileSender::Listing((folder_ / "missing").string()).contains(ExtrasWire::MessageKey));

  const fs::path many = folder_ / "many";
  fs::create_directories(many);
  // Exactly the limit is a complete listing. One file more leaves the count as it was and adds the
  // mark that something was cut.
  for (size_t i = 0; i < FileSender::MaxListed; ++i) std::ofstream(many / std::to_string(i));
  const Json full = FileSender::Listing(many.string());
  EXPECT_EQ(full[ExtrasWire::ListKey].size(), FileSender::MaxListed);
  EXPECT_FALSE(full.contains(ExtrasWire::MoreKey));
  std::ofstream(many / "one more");
  const Json over = FileSender::Listing(many.string());
  EXPECT_EQ(over[ExtrasWire::ListKey].size(), FileSender::MaxListed);
  EXPECT_TRUE(over.value(ExtrasWire::MoreKey, false));
}

// The desktop's own clipboard: another program copies with xclip, the browser's text lands on
// it and is not sent back.
TEST(WebExtrasDesktopClipboard, CopiesOnThisPcGoOutAndTheBrowsersTextStaysHere) {
  PYLONAR_REQUIRE_TOOL("xclip");
  // A private display keeps the test away from the clipboard of whoever runs it.
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("320x240x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  ::setenv("DISPLAY", x.Name().c_str(), 1);
  Base::Platform::SetWriteClipboardText([](const std::string& t) { Sys::X11Clipboard::WriteText(t); });
  PeerSide peer;
  // No clipboard functions are passed, so the extras use the desktop's own.
  WebExtras e("browser", peer.Text(), peer.Bytes());
  e.Start();
  const fs::path text = fs::temp_directory_path() / ("clip-" + std::to_string(::getpid()));
  auto copy = [&](const std::string& t) {
    std::ofstream(text) << t;
    // An X11 selection lives only as long as the program that owns it. With -quiet xclip stays in
    // the foreground, and the returned child keeps the copied text available while it is held.
    return Tests::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-i", text.string()}, {{"DISPLAY", x.Name()}});
  };
  auto first = copy("copied here");
  ASSERT_TRUE(peer.sent.WaitUntil([&] { return peer.Count(ExtrasWire::ClipboardKind) == 1; }, 10000));
  EXPECT_EQ(peer.Of(ExtrasWire::ClipboardKind)[0][ExtrasWire::ValueKey], "copied here");
  e.Clipboard().Apply("from the browser");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Sys::RunProcess({"xclip", "-o", "-selection", "clipboard"}, {.timeoutMs = Tests::Scaled(5000)}).out ==
               "from the browser";
      },
      10000));
  auto second = copy("copied again");
  ASSERT_TRUE(peer.sent.WaitUntil([&] { return peer.Count(ExtrasWire::ClipboardKind) == 2; }, 10000));
  // The browser's text was on the clipboard between the two copies, and the watcher may not have
  // sent it back.
  for (const auto& m : peer.Of(ExtrasWire::ClipboardKind)) EXPECT_NE(m[ExtrasWire::ValueKey], "from the browser");
  e.Stop();
  fs::remove(text);
}

TEST(WebExtrasAudioFrames, OpusFrameCarriesThePreviousPacketWhenItFits) {
  const std::vector<uint8_t> p600(600, 1), q600(600, 2), p500(500, 3), q500(500, 4);
  auto alone = SessionSound::MakeOpusFrame(7, q600, p600);
  // 5 header bytes and the packet of 600. With the previous packet the frame would have 1,205
  // bytes, which is over the limit, so that one is left out.
  EXPECT_EQ(alone.size(), 605u);
  auto both = SessionSound::MakeOpusFrame(65535, q500, p500);
  // Here both fit: 5 + 500 + 500.
  ASSERT_EQ(both.size(), 1005u);
  EXPECT_EQ(both[0], ExtrasWire::OpusFrame);
  // The sequence number takes two bytes, high byte first, and 65535 is the largest it can hold.
  EXPECT_EQ((both[1] << 8) | both[2], 65535);
  // The length is that of the new packet. It tells the reader where the previous one starts: 5 +
  // 500 is byte 505.
  EXPECT_EQ((both[3] << 8) | both[4], 500);
  EXPECT_EQ(both[5], 4);
  EXPECT_EQ(both[505], 3);
  EXPECT_EQ(SessionSound::MakeOpusFrame(0, q500, {}).size(), 505u);
}

}  // namespace
}  // namespace Pylonar::Web
