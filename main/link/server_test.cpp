#include "main/link/server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "main/link/game_requests.h"
#include "main/link/messages.h"
#include "main/link/reach.h"
#include "main/link/requests.h"
#include "main/link/file_test_util.h"
#include "main/link/test_util.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"
#include "main/base/prefs.h"
#include "main/activity/transfers.h"
#include "main/serve/neighbours/game_library_view.h"
#include "main/link/rdp_peers.h"
#include "platform/cancel.h"

namespace {

using namespace Pylonar::Tests::Link;
namespace PL = Pylonar::Link::PylonarLink;
namespace Msg = Pylonar::Link::Msg;
using Pylonar::Link::RemoteDesktopPeers;
using PL::Bytes;
using PL::Json;
namespace fs = std::filesystem;


// The phone link's receiver is not part of the link layer; this one records what the server
// asks of it and keeps files the way a receiver should: partial files named by their id, created
// through CreateReceivedFile, renamed when complete.
class FakeReceiver final : public IReceiver {
 public:
  explicit FakeReceiver(fs::path root) : root_(std::move(root)) {}

  void OnText(const std::string& text, const std::string& peer) override {
    std::lock_guard lock(m);
    if (failText) throw std::runtime_error("clipboard is busy");
    texts.push_back(text + "@" + peer);
  }
  void OnClip(const std::string& text, const std::string& peer) override {
    std::lock_guard lock(m);
    if (failText) throw std::runtime_error("clipboard is busy");
    clips.push_back(text + "@" + peer);
  }
  void OnPicture(const Bytes& bytes, const std::string& name, const std::string&) override {
    std::lock_guard lock(m);
    if (failPicture) throw std::runtime_error("no picture today");
    pictures.emplace_back(name, bytes);
  }
  std::unique_ptr<TcpClient> OpenTcp(const std::string& host, int port) override {
    return TcpClient::Connect(host, static_cast<uint16_t>(port), 2000);
  }
  bool WakeDevice(const std::string& mac, int port, const std::vector<std::string>& targets) override {
    std::lock_guard lock(m);
    wakes.push_back(mac + ":" + std::to_string(port) + ":" + std::to_string(targets.size()));
    return mac.size() == 12;
  }
  int64_t ResumeOffset(const std::string& id, const std::string&, int64_t size) override {
    std::lock_guard lock(m);
    resumeIds.push_back(id);
    const auto held = static_cast<int64_t>(PartialFileSize(root_, id));
    return held >= size ? 0 : held;
  }
  std::unique_ptr<IWriteStream> OpenFile(const std::string& name, int64_t, const std::string& folder,
                                         const std::string& id, int64_t offset) override {
    std::lock_guard lock(m);
    opened.push_back(folder.empty() ? name : folder + "/" + name);
    files.Add();
    openedIds.push_back(id);
    std::vector<std::string> parts;
    for (auto& p : fs::path(folder)) parts.push_back(p.string());
    parts_[name] = parts;
    if (!id.empty()) {
      ids_[name] = id;
      return OpenPartialFile(root_, id, static_cast<uint64_t>(offset));
    }
    auto file = CreateReceivedFile(root_, parts, name);
    created.push_back(file.Name);
    return std::move(file.Stream);
  }
  void CloseFile(const std::string& name, bool completed) override {
    {
      std::lock_guard lock(m);
      closed.push_back(name + (completed ? ":done" : ":partial"));
      auto id = ids_.find(name);
      if (id != ids_.end() && completed) created.push_back(FinishPartialFile(root_, id->second, parts_[name], name));
    }
    files.Add();
  }
  void Progress(const std::string&, int64_t received, int64_t, const std::string&) override { lastProgress = received; }
  void CompletePendingWait() override { ++signals; }
  const PL::RequestTable* Requests() override { return &requests; }
  std::shared_ptr<TransferEntry> StartTransfer(const std::string& title, int64_t count, int64_t total) override {
    return startTransfer ? startTransfer(title, count, total) : IReceiver::StartTransfer(title, count, total);
  }
  // The RDP listener's configuration a test gives (none: the program's) and the further local
  // services a test names.
  PL::LocalServices ReachableServices() override {
    return {rdpConfig.empty() ? RemoteDesktopPeers::RdpPort() : RemoteDesktopPeers::RdpPort(rdpConfig), moreServices};
  }
  void BatchReceived(const std::vector<std::string>& names, const std::string&) override {
    std::lock_guard lock(m);
    batches.push_back(names);
  }
  std::string DownloadFolder() override { return root_.string(); }

  fs::path Partial(const std::string& id) const { return root_ / ".partial" / id; }

  std::mutex m;
  Pylonar::Tests::EventCount files;  // raised after each file opened or closed
  bool failText = false, failPicture = false;
  std::vector<std::string> texts, clips, wakes, opened, closed;
  std::vector<std::string> created, resumeIds, openedIds;  // names files got; ids the server passed
  std::vector<std::pair<std::string, Bytes>> pictures;
  std::vector<std::vector<std::string>> batches;
  std::atomic<int64_t> lastProgress{0};
  std::atomic<int> signals{0};
  PL::RequestTable requests;
  std::function<std::shared_ptr<TransferEntry>(const std::string&, int64_t, int64_t)> startTransfer;
  std::string rdpConfig;
  std::set<uint16_t> moreServices;

 private:
  fs::path root_;
  std::map<std::string, std::vector<std::string>> parts_;
  std::map<std::string, std::string> ids_;
};

// A link whose server side runs the request server on its own thread.
struct Served {
  LinkedPair Pair;
  std::thread Thread;
  // How Serve ended (set by the server thread).
  std::string EndedText() {
    std::lock_guard lock(endedLock);
    return ended;
  }
  void SetEnded(std::string text) {
    {
      std::lock_guard lock(endedLock);
      ended = std::move(text);
    }
    ends.Add();
  }
  Pylonar::Tests::EventCount ends;  // raised as Serve ends
  std::mutex endedLock;
  std::string ended;
  ~Served() {
    Pair.Client->Dispose();
    if (Thread.joinable()) Thread.join();
    Pair.Server->Dispose();
  }
};

std::unique_ptr<Served> ServeLink(IReceiver& r, const std::string& clientId = "phone-1") {
  auto s = std::make_unique<Served>();
  s->Pair = Handshake("secret", "Phone", "PC", clientId, "pc-1");
  s->Thread = std::thread([srv = s->Pair.Server, &r, out = s.get()] {
    try {
      PL::Serve(srv, r);
      out->SetEnded("returned");
    } catch (const std::exception& e) {
      out->SetEnded(e.what());
    }
  });
  return s;
}

class RequestServer : public ::testing::Test {
 protected:
  fs::path root = FreshFolder("downloads");
  FakeReceiver r{root};
};

TEST_F(RequestServer, TextClipboardAndPictureReachTheReceiver) {
  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  PL::SendText(c, "hello", true);
  PL::SendClipboard(c, "copied");
  const Bytes pic = Content(0x40001, 1);  // two raw frames
  PL::SendPicture(c, pic, "shot.png");
  std::lock_guard lock(r.m);
  EXPECT_EQ(r.texts, std::vector<std::string>{"hello@Phone"});
  EXPECT_EQ(r.clips, std::vector<std::string>{"copied@Phone"});
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0].first, "shot.png");
  EXPECT_EQ(r.pictures[0].second, pic);
}

TEST_F(RequestServer, ReceiverFailuresAreAnsweredWithErrors) {
  r.failText = true;
  r.failPicture = true;
  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  EXPECT_THROW(PL::SendText(c, "x"), Pylonar::Link::IoError);
  EXPECT_THROW(PL::SendClipboard(c, "x"), Pylonar::Link::IoError);
  EXPECT_THROW(PL::SendPicture(c, Bytes{1, 2, 3}, "p"), Pylonar::Link::IoError);
  // The loop goes on after each.
  r.failText = false;
  PL::SendText(c, "now");
}

TEST_F(RequestServer, PictureEndsEarlyWithoutLosingTheNextRequestAndNeverOverruns) {
  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  // 100 announced, 60 sent, then a text request: 60 bytes delivered, the text still served.
  Json pic = PL::Request(Msg::Picture);
  pic[Msg::Name] = "a";
  pic[Msg::Size] = 100;
  PL::SendJson(c, pic);
  PL::Send(c, PL::KindRaw, Content(60, 2));
  Json text = PL::Request(Msg::Text);
  text[Msg::Text] = "after the picture";
  PL::SendJson(c, text);
  PL::ExpectOk(c);
  PL::ExpectOk(c);
  // 10 announced, 50 sent in one frame: only 10 bytes are kept.
  pic[Msg::Size] = 10;
  PL::SendJson(c, pic);
  PL::Send(c, PL::KindRaw, Content(50, 3));
  PL::ExpectOk(c);
  std::lock_guard lock(r.m);
  ASSERT_EQ(r.pictures.size(), 2u);
  EXPECT_EQ(r.pictures[0].second, Content(60, 2));
  const Bytes sent = Content(50, 3);
  EXPECT_EQ(r.pictures[1].second, Bytes(sent.begin(), sent.begin() + 10));
  EXPECT_EQ(r.texts, std::vector<std::string>{"after the picture@Phone"});
}

// Pictures being received on every link together hold at most PicturesHeldMax of announced
// bytes: one that fits beside the others is taken, one byte more is read, dropped and answered
// with an error, and the link goes on.
TEST_F(RequestServer, PicturesBeingReceivedAreBoundedTogether) {
  auto first = ServeLink(r), second = ServeLink(r, "phone-2"), third = ServeLink(r, "phone-3");
  auto announce = [](PL::Channel& c, int64_t size) {
    Json pic = PL::Request(Msg::Picture);
    pic[Msg::Name] = "p";
    pic[Msg::Size] = size;
    PL::SendJson(c, pic);
    PL::Send(c, PL::KindRaw, Content(10, 4));
  };
  // Ends the picture early with a text request: the picture's answer, then the text's.
  auto endEarly = [](PL::Channel& c) {
    Json text = PL::Request(Msg::Text);
    text[Msg::Text] = "next";
    PL::SendJson(c, text);
  };
  // Two pictures arriving hold all but 10 bytes of the bound.
  announce(*first->Pair.Client, PL::MaxPicture);
  announce(*second->Pair.Client, PL::PicturesHeldMax - PL::MaxPicture - 10);
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([] { return PL::PictureBytesHeld() == PL::PicturesHeldMax - 10; }));
  auto& c = *third->Pair.Client;
  for (const int64_t over : {1, 0}) {
    SCOPED_TRACE(over);
    announce(c, 10 + over);
    endEarly(c);
    if (over) {
      try {
        PL::ExpectOk(c);
        FAIL() << "a picture past the bound was taken";
      } catch (const Pylonar::Link::IoError& e) {
        EXPECT_STREQ(e.what(), PL::PicturesBusy);
      }
    } else {
      PL::ExpectOk(c);
    }
    PL::ExpectOk(c);
  }
  for (auto* s : {first.get(), second.get()}) {
    endEarly(*s->Pair.Client);
    PL::ExpectOk(*s->Pair.Client);
    PL::ExpectOk(*s->Pair.Client);
  }
  EXPECT_EQ(PL::PictureBytesHeld(), 0);
  std::lock_guard lock(r.m);
  EXPECT_EQ(r.pictures.size(), 3u);
  EXPECT_EQ(r.texts.size(), 4u);
}

// A request nested past the reader's limit ends the link as a bad message (its copy or
// destruction would overflow the serving thread's stack); one at the limit is served.
TEST_F(RequestServer, DeeplyNestedRequestsEndTheLinkUnparsed) {
  auto nestedText = [](size_t depth) {
    return "{\"type\":\"" + std::string(Msg::Text) + "\",\"text\":\"deep\",\"x\":" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  auto sendText = [&](const std::string& t) {
    PL::Send(c, PL::KindJson, reinterpret_cast<const uint8_t*>(t.data()), t.size());
  };
  sendText(nestedText(63));  // 64 levels with the request itself
  PL::ExpectOk(c);
  sendText(nestedText(130000));
  ASSERT_TRUE(s->ends.WaitUntil([&] { return !s->EndedText().empty(); }));
  EXPECT_EQ(s->EndedText().rfind("A link message was refused: JSON nested deeper than 64", 0), 0u) << s->EndedText();
  std::lock_guard lock(r.m);
  EXPECT_EQ(r.texts, std::vector<std::string>{"deep@Phone"});
}

TEST_F(RequestServer, SendFilesWithResumeFoldersAndCancel) {
  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  const Bytes a = Content(1000, 4), empty, big = Content(700'000, 5);
  auto file = [](std::string name, std::string folder, const Bytes& bytes) {
    return PL::Outgoing{std::move(name), [bytes] { return Pylonar::Link::MemoryReadStream(bytes); }, std::move(folder),
                        static_cast<int64_t>(bytes.size())};
  };
  // The receiver already holds 500 of a's 1000 bytes.
  const PL::Outgoing fa = file("a.bin", "sub\\deeper", a);
  fs::create_directories(r.Partial(fa.Id()).parent_path());
  {
    std::ofstream part(r.Partial(fa.Id()), std::ios::binary);
    part.write(reinterpret_cast<const char*>(a.data()), 500);
  }
  int64_t sentBytes = 0;
  const auto count = PL::SendFiles(c, {fa, file("empty.txt", "", empty)}, nullptr, true,
                                   [&](int64_t n) { sentBytes += n; });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(sentBytes, 500);  // only the missing half travelled
  EXPECT_EQ(ReadAll(root / "sub" / "deeper" / "a.bin"), a);
  EXPECT_TRUE(fs::exists(root / "empty.txt"));

  // A batch of zero files.
  EXPECT_EQ(PL::SendFiles(c, {}, nullptr, false, nullptr), 0);

  // Cancel in the middle of the second frame's file: the receiver closes it as not completed.
  EXPECT_THROW(PL::SendFiles(
                   c, {file("big.bin", "", big)}, [](size_t, int64_t sent) { return sent < 300'000; }, true, nullptr),
               Pylonar::Sys::OperationCancelled);
  ASSERT_TRUE(r.files.WaitUntil([&] {
    std::lock_guard lock(r.m);
    return !r.closed.empty() && r.closed.back() == "big.bin:partial";
  }));
  // The final reply of the cancelled batch is ok with no file received.
  auto reply = PL::ExpectOk(c);
  EXPECT_EQ(reply[Msg::Received], 0);
  // Resuming sends only the rest, and the bytes are identical.
  sentBytes = 0;
  EXPECT_EQ(PL::SendFiles(c, {file("big.bin", "", big)}, nullptr, true, [&](int64_t n) { sentBytes += n; }), 1);
  EXPECT_EQ(sentBytes, 700'000 - 2 * 0x40000);
  EXPECT_EQ(ReadAll(root / "big.bin"), big);
}

// What a sender sends never replaces a file the receiver holds: new files, resumed or not,
// get a free name beside it.
TEST_F(RequestServer, ReceivedFilesNeverReplaceExistingOnes) {
  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  fs::create_directories(root);
  { std::ofstream(root / "notes.txt") << "mine"; }
  const Bytes first = Content(300, 8), second = Content(400, 9), third = Content(500, 10);
  auto file = [](const Bytes& bytes) {
    return PL::Outgoing{"notes.txt", [bytes] { return Pylonar::Link::MemoryReadStream(bytes); }, "",
                        static_cast<int64_t>(bytes.size())};
  };
  EXPECT_EQ(PL::SendFiles(c, {file(first)}, nullptr, false, nullptr), 1);
  EXPECT_EQ(PL::SendFiles(c, {file(second)}, nullptr, false, nullptr), 1);
  EXPECT_EQ(PL::SendFiles(c, {file(third)}, nullptr, true, nullptr), 1);  // through a partial copy
  std::ifstream mine(root / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
  EXPECT_EQ(ReadAll(root / "notes (1).txt"), first);
  EXPECT_EQ(ReadAll(root / "notes (2).txt"), second);
  EXPECT_EQ(ReadAll(root / "notes (3).txt"), third);
  std::lock_guard lock(r.m);
  EXPECT_EQ(r.created, (std::vector<std::string>{"notes (1).txt", "notes (2).txt", "notes (3).txt"}));
}

// A resume id in any other form than the sender's never reaches the receiver, and a resume
// continues only a partial copy the receiver made itself.
TEST_F(RequestServer, ResumeTakesOnlyTheSendersIdsAndOwnPartialCopies) {
  const fs::path outside = FreshFolder("outside");
  fs::create_directories(outside);
  fs::create_directories(root / ".partial");
  { std::ofstream(outside / "target") << "precious content"; }
  const std::string linked = "00112233445566aa", hard = "00112233445566bb";
  fs::create_symlink(outside / "target", root / ".partial" / linked);
  fs::create_hard_link(outside / "target", root / ".partial" / hard);

  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  const std::vector<std::string> ids = {"../outside/target", "/etc/passwd", "00112233445566AA", "00112233445566a",
                                        "00112233445566aa0", "", linked, hard};
  const Bytes content = Content(64, 11);
  for (size_t i = 0; i < ids.size(); ++i) {
    Json batch = PL::Request(Msg::Files);
    batch[Msg::Count] = 1;
    batch[Msg::Total] = content.size();
    PL::SendJson(c, batch);
    Json header = PL::Request(Msg::File);
    header[Msg::Name] = "f" + std::to_string(i);
    header[Msg::Size] = content.size();
    header[Msg::Id] = ids[i];
    header[Msg::Resume] = true;
    PL::SendJson(c, header);
    auto offset = PL::ReceiveJson(c);
    ASSERT_TRUE(offset);
    EXPECT_EQ((*offset)[Msg::Offset], 0) << ids[i];
    PL::Send(c, PL::KindRaw, content);
    PL::SendJson(c, PL::Request(Msg::EndOfBatch));
    EXPECT_EQ(PL::ExpectOk(c)[Msg::Received], 1) << ids[i];
    EXPECT_EQ(ReadAll(root / ("f" + std::to_string(i))), content) << ids[i];
  }
  std::ifstream target(outside / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "precious content");
  std::lock_guard lock(r.m);
  EXPECT_EQ(r.resumeIds, (std::vector<std::string>{linked, hard}));
  EXPECT_EQ(r.openedIds, (std::vector<std::string>{"", "", "", "", "", "", linked, hard}));
  // The planted links were replaced by partial copies of the receiver's own.
  EXPECT_FALSE(fs::exists(root / ".partial" / linked));
  EXPECT_EQ(fs::hard_link_count(outside / "target"), 1u);
}

// Plays the phone's side of a file batch striped over lanes: frame k of the batch travels on
// lane k mod lanes; a cancel takes the place of the next frame.
struct LanedSender {
  std::vector<PL::ChannelPtr> lanes;
  int64_t k = 0;

  // Sends one file from `offset`; stops after `stopAfter` frames with a cancel (when set).
  // Returns false when cancelled.
  bool SendFile(const std::string& name, const Bytes& bytes, std::optional<int> stopAfter = std::nullopt) {
    PL::Channel& main = *lanes[0];
    PL::Outgoing out{name, nullptr, "", static_cast<int64_t>(bytes.size())};
    Json header = PL::Request(Msg::File);
    header[Msg::Name] = name;
    header[Msg::Size] = bytes.size();
    header[Msg::Id] = out.Id();
    header[Msg::Resume] = true;
    PL::SendJson(main, header);
    auto offsetReply = PL::ReceiveJson(main);
    const auto offset = static_cast<size_t>(offsetReply->at(Msg::Offset).get<int64_t>());
    int frames = 0;
    for (size_t at = offset; at < bytes.size(); at += 100'000) {
      PL::Channel& lane = *lanes[static_cast<size_t>(k % static_cast<int64_t>(lanes.size()))];
      if (stopAfter && frames == *stopAfter) {
        PL::SendJson(lane, PL::Request(Msg::Cancel));
        return false;
      }
      PL::Send(lane, PL::KindRaw, bytes.data() + at, std::min<size_t>(100'000, bytes.size() - at));
      ++k;
      ++frames;
    }
    return true;
  }
};

TEST_F(RequestServer, FileBatchOverThreeLanesWithCancelAndResume) {
  const Bytes one = Content(450'000, 6), two = Content(1'234'567, 7);
  std::vector<std::unique_ptr<Served>> links;
  auto batch = [&](const std::string& group, const std::function<void(LanedSender&)>& body) -> Json {
    links.clear();
    for (int i = 0; i < 3; ++i) links.push_back(ServeLink(r));
    LanedSender sender;
    for (auto& l : links) sender.lanes.push_back(l->Pair.Client);
    for (int i = 1; i < 3; ++i) {
      Json join = PL::Request(Msg::LaneJoin);
      join[Msg::Group] = group;
      join[Msg::Index] = i;
      PL::SendJson(*sender.lanes[static_cast<size_t>(i)], join);
      PL::ExpectOk(*sender.lanes[static_cast<size_t>(i)]);
    }
    Json files = PL::Request(Msg::Files);
    files[Msg::Count] = 2;
    files[Msg::Total] = one.size() + two.size();
    files[Msg::Lanes] = 3;
    files[Msg::Group] = group;
    PL::SendJson(*sender.lanes[0], files);
    body(sender);
    return *PL::ReceiveJson(*sender.lanes[0]);
  };

  // First batch: the first file arrives whole, the second is cancelled after 5 frames.
  Json first = batch("g1", [&](LanedSender& s) {
    ASSERT_TRUE(s.SendFile("one.bin", one));
    ASSERT_FALSE(s.SendFile("two.bin", two, 5));
  });
  EXPECT_EQ(PL::TypeOf(first), Msg::Ok);
  EXPECT_EQ(first[Msg::Received], 1);
  EXPECT_EQ(ReadAll(root / "one.bin"), one);
  EXPECT_FALSE(fs::exists(root / "two.bin"));
  // The parked lanes were released: their loops ended.
  ASSERT_TRUE(links[1]->ends.WaitUntil([&] { return links[1]->EndedText() == "returned"; }));
  ASSERT_TRUE(links[2]->ends.WaitUntil([&] { return links[2]->EndedText() == "returned"; }));

  // Second batch resumes the second file where the partial copy ends.
  Json second = batch("g2", [&](LanedSender& s) {
    PL::Outgoing probe{"two.bin", nullptr, "", static_cast<int64_t>(two.size())};
    EXPECT_EQ(fs::file_size(r.Partial(probe.Id())), 500'000u);
    ASSERT_TRUE(s.SendFile("two.bin", two));
    PL::SendJson(*s.lanes[0], PL::Request(Msg::EndOfBatch));
  });
  EXPECT_EQ(PL::TypeOf(second), Msg::Ok) << second.dump();
  EXPECT_EQ(second[Msg::Received], 1);
  EXPECT_EQ(ReadAll(root / "two.bin"), two);
  std::lock_guard lock(r.m);
  EXPECT_EQ(r.closed, (std::vector<std::string>{"one.bin:done", "two.bin:partial", "two.bin:done"}));
}

TEST_F(RequestServer, LanesOfAnotherPeerAreNeverUsed) {
  PL::LaneGatherMs = 300;
  auto stranger = ServeLink(r, "someone-else");
  Json join = PL::Request(Msg::LaneJoin);
  join[Msg::Group] = "shared-key";
  join[Msg::Index] = 1;
  PL::SendJson(*stranger->Pair.Client, join);
  PL::ExpectOk(*stranger->Pair.Client);

  auto s = ServeLink(r, "phone-1");
  Json files = PL::Request(Msg::Files);
  files[Msg::Count] = 1;
  files[Msg::Total] = 10;
  files[Msg::Lanes] = 2;
  files[Msg::Group] = "shared-key";
  PL::SendJson(*s->Pair.Client, files);
  auto reply = PL::ReceiveJson(*s->Pair.Client);
  EXPECT_EQ(PL::TypeOf(*reply), Msg::Error);
  EXPECT_EQ((*reply)[Msg::Message], Msg::LanesMissing);
  {
    std::lock_guard lock(r.m);
    EXPECT_TRUE(r.opened.empty());
  }
  PL::ReleaseLanes(stranger->Pair.Server, "shared-key", {});
}

// A lane that no batch claims ends its wait after a bounded time and leaves the registry; a
// claimed lane stays for its batch however long that takes.
TEST_F(RequestServer, UnclaimedLanesWaitABoundedTime) {
  Pylonar::Tests::ScopedFakeClock clock;
  PL::LaneGatherMs = 300;
  auto join = [](Served& lane, const std::string& group) {
    Json j = PL::Request(Msg::LaneJoin);
    j[Msg::Group] = group;
    j[Msg::Index] = 1;
    PL::SendJson(*lane.Pair.Client, j);
    PL::ExpectOk(*lane.Pair.Client);
  };
  auto idle = ServeLink(r);
  join(*idle, "idle");
  ASSERT_TRUE(clock->WaitForTimers([&] { return clock->PendingTimers() == 1; }));
  clock->Advance(PL::LaneClaimMs - 1);
  EXPECT_EQ(idle->EndedText(), "");
  clock->Advance(1);
  ASSERT_TRUE(idle->ends.WaitUntil([&] { return idle->EndedText() == "returned"; }));
  // The dropped lane is no longer there for a batch.
  auto s = ServeLink(r);
  Json files = PL::Request(Msg::Files);
  files[Msg::Count] = 0;
  files[Msg::Total] = 0;
  files[Msg::Lanes] = 2;
  files[Msg::Group] = "idle";
  PL::SendJson(*s->Pair.Client, files);
  EXPECT_EQ((*PL::ReceiveJson(*s->Pair.Client))[Msg::Message], Msg::LanesMissing);

  // Claimed, a lane outlives the claim time.
  auto lane = ServeLink(r);
  join(*lane, "busy");
  ASSERT_TRUE(clock->WaitForTimers([&] { return clock->PendingTimers() == 1; }));
  files[Msg::Group] = "busy";
  PL::SendJson(*s->Pair.Client, files);
  const Bytes bytes = Content(10, 12);
  Json header = PL::Request(Msg::File);
  header[Msg::Name] = "late.bin";
  header[Msg::Size] = bytes.size();
  PL::SendJson(*s->Pair.Client, header);
  ASSERT_TRUE(r.files.WaitUntil([&] {
    std::lock_guard lock(r.m);
    return !r.opened.empty();
  }));
  clock->Advance(2 * PL::LaneClaimMs);
  EXPECT_EQ(lane->EndedText(), "");
  PL::Send(*s->Pair.Client, PL::KindRaw, bytes.data(), 5);  // frame 0 on the batch's channel
  PL::Send(*lane->Pair.Client, PL::KindRaw, bytes.data() + 5, 5);  // frame 1 on the lane
  PL::SendJson(*s->Pair.Client, PL::Request(Msg::EndOfBatch));
  EXPECT_EQ(PL::ExpectOk(*s->Pair.Client)[Msg::Received], 1);
  EXPECT_EQ(ReadAll(root / "late.bin"), bytes);
  ASSERT_TRUE(lane->ends.WaitUntil([&] { return lane->EndedText() == "returned"; }));
}

TEST_F(RequestServer, LaneJoinIndexRange) {
  auto s = ServeLink(r);
  for (int index : {0, 16}) {
    Json join = PL::Request(Msg::LaneJoin);
    join[Msg::Group] = "g";
    join[Msg::Index] = index;
    PL::SendJson(*s->Pair.Client, join);
    EXPECT_THROW(PL::ExpectOk(*s->Pair.Client), Pylonar::Link::IoError) << index;
  }
  Json join = PL::Request(Msg::LaneJoin);
  join[Msg::Group] = "g";
  join[Msg::Index] = 15;
  PL::SendJson(*s->Pair.Client, join);
  PL::ExpectOk(*s->Pair.Client);
  PL::ReleaseLanes(s->Pair.Server, "g", {});
  ASSERT_TRUE(s->ends.WaitUntil([&] { return s->EndedText() == "returned"; }));
}

TEST_F(RequestServer, UnknownRequestsHooksAndWake) {
  bool streamTaken = false;
  r.requests.Set(Msg::Stream, [&](const PL::ChannelPtr&, const Json&) { return streamTaken; });
  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  auto ask = [&](const char* type) {
    PL::SendJson(c, PL::Request(type));
    return *PL::ReceiveJson(c);
  };
  Json unknown = ask("no-such-request");
  EXPECT_EQ((*&unknown)[Msg::Message], Msg::UnknownRequest);
  EXPECT_EQ(ask(Msg::Watch)[Msg::Type], Msg::NotAvailableType);
  EXPECT_EQ(ask(Msg::PcPanel)[Msg::Code], Msg::NotAvailable);
  EXPECT_EQ(ask(Msg::Stream)[Msg::Message], Msg::DefaultError);  // hook declined, loop goes on
  Json wake = PL::Request(Msg::Wake);
  wake[Msg::Mac] = "aabbccddeeff";
  wake[Msg::Targets] = {"192.168.1.20"};
  PL::SendJson(c, wake);
  PL::ExpectOk(c);
  EXPECT_EQ(r.wakes, std::vector<std::string>{"aabbccddeeff:9:1"});
  PL::SendJson(c, PL::Request(Msg::Signal));
  PL::ExpectOk(c);
  EXPECT_EQ(r.signals.load(), 1) << "a signal completes the receiver's pending wait";
  streamTaken = true;
  PL::SendJson(c, PL::Request(Msg::Stream));
  ASSERT_TRUE(s->ends.WaitUntil([&] { return s->EndedText() == "returned"; }));
}

TEST_F(RequestServer, TcpBridgeReachesOnlyLocalServices) {
  // An echo service on loopback.
  Listener echo;
  std::thread echoThread([&] {
    for (int i = 0; i < 2; ++i) {
      auto c = echo.Accept();
      if (!c) return;
      uint8_t buf[256];
      for (size_t n; (n = c->Read(buf, sizeof buf)) > 0;) c->WriteAll(buf, n);
    }
  });
  struct Join {
    Listener& l;
    std::thread& t;
    ~Join() {
      TcpClient::Connect(IpAddress(boost::asio::ip::address_v4::loopback()), l.Port(), 1000);
      TcpClient::Connect(IpAddress(boost::asio::ip::address_v4::loopback()), l.Port(), 1000);
      t.join();
    }
  } join{echo, echoThread};
  // Not a registered local service: refused, and the loop ends.
  {
    auto s = ServeLink(r);
    EXPECT_THROW(PL::OpenTcp(*s->Pair.Client, "127.0.0.1", echo.Port()), Pylonar::Link::IoError);
    ASSERT_TRUE(s->ends.WaitUntil([&] { return s->EndedText() == "returned"; }));
  }
  // Registered: bridged both ways.
  r.moreServices.insert(echo.Port());
  {
    auto s = ServeLink(r);
    ASSERT_TRUE(PL::OpenTcp(*s->Pair.Client, "127.0.0.1", echo.Port()));
    const Bytes hello = {'h', 'i'};
    PL::Send(*s->Pair.Client, PL::KindRaw, hello);
    auto [back, kind] = PL::Receive(*s->Pair.Client);
    EXPECT_EQ(back, hello);
    EXPECT_FALSE(RemoteDesktopPeers::IsActive("phone-1", std::nullopt)) << "not the Remote Desktop port";
    PL::SendJson(*s->Pair.Client, PL::Request(Msg::End));
    ASSERT_TRUE(s->ends.WaitUntil([&] { return s->EndedText() == "returned"; }));
  }
  r.moreServices.clear();
  // A host on the LAN that nobody allowed is refused before any connection is tried.
  {
    auto s = ServeLink(r);
    EXPECT_THROW(PL::OpenTcp(*s->Pair.Client, "192.168.77.1", 22), Pylonar::Link::IoError);
  }
}

TEST_F(RequestServer, ABridgeToTheRdpPortCountsTheDeviceAsUsingRemoteDesktopWhileOpen) {
  Listener rdp;
  const fs::path folder = FreshFolder("xrdp");
  fs::create_directories(folder);
  const fs::path ini = folder / "xrdp.ini";
  std::ofstream(ini) << "[Globals]\nport=" << rdp.Port() << "\n";
  r.rdpConfig = ini.string();
  ASSERT_EQ(r.ReachableServices().rdpPort, rdp.Port());
  std::thread echo([&] {
    auto c = rdp.Accept();
    uint8_t buf[256];
    for (size_t n; c && (n = c->Read(buf, sizeof buf)) > 0;) c->WriteAll(buf, n);
  });
  {
    auto s = ServeLink(r, "tablet-9");
    EXPECT_FALSE(RemoteDesktopPeers::IsActive("tablet-9", std::nullopt));
    ASSERT_TRUE(PL::OpenTcp(*s->Pair.Client, "127.0.0.1", rdp.Port()));
    // Bytes through the bridge: it runs, so the device is registered.
    const Bytes hello = {'r', 'd', 'p'};
    PL::Send(*s->Pair.Client, PL::KindRaw, hello);
    EXPECT_EQ(PL::Receive(*s->Pair.Client).first, hello);
    EXPECT_TRUE(RemoteDesktopPeers::IsActive("tablet-9", std::nullopt));
    EXPECT_FALSE(RemoteDesktopPeers::IsActive("phone-1", std::nullopt));
    PL::SendJson(*s->Pair.Client, PL::Request(Msg::End));
    ASSERT_TRUE(s->ends.WaitUntil([&] { return s->EndedText() == "returned"; }));
    EXPECT_FALSE(RemoteDesktopPeers::IsActive("tablet-9", std::nullopt));
  }
  echo.join();
}

TEST_F(RequestServer, ProbeChecksOnlyLocalTargets) {
  PL::LocalServices allowed{RemoteDesktopPeers::DefaultPort, {}};
  Listener open;
  const uint16_t closedPort = Pylonar::Tests::FreeTcpPort();
  allowed.more.insert(open.Port());
  allowed.more.insert(closedPort);
  const uint16_t notService = Pylonar::Tests::FreeTcpPort();
  Json req = PL::Request(Msg::Probe);
  req[Msg::Targets] = {"127.0.0.1:" + std::to_string(open.Port()), "[::1]:" + std::to_string(closedPort),
                       "127.0.0.1:" + std::to_string(notService), "8.8.8.8:53", "10.0.0.5:0", "nonsense",
                       "127.0.0.1:" + std::to_string(open.Port())};
  Json answer = PL::Probe(req, allowed);
  EXPECT_EQ(answer[Msg::Results], (Json{{"127.0.0.1:" + std::to_string(open.Port()), true},
                                        {"[::1]:" + std::to_string(closedPort), false}}));
  // At most the first 64 distinct targets are checked.
  Json many = PL::Request(Msg::Probe);
  many[Msg::Targets] = Json::array();
  for (int i = 0; i < 100; ++i) {
    const auto port = static_cast<uint16_t>(closedPort + 1 + i);
    allowed.more.insert(port);
    many[Msg::Targets].push_back("127.0.0.1:" + std::to_string(port));
  }
  EXPECT_EQ(PL::Probe(many, allowed)[Msg::Results].size(), 64u);
}

}  // namespace

namespace {

// The transfer queue belongs to the core services; this entry records what the server reports.
class RecordingEntry final : public TransferEntry {
 public:
  void SetCancel(std::function<void()> c) override {
    {
      std::lock_guard lock(m);
      cancel = std::move(c);
    }
    changed.Add();
  }
  void Report(const std::string& path, int64_t done, int64_t size) override {
    std::lock_guard lock(m);
    reports.push_back(path + ":" + std::to_string(done) + "/" + std::to_string(size));
  }
  void MarkNotCompleted(const std::string& path) override {
    std::lock_guard lock(m);
    notCompleted.push_back(path);
  }
  void Finish(const std::string& error, const std::string& location) override {
    {
      std::lock_guard lock(m);
      finished = error.empty() ? "ok:" + location : "error:" + error;
    }
    changed.Add();
  }
  Pylonar::Tests::EventCount changed;  // raised after the cancel is set and after the finish
  std::mutex m;
  std::function<void()> cancel;
  std::vector<std::string> reports, notCompleted;
  std::string finished;
};

TEST_F(RequestServer, CancelFromTheTransferQueueStopsTheSenderAndClosesTheLink) {
  Pylonar::Tests::ScopedFakeClock clock;
  auto entry = std::make_shared<RecordingEntry>();
  r.startTransfer = [&](const std::string& title, int64_t count, int64_t total) {
    EXPECT_EQ(title, "Phone");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(total, 3'000'000);
    return entry;
  };
  auto s = ServeLink(r);
  const Bytes data = Content(3'000'000, 9);
  std::atomic<int> frames{0};
  Pylonar::Tests::EventCount framed;  // raised after each frame sent
  Pylonar::Tests::Gate cancelled;
  auto sending = std::async(std::launch::async, [&] {
    PL::Outgoing f{"movie.mp4", [&] { return Pylonar::Link::MemoryReadStream(data); }, "clips", 3'000'000};
    return PL::SendFiles(*s->Pair.Client, {f}, [&](size_t, int64_t) {
      // Hold the sender after its first frame until the person cancelled.
      const bool first = ++frames == 1;
      framed.Add();
      if (first) cancelled.WaitFor(20000);
      return true;
    }, false, nullptr);
  });
  ASSERT_TRUE(framed.WaitFor(1, 20000));
  // The receiver hands the queue its cancel once it has started on the batch.
  ASSERT_TRUE(entry->changed.WaitUntil([&] {
    std::lock_guard lock(entry->m);
    return entry->cancel != nullptr;
  }));
  {
    std::function<void()> cancel;
    {
      std::lock_guard lock(entry->m);
      cancel = std::exchange(entry->cancel, nullptr);
    }
    ASSERT_TRUE(cancel);
    cancel();
    // The channel closes 2 s after the cancel; the sender goes on only then, or it could send
    // the whole file before the close and the receiver would keep it.
    clock->Advance(2000);
    cancelled.Open();
  }
  // The sender meets the receiver's cancel message where it expects a reply, or its link closes.
  EXPECT_THROW(sending.get(), Pylonar::Link::IoError);
  ASSERT_TRUE(s->ends.WaitUntil([&] { return !s->EndedText().empty(); }));
  // The link's end can come before the receiver has told the queue; its finish comes last.
  ASSERT_TRUE(entry->changed.WaitUntil([&] {
    std::lock_guard lock(entry->m);
    return !entry->finished.empty();
  }));
  std::lock_guard lock(entry->m);
  ASSERT_FALSE(entry->reports.empty());
  EXPECT_EQ(entry->reports.front(), "clips/movie.mp4:0/3000000");
  EXPECT_EQ(entry->notCompleted, std::vector<std::string>{"clips/movie.mp4"});
  EXPECT_EQ(entry->finished.rfind("error:", 0), 0u) << entry->finished;
}

TEST_F(RequestServer, FinishedBatchReportsWhereTheFilesAre) {
  auto entry = std::make_shared<RecordingEntry>();
  r.startTransfer = [&](const std::string&, int64_t, int64_t) { return entry; };
  auto s = ServeLink(r);
  const Bytes data = Content(10, 1);
  PL::Outgoing f{"a.txt", [&] { return Pylonar::Link::MemoryReadStream(data); }, "", 10};
  EXPECT_EQ(PL::SendFiles(*s->Pair.Client, {f}, nullptr, false, nullptr), 1);
  std::lock_guard lock(entry->m);
  EXPECT_EQ(entry->finished, "ok:" + root.string());
  EXPECT_EQ(r.batches, std::vector<std::vector<std::string>>{{"a.txt"}});
}

TEST_F(RequestServer, ReceivedBatchGoesToTheTransferQueue) {
  auto s = ServeLink(r);
  const Bytes data = Content(300'000, 2);
  PL::Outgoing f{"b.bin", [&] { return Pylonar::Link::MemoryReadStream(data); }, "in", 300'000};
  EXPECT_EQ(PL::SendFiles(*s->Pair.Client, {f}, nullptr, false, nullptr), 1);
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([] {
    auto views = Pylonar::Activity::Transfers::Views();
    return !views.empty() && !views.back().IsRunning();
  }));
  const auto view = Pylonar::Activity::Transfers::Views().back();
  EXPECT_EQ(view.Peer, "Phone");
  EXPECT_FALSE(view.Outgoing);
  EXPECT_FALSE(view.Error.has_value());
  ASSERT_EQ(view.Items.size(), 1u);
  EXPECT_EQ(view.Items[0].Done, 300'000);
  EXPECT_EQ(view.Items[0].Size, 300'000);
}

class FakeGames final : public Pylonar::Companion::GameLibrary {
 public:
  Json ToJson() override { return Json::array({Json{{"id", "g1"}, {"title", "Puzzle"}}}); }
  std::vector<Json> CoversFor(const std::vector<std::string>& ids) override {
    std::vector<Json> out;
    for (const auto& id : ids) out.push_back(Json{{"type", "coverData"}, {"id", id}});
    return out;
  }
  std::vector<Json> IconMessages() override { return {Json{{"type", "icon"}}}; }
  bool CoversEnabled() override { return true; }
  void SearchCovers(const std::string& q, const std::function<void(const CoverHit&)>& onHit) override {
    if (q == "offline") throw std::runtime_error("no network");
    onHit({"Puzzle", "https://covers.invalid/1.jpg", "thumb"});
  }
  bool HasGame(const std::string& id) override { return id == "g1"; }
  bool PickCover(const std::string&, const std::string&) override { return true; }
  bool SetCover(const std::string&, const std::vector<uint8_t>& bytes) override {
    stored = bytes;
    return true;
  }
  bool ForgetCover(const std::string&) override { return true; }
  std::optional<Json> CoverInfo(const std::string& id) override { return Json{{"id", id}}; }
  std::vector<uint8_t> stored;
};

TEST_F(RequestServer, GameRequestsNeedBothSettings) {
  auto games = std::make_shared<FakeGames>();
  PL::AddGameRequests(r.requests, games);
  auto s = ServeLink(r);
  auto& c = *s->Pair.Client;
  auto ask = [&](Json req) {
    PL::SendJson(c, req);
    return *PL::ReceiveJson(c);
  };
  // Sharing off (the default; an earlier case in this process may have turned it on).
  Pylonar::Base::Prefs::SetBool(PL::ShareGamesSetting, false);
  EXPECT_EQ(ask(PL::Request(Msg::GameLibrary))[Msg::Code], Msg::GameLibrary);
  Pylonar::Base::Prefs::SetBool(PL::ShareGamesSetting, true);
  Pylonar::Base::Prefs::SetBool(PL::ServePeersSetting, false);
  EXPECT_EQ(ask(PL::Request(Msg::GameLibrary))[Msg::Code], Msg::NotAvailable);
  Pylonar::Base::Prefs::SetBool(PL::ServePeersSetting, true);
  EXPECT_EQ(ask(PL::Request(Msg::GameLibrary))[Msg::GameLibrary][0]["title"], "Puzzle");

  Json search = PL::Request(Msg::CoverSearch);
  search[Msg::Query] = "puzzle";
  Json hit = ask(search);
  EXPECT_EQ(hit[Msg::Type], Msg::CoverResult);
  EXPECT_EQ(hit[Msg::OpenAddress], "https://covers.invalid/1.jpg");
  EXPECT_EQ(PL::TypeOf(*PL::ReceiveJson(c)), Msg::End);
  search[Msg::Query] = "offline";
  EXPECT_EQ(ask(search)[Msg::Code], Msg::NetworkError);

  Json set = PL::Request(Msg::CoverSet);
  set[Msg::Id] = "g1";
  set[Msg::PictureData] = "aGVsbG8=";
  EXPECT_EQ(ask(set)[Msg::Type], Msg::Ok);
  EXPECT_EQ(games->stored, (Bytes{'h', 'e', 'l', 'l', 'o'}));
  set[Msg::Id] = "missing";
  EXPECT_EQ(ask(set)[Msg::Type], Msg::Error);
  // A link whose program shares no library.
  r.requests.Set(Msg::GameLibrary, nullptr);
  EXPECT_EQ(ask(PL::Request(Msg::GameLibrary))[Msg::Code], Msg::NotAvailable);
}

TEST_F(RequestServer, LineDesktopAndReverse) {
  {
    auto s = ServeLink(r);
    ASSERT_TRUE(PL::OpenLine(*s->Pair.Client));
    EXPECT_TRUE(PL::Ping(*s->Pair.Client));
    EXPECT_TRUE(PL::Ping(*s->Pair.Client));
  }
  {
    // No remote desktop host: refused with the code, the link is closed and the device's
    // registration released.
    auto s = ServeLink(r);
    try {
      PL::RequestDesktop(*s->Pair.Client, std::array<int, 3>{1920, 1080, 100}, true);
      FAIL();
    } catch (const Pylonar::Link::IoError& e) {
      EXPECT_STREQ(e.what(), Msg::NotAvailable);
    }
    ASSERT_TRUE(s->ends.WaitUntil([&] { return s->EndedText() == "returned"; }));
    EXPECT_FALSE(RemoteDesktopPeers::IsActive("phone-1", std::nullopt));
  }
  {
    // A desktop hook that takes the request answers on the link itself.
    std::atomic<bool> usingWhileCarried{false};
    r.requests.Set(Msg::Desktop, [&](const PL::ChannelPtr& ch, const Json&) {
      PL::SendJson(*ch, PL::Request(Msg::Ok));
      usingWhileCarried = RemoteDesktopPeers::IsActive("tablet-7", std::nullopt);
      return true;
    });
    auto s = ServeLink(r, "tablet-7");
    EXPECT_EQ(PL::TypeOf(PL::RequestDesktop(*s->Pair.Client, std::nullopt, false)), Msg::Ok);
    ASSERT_TRUE(s->ends.WaitUntil([&] { return s->EndedText() == "returned"; }));
    r.requests.Set(Msg::Desktop, nullptr);
    // The device counted as using this PC's Remote Desktop while the hook carried it.
    EXPECT_TRUE(usingWhileCarried);
    EXPECT_FALSE(RemoteDesktopPeers::IsActive("tablet-7", std::nullopt));
  }
  {
    // Reverse channels are not taken: the link closes.
    auto s = ServeLink(r);
    PL::SendJson(*s->Pair.Client, PL::Request(Msg::Reverse));
    EXPECT_THROW(PL::ReceiveJson(*s->Pair.Client), Pylonar::Link::IoError);
  }
}

}  // namespace
