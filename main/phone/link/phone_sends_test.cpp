#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "main/activity/transfers.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/phone/link/phone_service.h"
#include "main/phone/scope_end.h"
#include "main/phone/link/phone_test_support.h"
#include "main/serve/phone/phone_receiver.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests::Phone {
namespace {

using Note = PhoneLink::Note;

// Opens a carried push as the phone does; none when it does not open.
std::optional<Json> OpenCarried(const std::vector<uint8_t>& secret, const std::string& id, const std::string& sealed) {
  const std::string raw = Base::Sealing::Base64Decode(sealed).value_or("");
  if (raw.size() < 28) return std::nullopt;
  const auto key = PhoneSends::CarriedKey(secret);
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
  std::vector<uint8_t> plain(raw.size() - 28);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(id.data()), static_cast<int>(id.size())) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &n, bytes + 12, static_cast<int>(plain.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(bytes + raw.size() - 16)) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + n, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return Json::parse(plain.begin(), plain.end(), nullptr, false);
}

// A service whose discovery finds the given phones, with its notes recorded.
struct SendRig {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  std::vector<LanDiscovery::Found> found;
  std::mutex mu;
  std::vector<Note> notes;
  Tests::EventCount noted;  // raised after each note is recorded
  std::optional<std::string> clipboard;
  std::unique_ptr<PhoneService> service;

  explicit SendRig(std::vector<LanDiscovery::Found> phones = {}) : found(std::move(phones)) {
    Base::Prefs::SetBool(PhoneLinkPrefs::DialPhonesKey, false);
    PhoneService::Neighbours n;
    n.account = account;
    n.keepRelays = false;
    n.answer = [](const std::vector<uint8_t>&, const std::function<LanDiscovery::Found()>&,
                  const std::function<bool()>&) {};
    n.find = [this](const std::vector<uint8_t>&, const std::string&, int64_t, const std::optional<std::string>&) {
      return found;
    };
    service = std::make_unique<PhoneService>(n);
    service->Notes().Noted.connect([this](const Note& note) {
      {
        std::lock_guard lock(mu);
        notes.push_back(note);
      }
      noted.Add();
    });
    Base::Platform::SetReadClipboardText([this] {
      std::lock_guard lock(mu);
      return clipboard;
    });
  }
  ~SendRig() {
    service.reset();
    Base::Platform::SetReadClipboardText(nullptr);
  }
  PhoneService& Running() {
    // The account double hears the run's first announcement right after the listener opens;
    // the found phones are live by the roster's change at the end of that cycle.
    boost::signals2::scoped_connection cycled = service->Roster().Changed.connect([this] { account->asked.Add(); });
    service->Run().Start();
    EXPECT_TRUE(account->asked.WaitUntil([&] { return service->Run().Port() > 0 && (found.empty() || service->HasLivePeer()); }));
    return *service;
  }
  std::vector<Note> Notes() {
    std::lock_guard lock(mu);
    return notes;
  }
  void Copy(const std::string& text) {
    std::lock_guard lock(mu);
    clipboard = text;
  }
};

Peer AwayPhone() {
  Peer p;
  p.Id = "phone-away";
  p.Name = "Pixel";
  p.Kind = PhoneRoster::PhoneKind;
  return p;
}

TEST(PhoneSends, PasswordLikeTextsAndPasswordManagersAreNotShared) {
  SendRig rig;
  auto& s = *rig.service;
  struct Case {
    std::string text;
    bool secret;
  };
  for (const auto& c : std::vector<Case>{{"abcDEF123ghiJKL456mn", true},
                                         {"abcDEF123 ghiJKL456mn", false},
                                         {"abcDEF123ghiJKL", false},  // 15 characters
                                         {"abcDEF123ghiJKLx", true},  // 16
                                         {std::string(64, 'a') + "", false},
                                         {"aB1" + std::string(61, 'x'), true},
                                         {"aB1" + std::string(62, 'x'), false},  // 65
                                         {"https://Example.com/a1B2", false},
                                         {"HTTP://Example.com/a1B2c3", false},
                                         {"  abcDEF123ghiJKL456mn  ", true},
                                         {"abcdefgh12345678", false},  // two classes
                                         {"abcdefgh1234567!", true}}) {
    EXPECT_EQ(s.Sends().LooksSecret(c.text), c.secret) << c.text;
  }
}

TEST(PhoneSends, AnyTextIsHeldBackWhileAPasswordManagerIsInFront) {
  Tests::ScopedFakeClock clock;
  PhoneService::Neighbours n;
  n.account = std::make_shared<FakeAccount>();
  n.foregroundProgram = [] { return std::string("KeePassXC"); };
  PhoneService s(n);
  EXPECT_TRUE(s.Sends().LooksSecret("hello"));
}

TEST(PhoneSends, ACarriedPushIsSealedAcknowledgedInTimeAndAlwaysDeleted) {
  SendRig rig;
  auto& s = rig.Running();
  auto& box = rig.account->Mailbox();
  const auto secret = *rig.account->LinkSecret();
  std::vector<std::string> ids;
  // The phone picks the note up, opens it and acknowledges it 19 999 ms after it was put.
  box.onGet = [&](const std::string& id, int64_t wait) {
    EXPECT_GE(wait, 1000);
    EXPECT_LE(wait, PhoneSends::CarriedWaitMs);
    auto note = box.Peek(id);
    ASSERT_TRUE(note);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    auto inner = OpenCarried(secret, id, note->value("sealed", ""));
    ASSERT_TRUE(inner) << "the push opens with the key of the link secret and its own id";
    EXPECT_EQ((*inner)["type"], Msg::Text);
    EXPECT_EQ((*inner)["device"], "phone-away");
    EXPECT_EQ(note->value("to", ""), "phone-away");
    rig.clock->Advance(19'999);
    box.Set(id, PhoneSends::CarriedAckKey, PhoneSends::CarriedDelivered);
  };
  const Peer phone = AwayPhone();
  // The inner message may be 1 500 bytes, not one more.
  const Json probe = {{"type", Msg::Text}, {"payload", ""}, {"device", phone.Id}, {"time", Sys::UnixMs()}};
  const size_t overhead = PL::JsonText(probe).size();
  EXPECT_TRUE(s.Sends().PushCarried(phone, Msg::Text, std::string(1500 - overhead, 'a')));
  EXPECT_EQ(box.Puts(), 1);
  EXPECT_FALSE(s.Sends().PushCarried(phone, Msg::Text, std::string(1501 - overhead, 'a')));
  EXPECT_EQ(box.Puts(), 1) << "nothing is stored for a push that is too large";
  EXPECT_TRUE(s.Sends().PushCarried(phone, Msg::Text, "again"));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  for (const auto& id : ids) EXPECT_FALSE(box.Has(id)) << "the note is gone";

  // Without an answer the push gives up after 20 000 ms; a refusal counts as not delivered.
  int64_t waited = 0;
  box.onGet = [&](const std::string&, int64_t wait) {
    waited += wait;
    rig.clock->Advance(wait);
  };
  EXPECT_FALSE(s.Sends().PushCarried(phone, Msg::Text, "nobody"));
  EXPECT_EQ(waited, PhoneSends::CarriedWaitMs);
  EXPECT_EQ(box.Deleted().size(), 3u);
  box.onGet = [&](const std::string& id, int64_t) { box.Set(id, PhoneSends::CarriedAckKey, "refused"); };
  EXPECT_FALSE(s.Sends().PushCarried(phone, Msg::Text, "no thanks"));
  // A phone on the LAN, or a device that is no phone, gets no push.
  Peer pc = phone;
  pc.Kind = PhoneRoster::PcKind;
  EXPECT_FALSE(s.Sends().PushCarried(pc, Msg::Text, "x"));
  EXPECT_EQ(box.Puts(), 4);
  // Two seals of one message differ.
  EXPECT_NE(PhoneSends::SealCarried(secret, "id", "m"), PhoneSends::SealCarried(secret, "id", "m"));
}

TEST(PhoneSends, TextsGoCarriedOrDirectLinksNeedHttpAndQuietSendsStayQuiet) {
  SendRig probeRig;
  PhoneDouble lan("phone-1", "Tab", probeRig.account->LinkIdText());
  std::mutex m;
  std::vector<std::string> got;
  lan.Serve([&](const PL::ChannelPtr& link) {
    auto r = PL::ReceiveJson(*link);
    if (!r) return;
    {
      std::lock_guard lock(m);
      got.push_back(PL::TypeOf(*r) + ":" + r->value(Msg::Text, r->value(Msg::OpenAddress, std::string())));
    }
    PL::SendJson(*link, PL::Request(Msg::Ok));
  });
  probeRig.found = {lan.Found()};
  auto& s = probeRig.Running();
  auto& box = probeRig.account->Mailbox();
  box.onGet = [&](const std::string& id, int64_t) { box.Set(id, PhoneSends::CarriedAckKey, PhoneSends::CarriedDelivered); };

  s.Sends().SendTextNow(AwayPhone(), "carried", false, false);
  EXPECT_EQ(box.Puts(), 1);
  s.Sends().SendTextNow(lan.AsPeer(), "direct", false, false);
  EXPECT_EQ(box.Puts(), 1) << "a phone on the LAN gets no carried push";
  {
    std::lock_guard lock(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::string(Msg::Text) + ":direct");
  }
  EXPECT_FALSE(s.Sends().SendUrlNow(lan.AsPeer(), "ftp://example.com/file"));
  EXPECT_FALSE(s.Sends().SendUrlNow(lan.AsPeer(), "not a link"));
  EXPECT_TRUE(s.Sends().SendUrlNow(lan.AsPeer(), "https://example.com/a"));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(got.size(), 2u) << "a refused link makes no traffic";
  }
  s.Sends().SendTextNow(AwayPhone(), "quiet", true, false);
  EXPECT_EQ(box.Puts(), 1) << "a quiet send never uses the cloud";
  const auto notes = probeRig.Notes();
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0].kind, Note::Kind::Sent);
  EXPECT_EQ(notes[1].kind, Note::Kind::Sent);
  EXPECT_EQ(notes[2].kind, Note::Kind::Failed);
  EXPECT_EQ(notes[2].Reason, Msg::OpenAddress);
  EXPECT_EQ(notes[3].kind, Note::Kind::Failed);
  EXPECT_EQ(notes[4].kind, Note::Kind::Sent);
}

// Files and a folder go to a phone on the LAN whose end is the real request server with a
// receiver: the folder's tree arrives below the phone's download folder, a link inside it is
// not followed, and the notes say sending, then sent; nothing to send is a failure.
TEST(PhoneSends, FilesAndFoldersReachThePhoneWithTheirTreeAndNothingIsAFailure) {
  namespace fs = std::filesystem;
  SendRig rig;
  const fs::path root = fs::path(Tests::TestRoot()) / "sends";
  const fs::path album = root / "Album", inbox = root / "phone-inbox";
  fs::create_directories(album / "Inner");
  fs::create_directories(inbox);
  std::ofstream(root / "note.txt") << "hello";
  std::ofstream(album / "a.jpg") << "picture";
  std::ofstream(album / "Inner" / "b.txt") << "deep";
  fs::create_symlink("/etc/hostname", album / "outside");
  PhoneReceiver::Host host;
  host.downloads = [inbox] { return inbox; };
  PhoneDouble lan("phone-1", "Tab", rig.account->LinkIdText());
  lan.Serve([host](const PL::ChannelPtr& link) {
    PhoneReceiver receiver(host);
    try {
      PL::Serve(link, receiver);
    } catch (...) {
    }
  });
  rig.found = {lan.Found()};
  auto& s = rig.Running();

  s.FileSends().SendFilesNow(lan.AsPeer(), {(root / "note.txt").string(), album.string(), (root / "missing").string()});
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(read(inbox / "note.txt"), "hello");
  EXPECT_EQ(read(inbox / "Album" / "a.jpg"), "picture");
  EXPECT_EQ(read(inbox / "Album" / "Inner" / "b.txt"), "deep");
  EXPECT_FALSE(fs::exists(inbox / "Album" / "outside")) << "a link in a sent folder is not followed";

  s.FileSends().SendFilesNow(lan.AsPeer(), {(root / "missing").string()});
  const auto notes = rig.Notes();
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes[0].kind, Note::Kind::Sending);
  EXPECT_EQ(notes[0].Names.size(), 3u);
  for (size_t i = 1; i + 2 < notes.size(); ++i) EXPECT_EQ(notes[i].kind, Note::Kind::Sending) << i;
  EXPECT_EQ(notes[notes.size() - 2].kind, Note::Kind::Sent);
  EXPECT_EQ(notes[notes.size() - 2].Count, 3);
  EXPECT_EQ(notes.back().kind, Note::Kind::Failed);
}

TEST(PhoneSends, TheClipboardIsSharedWhenItChangesAndNeverEchoed) {
  SendRig rig;
  PhoneDouble lan("phone-1", "Tab", rig.account->LinkIdText());
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got;
  lan.Serve([&](const PL::ChannelPtr& link) {
    auto r = PL::ReceiveJson(*link);
    if (!r) return;
    PL::SendJson(*link, PL::Request(Msg::Ok));
    std::lock_guard lock(m);
    got.push_back(r->dump());
    cv.notify_all();
  });
  rig.found = {lan.Found()};
  Base::Prefs::SetBool(PhoneReceiver::ClipboardSyncKey, true);
  rig.Copy("A");
  rig.Running();
  // Each pass waits 1.5 s; the cycle's own sleep is on the clock too.
  // The cycle, the mailbox and the clipboard each sleep on a timer; a pass has ended when the
  // clipboard's sleeps again.
  auto sleeping = [&] { return rig.clock->WaitForTimers([&] { return rig.clock->PendingTimers() >= 3; }); };
  ASSERT_TRUE(sleeping());
  auto pass = [&] {
    rig.clock->Advance(PhoneSends::ClipboardPollMs);
    ASSERT_TRUE(sleeping());
  };
  auto sent = [&](size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, Tests::ScaledLimit(std::chrono::seconds(10)), [&] { return got.size() >= n; }) &&
           got.size() == n;
  };
  pass();  // A is the first text seen: not sent
  rig.Copy("B");
  pass();
  ASSERT_TRUE(sent(1));
  EXPECT_NE(got[0].find("\"B\""), std::string::npos) << got[0];
  pass();  // B again
  {
    // The phone pushes its clipboard to the PC; the same text on this PC's clipboard is not echoed.
    {
      std::lock_guard lock(rig.account->mu);
      rig.account->registered.push_back("phone-1");
    }
    auto link = lan.Dial("127.0.0.1", rig.service->Run().Port(), rig.account->LinkIdText());
    PL::SendClipboard(*link, "from the phone");
  }
  EXPECT_EQ(rig.service->Notes().LastClip(), "from the phone");
  rig.Copy("from the phone");
  pass();
  Base::Prefs::SetBool(PhoneReceiver::ClipboardSyncKey, false);
  pass();
  Base::Prefs::SetBool(PhoneReceiver::ClipboardSyncKey, true);
  rig.Copy("C");
  pass();  // sharing came back on: what is there now is not sent
  rig.Copy("abcDEF123ghiJKL456mn");
  pass();  // looks like a password
  pass();
  EXPECT_TRUE(sent(1));
}

}  // namespace
}  // namespace Pylonar::Tests::Phone

namespace Pylonar::Tests::Phone {
namespace {

// A phone on the LAN whose first `drops` links end before a byte of the batch is read; the
// links after them are served by the real request server with a receiver, each once `open`
// lets them (all at once when no gate is set).
struct FileSendRig {
  SendRig rig;
  std::filesystem::path root = std::filesystem::path(Tests::TestRoot()) / "file-sends";
  std::filesystem::path inbox = root / "phone-inbox";
  std::atomic<int> drops{0}, links{0};
  Tests::EventCount linked;  // raised as each link reaches the phone
  Cloud::Gate<int> open;
  bool gated = false;
  // After what its serving threads use: it ends them before those go.
  PhoneDouble lan{"phone-1", "Tab", rig.account->LinkIdText()};
  // The transfers list is the process's: the batches of earlier tests are not this one's.
  std::set<int64_t> earlier;

  FileSendRig() {
    for (const auto& v : Activity::Transfers::Views()) earlier.insert(v.Id);
    // So are its files: each test starts from an empty phone.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(inbox);
    std::ofstream(root / "a.txt") << "aaa";
    std::ofstream(root / "b.txt") << "bbbb";
    PhoneReceiver::Host host;
    host.downloads = [this] { return inbox; };
    lan.Serve([this, host](const PL::ChannelPtr& link) {
      const int n = links++;
      linked.Add();
      if (n < drops) return link->Dispose();
      if (gated) open.Wait(-1);
      PhoneReceiver receiver(host);
      try {
        PL::Serve(link, receiver);
      } catch (...) {
      }
    });
    rig.found = {lan.Found()};
  }
  // The batches this PC sends (the receiving side's own batches are in the same list).
  std::vector<Activity::Transfers::View> Batches() {
    std::vector<Activity::Transfers::View> out;
    for (auto& v : Activity::Transfers::Views())
      if (v.Outgoing && !earlier.count(v.Id)) out.push_back(std::move(v));
    return out;
  }
};

TEST(PhoneFileSends, ALinkThatFailsThreeTimesIsTriedAgainAndTheFourthTimeSends) {
  FileSendRig f;
  f.drops = 3;
  auto& s = f.rig.Running();
  s.FileSends().SendFilesNow(f.lan.AsPeer(), {(f.root / "a.txt").string()});
  EXPECT_EQ(f.links, 4);
  std::ifstream in(f.inbox / "a.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "aaa");
  // Each retry shows as a sending note with nothing sent yet.
  int retries = 0;
  for (const auto& n : f.rig.Notes()) retries += n.kind == Note::Kind::Sending && n.Done == 0 && n.Names.empty();
  EXPECT_EQ(retries, 3);
  EXPECT_EQ(f.rig.Notes().back().kind, Note::Kind::Sent);
  auto batches = f.Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_FALSE(batches[0].Error.has_value());

  // Four failed attempts end the batch with the failure.
  f.drops = 100;
  f.links = 0;
  s.FileSends().SendFilesNow(f.lan.AsPeer(), {(f.root / "b.txt").string()});
  EXPECT_EQ(f.links, 4);
  EXPECT_EQ(f.rig.Notes().back().kind, Note::Kind::Failed);
}

// Passes everything to the phone's receiver and records where each file's data started.
class ResumeWatch final : public IReceiver {
 public:
  ResumeWatch(IReceiver& inner, std::function<void(int64_t)> onProgress, std::vector<int64_t>& offsets)
      : r_(inner), onProgress_(std::move(onProgress)), offsets_(offsets) {}
  void OnText(const std::string& t, const std::string& p) override { r_.OnText(t, p); }
  void OnClip(const std::string& t, const std::string& p) override { r_.OnClip(t, p); }
  void OnPicture(const std::vector<uint8_t>& b, const std::string& n, const std::string& p) override { r_.OnPicture(b, n, p); }
  std::unique_ptr<TcpClient> OpenTcp(const std::string& h, int port) override { return r_.OpenTcp(h, port); }
  bool WakeDevice(const std::string& m, int port, const std::vector<std::string>& t) override { return r_.WakeDevice(m, port, t); }
  int64_t ResumeOffset(const std::string& id, const std::string& n, int64_t size) override { return r_.ResumeOffset(id, n, size); }
  std::unique_ptr<IWriteStream> OpenFile(const std::string& n, int64_t size, const std::string& f, const std::string& id,
                                         int64_t offset) override {
    offsets_.push_back(offset);
    return r_.OpenFile(n, size, f, id, offset);
  }
  void CloseFile(const std::string& n, bool done) override { r_.CloseFile(n, done); }
  void Progress(const std::string& n, int64_t got, int64_t total, const std::string& p) override {
    if (onProgress_) onProgress_(got);
    r_.Progress(n, got, total, p);
  }
  void BatchReceived(const std::vector<std::string>& names, const std::string& p) override { r_.BatchReceived(names, p); }
  std::string DownloadFolder() override { return r_.DownloadFolder(); }

 private:
  IReceiver& r_;
  std::function<void(int64_t)> onProgress_;
  std::vector<int64_t>& offsets_;
};

TEST(PhoneFileSends, APhoneThatKeepsPartialFilesGetsOnlyTheRestAfterABrokenLink) {
  FileSendRig f;
  std::string big(1'000'000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  std::ofstream(f.root / "big.bin", std::ios::binary) << big;
  PhoneReceiver::Host host;
  host.downloads = [&f] { return f.inbox; };
  std::mutex mu;
  std::vector<int64_t> offsets;
  std::atomic<int> links{0};
  // The retry waits on the fake clock, so it comes at once: the phone takes the second link
  // once the first one is wound up, as the real 5 s let it.
  Cloud::Gate<int> firstDone;
  f.lan.Serve([&](const PL::ChannelPtr& link) {
    const bool first = links++ == 0;
    if (!first) firstDone.Wait(-1);
    ScopeEnd done([&, first] {
      if (first) firstDone.Open(1);
    });
    PhoneReceiver receiver(host);
    std::vector<int64_t> mine;
    // The first link breaks once part of the file has arrived.
    ResumeWatch watch(receiver, [&, first](int64_t got) {
      if (!first || got < 300'000) return;
      link->Dispose();
      throw IoError("the phone went away");
    }, mine);
    try {
      PL::Serve(link, watch);
    } catch (...) {
    }
    std::lock_guard lock(mu);
    offsets.insert(offsets.end(), mine.begin(), mine.end());
  });
  auto& s = f.rig.Running();
  Peer phone = f.lan.AsPeer();
  phone.NumberA = 2;
  s.FileSends().SendFilesNow(phone, {(f.root / "big.bin").string()});
  EXPECT_EQ(links, 2);
  EXPECT_EQ(f.rig.Notes().back().kind, Note::Kind::Sent);
  std::ifstream in(f.inbox / "big.bin", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), big);
  std::lock_guard lock(mu);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[0], 0);
  EXPECT_GE(offsets[1], 262'144);
}

TEST(PhoneFileSends, BatchesToOnePhoneRunOneAfterTheOther) {
  FileSendRig f;
  f.gated = true;
  auto& s = f.rig.Running();
  s.FileSends().SendFiles(f.lan.AsPeer(), {(f.root / "a.txt").string()});
  ASSERT_TRUE(f.linked.WaitUntil([&] { return f.links == 1; }));
  s.FileSends().SendFiles(f.lan.AsPeer(), {(f.root / "b.txt").string()});
  auto batches = f.Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].Waiting + batches[1].Waiting, 1);
  EXPECT_EQ(f.links, 1);
  f.open.Open(1);
  ASSERT_TRUE(f.rig.noted.WaitUntil([&] {
    int sent = 0;
    for (const auto& n : f.rig.Notes()) sent += n.kind == Note::Kind::Sent;
    return sent == 2;
  }));
  EXPECT_EQ(f.links, 2);
  EXPECT_TRUE(std::filesystem::exists(f.inbox / "b.txt"));
}

}  // namespace
}  // namespace Pylonar::Tests::Phone
