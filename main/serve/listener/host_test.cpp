#include "main/serve/listener/host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/base/storage.h"
#include "main/serve/listener/host_test_neighbours.h"
#include "main/serve/listener/device_session.h"
#include "main/serve/listener/test_certificate.h"
#include "main/serve/listener/paired_store.h"
#include "main/link/test_util.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using namespace ::Pylonar::Companion;
namespace PL = ::Pylonar::Link::PylonarLink;
using Json = nlohmann::json;
using Bytes = PL::Bytes;

constexpr const char* Secret = "account-link-secret";
constexpr const char* AccountA = "account-a";

// A device's own P-256 certificate.
std::shared_ptr<Certificate> DeviceCertificate() { return ::Pylonar::Companion::Tests::SelfSignedCertificate(7); }

std::string B64(const Bytes& b) { return Base::Sealing::Base64Encode(std::string(b.begin(), b.end())); }

class RecordingResponder final : public CompanionHost::Announcement {
 public:
  void Advertise(uint16_t port, const std::vector<std::pair<std::string, std::string>>& props) override {
    {
      std::lock_guard lock(m);
      Port = port;
      Props = props;
    }
    advertised.Add();
  }
  inline static ::Pylonar::Tests::EventCount advertised;  // raised after each advertisement
  inline static std::mutex m;
  inline static uint16_t Port = 0;
  inline static std::vector<std::pair<std::string, std::string>> Props;
};

class CompanionHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    neighbours->isSignedIn = [] { return true; };
    neighbours->linkSecret = [] { return std::optional<std::string>(Secret); };
    neighbours->accountId = [this] {
      std::lock_guard lock(accountLock);
      return account;
    };
    neighbours->newResponder = [] { return std::make_unique<RecordingResponder>(); };
    Base::Prefs::SetBool(CompanionHost::HostSwitchKey, true);
    std::filesystem::remove(Base::Storage::DataFolder() / CompanionHost::PairingsFileName);
    const int announced = RecordingResponder::advertised.Value();
    neighbours.host->Refresh();
    ASSERT_TRUE(neighbours.host->IsRunning());
    WaitForTheAnnouncement(announced);
    holders = neighbours.neighbours.use_count();
  }
  // The start announces the host on the LAN from a thread of its own, which logs (reading the
  // clock) once it is done: a test that puts a fake clock in place waits for it first.
  static void WaitForTheAnnouncement(int before) { EXPECT_TRUE(RecordingResponder::advertised.WaitFor(before + 1)); }
  void TearDown() override {
    Base::Prefs::SetBool(CompanionHost::HostSwitchKey, false);
    neighbours.host->Refresh();
    // Each device session keeps the neighbours, which call into this fixture and the test's
    // recorders, until its thread has ended: the test goes once the last one has.
    EXPECT_TRUE(::Pylonar::Tests::WaitUntil([&] { return neighbours.neighbours.use_count() <= holders; }, 20000));
  }
  long holders = 0;
  // The host made again with other limits, and started.
  void Restart(CompanionHost::Limits limits) {
    const int announced = RecordingResponder::advertised.Value();
    neighbours.Remake(limits);
    neighbours.host->Refresh();
    ASSERT_TRUE(neighbours.host->IsRunning());
    WaitForTheAnnouncement(announced);
  }
  void SetAccount(const std::string& id) {
    std::lock_guard lock(accountLock);
    account = id;
  }
  ScopedCompanionHostNeighbours neighbours;
  std::mutex accountLock;
  std::string account = AccountA;

  // The device's end of an admitted channel: the link handshake, then the certificate
  // exchange; `label` is the label the device signs with.
  struct Device {
    PL::ChannelPtr channel;
    std::future<bool> hook;
    Json challenge;
    Json verdict;
  };
  Device Admit(const Certificate& cert, const char* label = HostCrypto::LabelDeviceSigns) {
    auto pair = Link::Handshake(Secret, "Phone", "PC");
    Device d;
    d.channel = pair.Client;
    auto hostChannel = pair.Server;
    const std::string nonce = "0123456789abcdef";
    const std::string hostId = neighbours.host->HostId();
    Json hello{{"type", "companion"}, {"cert", B64(cert.Der())}, {"nonce", nonce}, {"id", hostId}};
    d.hook = std::async(std::launch::async, [host = neighbours.host, hostChannel, hello] { return host->OnChannel(hostChannel, hello); });
    d.challenge = *PL::ReceiveJson(*d.channel);
    if (d.challenge["type"] != CompanionHost::ChallengeType) return d;
    // The host's signature is checked by the device.
    const auto der = *Base::Sealing::Base64Decode(d.challenge["cert"].get<std::string>());
    auto hostCert = Certificate::FromDer(Bytes(der.begin(), der.end()));
    const std::string deviceId = HostCrypto::KeyId(cert);
    const auto sig = *Base::Sealing::Base64Decode(d.challenge["sig"].get<std::string>());
    EXPECT_EQ(HostCrypto::KeyId(*hostCert), hostId);
    EXPECT_TRUE(hostCert->Verify(HostCrypto::ProofBytes(HostCrypto::LabelHostSigns, nonce, d.challenge["nonce"].get<std::string>(), deviceId, hostId),
                                 Bytes(sig.begin(), sig.end())));
    const Bytes mine = cert.Sign(HostCrypto::ProofBytes(label, nonce, d.challenge["nonce"].get<std::string>(), deviceId, hostId));
    PL::SendJson(*d.channel, {{"type", CompanionHost::AnswerType}, {"sig", B64(mine)}});
    d.verdict = *PL::ReceiveJson(*d.channel);
    return d;
  }
};

// Lines of the session protocol over a device's channel.
void SendLine(PL::Channel& ch, const Json& m) {
  const std::string t = m.dump() + "\n";
  PL::Send(ch, PL::KindRaw, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}
Json ReadLine(PL::Channel& ch, std::string& buf) {
  for (;;) {
    if (auto nl = buf.find('\n'); nl != std::string::npos) {
      Json j = Json::parse(buf.substr(0, nl));
      buf.erase(0, nl + 1);
      return j;
    }
    auto [payload, kind] = PL::Receive(ch);
    if (kind != PL::KindRaw) return Json{{"type", "closed"}};
    buf.append(payload.begin(), payload.end());
  }
}

TEST_F(CompanionHostTest, ChannelAdmissionChecksBothSignatures) {
  auto cert = DeviceCertificate();
  {
    auto wrongLabel = Admit(*cert, HostCrypto::LabelHostSigns);
    EXPECT_EQ(wrongLabel.verdict["type"], CompanionHost::RefusalType);
    EXPECT_TRUE(wrongLabel.hook.get());
  }
  auto good = Admit(*cert);
  EXPECT_EQ(good.verdict, Json({{"type", CompanionHost::ChallengeType}}));
  std::string buf;
  SendLine(*good.channel, {{"type", "ping"}});
  EXPECT_EQ(ReadLine(*good.channel, buf)["type"], "pong");
  // An unpaired device without an account proof is dropped.
  SendLine(*good.channel, {{"type", "hello"}, {"name", "Phone"}});
  Json bye = ReadLine(*good.channel, buf);
  EXPECT_EQ(bye["type"], "disconnect");
  EXPECT_EQ(bye["reason"], CompanionHost::Link::Reason::NotPaired);
  EXPECT_EQ(ReadLine(*good.channel, buf)["type"], "closed");
  EXPECT_TRUE(good.hook.get());
  EXPECT_FALSE(PairedStore::Contains(HostCrypto::KeyId(*cert), AccountA));
}

// A device on the network: an OpenSSL TLS client on loopback, with or without a certificate.
class TlsDevice {
 public:
  TlsDevice(uint16_t port, const Certificate* cert) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (cert) {
      SSL_CTX_use_certificate(ctx_, cert->X509());
      SSL_CTX_use_PrivateKey(ctx_, cert->PrivateKey());
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    handshake_ = connected_ && SSL_connect(ssl_) == 1;
  }
  ~TlsDevice() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  bool Handshake() const { return handshake_; }
  // The host's certificate as the client saw it.
  std::string HostKeyId() const {
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (!peer) return {};
    Certificate c(peer, nullptr);
    return HostCrypto::KeyId(c);
  }
  void Send(const Json& m) { SendRaw(m.dump() + "\n"); }
  void SendRaw(const std::string& t) { SSL_write(ssl_, t.data(), static_cast<int>(t.size())); }
  // The next line, or "closed" when the host ended the connection (or refused the handshake).
  Json Line() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        Json j = Json::parse(buf_.substr(0, nl));
        buf_.erase(0, nl + 1);
        return j;
      }
      char b[4096];
      const int n = SSL_read(ssl_, b, sizeof b);
      if (n <= 0) return Json{{"type", "closed"}};
      buf_.append(b, static_cast<size_t>(n));
    }
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  bool handshake_ = false;
  std::string buf_;
};

TEST_F(CompanionHostTest, TlsDevicesNeedACertificateAndAnUnpairedOneWithoutAProofIsDroppedBeforeAnyRequest) {
  std::atomic<int> served{0};
  neighbours->deviceRequest = [&](const CompanionHost::LinkPtr&, const Json&) {
    ++served;
    return true;
  };
  {
    // Without a client certificate the host ends the handshake (with TLS 1.3 the client may
    // finish its side first; then its first read gets the alert): nothing is ever read.
    TlsDevice anonymous(neighbours.host->Port(), nullptr);
    if (anonymous.Handshake()) anonymous.Send({{"type", "ping"}});
    EXPECT_EQ(anonymous.Line()["type"], "closed");
  }
  auto cert = DeviceCertificate();
  TlsDevice device(neighbours.host->Port(), cert.get());
  ASSERT_TRUE(device.Handshake());
  EXPECT_EQ(device.HostKeyId(), neighbours.host->HostId());
  device.Send({{"type", "ping"}});
  EXPECT_EQ(device.Line()["type"], "pong");
  // Requests before and after the hello of an unpaired device without an account proof.
  device.Send({{"type", "key"}, {"key", "a"}});
  device.Send({{"type", "hello"}, {"name", "Phone\u202e\u0007"}});
  device.Send({{"type", "key"}, {"key", "b"}});
  Json bye = device.Line();
  EXPECT_EQ(bye["type"], "disconnect");
  EXPECT_EQ(bye["reason"], CompanionHost::Link::Reason::NotPaired);
  EXPECT_EQ(device.Line()["type"], "closed");
  EXPECT_EQ(served.load(), 0);
  EXPECT_FALSE(PairedStore::Contains(HostCrypto::KeyId(*cert), AccountA));
}

TEST_F(CompanionHostTest, PairsByCodeAndHmacAndStaysPairedAfterRestart) {
  auto cert = DeviceCertificate();
  const std::string deviceId = HostCrypto::KeyId(*cert);
  std::string shownCode;
  std::promise<std::string> codeShown;
  neighbours->postAtOnce = true;
  neighbours->showPairingPrompt = [&](const std::string&, const std::string&, const std::string& code,
                                      const std::string&, std::function<void()>) {
    codeShown.set_value(code.substr(0, 3) + code.substr(4));
    return std::function<void()>([] {});
  };
  {
    auto d = Admit(*cert);
    std::string buf;
    const auto key = HostCrypto::AccountKeyFrom(Secret);
    SendLine(*d.channel, {{"type", "hello"}, {"name", "Phone"}, {"proof", HostCrypto::AccountMac(key, neighbours.host->HostId(), deviceId)}});
    Json welcome = ReadLine(*d.channel, buf);
    ASSERT_EQ(welcome["type"], "welcome");
    EXPECT_FALSE(welcome["paired"].get<bool>());
    // The code shows on this PC right after the welcome.
    shownCode = codeShown.get_future().get();
    ASSERT_EQ(shownCode.size(), 6u);
    const std::string nonce = welcome["nonce"];
    SendLine(*d.channel, {{"type", "pair-proof"}, {"proof", std::string(64, '0')}});
    EXPECT_EQ(ReadLine(*d.channel, buf), Json({{"type", "pair-result"}, {"ok", false}, {"left", 2}}));
    SendLine(*d.channel, {{"type", "pair-proof"}, {"proof", CompanionHost::Link::PairProof(shownCode, nonce, deviceId, neighbours.host->HostId())}});
    EXPECT_EQ(ReadLine(*d.channel, buf), Json({{"type", "pair-result"}, {"ok", true}}));
    EXPECT_EQ(ReadLine(*d.channel, buf)["type"], CompanionHost::SessionsType);
    EXPECT_TRUE(neighbours.host->IsOnline(deviceId));
    neighbours.host->SendAll("bye");
    EXPECT_EQ(ReadLine(*d.channel, buf)["type"], CompanionHost::GamesStatusType);
    EXPECT_EQ(ReadLine(*d.channel, buf)["reason"], "bye");
  }
  TearDown();
  SetUp();
  EXPECT_TRUE(PairedStore::Contains(deviceId, AccountA));
  auto again = Admit(*cert);
  std::string buf;
  SendLine(*again.channel, {{"type", "hello"}, {"name", "Phone"}, {"proof", HostCrypto::AccountMac(HostCrypto::AccountKeyFrom(Secret), neighbours.host->HostId(), deviceId)}});
  Json welcome = ReadLine(*again.channel, buf);
  EXPECT_TRUE(welcome["paired"].get<bool>());
  EXPECT_EQ(ReadLine(*again.channel, buf)["type"], CompanionHost::SessionsType);
  neighbours.host->Forget(deviceId);
  EXPECT_FALSE(PairedStore::Contains(deviceId, AccountA));
}

TEST_F(CompanionHostTest, ATakenPortFallsBackAndTheAnnouncementCarriesTheToken) {
  const uint16_t first = neighbours.host->Port();
  TearDown();
  Link::Listener holder;  // another program holds the saved port
  Base::Prefs::SetNumber(CompanionHost::HostPortKey, holder.Port());
  SetUp();
  EXPECT_NE(neighbours.host->Port(), holder.Port());
  EXPECT_EQ(Base::Prefs::GetNumber(CompanionHost::HostPortKey, 0), neighbours.host->Port());
  (void)first;
  RecordingResponder::advertised.WaitUntil([this] {
    std::lock_guard lock(RecordingResponder::m);
    return RecordingResponder::Port == neighbours.host->Port();
  });
  std::lock_guard lock(RecordingResponder::m);
  ASSERT_EQ(RecordingResponder::Props.size(), 3u);
  const std::string token = RecordingResponder::Props[2].second;
  ASSERT_EQ(token.size(), 32u);
  std::array<uint8_t, 8> nonce{};
  const auto n = PL::FromHex(token.substr(0, 16));
  std::copy(n.begin(), n.end(), nonce.begin());
  EXPECT_EQ(HostCrypto::AccountToken(HostCrypto::AccountKeyFrom(Secret), neighbours.host->HostId(), nonce), token);
}

// A device's hello: its name and, unless left out, the account proof it makes for this host.
Json HelloOf(CompanionHost& host, const Certificate& cert, bool proof = true) {
  Json hello{{"type", "hello"}, {"name", "Phone"}};
  if (proof)
    hello["proof"] = HostCrypto::AccountMac(HostCrypto::AccountKeyFrom(Secret), host.HostId(), HostCrypto::KeyId(cert));
  return hello;
}

// The next line of a given type, passing over the feeds the host pushes meanwhile.
Json LineOfType(TlsDevice& d, const std::string& type) {
  for (;;) {
    Json line = d.Line();
    if (line["type"] == type || line["type"] == "closed") return line;
  }
}

// Pairing codes as the PC shows them (`shows` is raised after each).
class ShownCodes {
 public:
  ::Pylonar::Tests::EventCount shows;
  explicit ShownCodes(TestCompanionHostNeighbours& neighbours) : neighbours_(neighbours) {
    neighbours.postAtOnce = true;
    neighbours.showPairingPrompt = [this](const std::string&, const std::string&, const std::string& code,
                                          const std::string&, std::function<void()>) {
      {
        std::lock_guard lock(m_);
        codes_.push_back(code.substr(0, 3) + code.substr(4));
      }
      shows.Add();
      return std::function<void()>([] {});
    };
  }
  ~ShownCodes() { neighbours_.showPairingPrompt = nullptr; }
  size_t Count() {
    std::lock_guard lock(m_);
    return codes_.size();
  }
  std::string Last() {
    std::lock_guard lock(m_);
    return codes_.empty() ? std::string() : codes_.back();
  }

 private:
  TestCompanionHostNeighbours& neighbours_;
  std::mutex m_;
  std::vector<std::string> codes_;
};

TEST_F(CompanionHostTest, TheThirdWrongCodeVoidsTheCodeAndEndsTheSessionAndPairingsAreLimited) {
  ShownCodes shown(*neighbours.neighbours);
  CompanionHost::Limits limits;
  limits.pairingsPerDevice = 2;
  limits.pairingsPerHost = 3;
  Restart(limits);
  auto cert = DeviceCertificate();
  const std::string deviceId = HostCrypto::KeyId(*cert);
  {
    TlsDevice d(neighbours.host->Port(), cert.get());
    ASSERT_TRUE(d.Handshake());
    d.Send(HelloOf(*neighbours.host, *cert));
    Json welcome = d.Line();
    ASSERT_EQ(welcome["type"], "welcome");
    ASSERT_TRUE(shown.shows.WaitUntil([&] { return shown.Count() == 1; }));
    const std::string right = CompanionHost::Link::PairProof(shown.Last(), welcome["nonce"], deviceId, neighbours.host->HostId());
    for (int i = 0; i < 3; ++i) d.Send({{"type", "pair-proof"}, {"proof", std::string(64, 'a')}});
    // Sent at once after the third miss: too late, the code is void.
    d.Send({{"type", "pair-proof"}, {"proof", right}});
    for (int left : {2, 1, 0}) ASSERT_EQ(d.Line(), Json({{"type", "pair-result"}, {"ok", false}, {"left", left}}));
    EXPECT_EQ(d.Line(), Json({{"type", "disconnect"}, {"reason", CompanionHost::Link::Reason::TooManyTries}}));
    EXPECT_EQ(d.Line()["type"], "closed");
    EXPECT_FALSE(PairedStore::Contains(deviceId, AccountA));
  }
  // Codes shown per device (two) and per host (three): (device, a code is shown).
  const auto second = DeviceCertificate(), third = DeviceCertificate();
  const std::pair<std::shared_ptr<Certificate>, bool> rows[] = {{cert, true}, {cert, false}, {second, true}, {third, false}};
  int seed = 0;
  for (const auto& [c, showsCode] : rows) {
    ++seed;
    const size_t before = shown.Count();
    TlsDevice d(neighbours.host->Port(), c.get());
    ASSERT_TRUE(d.Handshake());
    d.Send(HelloOf(*neighbours.host, *c));
    Json first = d.Line();
    if (showsCode) {
      EXPECT_EQ(first["type"], "welcome") << seed;
      EXPECT_TRUE(shown.shows.WaitUntil([&] { return shown.Count() == before + 1; })) << seed;
    } else {
      EXPECT_EQ(first, Json({{"type", "disconnect"}, {"reason", CompanionHost::Link::Reason::TooManyTries}})) << seed;
      EXPECT_EQ(shown.Count(), before) << seed;
    }
  }
  // A restart of the host gives no device new tries.
  Base::Prefs::SetBool(CompanionHost::HostSwitchKey, false);
  neighbours.host->Refresh();
  Base::Prefs::SetBool(CompanionHost::HostSwitchKey, true);
  neighbours.host->Refresh();
  ASSERT_TRUE(neighbours.host->IsRunning());
  {
    const size_t before = shown.Count();
    TlsDevice d(neighbours.host->Port(), second.get());
    ASSERT_TRUE(d.Handshake());
    d.Send(HelloOf(*neighbours.host, *second));
    EXPECT_EQ(d.Line(), Json({{"type", "disconnect"}, {"reason", CompanionHost::Link::Reason::TooManyTries}}));
    EXPECT_EQ(shown.Count(), before);
  }
}

TEST_F(CompanionHostTest, APairedDeviceProvesTheAccountInEverySessionAndGoesWithTheAccount) {
  ShownCodes shown(*neighbours.neighbours);
  auto cert = DeviceCertificate();
  const std::string deviceId = HostCrypto::KeyId(*cert);
  PairedStore::Add(deviceId, "Phone", AccountA);
  {
    TlsDevice d(neighbours.host->Port(), cert.get());
    d.Send(HelloOf(*neighbours.host, *cert, false));
    d.Send({{"type", "key"}, {"key", "a"}});
    EXPECT_EQ(d.Line(), Json({{"type", "disconnect"}, {"reason", CompanionHost::Link::Reason::NotPaired}}));
    EXPECT_EQ(d.Line()["type"], "closed");
  }
  {
    // An entry written before pairings were bound to an account admits nobody: the device
    // pairs again with a code.
    Base::Storage::WriteFileAtomic(Base::Storage::DataFolder() / PairedStore::FileName,
                                   Json::array({{{"id", deviceId}, {"name", "Phone"}, {"time", 1}}}).dump());
    EXPECT_EQ(PairedStore::List().size(), 1u);
    TlsDevice d(neighbours.host->Port(), cert.get());
    d.Send(HelloOf(*neighbours.host, *cert));
    EXPECT_FALSE(d.Line()["paired"].get<bool>());
    EXPECT_TRUE(shown.shows.WaitUntil([&] { return shown.Count() == 1; }));
  }
  PairedStore::Add(deviceId, "Phone", AccountA);
  TlsDevice d(neighbours.host->Port(), cert.get());
  d.Send(HelloOf(*neighbours.host, *cert));
  EXPECT_TRUE(d.Line()["paired"].get<bool>());
  ASSERT_TRUE(::Pylonar::Tests::WaitUntil([&] { return neighbours.host->IsOnline(deviceId); }));
  // Signing in to another account: its pairings and sessions go.
  SetAccount("account-b");
  neighbours.host->Refresh();
  EXPECT_EQ(LineOfType(d, "disconnect")["reason"], CompanionHost::Link::Reason::Forgotten);
  EXPECT_EQ(d.Line()["type"], "closed");
  EXPECT_TRUE(PairedStore::List().empty());
  EXPECT_TRUE(neighbours.host->PairedDevices().empty());
}

// A forgotten device, and a device removed from the account (the link secret changes), lose
// their open session at once: no request of it is served after. A new secret ends every
// session that proved the old one, and the pairings stay for devices that have the new one.
TEST_F(CompanionHostTest, ASessionEndsAtOnceWhenItsDeviceIsForgottenOrTheLinkSecretChanges) {
  std::atomic<int> served{0};
  ::Pylonar::Tests::EventCount serving;  // raised after each request served
  neighbours->deviceRequest = [&](const CompanionHost::LinkPtr&, const Json&) {
    ++served;
    serving.Add();
    return true;
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& deviceId)> end;
    const char* reason;
    size_t pairingsAfter;
  } cases[] = {
      {"forgotten", [this](const std::string& id) { neighbours.host->Forget(id); }, CompanionHost::Link::Reason::Forgotten, 0},
      {"a new secret",
       [this](const std::string&) {
         neighbours->linkSecret = [] { return std::optional<std::string>("the-next-secret"); };
         neighbours.host->OnLinkSecretChanged();
       },
       CompanionHost::Link::Reason::Stopped, 1},
  };
  for (const auto& c : cases) {
    served = 0;
    auto cert = DeviceCertificate();
    const std::string deviceId = HostCrypto::KeyId(*cert);
    PairedStore::Add(deviceId, "Phone", AccountA);
    ASSERT_EQ(neighbours.host->PairedDevices().size(), 1u) << c.what;
    EXPECT_EQ(neighbours.host->PairedDevices()[0].name, "Phone");
    TlsDevice d(neighbours.host->Port(), cert.get());
    d.Send(HelloOf(*neighbours.host, *cert));
    d.Send({{"type", "key"}, {"key", "a"}});
    ASSERT_TRUE(serving.WaitUntil([&] { return served == 1; })) << c.what;
    // Another device's session still before its hello proved nothing yet and stays.
    auto other = DeviceCertificate();
    TlsDevice early(neighbours.host->Port(), other.get());
    ASSERT_TRUE(early.Handshake());
    c.end(deviceId);
    EXPECT_FALSE(neighbours.host->IsOnline(deviceId)) << c.what;
    d.Send({{"type", "key"}, {"key", "b"}});
    EXPECT_EQ(LineOfType(d, "disconnect")["reason"], c.reason) << c.what;
    EXPECT_EQ(d.Line()["type"], "closed") << c.what;
    EXPECT_EQ(served.load(), 1) << c.what;
    early.Send({{"type", "ping"}});
    EXPECT_EQ(early.Line()["type"], "pong") << c.what;
    EXPECT_EQ(neighbours.host->PairedDevices().size(), c.pairingsAfter) << c.what;
    PairedStore::Remove(deviceId);
  }
}

TEST_F(CompanionHostTest, LinesBeforeAdmissionAreLimitedInBytes) {
  auto cert = DeviceCertificate();
  TlsDevice d(neighbours.host->Port(), cert.get());
  ASSERT_TRUE(d.Handshake());
  d.SendRaw(std::string(CompanionHost::Link::LimitBeforeAuth, 'x') + "\n");
  d.Send({{"type", "ping"}});
  EXPECT_EQ(d.Line()["type"], "pong");
  // UTF-8 continuation bytes count like any other.
  d.SendRaw(std::string(CompanionHost::Link::LimitBeforeAuth + 1, '\x80') + "\n");
  d.Send({{"type", "ping"}});
  EXPECT_EQ(d.Line()["type"], "closed");
}

// A TCP connection from a loopback address that never finishes a TLS handshake.
class SilentConnection {
 public:
  SilentConnection(uint16_t port, const char* from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{30, 0};  // only bounds a failing test (a loaded machine may take seconds)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::send(fd_, "\x16", 1, MSG_NOSIGNAL);  // the first byte of a ClientHello
  }
  ~SilentConnection() { ::close(fd_); }
  // The host ended the connection (rather than the read giving up).
  bool ClosedByHost() {
    char b;
    const ssize_t n = ::recv(fd_, &b, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
};

TEST_F(CompanionHostTest, ConnectionsNotYetAdmittedAreCappedAndCutOffAtTheirDeadline) {
  ShownCodes shown(*neighbours.neighbours);
  ScopedFakeClock clock;
  CompanionHost::Limits limits;
  limits.pendingPerAddress = 2;
  limits.pendingTotal = 3;
  limits.pendingKeptForKnown = 0;
  Restart(limits);
  const int64_t admissionMs = limits.admissionMs, pairingMs = limits.pairingMs;
  const size_t timers = clock->PendingTimers();
  {
    SilentConnection a(neighbours.host->Port(), "127.0.0.1"), b(neighbours.host->Port(), "127.0.0.1");
    SilentConnection overAddress(neighbours.host->Port(), "127.0.0.1");
    EXPECT_TRUE(overAddress.ClosedByHost());
    SilentConnection c(neighbours.host->Port(), "127.0.0.2");
    SilentConnection overTotal(neighbours.host->Port(), "127.0.0.3");
    EXPECT_TRUE(overTotal.ClosedByHost());
    // One deadline for the whole handshake, however the bytes trickle in.
    ASSERT_TRUE(clock->WaitForTimers([&] { return clock->PendingTimers() == timers + 3; }));
    clock->Advance(admissionMs);
    EXPECT_TRUE(a.ClosedByHost());
    EXPECT_TRUE(b.ClosedByHost());
    EXPECT_TRUE(c.ClosedByHost());
  }
  Restart({});
  // After the handshake the deadline holds until the hello, then until the pairing code.
  auto cert = DeviceCertificate();
  TlsDevice idle(neighbours.host->Port(), cert.get());
  ASSERT_TRUE(idle.Handshake());
  idle.Send({{"type", "ping"}});
  EXPECT_EQ(idle.Line()["type"], "pong");
  TlsDevice pairing(neighbours.host->Port(), cert.get());
  pairing.Send(HelloOf(*neighbours.host, *cert));
  EXPECT_EQ(pairing.Line()["type"], "welcome");
  clock->Advance(admissionMs);
  idle.Send({{"type", "ping"}});
  EXPECT_EQ(idle.Line()["type"], "closed");
  pairing.Send({{"type", "ping"}});
  EXPECT_EQ(pairing.Line()["type"], "pong");
  // To the pairing deadline exactly: the session closes once its message has left.
  clock->Advance(pairingMs - admissionMs);
  EXPECT_EQ(pairing.Line(), Json({{"type", "disconnect"}, {"reason", CompanionHost::Link::Reason::TooManyTries}}));
  EXPECT_EQ(pairing.Line()["type"], "closed");
}

// Slow strangers cannot lock the person's devices out: an address takes a few places, the
// TLS handshake has its own short deadline, and addresses that had an admitted session keep
// room of their own. After admission each device, and the host, holds a bounded number.
TEST_F(CompanionHostTest, StrangersLeaveRoomForKnownAddressesAndAdmittedSessionsAreCapped) {
  CompanionHost::Limits limits;
  limits.pendingPerAddress = 2;
  limits.pendingTotal = 4;
  limits.pendingKeptForKnown = 1;
  Restart(limits);
  auto cert = DeviceCertificate();
  const std::string deviceId = HostCrypto::KeyId(*cert);
  PairedStore::Add(deviceId, "Phone", AccountA);
  {
    // 127.0.0.1 had an admitted session.
    TlsDevice d(neighbours.host->Port(), cert.get());
    d.Send(HelloOf(*neighbours.host, *cert));
    ASSERT_TRUE(d.Line()["paired"].get<bool>());
  }
  {
    SilentConnection a(neighbours.host->Port(), "127.0.0.2"), b(neighbours.host->Port(), "127.0.0.2");
    SilentConnection c(neighbours.host->Port(), "127.0.0.3");
    SilentConnection overStrangers(neighbours.host->Port(), "127.0.0.4");
    EXPECT_TRUE(overStrangers.ClosedByHost());
    SilentConnection known(neighbours.host->Port(), "127.0.0.1");
    SilentConnection overTotal(neighbours.host->Port(), "127.0.0.1");
    EXPECT_TRUE(overTotal.ClosedByHost());
  }
  // The connections above are over on the host's side too before the fake clock comes: their
  // ends must not move its timers.
  ASSERT_TRUE(::Pylonar::Tests::WaitUntil([this] { return neighbours.host->Sessions().empty(); }));
  // One session per device from here on.
  CompanionHost::Limits one;
  one.admittedPerDevice = 1;
  Restart(one);
  {
    // A handshake that trickles is cut at its own deadline, before the admission's.
    ScopedFakeClock clock;
    const size_t timers = clock->PendingTimers();
    SilentConnection slow(neighbours.host->Port(), "127.0.0.5");
    ASSERT_TRUE(clock->WaitForTimers([&] { return clock->PendingTimers() == timers + 1; }));
    clock->Advance(one.handshakeMs);
    EXPECT_TRUE(slow.ClosedByHost());
  }
  // One session per device: the second one of the same device is ended.
  TlsDevice first(neighbours.host->Port(), cert.get());
  first.Send(HelloOf(*neighbours.host, *cert));
  EXPECT_TRUE(first.Line()["paired"].get<bool>());
  TlsDevice second(neighbours.host->Port(), cert.get());
  second.Send(HelloOf(*neighbours.host, *cert));
  EXPECT_EQ(LineOfType(second, "disconnect")["reason"], CompanionHost::Link::Reason::Stopped);
  first.Send({{"type", "ping"}});
  EXPECT_EQ(LineOfType(first, "pong")["type"], "pong");
}

TEST(HostCrypto, MacsAreCheckedStrictly) {
  const auto key = HostCrypto::AccountKeyFrom(Secret);
  const std::string mac = HostCrypto::AccountMac(key, "a", "b");
  std::string upper = mac;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(HostCrypto::VerifyMac(upper, key, "a", "b"));
  EXPECT_FALSE(HostCrypto::VerifyMac(mac.substr(0, 62), key, "a", "b"));
  EXPECT_FALSE(HostCrypto::VerifyMac(HostCrypto::AccountMac(key, "", "b"), key, "", "b"));
  EXPECT_FALSE(HostCrypto::VerifyMac("zz" + mac.substr(2), key, "a", "b"));
}

TEST(PairedStore, ADamagedFileIsKeptAside) {
  Base::Storage::WriteFileAtomic(Base::Storage::DataFolder() / PairedStore::FileName, "{not json");
  EXPECT_TRUE(PairedStore::List().empty());
  PairedStore::Add("d1", "Phone", AccountA);
  PairedStore::Add("d1", "Phone 2", AccountA);
  ASSERT_EQ(PairedStore::List().size(), 1u);
  EXPECT_EQ(PairedStore::List()[0].first, "Phone 2");
  EXPECT_TRUE(std::filesystem::exists(Base::Storage::DataFolder() / (std::string(PairedStore::FileName) + PairedStore::DamagedSuffix)));
}

}  // namespace
}  // namespace Pylonar::Tests
