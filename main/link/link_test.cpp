#include "main/link/link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "main/link/test_util.h"
#include "platform/text.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace {

using namespace Pylonar::Tests::Link;
namespace PL = Pylonar::Link::PylonarLink;
using PL::Bytes;
using PL::Json;

Bytes Payload(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The handshake's key and proofs worked out here from their definition, for the tests that
// play one side by hand: key = HMAC-SHA256(secret, "pylonar-link" + client nonce + server
// nonce); a proof = HMAC-SHA256(key, role + both hellos, each after its 4-byte big-endian
// length), the role "client" or "server".
std::array<uint8_t, 32> HandKey(const std::string& secret, const Bytes& clientNonce, const Bytes& serverNonce) {
  Bytes data = {'p', 'y', 'l', 'o', 'n', 'a', 'r', '-', 'l', 'i', 'n', 'k'};
  data.insert(data.end(), clientNonce.begin(), clientNonce.end());
  data.insert(data.end(), serverNonce.begin(), serverNonce.end());
  std::array<uint8_t, 32> out{};
  unsigned int n = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), data.data(), data.size(), out.data(), &n);
  return out;
}

Bytes HandProof(const std::array<uint8_t, 32>& key, bool client, std::string_view clientHello, std::string_view serverHello) {
  const std::string_view role = client ? "client" : "server";
  Bytes data(role.begin(), role.end());
  for (std::string_view text : {clientHello, serverHello}) {
    const auto n = static_cast<uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(n >> shift));
    data.insert(data.end(), text.begin(), text.end());
  }
  Bytes out(32);
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
  return out;
}

// Writes raw bytes on a socket, bypassing the link.
void Raw(TcpClient& s, const Bytes& bytes) { s.WriteAll(bytes.data(), bytes.size()); }

Bytes Header(uint32_t len, uint8_t kind) {
  return {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
          static_cast<uint8_t>(len), kind};
}

TEST(DeviceLink, HandshakeOverLoopbackThenFramesBothWays) {
  auto pair = Handshake("s3cret", "Laptop", "Desk PC", "id-laptop", "id-desk");
  EXPECT_EQ(pair.Client->PeerName(), "Desk PC");
  EXPECT_EQ(pair.Client->PeerId(), "id-desk");
  EXPECT_EQ(pair.Server->PeerName(), "Laptop");
  EXPECT_EQ(pair.Server->PeerId(), "id-laptop");
  EXPECT_TRUE(pair.Client->IsClient());
  EXPECT_FALSE(pair.Server->IsClient());
  EXPECT_STREQ(PL::Route(*pair.Client), PL::RouteLocalTcp);
  ASSERT_TRUE(PL::PeerAddress(*pair.Server).has_value());
  EXPECT_TRUE(PL::PeerAddress(*pair.Server)->is_loopback());

  for (int round = 0; round < 3; ++round) {
    PL::SendJson(*pair.Client, Json{{"type", "hello"}, {"n", round}, {"text", "안녕"}});
    auto got = PL::ReceiveJson(*pair.Server);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["n"], round);
    EXPECT_EQ((*got)["text"], "안녕");
    const Bytes data = Payload(1000 + static_cast<size_t>(round));
    PL::Send(*pair.Server, PL::KindRaw, data);
    auto [back, kind] = PL::Receive(*pair.Client);
    EXPECT_EQ(kind, PL::KindRaw);
    EXPECT_EQ(back, data);
  }
}

TEST(DeviceLink, FramesOnTheWire) {
  auto [a, b] = TcpPair();
  auto rec = std::make_shared<RecordingPipe>(std::make_shared<SocketPipe>(a, false));
  auto server = std::async(std::launch::async, [b = b] {
    return PL::Accept(std::make_shared<SocketPipe>(b, false), "k", "s", "S");
  });
  auto client = PL::Connect(rec, "k", "c", "C");
  auto srv = server.get();
  rec->Take();

  // Empty raw payload: 21 bytes, L = 17, received as an empty array.
  PL::Send(*client, PL::KindRaw, Bytes{});
  PL::Flush(*client);
  auto empty = rec->Take();
  ASSERT_EQ(empty.size(), 21u);
  EXPECT_EQ(empty[3], 17);
  EXPECT_EQ(empty[4], PL::KindRaw);
  auto [got, kind] = PL::Receive(*srv);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(kind, PL::KindRaw);

  // Same kind and payload twice: different ciphertexts (the counter differs).
  const Bytes p = Payload(64);
  PL::Send(*client, PL::KindRaw, p);
  PL::Flush(*client);
  auto first = rec->Take();
  PL::Send(*client, PL::KindRaw, p);
  PL::Flush(*client);
  auto second = rec->Take();
  ASSERT_EQ(first.size(), 64u + 21u);
  EXPECT_NE(first, second);
  EXPECT_EQ(PL::Receive(*srv).first, p);
  EXPECT_EQ(PL::Receive(*srv).first, p);
}

TEST(DeviceLink, BothSidesStartAtCounterZeroWithTheirOwnDirection) {
  // The client's first frame opens with nonce 01 000000 0..0, the server's with 02 000000 0..0.
  auto [a, b] = TcpPair();
  auto recClient = std::make_shared<RecordingPipe>(std::make_shared<SocketPipe>(a, false));
  auto recServer = std::make_shared<RecordingPipe>(std::make_shared<SocketPipe>(b, false));
  // Play the handshake by hand to know the key.
  Bytes clientNonce = Payload(16, 3);
  auto server = std::async(std::launch::async, [&] { return PL::Accept(recServer, "k", "s", "S"); });
  const std::string helloText =
      Json{{"v", 1}, {"id", "c"}, {"name", "C"}, {"nonce", PL::ToHex(clientNonce.data(), 16)}}.dump();
  PL::WriteHandshakeMessage(*recClient, helloText);
  const std::string answerText = PL::ReadHandshakeText(*recClient);
  const Bytes serverNonce = PL::FromHex(Json::parse(answerText)["nonce"].get<std::string>());
  const auto key = HandKey("k", clientNonce, serverNonce);
  const Bytes proof = HandProof(key, true, helloText, answerText);
  PL::WriteHandshakeMessage(*recClient, Json{{"proof", PL::ToHex(proof.data(), proof.size())}}.dump());
  Json serverProof = PL::ReadHandshakeMessage(*recClient);
  EXPECT_EQ(PL::FromHex(serverProof["proof"].get<std::string>()), HandProof(key, false, helloText, answerText));
  auto srv = server.get();
  auto client = std::make_shared<PL::Channel>(recClient, key, true, "S", "s");
  recClient->Take();
  recServer->Take();

  PL::Send(*client, PL::KindRaw, Bytes{0xAB});
  PL::Send(*srv, PL::KindRaw, Bytes{0xCD});
  PL::Flush(*client);
  PL::Flush(*srv);
  auto open = [&](const Bytes& frame, uint8_t dir) {
    uint8_t nonce[12] = {dir, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int outl = 0;
    uint8_t out[1];
    const uint8_t kind = frame[4];
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
    EVP_DecryptUpdate(ctx, nullptr, &outl, &kind, 1);
    EVP_DecryptUpdate(ctx, out, &outl, frame.data() + 5, 1);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(frame.data() + 6));
    const bool ok = EVP_DecryptFinal_ex(ctx, out, &outl) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? int{out[0]} : -1;
  };
  EXPECT_EQ(open(recClient->Take(), 1), 0xAB);
  EXPECT_EQ(open(recServer->Take(), 2), 0xCD);
}

TEST(DeviceLink, WrongSecretEndsBothSidesWithHandshakeFailed) {
  auto [a, b] = TcpPair();
  auto server = std::async(std::launch::async, [b = b] {
    return PL::Accept(std::make_shared<SocketPipe>(b, false), "right", "s", "S");
  });
  try {
    PL::Connect(std::make_shared<SocketPipe>(a, false), "wrong", "c", "C");
    FAIL() << "the client accepted a link with a wrong secret";
  } catch (const PL::HandshakeFailed& e) {
    // The server closed the pipe; the client saw the end of the stream.
    ASSERT_TRUE(e.Cause);
    EXPECT_THROW(std::rethrow_exception(e.Cause), Pylonar::Link::EndOfStream);
  }
  try {
    server.get();
    FAIL() << "the server accepted a wrong proof";
  } catch (const PL::HandshakeFailed& e) {
    EXPECT_STREQ(e.what(), PL::ServerProofMismatch);
  }
  EXPECT_TRUE(b->Disposed());
}

// Sits between a client and a server on two loopback connections and passes the bytes on,
// changing the first handshake message of one direction on the way (a man in the middle that
// does not know the secret).
class Relay {
 public:
  using Edit = std::function<void(Json&)>;
  Relay(Edit clientHello, Edit serverAnswer) {
    auto [client, fromClient] = TcpPair();
    auto [toServer, server] = TcpPair();
    client_ = client;
    server_ = server;
    pumps_[0] = std::async(std::launch::async, Pump, fromClient, toServer, std::move(clientHello));
    pumps_[1] = std::async(std::launch::async, Pump, toServer, fromClient, std::move(serverAnswer));
  }
  ~Relay() {
    client_->Dispose();
    server_->Dispose();
    for (auto& p : pumps_) p.wait();
  }
  std::shared_ptr<TcpClient> ClientEnd() const { return client_; }
  std::shared_ptr<TcpClient> ServerEnd() const { return server_; }

 private:
  static void Pump(std::shared_ptr<TcpClient> from, std::shared_ptr<TcpClient> to, Edit edit) {
    try {
      SocketPipe in(from, false), out(to, false);
      std::string text = PL::ReadHandshakeText(in);
      if (edit) {
        Json message = Json::parse(text);
        edit(message);
        text = message.dump();
      }
      PL::WriteHandshakeMessage(out, text);
      uint8_t buf[4096];
      for (size_t n; (n = from->Read(buf, sizeof buf)) > 0;) to->WriteAll(buf, n);
    } catch (const std::exception&) {
    }
    to->Dispose();
  }
  std::shared_ptr<TcpClient> client_, server_;
  std::future<void> pumps_[2];
};

TEST(DeviceLink, AHelloChangedOnTheWayFailsTheHandshakeOnBothSides) {
  struct Case {
    const char* what;
    Relay::Edit clientHello, serverAnswer;
  };
  const Case cases[] = {
      {"the client's id", [](Json& j) { j["id"] = "id-other"; }, nullptr},
      {"the client's name", [](Json& j) { j["name"] = "Other"; }, nullptr},
      {"the server's id", nullptr, [](Json& j) { j["id"] = "id-other"; }},
      {"the server's name", nullptr, [](Json& j) { j["name"] = "Other"; }},
  };
  for (const auto& c : cases) {
    Relay relay(c.clientHello, c.serverAnswer);
    auto server = std::async(std::launch::async, [&] {
      return PL::Accept(std::make_shared<SocketPipe>(relay.ServerEnd(), false), "k", "id-desk", "Desk");
    });
    EXPECT_THROW(PL::Connect(std::make_shared<SocketPipe>(relay.ClientEnd(), false), "k", "id-laptop", "Laptop"),
                 PL::HandshakeFailed)
        << c.what;
    try {
      server.get();
      ADD_FAILURE() << "the server took a hello with " << c.what << " changed";
    } catch (const PL::HandshakeFailed& e) {
      EXPECT_STREQ(e.what(), PL::ServerProofMismatch) << c.what;
    }
  }
  // Passed on unchanged, the same relay carries a link.
  Relay relay(nullptr, nullptr);
  auto server = std::async(std::launch::async, [&] {
    return PL::Accept(std::make_shared<SocketPipe>(relay.ServerEnd(), false), "k", "id-desk", "Desk");
  });
  auto client = PL::Connect(std::make_shared<SocketPipe>(relay.ClientEnd(), false), "k", "id-laptop", "Laptop");
  auto srv = server.get();
  EXPECT_EQ(srv->PeerId(), "id-laptop");
  EXPECT_EQ(client->PeerId(), "id-desk");
  PL::SendJson(*client, Json{{"type", "ping"}});
  EXPECT_EQ((*PL::ReceiveJson(*srv))["type"], "ping");
}

TEST(DeviceLink, ServerWithWrongProofIsRefusedByClient) {
  auto [a, b] = TcpPair();
  auto fake = std::async(std::launch::async, [b = b] {
    SocketPipe pipe(b, false);
    PL::ReadHandshakeMessage(pipe);
    PL::WriteHandshakeMessage(pipe, Json{{"v", 2}, {"id", "s"}, {"name", "S"}, {"nonce", std::string(32, '0')}}.dump());
    PL::ReadHandshakeMessage(pipe);
    PL::WriteHandshakeMessage(pipe, Json{{"proof", std::string(64, 'a')}}.dump());
  });
  // A server version of 2 is not checked by the client; the bad proof is.
  try {
    PL::Connect(std::make_shared<SocketPipe>(a, false), "k", "c", "C");
    FAIL();
  } catch (const PL::HandshakeFailed& e) {
    EXPECT_STREQ(e.what(), PL::ClientProofMismatch);
  }
  fake.get();
}

TEST(DeviceLink, ServerRefusesOtherVersionsBeforeWriting) {
  for (const Json& version : {Json(2), Json("1"), Json()}) {
    auto [a, b] = TcpPair();
    SocketPipe client(a, false);
    Json hello{{"id", "c"}, {"name", "C"}, {"nonce", std::string(32, '1')}};
    if (!version.is_null()) hello["v"] = version;
    PL::WriteHandshakeMessage(client, hello.dump());
    try {
      PL::Accept(std::make_shared<SocketPipe>(b, false), "k", "s", "S");
      FAIL() << version;
    } catch (const PL::HandshakeFailed&) {
      FAIL() << "expected a plain I/O error";
    } catch (const Pylonar::Link::IoError& e) {
      EXPECT_STREQ(e.what(), PL::UnsupportedVersion);
    }
    b->Dispose();
    uint8_t byte;
    EXPECT_EQ(a->Read(&byte, 1), 0u) << "the server wrote before refusing";
  }
}

TEST(DeviceLink, HandshakeMessageLengths) {
  struct Case {
    uint32_t length;
    bool ok;
  };
  for (const Case c : {Case{4096, true}, Case{4097, false}, Case{0, false}, Case{1, false}}) {
    auto [a, b] = TcpPair();
    // A JSON object padded with spaces to the wanted length.
    std::string text = c.length >= 2 ? "{}" + std::string(c.length - 2, ' ') : std::string(c.length, '{');
    Bytes msg = {static_cast<uint8_t>(c.length >> 24), static_cast<uint8_t>(c.length >> 16),
                 static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length)};
    msg.insert(msg.end(), text.begin(), text.end());
    Raw(*a, msg);
    SocketPipe pipe(b, false);
    if (c.ok) {
      EXPECT_TRUE(PL::ReadHandshakeMessage(pipe).is_object());
    } else {
      EXPECT_THROW(PL::ReadHandshakeMessage(pipe), Pylonar::Link::IoError) << c.length;
    }
  }
  // On the client side a bad length becomes HandshakeFailed.
  auto [a, b] = TcpPair();
  auto fake = std::async(std::launch::async, [b = b] {
    SocketPipe pipe(b, false);
    PL::ReadHandshakeMessage(pipe);
    const Bytes tooLong = {0, 0, 0x10, 0x01};
    b->WriteAll(tooLong.data(), tooLong.size());
  });
  try {
    PL::Connect(std::make_shared<SocketPipe>(a, false), "k", "c", "C");
    FAIL();
  } catch (const PL::HandshakeFailed& e) {
    EXPECT_STREQ(e.what(), PL::BadHandshakeLength);
  }
  fake.get();
}

TEST(DeviceLink, MalformedNonceIsAFormatErrorNotWrapped) {
  auto [a, b] = TcpPair();
  auto fake = std::async(std::launch::async, [b = b] {
    SocketPipe pipe(b, false);
    PL::ReadHandshakeMessage(pipe);
    PL::WriteHandshakeMessage(pipe, Json{{"v", 1}, {"id", "s"}, {"name", "S"}, {"nonce", "xyz"}}.dump());
  });
  EXPECT_THROW(PL::Connect(std::make_shared<SocketPipe>(a, false), "k", "c", "C"), Pylonar::Link::FormatError);
  fake.get();
}

TEST(DeviceLink, NoncesOfOtherLengthsAreRefused) {
  for (const size_t bytes : {0u, 8u, 15u, 17u, 32u}) {
    // The server refuses such a client nonce before it answers.
    {
      auto [a, b] = TcpPair();
      SocketPipe client(a, false);
      PL::WriteHandshakeMessage(client, Json{{"v", 1}, {"id", "c"}, {"name", "C"}, {"nonce", std::string(2 * bytes, '7')}}.dump());
      try {
        PL::Accept(std::make_shared<SocketPipe>(b, false), "k", "s", "S");
        FAIL() << bytes;
      } catch (const Pylonar::Link::IoError& e) {
        EXPECT_STREQ(e.what(), PL::BadNonceLength) << bytes;
      }
      b->Dispose();
      uint8_t byte;
      EXPECT_EQ(a->Read(&byte, 1), 0u) << "the server answered a nonce of " << bytes << " bytes";
    }
    // The client refuses such a server nonce.
    auto [a, b] = TcpPair();
    auto fake = std::async(std::launch::async, [b = b, bytes] {
      SocketPipe pipe(b, false);
      PL::ReadHandshakeMessage(pipe);
      PL::WriteHandshakeMessage(pipe, Json{{"v", 1}, {"id", "s"}, {"name", "S"}, {"nonce", std::string(2 * bytes, '7')}}.dump());
    });
    try {
      PL::Connect(std::make_shared<SocketPipe>(a, false), "k", "c", "C");
      FAIL() << bytes;
    } catch (const PL::HandshakeFailed& e) {
      EXPECT_STREQ(e.what(), PL::BadNonceLength) << bytes;
    }
    fake.get();
  }
}

// A peer that stalls in the middle of the handshake holds neither side past the deadline, even
// on a socket without a receive time-out.
TEST(DeviceLink, HandshakeHasItsOwnDeadline) {
  Pylonar::Tests::ScopedFakeClock clock;
  for (const bool serverSide : {true, false}) {
    auto [a, b] = TcpPair();
    a->SetReceiveTimeoutMs(0);
    b->SetReceiveTimeoutMs(0);
    auto waiting = std::make_shared<SocketPipe>(serverSide ? b : a, false);
    auto handshake = std::async(std::launch::async, [&] {
      return serverSide ? PL::Accept(waiting, "k", "s", "S") : PL::Connect(waiting, "k", "c", "C");
    });
    // The stalling side's pipe stays open until the deadline: closing it would end the
    // handshake before its timer is seen.
    std::optional<SocketPipe> stalling;
    if (serverSide) {
      // A hello, then nothing.
      stalling.emplace(a, false);
      PL::WriteHandshakeMessage(*stalling, Json{{"v", 1}, {"id", "c"}, {"name", "C"}, {"nonce", std::string(32, '1')}}.dump());
    }
    ASSERT_TRUE(clock->WaitForTimers([&] { return clock->PendingTimers() == 1; })) << clock->PendingTimers();
    clock->Advance(PL::HandshakeDeadlineMs);
    try {
      handshake.get();
      FAIL() << serverSide;
    } catch (const PL::HandshakeFailed& e) {
      EXPECT_STREQ(e.what(), PL::HandshakeTimedOut) << serverSide;
    }
    EXPECT_TRUE(waiting->IsClosed());
  }
  // A handshake that finishes leaves no timer behind, and its channel stays open.
  auto pair = Handshake();
  EXPECT_EQ(clock->PendingTimers(), 0u);
  clock->Advance(PL::HandshakeDeadlineMs);
  PL::SendJson(*pair.Client, Json{{"still", "open"}});
  EXPECT_EQ(PL::ReceiveJson(*pair.Server)->at("still"), "open");
}

// The client's socket, whose writes can be held back instead of sent.
class HoldingPipe final : public Pylonar::Link::IPipe {
 public:
  explicit HoldingPipe(std::shared_ptr<TcpClient> socket) : inner_(std::move(socket), false) {}
  size_t Read(void* buf, size_t n) override { return inner_.Read(buf, n); }
  void Write(const void* buf, size_t n) override {
    std::lock_guard lock(mu_);
    if (!hold_) return inner_.Write(buf, n);
    held_.insert(held_.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
  }
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return inner_.IsClosed(); }
  void Dispose() override { inner_.Dispose(); }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  std::vector<uint8_t> Held() {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:
  SocketPipe inner_;
  std::mutex mu_;
  bool hold_ = false;
  std::vector<uint8_t> held_;
};

// A peer that starts a frame and does not finish it is dropped the frame deadline after its
// first byte, even on a socket without a receive time-out; a frame finished a millisecond
// before that is taken and leaves no timer behind.
TEST(DeviceLink, AFrameBegunMustComeWholeWithinItsDeadline) {
  Pylonar::Tests::ScopedFakeClock clock;
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished in time" : "never finished");
    auto [a, b] = TcpPair();
    a->SetReceiveTimeoutMs(0);
    b->SetReceiveTimeoutMs(0);
    auto holding = std::make_shared<HoldingPipe>(a);
    auto serverPipe = std::make_shared<SocketPipe>(b, false);
    auto accepted = std::async(std::launch::async, [serverPipe] { return PL::Accept(serverPipe, "k", "s", "S"); });
    auto client = PL::Connect(holding, "k", "c", "C");
    auto server = accepted.get();
    holding->Hold();
    PL::SendJson(*client, Json{{"n", 1}});
    PL::Flush(*client);
    const std::vector<uint8_t> frame = holding->Held();
    ASSERT_GT(frame.size(), 5u);
    auto received = std::async(std::launch::async, [server] { return PL::ReceiveJson(*server); });
    a->WriteAll(frame.data(), 3);
    ASSERT_TRUE(clock->WaitForTimers([&] { return clock->TimerDueIn(PL::FrameDeadlineMs); }));
    clock->Advance(PL::FrameDeadlineMs - 1);
    if (finished) {
      a->WriteAll(frame.data() + 3, frame.size() - 3);
      EXPECT_EQ(received.get()->at("n"), 1);
      EXPECT_EQ(clock->PendingTimers(), 0u);
      clock->Advance(1);
      EXPECT_FALSE(serverPipe->IsClosed());
      continue;
    }
    clock->Advance(1);
    try {
      received.get();
      FAIL() << "a frame past its deadline was taken";
    } catch (const Pylonar::Link::IoError& e) {
      EXPECT_STREQ(e.what(), PL::FrameTimedOut);
    }
    EXPECT_TRUE(serverPipe->IsClosed());
  }
}

using Edit = std::function<void(Json&)>;

std::string Hex(const Bytes& b) { return PL::ToHex(b.data(), b.size()); }

// Accept against a client played by hand on a loopback connection: its hello (version 1, id
// "c", name "C", a nonce) passes through `hello`, its proof message, holding the right proof,
// through `proof`; `beforeProof` runs just before that message goes. Returns the channel or
// throws what Accept threw.
PL::ChannelPtr AcceptFromHand(const Edit& hello, const Edit& proof, const std::function<void()>& beforeProof = nullptr) {
  auto [a, b] = TcpPair();
  auto server = std::async(std::launch::async, [b = b] { return PL::Accept(std::make_shared<SocketPipe>(b, false), "k", "s", "S"); });
  auto script = std::async(std::launch::async, [a = a, hello, proof, beforeProof] {
    try {
      SocketPipe client(a, false);
      const Bytes nonce = Payload(16, 5);
      Json m1{{"v", 1}, {"id", "c"}, {"name", "C"}, {"nonce", Hex(nonce)}};
      if (hello) hello(m1);
      const std::string helloText = m1.dump();
      PL::WriteHandshakeMessage(client, helloText);
      const std::string answerText = PL::ReadHandshakeText(client);
      const auto key = HandKey("k", nonce, PL::FromHex(Json::parse(answerText)["nonce"].get<std::string>()));
      Json m3{{"proof", Hex(HandProof(key, true, helloText, answerText))}};
      if (proof) proof(m3);
      if (beforeProof) beforeProof();
      PL::WriteHandshakeMessage(client, m3.dump());
    } catch (const std::exception&) {
      // the server ended the handshake first
    }
  });
  try {
    auto channel = server.get();
    script.get();
    return channel;
  } catch (...) {
    b->Dispose();  // a server that refused the hello leaves the pipe to its caller
    script.get();
    throw;
  }
}

// Connect against a server played by hand: its answer (version 1, id "s", name "S", a nonce)
// passes through `answer`, its proof message, holding the right proof, through `reply`;
// `beforeReply` runs just before that message goes. Returns the channel or throws what Connect
// threw.
PL::ChannelPtr ConnectToHand(const Edit& answer, const Edit& reply, const std::function<void()>& beforeReply = nullptr) {
  auto [a, b] = TcpPair();
  auto script = std::async(std::launch::async, [b = b, answer, reply, beforeReply] {
    try {
      SocketPipe server(b, false);
      const std::string helloText = PL::ReadHandshakeText(server);
      const Bytes clientNonce = PL::FromHex(Json::parse(helloText)["nonce"].get<std::string>());
      const Bytes nonce = Payload(16, 9);
      Json m2{{"v", 1}, {"id", "s"}, {"name", "S"}, {"nonce", Hex(nonce)}};
      if (answer) answer(m2);
      const std::string answerText = m2.dump();
      PL::WriteHandshakeMessage(server, answerText);
      PL::ReadHandshakeMessage(server);
      const auto key = HandKey("k", clientNonce, nonce);
      Json m4{{"proof", Hex(HandProof(key, false, helloText, answerText))}};
      if (reply) reply(m4);
      if (beforeReply) beforeReply();
      PL::WriteHandshakeMessage(server, m4.dump());
    } catch (const std::exception&) {
      // the client ended the handshake first
    }
  });
  try {
    auto channel = PL::Connect(std::make_shared<SocketPipe>(a, false), "k", "c", "C");
    script.get();
    return channel;
  } catch (...) {
    b->Dispose();  // the client leaves the pipe to its caller
    script.get();
    throw;
  }
}

enum class Ends { Linked, ProofMismatch, NoNonce, FormatError, TimedOut };

// What a handshake that ran through `run` ended with; the peer's id and name when it linked.
Ends Outcome(const std::function<PL::ChannelPtr()>& run, bool client, std::string* peer = nullptr) {
  try {
    auto channel = run();
    if (peer) *peer = channel->PeerId() + "/" + channel->PeerName();
    return Ends::Linked;
  } catch (const Pylonar::Link::FormatError&) {
    return Ends::FormatError;
  } catch (const PL::HandshakeFailed& e) {
    if (std::string(e.what()) == PL::HandshakeTimedOut) return Ends::TimedOut;
    if (std::string(e.what()) == (client ? PL::ClientProofMismatch : PL::ServerProofMismatch)) return Ends::ProofMismatch;
    if (client && std::string(e.what()).find("nonce") != std::string::npos) return Ends::NoNonce;
    ADD_FAILURE() << "handshake failed: " << e.what();
  } catch (const Pylonar::Link::IoError& e) {
    if (!client && std::string(e.what()).find("nonce") != std::string::npos) return Ends::NoNonce;
    ADD_FAILURE() << "I/O error: " << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other failure: " << e.what();
  }
  return Ends::Linked;
}

std::string Wrong(std::string hex) {
  hex.back() = hex.back() == '0' ? '1' : '0';
  return hex;
}
std::string Upper(const std::string& hex) { return Pylonar::Sys::AsciiUpper(hex); }

// Every field of every handshake message missing or of another type: a missing or non-text id
// or name is the empty text, a nonce must be there as text, and a proof is only the right one
// as text (hexadecimal in any case, of exactly its length).
TEST(DeviceLink, HandshakeFieldsMissingOrOfAnotherType) {
  struct Case {
    const char* what;
    Edit first, proof;  // the hello or answer, the proof message
    Ends ends;
    std::string peer;  // id/name when linked
  };
  auto erase = [](const char* key) { return [key](Json& j) { j.erase(key); }; };
  auto set = [](const char* key, Json value) { return [key, value](Json& j) { j[key] = value; }; };
  auto proofText = [](std::function<std::string(std::string)> f) {
    return [f](Json& j) { j["proof"] = f(j["proof"].get<std::string>()); };
  };
  const Case cases[] = {
      {"as sent", nullptr, nullptr, Ends::Linked, "peer/Peer"},
      {"no version", erase("v"), nullptr, Ends::Linked, "peer/Peer"},  // the client does not check it
      {"no id", erase("id"), nullptr, Ends::Linked, "/Peer"},
      {"a number as id", set("id", 5), nullptr, Ends::Linked, "/Peer"},
      {"no name", erase("name"), nullptr, Ends::Linked, "peer/"},
      {"an object as name", set("name", Json::object({{"n", "Peer"}})), nullptr, Ends::Linked, "peer/"},
      {"no nonce", erase("nonce"), nullptr, Ends::NoNonce, ""},
      {"a number as nonce", set("nonce", 7), nullptr, Ends::NoNonce, ""},
      {"a list as nonce", set("nonce", Json::array({"00112233445566778899aabbccddeeff"})), nullptr, Ends::NoNonce, ""},
      {"no proof", nullptr, erase("proof"), Ends::ProofMismatch, ""},
      {"a number as proof", nullptr, set("proof", 12), Ends::ProofMismatch, ""},
      {"null as proof", nullptr, set("proof", nullptr), Ends::ProofMismatch, ""},
      {"the proof in a list", nullptr, [](Json& j) { j["proof"] = Json::array({j["proof"]}); }, Ends::ProofMismatch, ""},
      {"the proof under another key", nullptr, [](Json& j) { j["proofs"] = j["proof"]; j.erase("proof"); },
       Ends::ProofMismatch, ""},
      {"an empty proof", nullptr, set("proof", ""), Ends::ProofMismatch, ""},
      {"the proof a byte short", nullptr, proofText([](std::string p) { return p.substr(0, 62); }), Ends::ProofMismatch, ""},
      {"the proof a byte long", nullptr, proofText([](std::string p) { return p + "00"; }), Ends::ProofMismatch, ""},
      {"the proof's last digit off", nullptr, proofText(Wrong), Ends::ProofMismatch, ""},
      {"the proof in capitals", nullptr, proofText(Upper), Ends::Linked, "peer/Peer"},
      {"a proof that is not hexadecimal", nullptr, set("proof", std::string(64, 'g')), Ends::FormatError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Our hello's id and name are "peer" and "Peer" from either side.
    auto named = [&c](Json& j) {
      j["id"] = "peer";
      j["name"] = "Peer";
      if (c.first) c.first(j);
    };
    std::string peer;
    // The server: hello, then the client's proof.
    const bool versionCase = std::string(c.what) == "no version";
    if (!versionCase) {
      EXPECT_EQ(Outcome([&] { return AcceptFromHand(named, c.proof); }, false, &peer), c.ends) << "server";
      if (c.ends == Ends::Linked) {
        EXPECT_EQ(peer, c.peer) << "server";
      }
    }
    // The client: answer, then the server's proof.
    peer.clear();
    EXPECT_EQ(Outcome([&] { return ConnectToHand(named, c.proof); }, true, &peer), c.ends) << "client";
    if (c.ends == Ends::Linked) {
      EXPECT_EQ(peer, c.peer) << "client";
    }
  }
}

// The handshake's deadline is five seconds, on the clock: a peer that goes on after 4.9 s
// still links, one that stalls 5.1 s is dropped, on either side.
TEST(DeviceLink, HandshakeDeadlineAtItsValue) {
  Pylonar::Tests::ScopedFakeClock clock;
  for (const bool serverSide : {true, false}) {
    for (const int64_t stalled : {4900, 5100}) {
      SCOPED_TRACE(std::string(serverSide ? "server" : "client") + " after " + std::to_string(stalled) + " ms");
      bool openAfterStall = false;
      auto stall = [&] {
        ASSERT_TRUE(clock->WaitForTimers([&] { return clock->PendingTimers() == 1; }));
        clock->Advance(stalled);
        openAfterStall = clock->PendingTimers() == 1;
      };
      std::string peer;
      const Ends ends = serverSide ? Outcome([&] { return AcceptFromHand(nullptr, nullptr, stall); }, false, &peer)
                                   : Outcome([&] { return ConnectToHand(nullptr, nullptr, stall); }, true, &peer);
      if (stalled < 5000) {
        EXPECT_TRUE(openAfterStall);
        EXPECT_EQ(ends, Ends::Linked);
        EXPECT_EQ(clock->PendingTimers(), 0u) << "the finished handshake leaves its timer behind";
      } else {
        EXPECT_FALSE(openAfterStall);
        EXPECT_EQ(ends, Ends::TimedOut);
      }
    }
  }
}

TEST(DeviceLink, ReplayedFrameFailsAuthentication) {
  auto [a, b] = TcpPair();
  auto rec = std::make_shared<RecordingPipe>(std::make_shared<SocketPipe>(a, false));
  auto server = std::async(std::launch::async, [b = b] {
    return PL::Accept(std::make_shared<SocketPipe>(b, false), "k", "s", "S");
  });
  auto client = PL::Connect(rec, "k", "c", "C");
  auto srv = server.get();
  rec->Take();
  PL::SendJson(*client, Json{{"type", "text"}, {"text", "pay 10"}});
  PL::Flush(*client);
  const Bytes frame = rec->Take();
  ASSERT_TRUE(PL::ReceiveJson(*srv));
  Raw(*a, frame);  // the same bytes again
  EXPECT_THROW(PL::Receive(*srv), Pylonar::Link::AuthenticationFailed);
}

// Alters the bytes of the next write before they reach the socket.
class TamperPipe final : public Pylonar::Link::IPipe {
 public:
  explicit TamperPipe(std::shared_ptr<IPipe> inner) : inner_(std::move(inner)) {}
  size_t Read(void* b, size_t n) override { return inner_->Read(b, n); }
  void Write(const void* b, size_t n) override {
    Bytes copy(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    if (flip) {
      copy[*flip] ^= 0x01;
      flip.reset();
    }
    inner_->Write(copy.data(), copy.size());
  }
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return inner_->IsClosed(); }
  void Dispose() override { inner_->Dispose(); }
  std::optional<size_t> flip;

 private:
  std::shared_ptr<IPipe> inner_;
};

TEST(DeviceLink, AlteredFramesFailAuthentication) {
  struct Case {
    const char* what;
    size_t offset;  // byte to flip, counted from the frame start
  };
  for (const Case c : {Case{"kind", 4}, Case{"ciphertext", 7}, Case{"tag", 5 + 20 + 3}}) {
    auto [a, b] = TcpPair();
    auto tamper = std::make_shared<TamperPipe>(std::make_shared<SocketPipe>(a, false));
    auto server = std::async(std::launch::async, [b = b] {
      return PL::Accept(std::make_shared<SocketPipe>(b, false), "k", "s", "S");
    });
    auto client = PL::Connect(tamper, "k", "c", "C");
    auto srv = server.get();
    tamper->flip = c.offset;
    PL::Send(*client, PL::KindRaw, Payload(20));
    EXPECT_THROW(PL::Receive(*srv), Pylonar::Link::AuthenticationFailed) << c.what;
  }
}

TEST(DeviceLink, FrameSizeLimits) {
  // L = 16 and L - 17 = 0x40401 are refused before any payload is read.
  for (uint32_t len : {16u, 17u + 0x40401u, 0u}) {
    auto pair = Handshake();
    Raw(*pair.ClientSocket, Header(len, PL::KindRaw));
    try {
      PL::Receive(*pair.Server);
      FAIL() << len;
    } catch (const Pylonar::Link::IoError& e) {
      EXPECT_STREQ(e.what(), PL::FrameTooLarge) << len;
    }
  }
  // The largest accepted payload; one byte more is refused before anything is sealed.
  auto pair = Handshake();
  const Bytes big = Payload(PL::MaxFramePayload);
  EXPECT_THROW(PL::Send(*pair.Client, PL::KindRaw, Payload(PL::MaxFramePayload + 1)), Pylonar::Link::InvalidOperation);
  auto sent = std::async(std::launch::async, [&] { PL::Send(*pair.Client, PL::KindRaw, big); });
  EXPECT_EQ(PL::Receive(*pair.Server).first, big);
  sent.get();
}

TEST(DeviceLink, JsonMessageLimitAndKind) {
  auto pair = Handshake();
  // {"t":"..."} padded to exactly 262 144 bytes is sent; one byte more is refused.
  const std::string frame = R"({"t":""})";
  Json exact{{"t", std::string(PL::MaxJsonMessage - frame.size(), 'x')}};
  ASSERT_EQ(PL::JsonText(exact).size(), PL::MaxJsonMessage);
  auto sent = std::async(std::launch::async, [&] { PL::SendJson(*pair.Client, exact); });
  EXPECT_EQ(PL::ReceiveJson(*pair.Server)->at("t").get<std::string>().size(), exact["t"].get<std::string>().size());
  sent.get();
  Json over{{"t", std::string(PL::MaxJsonMessage - frame.size() + 1, 'x')}};
  try {
    PL::SendJson(*pair.Client, over);
    FAIL();
  } catch (const Pylonar::Link::InvalidOperation& e) {
    EXPECT_STREQ(e.what(), PL::MessageTooLarge);
  }
  // Nothing was sent and the channel still works; a raw frame where JSON is expected fails.
  PL::SendJson(*pair.Client, Json{{"t", "after"}});
  EXPECT_EQ(PL::ReceiveJson(*pair.Server)->at("t"), "after");
  PL::Send(*pair.Client, PL::KindRaw, Bytes{1, 2});
  try {
    PL::ReceiveJson(*pair.Server);
    FAIL();
  } catch (const Pylonar::Link::IoError& e) {
    EXPECT_STREQ(e.what(), PL::JsonExpected);
  }
  // The literal null gives no object.
  const std::string null = "null";
  PL::Send(*pair.Client, PL::KindJson, reinterpret_cast<const uint8_t*>(null.data()), null.size());
  EXPECT_FALSE(PL::ReceiveJson(*pair.Server).has_value());
}

TEST(DeviceLink, EndOfStreamInAFrame) {
  auto pair = Handshake();
  Raw(*pair.ClientSocket, Header(100, PL::KindRaw));
  pair.ClientSocket->Dispose();
  EXPECT_THROW(PL::Receive(*pair.Server), Pylonar::Link::EndOfStream);
}

TEST(DeviceLink, CleanText) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  const std::string name100(100, 'n');
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  const Case cases[] = {
      {name100, 64, std::string(64, 'n')},
      {"  Desk \x01PC\x7F  ", 64, "Desk PC"},
      {"\x01\x02\x1F\xC2\x85", 64, ""},
      {"a\xE2\x80\x8D" "b", 64, "a\xE2\x80\x8D" "b"},          // zero-width joiner kept
      {"a\xE2\x80\x8C" "b", 64, "a\xE2\x80\x8C" "b"},          // zero-width non-joiner kept
      {"evil\xE2\x80\xAEtxt.exe", 64, "eviltxt.exe"},            // right-to-left override dropped
      {"\xEF\xBB\xBFname", 64, "name"},                          // byte order mark dropped
      {std::string(63, 'x') + emoji, 64, std::string(63, 'x')},    // 64th unit a high surrogate
      {std::string(62, 'x') + emoji, 64, std::string(62, 'x') + emoji},
      {"x \xE3\x80\x80", 64, "x"},                               // ideographic space trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(PL::CleanText(c.in, c.max), c.out) << c.in;
}

TEST(DeviceLink, DeriveAndHex) {
  const Bytes key = {1, 2, 3};
  EXPECT_EQ(PL::DeriveHex(key).size(), 64u);
  EXPECT_EQ(PL::DeriveHex(key), PL::DeriveHex(key));
  EXPECT_NE(PL::DeriveHex(key), PL::DeriveHex(Bytes{1, 2, 4}));
  EXPECT_EQ(PL::FromHex("00ff7A"), (Bytes{0, 255, 0x7a}));
  EXPECT_THROW(PL::FromHex("abc"), Pylonar::Link::FormatError);
  EXPECT_THROW(PL::FromHex("zz"), Pylonar::Link::FormatError);
  EXPECT_TRUE(PL::FixedTimeEquals(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(PL::FixedTimeEquals(Bytes{1, 2}, Bytes{1, 3}));
  EXPECT_FALSE(PL::FixedTimeEquals(Bytes{1, 2}, Bytes{1, 2, 0}));
}

}  // namespace

namespace {

TEST(SocketPipes, ClosedStateAndKeepOpen) {
  auto [a, b] = Pylonar::Tests::Link::TcpPair();
  Pylonar::Link::SocketPipe mine(a, false), theirs(b, true);
  EXPECT_FALSE(mine.IsClosed());
  EXPECT_TRUE(theirs.FromOutside());
  mine.KeepOpen();
  // The other side closes: this side reads the end and reports closed.
  theirs.Dispose();
  uint8_t byte;
  EXPECT_EQ(mine.Read(&byte, 1), 0u);
  EXPECT_TRUE(mine.IsClosed());
  mine.Dispose();
  mine.Dispose();  // harmless
  EXPECT_THROW(mine.KeepOpen(), Pylonar::Link::ObjectDisposed);
  EXPECT_THROW(mine.Write("x", 1), Pylonar::Link::IoError);
}

// A socket pipe sizes both socket buffers for the link's rate where the system grants that
// much, and leaves them to the system's own tuning where it would not.
TEST(SocketPipes, SocketBuffersSizedForTheRate) {
  auto limit = [](const char* path) {
    std::ifstream in(path);
    long long v = 0;
    return in >> v ? v : 0;
  };
  auto [a, b] = Pylonar::Tests::Link::TcpPair();
  int before = 0;
  socklen_t len = sizeof before;
  ASSERT_EQ(::getsockopt(a->Fd(), SOL_SOCKET, SO_SNDBUF, &before, &len), 0);
  Pylonar::Link::SocketPipe pipe(a, false);
  const int want = Pylonar::Link::SocketPipe::SocketBufferBytes;
  for (const auto& [option, path] : {std::pair{SO_SNDBUF, "/proc/sys/net/core/wmem_max"},
                                     std::pair{SO_RCVBUF, "/proc/sys/net/core/rmem_max"}}) {
    int now = 0;
    len = sizeof now;
    ASSERT_EQ(::getsockopt(a->Fd(), SOL_SOCKET, option, &now, &len), 0);
    if (limit(path) >= want) {
      EXPECT_GE(now, 2 * want) << option;
    } else if (option == SO_SNDBUF) {
      EXPECT_EQ(now, before) << "left to the system";
    }
  }
}

TEST(SocketPipes, OutsideRouteHidesThePeerAddress) {
  auto [a, b] = Pylonar::Tests::Link::TcpPair();
  auto server = std::async(std::launch::async, [b = b] {
    return PL::Accept(std::make_shared<Pylonar::Link::SocketPipe>(b, true), "k", "s", "S");
  });
  auto client = PL::Connect(std::make_shared<Pylonar::Link::SocketPipe>(a, false), "k", "c", "C");
  auto srv = server.get();
  EXPECT_STREQ(PL::Route(*srv), PL::RouteOutsideTcp);
  EXPECT_FALSE(PL::IsDataChannelRoute(*srv));
  EXPECT_FALSE(PL::PeerAddress(*srv).has_value());
  EXPECT_EQ(PL::RtcPeerOf(*srv), nullptr);
  EXPECT_FALSE(PL::IsClosed(*srv));
  client->Dispose();
  srv->Dispose();
  EXPECT_TRUE(PL::IsClosed(*srv));
}

}  // namespace
