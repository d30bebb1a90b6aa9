// Known hosts: the OpenSSH-format file, the asking and quiet checks against a real sshd, the
// migration from an older identity, damaged files and checks running side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "testsupport/test_env.h"

namespace fs = std::filesystem;

namespace Pylonar::Ssh {
namespace {

using Tests::SshServer;

std::string FileText() {
  std::error_code ec;
  return fs::exists(KnownHosts::Path(), ec) ? Pylonar::Tests::ReadFile(KnownHosts::Path()) : std::string();
}

// Connects with the asking check, which records each question and gives `answer`.
struct Asked {
  std::vector<KnownHosts::Question> questions;
  bool answer = true;
};

bool ConnectAsking(const SshServer& server, Asked& asked, SshClient** keep = nullptr,
                   std::unique_ptr<SshClient>* owner = nullptr) {
  auto client = std::make_unique<SshClient>(SshClient::Options{"127.0.0.1", server.Port(), server.User()});
  KnownHosts::Attach(*client, KnownHosts::Identity("127.0.0.1", server.Port()), [&](const KnownHosts::Question& q) {
    asked.questions.push_back(q);
    return asked.answer;
  });
  bool ok = true;
  try {
    client->Connect();
  } catch (const SshError&) {
    ok = false;
  }
  if (keep) *keep = client.get();
  if (owner) *owner = std::move(client);
  return ok;
}

// Connects with the quiet check; true when the connection stood.
bool ConnectQuiet(const SshServer& server, const std::string& identity, bool acceptNew,
                  KnownHosts::Refused onRefused = nullptr) {
  SshClient client({"127.0.0.1", server.Port(), server.User()});
  KnownHosts::AttachQuiet(client, identity, std::nullopt, acceptNew, std::move(onRefused));
  try {
    client.Connect();
    return true;
  } catch (const SshError&) {
    return false;
  }
}

TEST(KnownHosts, FileHostsAreWrittenAsOpenSshWritesThem) {
  struct Case {
    std::string identity, host;
  } cases[] = {
      {"example.org:22", "example.org"},
      {"127.0.0.1:2222", "[127.0.0.1]:2222"},
      {"[::1]:22", "[::1]:22"},
      {"[fe80::1]:2200", "[fe80::1]:2200"},
      {"plainname", "plainname"},
  };
  for (const auto& c : cases) EXPECT_EQ(KnownHosts::FileHostOf(c.identity), c.host) << c.identity;
  EXPECT_EQ(KnownHosts::Identity("::1", 22), "[::1]:22");
  for (std::string bad : {"a b:22", "a,b:22", "", "#x:22", "a\n:22"})
    EXPECT_THROW(KnownHosts::FileHostOf(bad), std::invalid_argument) << bad;
}

TEST(KnownHosts, NewServerIsAskedRecordedAndReadBySshKeygen) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  Asked asked;
  ASSERT_TRUE(ConnectAsking(server, asked));
  ASSERT_EQ(asked.questions.size(), 1u);
  EXPECT_FALSE(asked.questions[0].Changed);
  EXPECT_FALSE(asked.questions[0].Dangerous);
  std::string keygen = Tests::RunTool({"ssh-keygen", "-lf", server.HostKeyPublicFile().string()});
  EXPECT_NE(keygen.find("SHA256:" + asked.questions[0].Presented), std::string::npos);
  EXPECT_NE(asked.questions[0].Message.find(asked.questions[0].Presented), std::string::npos);

  // ssh-keygen finds the entry under OpenSSH's name for the endpoint, with the same key.
  std::string host = "[127.0.0.1]:" + std::to_string(server.Port());
  int status = -1;
  std::string found = Tests::RunTool({"ssh-keygen", "-F", host, "-f", KnownHosts::Path().string()}, &status);
  EXPECT_EQ(status, 0) << found;
  std::string pub = Pylonar::Tests::ReadFile(server.HostKeyPublicFile());
  std::string keyPart = pub.substr(0, pub.rfind(' '));
  EXPECT_NE(found.find(host + " " + keyPart), std::string::npos) << found << "\n" << pub;

  // The same key again: no question and no write.
  std::string before = FileText();
  auto mtime = fs::last_write_time(KnownHosts::Path());
  ASSERT_TRUE(ConnectAsking(server, asked));
  EXPECT_EQ(asked.questions.size(), 1u);
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(fs::last_write_time(KnownHosts::Path()), mtime);
}

TEST(KnownHosts, SwappedKeyIsAskedAndNoEndsTheConnection) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  Asked asked;
  ASSERT_TRUE(ConnectAsking(server, asked));
  std::string first = asked.questions.at(0).Presented;
  std::string recorded = FileText();
  ASSERT_TRUE(server.SwapHostKey(&why, "ecdsa")) << why;

  asked.answer = false;
  std::unique_ptr<SshClient> refused;
  SshClient* raw = nullptr;
  EXPECT_FALSE(ConnectAsking(server, asked, &raw, &refused));
  ASSERT_EQ(asked.questions.size(), 2u);
  const auto& q = asked.questions[1];
  EXPECT_TRUE(q.Changed);
  EXPECT_TRUE(q.Dangerous);
  EXPECT_EQ(q.Recorded, first);
  EXPECT_NE(q.Presented, first);
  EXPECT_NE(q.Message.find(q.Recorded), std::string::npos);
  EXPECT_NE(q.Message.find(q.Presented), std::string::npos);
  EXPECT_TRUE(KnownHosts::WasRejected(refused.get()));
  EXPECT_FALSE(KnownHosts::WasRejected(nullptr));
  SshClient other({"127.0.0.1", server.Port(), server.User()});
  EXPECT_FALSE(KnownHosts::WasRejected(&other));
  EXPECT_FALSE(KnownHosts::RejectedText().empty());
  EXPECT_EQ(FileText(), recorded);

  // Yes: the entry now holds the new key, and the next connection asks nothing.
  asked.answer = true;
  EXPECT_TRUE(ConnectAsking(server, asked));
  EXPECT_NE(FileText(), recorded);
  EXPECT_NE(FileText().find("ecdsa-sha2-nistp256"), std::string::npos);
  EXPECT_TRUE(ConnectAsking(server, asked));
  EXPECT_EQ(asked.questions.size(), 3u);
}

TEST(KnownHosts, QuietCheckRecordsOnlyWhenAskedToAndNamesTheRefusal) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  std::string identity = KnownHosts::Identity("127.0.0.1", server.Port());
  std::vector<std::string> refusals;
  auto connect = [&](bool acceptNew) {
    return ConnectQuiet(server, identity, acceptNew, [&](const std::string& t) { refusals.push_back(t); });
  };
  EXPECT_FALSE(connect(false));
  EXPECT_EQ(refusals, std::vector<std::string>{KnownHosts::NewHostText});
  EXPECT_FALSE(fs::exists(KnownHosts::Path()));
  EXPECT_TRUE(connect(true));
  EXPECT_TRUE(connect(false));
  ASSERT_TRUE(server.SwapHostKey(&why));
  EXPECT_FALSE(connect(true));
  EXPECT_EQ(refusals.back(), KnownHosts::ChangedText);
}

HostKeyEvent FakeKey(char fill) {
  std::string blob;
  AppendSshString(blob, "ssh-ed25519");
  AppendSshString(blob, std::string(32, fill));
  return {"ssh-ed25519", blob, FingerprintOf(blob)};
}

TEST(KnownHosts, OlderIdentityMovesOnlyWithTheSameKey) {
  auto a = FakeKey('a'), b = FakeKey('b');
  KnownHosts::Content c;
  KnownHosts::Put(c, "127.0.0.1:40001", a);
  KnownHosts::Save(c);
  // Same key under the relay's endpoint: it moves to the target's identity.
  auto found = KnownHosts::Lookup(c, "target.lan:22", std::string("127.0.0.1:40001"), a.Fingerprint);
  EXPECT_EQ(found, std::vector<std::string>{a.Fingerprint});
  auto saved = KnownHosts::Load();
  ASSERT_EQ(saved.Lines.size(), 1u);
  EXPECT_EQ(*saved.Lines[0].Host, "target.lan");

  // A different key under the older text stays there; the identity counts as new.
  KnownHosts::Content d;
  KnownHosts::Put(d, "127.0.0.1:40002", a);
  EXPECT_TRUE(KnownHosts::Lookup(d, "other.lan:22", std::string("127.0.0.1:40002"), b.Fingerprint).empty());
  EXPECT_EQ(*d.Lines[0].Host, "[127.0.0.1]:40002");
  // The older identity equal to the identity: nothing to move.
  EXPECT_TRUE(KnownHosts::Lookup(d, "x:22", std::string("x:22"), a.Fingerprint).empty());
}

TEST(KnownHosts, LinesItDoesNotManageSurviveAWrite) {
  std::string foreign =
      "# kept comment\n"
      "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\n"
      "@cert-authority *.lan ssh-ed25519 AAAA\n"
      "garbage line \x01\x02 not a key\n"
      "a.lan,b.lan ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\n"
      "c.lan ssh-rsa bm90IGEgcnNhIGtleQ==\n";
  Pylonar::Tests::WriteFile(KnownHosts::Path(), foreign);
  auto c = KnownHosts::Load();
  for (const auto& l : c.Lines) EXPECT_FALSE(l.Host) << l.Raw;  // none of them is read as a pin
  KnownHosts::Put(c, "new.lan:22", FakeKey('n'));
  KnownHosts::Save(c);
  std::string after = FileText();
  EXPECT_EQ(after.substr(0, foreign.size()), foreign);
  EXPECT_NE(after.find("\nnew.lan ssh-ed25519 "), std::string::npos);
}

TEST(KnownHosts, UnreadableFileFailsTheCheckAndIsLeftAlone) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  // A folder where the file should be cannot be read as a file, even by root.
  fs::create_directories(KnownHosts::Path() / "inside");
  Asked asked;
  EXPECT_FALSE(ConnectAsking(server, asked));
  EXPECT_TRUE(asked.questions.empty());
  EXPECT_TRUE(fs::is_directory(KnownHosts::Path() / "inside"));
}

// Bytes that are not UTF-8 cannot go back through the atomic writer: a new server is then
// refused (the file is never rewritten without them), while recorded servers still connect.
TEST(KnownHosts, FileWithForeignBytesIsNeverRewritten) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  std::string identity = KnownHosts::Identity("127.0.0.1", server.Port());
  auto connect = [&](const std::string& id) { return ConnectQuiet(server, id, true); };
  ASSERT_TRUE(connect(identity));
  std::string damaged = FileText() + "\xff\xfe broken\n";
  Pylonar::Tests::WriteFile(KnownHosts::Path(), damaged);
  EXPECT_TRUE(connect(identity));
  EXPECT_FALSE(connect("other.lan:22"));
  EXPECT_EQ(FileText(), damaged);
}

TEST(KnownHosts, ChecksAtTheSameTimeKeepEveryEntry) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  constexpr int N = 8;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&, i] {
      // Each connection names its own endpoint (as through N relays), all at once.
      if (ConnectQuiet(server, "relay" + std::to_string(i) + ".lan:22", true)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), N);
  auto c = KnownHosts::Load();
  EXPECT_EQ(c.Lines.size(), size_t(N));
}

}  // namespace
}  // namespace Pylonar::Ssh
