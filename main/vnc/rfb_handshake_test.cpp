// The handshake against a scripted server: versions, the choice of security type, VNC and
// Apple Diffie-Hellman authentication, VeNCrypt refusals, and the client messages' bounds.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <time.h>

#include <gtest/gtest.h>

#include "main/vnc/rfb_client.h"
#include "main/vnc/testdata/rfb_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Vnc::Tests {
namespace {

// One row of the version test: what the server announces, what the client has to answer, and
// whether the script then writes a result word for security type None. In these rows that word
// goes with a 3.8 reply.
struct VersionCase {
  std::string greeting;
  std::string reply;
  bool readsResultForNone;
};

TEST(RfbHandshake, VersionsAndTheSecurityExchangeThatFollows) {
  const VersionCase cases[] = {
      {"RFB 003.003\n", "RFB 003.003\n", false},
      {"RFB 003.005\n", "RFB 003.003\n", false},
      {"RFB 003.007\n", "RFB 003.007\n", false},
      {"RFB 003.008\n", "RFB 003.008\n", true},
      {"RFB 004.001\n", "RFB 003.008\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.greeting);
    std::string reply;
    ScriptedServer server([&](Peer& p) {
      p.Write(c.greeting);
      Bytes r = p.Read(12);
      reply.assign(r.begin(), r.end());
      // The branch follows the client's answer, not the greeting, so the 003.005 row also takes
      // the 3.3 path. There the server dictates one type as a four-byte word and reads no choice
      // back; from 3.7 on it writes a count and a list, and the client answers with one byte.
      if (reply == "RFB 003.003\n") {
        Bytes t;
        Add32(t, 1);
        p.Write(t);
      } else {
        p.Write(Bytes{1, 1});
        EXPECT_EQ(p.Read(1)[0], 1);
      }
      // Four zero bytes mean success. In the 3.3 and 3.7 rows they must stay out: the client goes
      // straight on to ClientInit and would take them for the start of ServerInit.
      if (c.readsResultForNone) p.Write(Bytes{0, 0, 0, 0});
      EXPECT_EQ(p.Read(1)[0], 1);  // ClientInit (shared) comes right after, without a result
      p.SendServerInit(4, 2, "desk");
      p.ReadClientSetup();
    });
    RecordingListener l;
    RfbClient client("127.0.0.1", server.Port(), "", "", &l);
    ClientRun run(client);
    server.Finish();
    Outcome o = Describe(run.Join());
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(o.kind, "io:2") << o.message;  // the script hung up: end of stream
    // Stops the whole test, later rows included, because indexing an empty event list below would
    // be undefined.
    ASSERT_FALSE(l.Events().empty());
    EXPECT_EQ(l.Events()[0], "connected desk 4x2");
  }
}

// One offer of security types and the expected pick. `kind` and `authFailed` are compared just
// when `chosen` is -1; in the other rows they are filler.
struct ChoiceCase {
  Bytes offered;
  std::string user;
  int chosen;  // -1: the client refuses
  std::string kind;
  bool authFailed;
};

TEST(RfbHandshake, SecurityTypeChoice) {
  // The rows pin down a preference that ignores the server's order: 19 beats an earlier 2, and 2
  // beats an earlier 1. Type 30 needs a user name, and two spaces count as none, so {30, 2} gives
  // 2 without a name and 30 with "me". Offers with nothing usable differ in kind: 30 alone is an
  // authentication failure, 5 among the types gives Encryption, and wholly unknown ones give
  // Security.
  const ChoiceCase cases[] = {
      {{2, 19}, "", 19, "", false},
      {{30, 2}, "", 2, "", false},
      {{30, 2}, "  ", 2, "", false},
      {{30, 2}, "me", 30, "", false},
      {{1, 2}, "", 2, "", false},
      {{30}, "", -1, "Auth", true},
      {{5, 99}, "", -1, "Encryption", false},
      {{99, 42}, "", -1, "Security", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.offered));
    int chosen = -1;
    ScriptedServer server([&](Peer& p) {
      p.Write("RFB 003.008\n");
      p.Read(12);
      // A count byte precedes the types, so {2, 19} goes out as 2, 2, 19.
      Bytes list = {uint8_t(c.offered.size())};
      list.insert(list.end(), c.offered.begin(), c.offered.end());
      p.Write(list);
      // A refusing client sends no choice, so nothing is read in those rows. In the others the
      // script ends right after this byte, which is why the outcome of the run is not compared
      // there.
      if (c.chosen >= 0) chosen = p.Read(1)[0];
    });
    RfbClient client("127.0.0.1", server.Port(), c.user, "pw", nullptr);
    ClientRun run(client);
    server.Finish();
    Outcome o = Describe(run.Join());
    if (c.chosen >= 0) {
      EXPECT_EQ(chosen, c.chosen);
    } else {
      EXPECT_EQ(o.kind, c.kind) << o.message;
      EXPECT_EQ(o.authFailed, c.authFailed);
      if (c.kind == "Security") {
        EXPECT_NE(o.message.find("99, 42"), std::string::npos) << o.message;
      }
    }
  }
}

TEST(RfbHandshake, RefusalsAndFailuresCarryTheirKinds) {
  struct Case {
    std::string name;
    std::function<void(Peer&)> script;
    std::string password;
    std::string kind;
    std::string message;
  };
  // Builds a reason as it travels: a four-byte length, then the text. "wrong password" becomes 0,
  // 0, 0, 14 and its 14 characters.
  auto reason = [](const std::string& r) {
    Bytes b;
    Add32(b, uint32_t(r.size()));
    AddStr(b, r);
    return b;
  };
  const Case cases[] = {
      {"not rfb", [](Peer& p) { p.Write("HTTP/1.1 200"); }, "", "Handshake", ""},
      {"3.3 refusal", [&](Peer& p) {
         p.Write("RFB 003.003\n");
         p.Read(12);
         // In 3.3 a refusal is type 0 in the four-byte word, followed by the reason. In 3.8 it is
         // a list count of 0, a single byte, as in the next case.
         Bytes b = {0, 0, 0, 0};
         Bytes r = reason("too many clients");
         b.insert(b.end(), r.begin(), r.end());
         p.Write(b);
       }, "", "Handshake", "too many clients"},
      {"3.8 blank refusal", [&](Peer& p) {
         p.Write("RFB 003.008\n");
         p.Read(12);
         Bytes b = {0};
         // A reason of nothing but spaces must not reach the user as an empty message; the client
         // puts its own sentence in its place.
         Bytes r = reason("   ");
         b.insert(b.end(), r.begin(), r.end());
         p.Write(b);
       }, "", "Handshake", "The server refused the connection."},
      {"3.3 unknown type", [](Peer& p) {
         p.Write("RFB 003.003\n");
         p.Read(12);
         p.Write(Bytes{0, 0, 0, 7});
       }, "", "Security", ""},
      {"no password", [](Peer& p) {
         // No challenge is ever written, so the client has to report the missing password without
         // waiting for one.
         p.Offer38({2});
       }, "", "NeedPassword", ""},
      {"refused password", [&](Peer& p) {
         p.Offer38({2});
         // Round brackets matter: this is a challenge of sixteen bytes of value 7, while braces
         // would make two bytes, 16 and 7.
         p.Write(Bytes(16, 7));
         p.Read(16);
         Bytes b = {0, 0, 0, 1};
         Bytes r = reason("wrong password");
         b.insert(b.end(), r.begin(), r.end());
         p.Write(b);
       }, "secret", "Auth", "wrong password"},
      {"3.7 failure has no reason", [&](Peer& p) {
         p.Write("RFB 003.007\n");
         p.Read(12);
         p.Write(Bytes{1, 2});
         p.Read(1);
         p.Write(Bytes(16, 7));
         p.Read(16);
         // The same failure word as in 3.8, but this version sends no reason after it. The client
         // must supply the text itself and not try to read a length.
         p.Write(Bytes{0, 0, 0, 1});
       }, "secret", "Auth", "Authentication failed."},
      {"VeNCrypt 0.1", [](Peer& p) {
         p.Offer38({19});
         p.Write(Bytes{0, 1});
       }, "", "Security", "0.1"},
      {"VeNCrypt refuses 0.2", [](Peer& p) {
         p.VeNCrypt02();
         p.Write(Bytes{1});
       }, "", "Security", ""},
      {"VeNCrypt anonymous TLS without authentication", [](Peer& p) {
         p.VeNCrypt02();
         // A zero status accepts the version and 1 counts the subtypes; 257 follows as 0, 0, 1, 1.
         // In the case before, the nonzero status alone ends the negotiation.
         Bytes b = {0, 1};
         Add32(b, 257);
         p.Write(b);
       }, "", "Tls", ""},
      {"VeNCrypt Plain without the host's consent", [](Peer& p) {
         p.VeNCrypt02();
         Bytes b = {0, 1};
         Add32(b, 256);
         p.Write(b);
       }, "pw", "Tls", "unencrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    RfbClient client("127.0.0.1", server.Port(), "user", c.password, nullptr);
    ClientRun run(client);
    server.Finish();
    Outcome o = Describe(run.Join());
    EXPECT_EQ(o.kind, c.kind) << o.message;
    // A missing password counts as an authentication failure just like a refused one; every other
    // kind must leave the flag unset.
    EXPECT_EQ(o.authFailed, c.kind == "Auth" || c.kind == "NeedPassword");
    if (!c.message.empty()) {
      EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
    }
  }
}

TEST(RfbHandshake, VncAuthUsesTheFirstEightLatin1CharactersOfThePassword) {
  uint8_t challenge[16];
  // Gives 0x00, 0x11, 0x22 up to 0xFF; the last, 15 * 17 = 255, still fits a byte.
  for (int i = 0; i < 16; ++i) challenge[i] = uint8_t(i * 17);
  EXPECT_EQ(RfbClient::VncAuthResponse("password123", challenge), RfbClient::VncAuthResponse("password", challenge));
  // The eighth character still counts. 'd' (0x64) and 'e' (0x65) differ in their lowest bit alone,
  // which DES ignores in a key byte, so the responses differ only because VNC authentication
  // reverses the bits of each key byte.
  EXPECT_NE(RfbClient::VncAuthResponse("passwore", challenge), RfbClient::VncAuthResponse("password", challenge));
  // A character beyond Latin-1 counts as a question mark.
  EXPECT_EQ(RfbClient::VncAuthResponse("a\xea\xb0\x80", challenge), RfbClient::VncAuthResponse("a?", challenge));
  // Over the wire: the response follows the challenge, then the SecurityResult.
  Bytes response;
  ScriptedServer server([&](Peer& p) {
    p.Offer38({2});
    p.Write(Bytes(challenge, challenge + 16));
    response = p.Read(16);
  });
  RfbClient client("127.0.0.1", server.Port(), "", "password123", nullptr);
  ClientRun run(client);
  server.Finish();
  run.Join();
  EXPECT_EQ(response, RfbClient::VncAuthResponse("password", challenge));
}

// The server side of Apple Diffie-Hellman: checks that the credentials block decrypts to the
// user name and password.
TEST(RfbHandshake, AppleDiffieHellmanSendsTheCredentialsEncrypted) {
  std::string gotUser, gotPassword;
  ScriptedServer server([&](Peer& p) {
    p.Write("RFB 003.008\n");
    p.Read(12);
    p.Write(Bytes{2, 30, 2});
    EXPECT_EQ(p.Read(1)[0], 30);
    // With a null argument OpenSSL allocates the number and the caller frees it. The prime has
    // 1024 bits, so `L` is 128.
    BIGNUM* prime = BN_get_rfc2409_prime_1024(nullptr);
    int L = BN_num_bytes(prime);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *g = BN_new(), *x = BN_new(), *pub = BN_new();
    BN_set_word(g, 2);
    BN_rand(x, 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_mod_exp(pub, g, x, prime, ctx);
    // The offer is the generator and the key length in two bytes each, then modulus and public key
    // of `L` bytes each: 4 + 128 + 128 = 260 bytes.
    Bytes msg;
    Add16(msg, 2);
    Add16(msg, uint32_t(L));
    Bytes pb(L), pubb(L);
    // The padded form fills up with leading zeros, so a value that happens to be short still takes
    // its full `L` bytes and the fields keep their places.
    BN_bn2binpad(prime, pb.data(), L);
    BN_bn2binpad(pub, pubb.data(), L);
    msg.insert(msg.end(), pb.begin(), pb.end());
    msg.insert(msg.end(), pubb.begin(), pubb.end());
    p.Write(msg);
    // The client answers in this order: the 128-byte encrypted block first, then its public key.
    Bytes cipher = p.Read(128);
    Bytes clientPub = p.Read(size_t(L));
    BIGNUM* cp = BN_bin2bn(clientPub.data(), L, nullptr);
    BIGNUM* shared = BN_new();
    // Raising the client's public key to the server's secret `x` gives the same number the client
    // gets from the server's public key and its own secret.
    BN_mod_exp(shared, cp, x, prime, ctx);
    Bytes sb(L);
    BN_bn2binpad(shared, sb.data(), L);
    uint8_t key[16];
    unsigned kl = 0;
    // The AES key is the MD5 of the shared secret at its full padded length. Hashing a form
    // without leading zeros would give another key whenever the secret is short.
    EVP_Digest(sb.data(), sb.size(), key, &kl, EVP_md5(), nullptr);
    Bytes plain(128);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int outl = 0;
    EVP_DecryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // The block is exactly eight AES blocks with no padding of its own. With padding on, OpenSSL
    // would hold back the last block in the update call, and the end of the password half would be
    // missing.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_DecryptUpdate(c, plain.data(), &outl, cipher.data(), 128);
    EVP_CIPHER_CTX_free(c);
    // The user name sits in the first 64 bytes and the password in the second. Building a string
    // from a pointer stops at the first zero byte, so whatever fills the rest of a half is
    // ignored.
    gotUser = reinterpret_cast<const char*>(plain.data());
    gotPassword = reinterpret_cast<const char*>(plain.data() + 64);
    BN_free(prime), BN_free(g), BN_free(x), BN_free(pub), BN_free(cp), BN_free(shared);
    BN_CTX_free(ctx);
    p.Write(Bytes{0, 0, 0, 0});
    EXPECT_EQ(p.Read(1)[0], 1);
  });
  RfbClient client("127.0.0.1", server.Port(), "mac-user", "mac password", nullptr);
  ClientRun run(client);
  server.Finish();
  run.Join();
  EXPECT_EQ(gotUser, "mac-user");
  EXPECT_EQ(gotPassword, "mac password");
}

// An Apple Diffie-Hellman offer of a `length`-byte key: generator 2, an odd modulus with its
// top bit set and a public key below it (the client does not test for primes).
Bytes DhOffer(int length) {
  Bytes m;
  Add16(m, 2);
  Add16(m, uint32_t(length));
  Bytes prime(static_cast<size_t>(length)), pub(static_cast<size_t>(length));
  RAND_bytes(prime.data(), length);
  RAND_bytes(pub.data(), length);
  prime[0] |= 0x80;
  prime[size_t(length) - 1] |= 1;
  pub[0] &= 0x7F;
  m.insert(m.end(), prime.begin(), prime.end());
  m.insert(m.end(), pub.begin(), pub.end());
  return m;
}

// Processor time used by the calling thread, in milliseconds: 2 s and 500,000,000 ns give 2500.
// Waiting and the work of other threads do not count, so it must be called on the thread being
// measured.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

TEST(RfbHandshake, AppleDiffieHellmanKeyLongerThan1024BytesIsRefused) {
  ScriptedServer server([](Peer& p) {
    EXPECT_EQ(p.Offer38({30}), 30);
    // Generator 2, then the length as 4 and 1, since 4 * 256 + 1 = 1025. The refusal has to rest
    // on the length alone; the next test uses 1024.
    p.Write(Bytes{0, 2, 1025 >> 8, 1025 & 0xFF});  // the key's bytes never come
  });
  RfbClient client("127.0.0.1", server.Port(), "mac-user", "pw", nullptr);
  ClientRun run(client);
  server.Finish();
  Outcome o = Describe(run.Join());
  EXPECT_EQ(o.kind, "protocol") << o.message;
  EXPECT_NE(o.message.find("1025 bytes"), std::string::npos) << o.message;
}

// The key work of a 1024-byte key takes two exponentiations; a close while it runs ends the
// connection at once, the reader doing next to none of that work.
TEST(RfbHandshake, CloseDoesNotWaitForTheKeyWork) {
  constexpr int Length = 1024;
  Bytes offer = DhOffer(Length);
  std::atomic<size_t> sent{0};
  Pylonar::Tests::Gate release;
  ScriptedServer server([&](Peer& p) {
    EXPECT_EQ(p.Offer38({30}), 30);
    p.Write(offer);
    // The running total of the bytes written, greeting included, which the test compares with the
    // client's own count.
    sent = p.written.load();
    release.Wait();
  });
  // Nothing else lets the script past its wait. Being declared after `server`, this is destroyed
  // before it, on an early return from an ASSERT too.
  SetOnExit releaseAtEnd{release};
  RfbClient client("127.0.0.1", server.Port(), "mac-user", "pw", nullptr);
  std::exception_ptr error;
  double readerMs = -1;
  // A plain thread, so that the processor time can be read on it once `Run` is over. The exception
  // is kept for the test thread, since one leaving a thread function would end the process.
  std::thread reader([&] {
    try {
      client.Run();
    } catch (...) {
      error = std::current_exception();
    }
    readerMs = ThreadCpuMs();
  });
  // Covers an early return: destroying a thread that is still joinable terminates the program.
  // Declared after `reader`, it runs first, and it closes the client before joining so that `Run`
  // can end.
  struct Join {
    RfbClient& c;
    std::thread& t;
    ~Join() {
      c.Close();
      if (t.joinable()) t.join();
    }
  } joinAtEnd{client, reader};
  // Once the counts agree the client has the whole offer and the key work can begin. Without the
  // check for `sent > 0`, zero would equal zero before anything had arrived.
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] { return sent > 0 && client.BytesReceived() == int64_t(sent.load()); }));
  client.Close();
  reader.join();
  EXPECT_EQ(Describe(error).kind, "none");

  // One exponentiation with a modulus and exponent of that length, on this thread.
  BN_CTX* ctx = BN_CTX_new();
  // The modulus starts after the two-byte generator and the two-byte length, hence the offset of
  // 4.
  BIGNUM *p = BN_bin2bn(offer.data() + 4, Length, nullptr), *g = BN_new(), *e = BN_new(), *r = BN_new();
  BN_set_word(g, 2);
  BN_rand(e, Length * 8 - 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  double start = ThreadCpuMs();
  BN_mod_exp(r, g, e, p, ctx);
  double oneMs = ThreadCpuMs() - start;
  BN_free(p), BN_free(g), BN_free(e), BN_free(r);
  BN_CTX_free(ctx);
  // Measuring against one exponentiation on the same machine keeps the limit independent of its
  // speed. Two of them done on the reader would cost about eight times what is allowed.
  EXPECT_LT(readerMs, oneMs / 4) << "one exponentiation: " << oneMs << " ms";
}

TEST(RfbHandshake, VeNCryptPlainGoesOutOnlyWhenTheHostAllowsIt) {
  std::string sent;
  ScriptedServer server([&](Peer& p) {
    p.VeNCrypt02();
    // Accepted, with two subtypes. With the host's consent the client takes 256, although 257 is
    // listed first.
    Bytes b = {0, 2};
    Add32(b, 257);
    Add32(b, 256);
    p.Write(b);
    EXPECT_EQ(p.Read32(), 256u);
    // Both lengths come before both texts, and the declarators are evaluated from left to right,
    // so `ul` belongs to the user name. Here they are 4 and 2, and the texts follow without a
    // separator.
    uint32_t ul = p.Read32(), pl = p.Read32();
    Bytes creds = p.Read(ul + pl);
    sent.assign(creds.begin(), creds.end());
    p.Write(Bytes{0, 0, 0, 0});
    p.Read(1);
  });
  RfbClient::Options o;
  o.allowPlainCredentials = true;
  RfbClient client("127.0.0.1", server.Port(), "user", "pw", nullptr, {}, o);
  ClientRun run(client);
  server.Finish();
  run.Join();
  EXPECT_EQ(sent, "userpw");
}

TEST(RfbClientMessages, PointerClampDesktopSizeGateAndCloseDuringRead) {
  Bytes pointer, afterResize;
  Pylonar::Tests::Gate ready, release;
  ScriptedServer server([&](Peer& p) {
    p.Greet38(1920, 1080);
    // Holds the test back until the greeting is done, so that the pointer message is sent on an
    // established connection.
    ready.Open();
    pointer = p.Read(6);
    // SetDesktopSize before any ExtendedDesktopSize rectangle: nothing on the wire.
    EXPECT_TRUE(p.Quiet(300));
    release.Wait();
  });
  server.closeAtEnd = false;
  RecordingListener l;
  RfbClient client("127.0.0.1", server.Port(), "", "", &l);
  ClientRun run(client);
  ASSERT_TRUE(ready.WaitFor(20000));
  // Both coordinates lie outside the 1920 by 1080 desktop and have to be clamped: -5 to 0, and
  // 70000 to the last row, 1079.
  client.SendPointer(-5, 70000, 1);
  client.SetDesktopSize(800, 600);
  EXPECT_FALSE(client.CanResize());
  release.Open();
  server.Finish();
  client.Close();  // the reader is blocked in a read: Run returns without an error
  EXPECT_EQ(Describe(run.Join()).kind, "none");
  ASSERT_EQ(pointer.size(), 6u);
  // Message type 5, button mask 1, then x and y with the high byte first: 1079 is 4 * 256 + 55.
  // The high byte is 4 for 1080 as well.
  EXPECT_EQ(pointer, (Bytes{5, 1, 0, 0, 1080 >> 8, 1079 & 0xFF}));
}

TEST(RfbClientMessages, EncodingListsFollowTheQuality) {
  std::vector<int32_t> first, second;
  ScriptedServer server([&](Peer& p) {
    p.None38();
    p.SendServerInit(8, 8, "");
    first = p.ReadClientSetup();
    // SetQuality while connected sends SetEncodings at once.
    Bytes head = p.Read(4);
    EXPECT_EQ(head[0], 2);
    // The count is in the third and fourth bytes, high byte first. Encoding numbers are signed, so
    // -24 arrives as 0xFFFFFFE8 and the cast brings it back.
    for (int i = 0; i < (head[2] << 8 | head[3]); ++i) second.push_back(int32_t(p.Read32()));
  });
  RfbClient client("127.0.0.1", server.Port(), "", "", nullptr);
  // Set before the run, the quality shapes the list sent during setup and causes no message of its
  // own.
  client.SetQuality(8);
  ClientRun run(client);
  // Changing the quality before the connection stands could alter the first list and leave the
  // script waiting for a second one.
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] { return client.IsConnected(); }));
  client.SetQuality(-7);
  server.Finish();
  run.Join();
  EXPECT_EQ(first, RfbClient::JpegEncodings(8));
  // A fixed number beside the comparison with the client's own list: the JPEG quality levels 0 to
  // 9 are the encodings -32 to -23, so level 8 is -32 + 8 = -24.
  EXPECT_EQ(first[10], -24);
  EXPECT_EQ(second, RfbClient::LosslessEncodings());
  // The -7 passed in is stored as -1, the value that goes with the lossless list.
  EXPECT_EQ(client.Quality(), -1);
}

}  // namespace
}  // namespace Pylonar::Vnc::Tests
