/*
 * Drives ThemePacks from end to end against a local HTTPS server and a fake clock, and checks the
 * RetryRec arithmetic and the retry text without either. The Packs fixture owns the clock, the
 * server and a data folder. Its Make() builds a ThemePacks over that same folder, so a second
 * instance behaves like a later run of the program that finds the earlier files and retry state.
 * Start returns at once, so a test calls WaitIdle before it reads the pack's state or the server's
 * request log. Time passes by advancing the clock, not by sleeping.
 */
#include "main/designs/packs/theme_packs.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <map>
#include <thread>

#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

namespace Pylonar::Designs {
namespace {

namespace fs = std::filesystem;

// Each byte becomes two digits, high half first, so 0x0f gives "0f". The digits are lowercase
// because PackFile::sha256 is.
std::string Sha256(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {hex[d[i] >> 4], hex[d[i] & 15]};
  return out;
}

// A content server on a loopback port with a self-signed certificate: each path answers with
// its status and body, one request per connection; it counts the requests per path in order.
class ContentServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };

  // SIGPIPE is ignored for the whole process: a client may drop a connection while Serve is still
  // writing, and the signal's default action would end the test program.
  ContentServer() {
    ::signal(SIGPIPE, SIG_IGN);
    dir_ = Tests::MakeTempDir("cert");
    auto r =
        Sys::RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-keyout", (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string(), "-days", "2",
                         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                        {.timeoutMs = Tests::Scaled(30000)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, (dir_ / "cert.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, (dir_ / "key.pem").c_str(), SSL_FILETYPE_PEM);
    fd_ = Tests::ListenOnLoopback(port_, 16);
    // Started last, since the loop uses ctx_ and fd_. Starting it in the constructor body also
    // means that mu_ and the containers declared after thread_ already exist.
    thread_ = std::thread([this] {
      // One thread serves the connections one after another, so asked_ holds the requests in the
      // order they were answered. A negative result from accept, which the destructor provokes,
      // ends the loop.
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) Serve(c);
    });
  }
  ~ContentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept. The thread must have ended before fd_ is closed
    // and ctx_ is freed, because it uses both.
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  fs::path Ca() const { return dir_ / "cert.pem"; }
  void Set(const std::string& path, Answer a) {
    std::lock_guard<std::mutex> g(mu_);
    answers_[path] = std::move(a);
  }
  // Returns a copy made under the lock, so a test can compare it while the server thread goes on
  // appending.
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> g(mu_);
    return asked_;
  }
  std::string LastHeaders() {
    std::lock_guard<std::mutex> g(mu_);
    return lastHead_;
  }

 private:
  void Serve(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    // A failed handshake records no request, so a client that rejects the certificate leaves
    // asked_ unchanged.
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      // Reads up to the blank line that ends the headers; a request body is not waited for. A
      // connection that ends early leaves a partial head, which is still parsed.
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      // The path lies between the first two spaces. For "GET /camp/2/a.bin HTTP/1.1" they are at 3
      // and 17, which gives 13 characters from position 4.
      size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
      std::string path = sp == std::string::npos ? "" : head.substr(sp + 1, sp2 - sp - 1);
      // A path without a Set answer gets 404, which tests use for a pack that is gone.
      Answer a{404, ""};
      {
        std::lock_guard<std::mutex> g(mu_);
        asked_.push_back(path);
        lastHead_ = head;
        if (answers_.count(path)) a = answers_[path];
      }
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " + std::to_string(a.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + a.body;
      SSL_write(ssl, out.data(), int(out.size()));
      SSL_shutdown(ssl);
    }
    // OpenSSL keeps its error queue per thread, and all connections share this one. Entries left
    // by a failed handshake could be mistaken for errors of the next connection.
    ERR_clear_error();
    // SSL_set_fd does not hand over ownership of the socket, so freeing the session leaves c open
    // and it is closed separately.
    SSL_free(ssl);
    ::close(c);
  }

  fs::path dir_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> asked_;
  std::string lastHead_;
};

// Members are built in order and destroyed in reverse: the bodies a and b must precede pack, whose
// digests are computed from them. A ThemePacks local to a test is gone before the server stops.
struct Packs : ::testing::Test {
  Tests::ScopedFakeClock clock{1'000'000, 1'767'225'600'000};
  ContentServer server;
  fs::path data = Tests::MakeTempDir("data");
  std::string a = std::string(1000, 'a'), b = std::string(70000, 'b');
  Pack pack{"camp", 2, {{"a.bin", 1000, Sha256(a)}, {"b.bin", 70000, Sha256(b)}}};
  std::string version = "1.2.3";

  // Reads version and pack at the time of the call, so a test that changes version does so before
  // calling Make again.
  std::unique_ptr<ThemePacks> Make() {
    ThemePacks::Options o;
    o.root = data / "packs";
    o.allowedBase = data;
    o.legacyFolder = data / "old-packs";
    o.baseUrl = server.Base();
    o.version = version;
    o.table = {pack};
    o.caFile = server.Ca().string();
    return std::make_unique<ThemePacks>(o);
  }
  void Serve() {
    server.Set("/camp/2/a.bin", {200, a});
    server.Set("/camp/2/b.bin", {200, b});
  }
};

TEST(RetryRec, BacksOffAndCapsAttemptsPerUtcDay) {
  for (auto [n, ms] : {std::pair{0, 60'000}, {1, 60'000}, {2, 300'000}, {3, 1'800'000}, {4, 21'600'000}, {9, 21'600'000}})
    EXPECT_EQ(RetryRec::DelayMs(n), ms) << n;
  const int64_t day = 20000LL * 86'400'000;
  RetryRec r;
  EXPECT_TRUE(r.Due(day));
  int64_t now = day + 1000;
  // Each failure comes at the first moment the previous one allows. The waits are 60, 300 and
  // 1,800 seconds, then three times 21,600; with the first second that is 66,961 of the day's
  // 86,400 seconds.
  for (int i = 0; i < 6; ++i) {
    r = r.AfterFailure(now);
    now = r.nextAt;
  }
  EXPECT_EQ(r.attempts, 6);
  EXPECT_EQ(r.today, 6);
  ASSERT_LT(now, day + 86'400'000) << "six attempts fit into the day";
  EXPECT_FALSE(r.Due(now)) << "the seventh waits for the next day although its delay passed";
  EXPECT_TRUE(r.Due(day + 86'400'000));
  // The new day restarts the daily count at 1 but not the back-off: this is the seventh attempt,
  // so the delay stays at six hours.
  RetryRec next = r.AfterFailure(day + 86'400'000);
  EXPECT_EQ(next.today, 1);
  EXPECT_EQ(next.nextAt, day + 86'400'000 + 21'600'000);
}

TEST(RetryRec, FileTextKeepsRecordsAndBlocksOnlyForTheSameVersion) {
  std::map<std::string, RetryRec> recs{{"camp@2", {3, 123, 45, 2, true}}, {"other@1", {1, 9, 8, 1, false}}};
  std::string text = ThemePacks::FormatRetry(recs, "1.2.3");
  EXPECT_EQ(ThemePacks::ParseRetry(text, "1.2.3"), recs);
  EXPECT_FALSE(ThemePacks::ParseRetry(text, "1.2.4")["camp@2"].blocked) << "an update lifts the block";
  // Four of the five lines must be dropped without spoiling the rest: an empty key, no equals
  // sign, too few fields and a field that is no number. The last is kept although its version
  // field is empty and it ends in a carriage return.
  auto damaged = ThemePacks::ParseRetry("=1,2,3,4,\nnoequals\nx@1=1,2,3\ny@1=a,2,3,4,\nz@1=1,2,3,4,\r\n", "v");
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged["z@1"], (RetryRec{1, 2, 3, 4, false}));
}

TEST_F(Packs, DownloadsMissingFilesPreferredFirstAndKeepsWholeOnes) {
  Serve();
  auto packs = Make();
  // Atomic because the handler runs on whichever thread changed the state, including the
  // download's.
  std::atomic<int> changes{0};
  packs->OnChanged([&] { ++changes; });
  fs::create_directories(packs->FolderOf(pack));
  Tests::WriteFile(packs->FolderOf(pack) / "a.bin", std::string(999, 'a'));  // short: fetched again
  packs->Start(pack, "b.bin", false);
  ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
  EXPECT_EQ(server.Asked(), (std::vector<std::string>{"/camp/2/b.bin", "/camp/2/a.bin"}));
  EXPECT_NE(server.LastHeaders().find("X-Pylonar-Client: Pylonar/1.2.3"), std::string::npos);
  PackState s = packs->StateOf(pack);
  EXPECT_TRUE(s.IsComplete());
  EXPECT_EQ(s, (PackState{2, 2, false, false, 71000}));
  EXPECT_GE(changes, 4) << "start, each file, end";
  EXPECT_EQ(Tests::ReadFile(*packs->PathOf(pack, "b.bin")), b);
  EXPECT_FALSE(packs->PathOf(pack, "c.bin"));
  EXPECT_FALSE(fs::exists(packs->FolderOf(pack) / "b.bin.part"));
  packs->Start(pack, std::nullopt, true);
  ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
  EXPECT_EQ(server.Asked().size(), 2u) << "a complete pack is not fetched again";
}

TEST_F(Packs, AWrongDigestOrALongerBodyIsFetchedOnceMoreThenFails) {
  // The first body has the right length but wrong bytes, so the digest has to catch it. The second
  // begins with the correct 1000 bytes and runs to 1004, so its length gives it away.
  for (std::string bad : {std::string(1000, 'x'), a + "tail"}) {
    server.Set("/camp/2/a.bin", {200, bad});
    auto packs = Make();
    size_t before = server.Asked().size();
    // Forced, because the second round finds the first round's failure in the same folder and the
    // clock has not moved, so an automatic start would not be due.
    packs->Start(pack, std::nullopt, true);
    ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
    EXPECT_EQ(server.Asked().size() - before, 2u) << "one second try, then the download stops";
    PackState s = packs->StateOf(pack);
    EXPECT_TRUE(s.failed);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.have, 0);
    EXPECT_FALSE(fs::exists(packs->FolderOf(pack) / "a.bin")) << "nothing unverified under the final name";
    EXPECT_FALSE(fs::exists(packs->FolderOf(pack) / "a.bin.part"));
    auto rec = packs->RetryOf(pack);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->nextAt, clock->UnixMs() + RetryRec::DelayMs(rec->attempts));
  }
}

TEST_F(Packs, AGonePackStaysBlockedUntilTheProgramVersionChanges) {
  auto packs = Make();  // nothing served: 404
  packs->Start(pack, std::nullopt, false);
  ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
  ASSERT_TRUE(packs->RetryOf(pack)->blocked);
  // Seven days exceed the longest delay of six hours and begin a new daily count, so the block
  // alone can hold back the next starts.
  clock->Advance(7LL * 86'400'000);
  packs->Start(pack, std::nullopt, false);
  packs->Start(pack, std::nullopt, true);
  ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
  EXPECT_EQ(server.Asked().size(), 1u) << "neither an automatic nor a forced start";
  packs.reset();
  version = "1.2.4";
  Serve();
  auto updated = Make();
  updated->Start(pack, std::nullopt, false);
  ASSERT_TRUE(updated->WaitIdle(Tests::Scaled(20000)));
  EXPECT_TRUE(updated->StateOf(pack).IsComplete());
  EXPECT_FALSE(updated->RetryOf(pack)) << "success drops the record";
}

TEST_F(Packs, AtMostThreeStartsPerRunButAForcedStartStillGoes) {
  server.Set("/camp/2/a.bin", {500, ""});
  auto packs = Make();
  for (int i = 0; i < 3; ++i) {
    // The first start is forced and still uses up one of the three per run: after two automatic
    // ones the next is refused although its delay has passed.
    packs->Start(pack, std::nullopt, i == 0);
    ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
    // Moves the clock exactly to nextAt, which already counts as due.
    clock->Advance(RetryRec::DelayMs(i + 1));
  }
  EXPECT_EQ(server.Asked().size(), 3u);
  ASSERT_TRUE(packs->RetryOf(pack)->Due(clock->UnixMs()));
  packs->Start(pack, std::nullopt, false);
  ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
  EXPECT_EQ(server.Asked().size(), 3u) << "the fourth automatic start waits for the next run";
  packs->Start(pack, std::nullopt, true);
  ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
  EXPECT_EQ(server.Asked().size(), 4u);
  EXPECT_EQ(packs->RetryOf(pack)->attempts, 4);
  packs->Start(pack, std::nullopt, false);
  ASSERT_TRUE(packs->WaitIdle(Tests::Scaled(20000)));
  auto next = Make();  // a new run, but the delay after four failures has not passed
  next->Start(pack, std::nullopt, false);
  ASSERT_TRUE(next->WaitIdle(Tests::Scaled(20000)));
  EXPECT_EQ(server.Asked().size(), 4u);
}

TEST_F(Packs, NoDownloadWithoutAnAddressWhilePausedOrWithoutDigests) {
  Serve();
  ThemePacks::Options o;
  o.root = data / "packs";
  o.allowedBase = data;
  o.table = {pack};
  o.caFile = server.Ca().string();
  o.paused = [] { return true; };
  o.baseUrl = server.Base();
  ThemePacks paused(o);
  paused.Start(pack, std::nullopt, true);
  Pack unverifiable = pack;
  // One file without a digest keeps the whole pack from starting; b.bin, which still has its
  // digest, is not requested either.
  unverifiable.files[0].sha256.clear();
  o.paused = {};
  ThemePacks open(o);
  open.Start(unverifiable, std::nullopt, true);
  ASSERT_TRUE(paused.WaitIdle(Tests::Scaled(20000)));
  ASSERT_TRUE(open.WaitIdle(Tests::Scaled(20000)));
  EXPECT_TRUE(server.Asked().empty());
  EXPECT_EQ(PackTable::Adventure().files.size(), 7u);
  int64_t total = 0;
  for (const auto& f : PackTable::Adventure().files) total += f.size;
  EXPECT_EQ(total, 4'540'340);
}

TEST_F(Packs, CleanUpKeepsOnlyTheCurrentVersionAndNeverLeavesTheDataFolder) {
  auto packs = Make();
  fs::path root = data / "packs", current = packs->FolderOf(pack);
  fs::path outside = Tests::MakeTempDir("outside");
  Tests::WriteFile(outside / "keep.txt", "mine");
  Tests::WriteFile(current / "a.bin", a);
  Tests::WriteFile(current / "b.bin.part", "half");
  Tests::WriteFile(root / "camp" / "v1" / "a.bin", a);
  Tests::WriteFile(root / "gone" / "v1" / "x.bin", "x");
  Tests::WriteFile(data / "old-packs" / "y", "y");
  fs::create_directory_symlink(outside, root / "linked");
  // A link one level deeper, among the version folders of a pack the table still names. Following
  // it would delete keep.txt.
  fs::create_directory_symlink(outside, root / "camp" / "v0");
  packs->CleanOld();
  EXPECT_TRUE(fs::exists(current / "a.bin"));
  EXPECT_FALSE(fs::exists(current / "b.bin.part"));
  EXPECT_FALSE(fs::exists(root / "camp" / "v1"));
  EXPECT_FALSE(fs::exists(root / "gone"));
  EXPECT_FALSE(fs::exists(data / "old-packs"));
  // symlink_status looks at the link itself, whereas a plain exists would follow it and also
  // report false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked")));
  EXPECT_EQ(Tests::ReadFile(outside / "keep.txt"), "mine") << "links are removed, not followed";

  ThemePacks::Options o;
  o.root = outside;
  o.allowedBase = data;
  o.table = {pack};
  // No pack in the table is called "stray", so under a permitted root this folder would be
  // removed.
  Tests::WriteFile(outside / "stray" / "z", "z");
  ThemePacks astray(o);
  astray.CleanOld();
  EXPECT_TRUE(fs::exists(outside / "stray" / "z")) << "a root outside the data folder is left alone";
}

}  // namespace
}  // namespace Pylonar::Designs
