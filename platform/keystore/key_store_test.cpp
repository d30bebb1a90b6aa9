/*
 * Runs KeyStore against real files in temporary folders and checks what reaches the disk. The
 * tests change the store through Update and read it back through Load, or look at the files
 * directly for modes and leftovers. One test forks two writers on the same path, so it depends on
 * the locking between processes and not on anything shared in memory.
 */
#include "platform/keystore/key_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/test_env.h"

namespace Pylonar::Sys {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(KeyStoreTest, MissingStoreReadsEmptyAndFirstWriteCreatesPrivateFiles) {
  fs::path dir = Tests::MakeTempDir("ks") / "etc" / "pylonar";
  KeyStore store(dir / "parameters.json");
  EXPECT_TRUE(store.Load().empty());
  ASSERT_TRUE(store.Update([](Json& doc) { doc["AppPath"] = "/opt/a/Pylonar"; }));
  EXPECT_EQ(store.Load()["AppPath"], "/opt/a/Pylonar");

  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits as well as the permissions and drops
  // only the file type, so an extra bit fails the test too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir / "parameters.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "parameters.json.tmp"));
}

TEST(KeyStoreTest, BrokenDocumentIsKeptAsideNotSilentlyLost) {
  fs::path file = Tests::MakeTempDir("ks") / "parameters.json";
  Tests::WriteFile(file, "{\"AppPath\": \"/x\"");  // cut short
  KeyStore store(file);
  EXPECT_TRUE(store.Load().empty());
  ASSERT_TRUE(store.Update([](Json& doc) { doc["VpnKeep"] = 1; }));
  EXPECT_EQ(Tests::ReadFile(fs::path(file.string() + ".bad")), "{\"AppPath\": \"/x\"");
  // The change ran on an empty object, so nothing of the broken text, such as AppPath, may show up
  // here.
  EXPECT_EQ(store.Load(), Json({{"VpnKeep", 1}}));
}

TEST(KeyStoreTest, ChangesFromTwoProcessesAtOnceAllSurvive) {
  fs::path file = Tests::MakeTempDir("ks") / "parameters.json";
  constexpr int Rounds = 150;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    // The child leaves through _exit, so it never returns into the test runner it was forked from.
    if (kids[k] == 0) {
      KeyStore mine(file);
      std::string key = "Writer" + std::to_string(k);
      bool ok = true;
      for (int i = 0; i < Rounds; ++i) {
        // Update stands left of &&, so it still runs after an earlier failure, and one failure
        // keeps ok false.
        ok = mine.Update([&](Json& doc) {
          doc[key] = doc.value(key, 0) + 1;
          doc["Both"] = doc.value("Both", 0) + 1;
        }) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Json doc = KeyStore(file).Load();
  EXPECT_EQ(doc["Writer0"], Rounds);
  EXPECT_EQ(doc["Writer1"], Rounds);
  // Both writers raise this one counter: 150 rounds each must give 300, and a lost update would
  // leave it lower.
  EXPECT_EQ(doc["Both"], 2 * Rounds);
}

TEST(KeyStoreTest, RemoveLeavesNothing) {
  fs::path file = Tests::MakeTempDir("ks") / "parameters.json";
  KeyStore store(file);
  ASSERT_TRUE(store.Update([](Json& doc) { doc["A"] = "b"; }));
  EXPECT_TRUE(store.Remove());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.string() + ".lock"));
  EXPECT_TRUE(store.Load().empty());
}

}  // namespace
}  // namespace Pylonar::Sys
