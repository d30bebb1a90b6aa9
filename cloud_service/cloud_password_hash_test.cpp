// Password hashes: what libsodium wrote (every hash stored so far) checks here, what is made
// here checks with libsodium, a text one step off the encoded form is refused, and a thread
// maps its checks' memory once and gives it back when its checks stop.
#include <sodium.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_service/password_checks.h"
#include "cloud_service/password_hash.h"
#include "testsupport/helpers.h"

#include <gtest/gtest.h>

namespace Pylonar::Tests {
namespace {

using CloudService::CheckPassword;
using CloudService::HashPassword;
using CloudService::KeptPasswordMemory;
using CloudService::PasswordMemoryMaps;
using CloudService::ReadPasswordHash;

// Makes a hash with libsodium itself, to hold this code's checks against. sodium_init returns 1
// when it has already run, so only a negative result is a failure. The text written to the buffer
// ends in a zero, which is where the returned string stops.
std::string SodiumHash(const std::string& password, unsigned long long ops, size_t mem, int alg) {
  EXPECT_GE(sodium_init(), 0);
  char out[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, alg), 0);
  return out;
}

// libsodium reads the variant, the cost and the salt out of the hash text, so the password is all
// it needs besides; 0 means a match.
bool SodiumChecks(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Both directions matter: hashes that libsodium made must check here, and hashes made here must
// check with libsodium. Each is also tried with a wrong password, so a check that accepts
// everything would fail.
TEST(PasswordHashes, CheckBothWaysWithLibsodium) {
  const std::string password = "correct horse battery staple";
  struct Case {
    const char* name;
    unsigned long long ops;
    size_t mem;
    int alg;
  };
  for (const Case& c : std::vector<Case>{
           {"argon2id at the smallest cost", crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN,
            crypto_pwhash_ALG_ARGON2ID13},
           {"argon2id at the interactive cost", crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
            crypto_pwhash_ALG_ARGON2ID13},
           {"argon2i", 3, crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2I13},
       }) {
    SCOPED_TRACE(c.name);
    const std::string stored = SodiumHash(password, c.ops, c.mem, c.alg);
    EXPECT_TRUE(CheckPassword(stored, password));
    EXPECT_FALSE(CheckPassword(stored, password + "!"));
    EXPECT_FALSE(CheckPassword(stored, ""));
  }
  for (const std::string cost : {"min", "interactive", "moderate"}) {
    SCOPED_TRACE(cost);
    const std::string made = HashPassword(password, cost);
    EXPECT_TRUE(SodiumChecks(made, password)) << made;
    EXPECT_FALSE(SodiumChecks(made, password.substr(1)));
    EXPECT_TRUE(CheckPassword(made, password));
    // A salt of its own each time.
    EXPECT_NE(made, HashPassword(password, cost));
  }
  // rfind from position 0 tests the start of the text alone. The memory is written in KiB, so
  // "moderate" is 262144 KiB, or 256 MiB, with three passes, and "min" is 8 KiB with one.
  EXPECT_EQ(HashPassword("x", "moderate").rfind("$argon2id$v=19$m=262144,t=3,p=1$", 0), 0u);
  EXPECT_EQ(HashPassword("x", "min").rfind("$argon2id$v=19$m=8,t=1,p=1$", 0), 0u);
}

TEST(PasswordHashes, TextsOneStepOffTheFormAreRefused) {
  const std::string password = "pw";
  const std::string good =
      SodiumHash(password, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13);
  ASSERT_EQ(good.rfind("$argon2id$v=19$m=8,t=1,p=1$", 0), 0u) << good;
  // Salt and hash are cut from a good text so that each case below changes one thing and keeps the
  // rest valid. A refusal then comes from that one change.
  const std::string tail = good.substr(std::string("$argon2id$v=19$m=8,t=1,p=1$").size());  // salt$hash
  const std::string salt = tail.substr(0, tail.find('$'));
  const std::string hash = tail.substr(tail.find('$') + 1);
  ASSERT_TRUE(CheckPassword(good, password));
  const auto fields = ReadPasswordHash(good);
  ASSERT_TRUE(fields);
  EXPECT_TRUE(fields->argon2id);
  EXPECT_EQ(fields->memoryKib, 8u);
  EXPECT_EQ(fields->passes, 1u);
  EXPECT_EQ(fields->lanes, 1u);
  // These are the sizes in bytes after decoding; the Base64 texts are longer, 22 and 43 characters
  // without padding.
  EXPECT_EQ(fields->salt.size(), 16u);
  EXPECT_EQ(fields->hash.size(), 32u);

  // Puts another head before the good salt and hash. Among the heads below, 4294967296 is 2^32,
  // one more than 32 bits hold, while 4294967295 is read at the end of this test.
  auto with = [&](const std::string& head) { return head + tail; };
  // Each is refused as text, before any check.
  for (const std::string& text : std::vector<std::string>{
           with("$argon2d$v=19$m=8,t=1,p=1$"),
           with("$argon2ide$v=19$m=8,t=1,p=1$"),
           with("argon2id$v=19$m=8,t=1,p=1$"),
           with("$argon2id$v=18$m=8,t=1,p=1$"),
           with("$argon2id$v=19,m=8,t=1,p=1$"),
           with("$argon2id$v=190$m=8,t=1,p=1$"),
           with("$argon2id$m=8,t=1,p=1$"),
           with("$argon2id$v=19$m=8,t=1$"),
           with("$argon2id$v=19$m=8,t=1,p=1,x=1$"),
           with("$argon2id$v=19$m=8;t=1,p=1$"),
           with("$argon2id$v=19$m=-8,t=1,p=1$"),
           with("$argon2id$v=19$m=,t=1,p=1$"),
           with("$argon2id$v=19$m=4294967296,t=1,p=1$"),
           with("$argon2id$v=19$mm=8,t=1,p=1$"),
           "$argon2id$v=19$m=8,t=1,p=1$" + salt,
           "$argon2id$v=19$m=8,t=1,p=1$" + salt + "$",
           "$argon2id$v=19$m=8,t=1,p=1$$" + hash,
           good + "$",
           good + "=",
           "$argon2id$v=19$m=8,t=1,p=1$" + salt + "=$" + hash,
           "$argon2id$v=19$m=8,t=1,p=1$" + salt + "$" + hash.substr(1) + "*",
           "",
       }) {
    EXPECT_FALSE(ReadPasswordHash(text)) << text;
    EXPECT_FALSE(CheckPassword(text, password)) << text;
  }
  // Read, and then refused by the check: sizes out of Argon2's bounds, or fields changed.
  std::string otherSalt = salt;
  // The first character is the one to change, because all its six bits belong to the salt. The
  // last of the 22 characters has four bits that stand for no byte, so a change there need not
  // alter the salt.
  otherSalt[0] = otherSalt[0] == 'A' ? 'B' : 'A';
  for (const std::string& text : std::vector<std::string>{
           with("$argon2id$v=19$m=8,t=0,p=1$"),
           with("$argon2id$v=19$m=8,t=1,p=0$"),
           with("$argon2id$v=19$m=7,t=1,p=1$"),
           with("$argon2id$v=19$m=8,t=2,p=1$"),
           with("$argon2i$v=19$m=8,t=1,p=1$"),
           "$argon2id$v=19$m=8,t=1,p=1$" + otherSalt + "$" + hash,
           "$argon2id$v=19$m=8,t=1,p=1$" + salt + "$" + hash.substr(0, hash.size() - 3),
       }) {
    // These texts are well formed, so reading them succeeds and the check has to refuse them.
    // Seven KiB is below Argon2's minimum of eight per lane. Two passes, the other variant or
    // another salt give a different hash. The hash cut from 43 to 40 characters is still valid
    // Base64, for 30 bytes.
    EXPECT_TRUE(ReadPasswordHash(text)) << text;
    EXPECT_FALSE(CheckPassword(text, password)) << text;
  }
  // The largest sizes read; what they would map is not asked here.
  EXPECT_TRUE(ReadPasswordHash(with("$argon2id$v=19$m=4294967295,t=4294967295,p=4294967295$")));
  // libsodium's bound on an encoded hash, 127 characters: one more is refused.
  const size_t saltText = 127 - std::string("$argon2id$v=19$m=8,t=1,p=1$$").size() - hash.size();
  // A Base64 text without padding cannot have one character over a multiple of four, so such a
  // salt would be refused for its form and not for the length under test.
  ASSERT_NE(saltText % 4, 1u) << "a Base64 text of that length";
  const std::string longSalt(saltText, 'A');
  EXPECT_TRUE(ReadPasswordHash("$argon2id$v=19$m=8,t=1,p=1$" + longSalt + "$" + hash));
  // The memory written as 80 instead of 8 adds the one character that makes 128.
  EXPECT_FALSE(ReadPasswordHash("$argon2id$v=19$m=80,t=1,p=1$" + longSalt + "$" + hash));
}

// Runs `job` on a thread of its own and waits for it.
template <typename F>
void OnOwnThread(F job) {
  std::thread(job).join();
}

TEST(PasswordHashes, AThreadMapsItsChecksMemoryOnceAndGivesItBack) {
  // Both hashes are made before the baseline is read, so memory this thread may keep from making
  // them is already counted in it.
  const std::string small = HashPassword("pw", "min");
  const std::string larger = HashPassword("pw", "interactive");
  const int64_t keptBefore = KeptPasswordMemory();
  OnOwnThread([&] {
    const int64_t maps = PasswordMemoryMaps();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(CheckPassword(small, "pw"));
    // A wrong password goes through the same work and memory as a right one, so it counts as the
    // fourth check.
    EXPECT_FALSE(CheckPassword(small, "wrong"));
    EXPECT_EQ(PasswordMemoryMaps() - maps, 1) << "four checks of one size map their memory once";
    EXPECT_EQ(KeptPasswordMemory() - keptBefore, 8 * 1024);
    // A check that needs more grows what is kept, once.
    EXPECT_TRUE(CheckPassword(larger, "pw"));
    // The small check runs in the larger memory already kept, so going back and forth maps nothing
    // more: two maps in all, one per size.
    EXPECT_TRUE(CheckPassword(small, "pw"));
    EXPECT_TRUE(CheckPassword(larger, "pw"));
    EXPECT_EQ(PasswordMemoryMaps() - maps, 2);
    // 64 MiB and not 64 MiB plus 8 KiB: the larger memory takes the place of the small one.
    EXPECT_EQ(KeptPasswordMemory() - keptBefore, int64_t{64} << 20);
    CloudService::ReleasePasswordMemory();
    EXPECT_EQ(KeptPasswordMemory(), keptBefore);
    // A check after the release must work again. It also leaves the thread holding memory when it
    // ends, which is what the check after the thread looks at.
    EXPECT_TRUE(CheckPassword(small, "pw"));
  });
  EXPECT_EQ(KeptPasswordMemory(), keptBefore) << "a thread that ends gives its memory back";
}

TEST(PasswordHashes, ThePasswordThreadsKeepTheirMemoryWhileChecksComeAndGiveItBackIdle) {
  const std::string hash = HashPassword("pw", "min");
  const int64_t keptBefore = KeptPasswordMemory();
  {
    // One slot: every check runs on the one thread.
    CloudService::PasswordChecks checks(1, "min", std::chrono::hours(1));
    const int64_t maps = PasswordMemoryMaps();
    for (int i = 0; i < 3; ++i) checks.Run([&] { EXPECT_TRUE(CheckPassword(hash, "pw")); });
    EXPECT_EQ(PasswordMemoryMaps() - maps, 1);
    EXPECT_EQ(KeptPasswordMemory() - keptBefore, 8 * 1024);
  }
  EXPECT_EQ(KeptPasswordMemory(), keptBefore) << "the threads' memory goes with them";
  CloudService::PasswordChecks checks(1, "min", std::chrono::milliseconds(1));
  std::promise<void> idle;
  // The thread may go idle more than once, and setting a promise a second time throws.
  std::once_flag told;
  // Set before the first check is run, so that the first idle moment is not missed.
  checks.OnIdle([&] { std::call_once(told, [&] { idle.set_value(); }); });
  checks.Run([&] { EXPECT_TRUE(CheckPassword(hash, "pw")); });
  ASSERT_EQ(idle.get_future().wait_for(std::chrono::milliseconds(Scaled(WaitLimitMs))), std::future_status::ready)
      << "the thread never went idle";
  // Read as soon as the idle call has come, so the memory must be given back before that call is
  // made.
  EXPECT_EQ(KeptPasswordMemory(), keptBefore) << "an idle thread keeps no memory";
}

}  // namespace
}  // namespace Pylonar::Tests
