// The sealed code store: what it writes, when it saves and raises Changed, the cloud
// account's changes, and what happens to a file that does not load.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "main/codes/otp.h"
#include "main/hosts/vault.h"
#include "main/base/sealing.h"
#include "platform/files.h"
#include "testsupport/helpers.h"

namespace Pylonar::Codes {
namespace fs = std::filesystem;
namespace {

OtpEntry Entry(const std::string& id, const std::string& account, const std::string& secret = "JBSWY3DPEHPK3PXP") {
  OtpEntry e;
  e.Id = id;
  e.Account = account;
  e.Secret = secret;
  return e;
}

std::vector<std::string> Ids(const std::vector<OtpEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Id);
  return out;
}

std::string ReadFile(const fs::path& p) { return Sys::ReadWholeFile(p).value_or("<missing>"); }

std::vector<fs::path> DamagedCopies() {
  std::vector<fs::path> out;
  for (const auto& item : fs::directory_iterator(Hosts::Vault::DataFolder())) {
    if (item.path().filename().string().rfind(std::string(OtpStore::FileName) + OtpStore::DamagedSuffix, 0) == 0) {
      out.push_back(item.path());
    }
  }
  return out;
}

TEST(OtpStore, FileIsSealedAndReloads) {
  Hosts::Vault vault;
  {
    OtpStore store(vault);
    EXPECT_TRUE(store.All().empty());
    EXPECT_FALSE(store.LoadFailed());
    OtpEntry e = Entry("a", "me@example.com", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    e.Issuer = "Example";
    e.Synced = true;
    e.LocalOnly = true;
    e.Group = "Work";
    store.Put(e);
    store.Put(Entry("b", "other"));
  }
  std::string raw = ReadFile(Hosts::Vault::DataFolder() / OtpStore::FileName);
  EXPECT_EQ(raw.find("GEZDGNBV"), std::string::npos);
  EXPECT_EQ(raw.find("Example"), std::string::npos);
  EXPECT_EQ(fs::status(Hosts::Vault::DataFolder() / OtpStore::FileName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto opened = OtpEntry::Json::parse(vault.Open(raw));
  ASSERT_TRUE(opened.is_array());
  EXPECT_EQ(opened[0]["Synced"], true);  // the local form
  EXPECT_EQ(opened[0]["LocalOnly"], true);

  OtpStore again(vault);
  auto all = again.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Issuer, "Example");
  EXPECT_TRUE(all[0].Synced);
  EXPECT_TRUE(all[0].LocalOnly);
  EXPECT_FALSE(all[1].LocalOnly);
  EXPECT_EQ(all[0].Group, "Work");
  EXPECT_EQ(all[1].Id, "b");
}

TEST(OtpStore, SavesAndChangedOnlyWhenSomethingChanged) {
  Hosts::Vault vault;
  OtpStore store(vault);
  int changed = 0;
  store.Changed.connect([&] { ++changed; });
  const fs::path file = store.Path();

  EXPECT_EQ(store.Import({Entry("a", "alice"), Entry("b", "bob")}), 2);
  EXPECT_EQ(changed, 1);
  std::string before = ReadFile(file);
  // Same secret, other account: new. Same secret and account: nothing, and no save.
  EXPECT_EQ(store.Import({Entry("c", "carol")}), 1);
  EXPECT_EQ(changed, 2);
  before = ReadFile(file);
  EXPECT_EQ(store.Import({Entry("d", "alice")}), 0);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(ReadFile(file), before);  // a fresh nonce would have changed the file

  store.Reorder({"c", "a", "unknown"});
  EXPECT_EQ(changed, 3);
  before = ReadFile(file);
  store.Reorder({"c", "a"});
  EXPECT_EQ(changed, 3);
  EXPECT_EQ(ReadFile(file), before);
  auto all = store.All();
  EXPECT_EQ(all[2].Order, 1000);
  EXPECT_EQ(all[0].Order, 2000);
  EXPECT_EQ(all[1].Order, 0);
  EXPECT_EQ(Ids(OtpEntry::Sorted(all)), (std::vector<std::string>{"c", "a", "b"}));

  store.SetGroup({"a", "b"}, "  Work ");
  EXPECT_EQ(changed, 4);
  store.SetGroup({"a", "b"}, "Work");
  EXPECT_EQ(changed, 4);
  store.RenameGroup("Work", "Office");
  EXPECT_EQ(changed, 5);
  all = store.All();
  EXPECT_EQ(all[0].Group, "Office");
  EXPECT_EQ(all[1].Group, "Office");
  EXPECT_EQ(all[2].Group, "");

  store.SetSynced({"a"}, true);
  store.SetSynced({"a"}, true);
  EXPECT_EQ(changed, 6);

  // Put, Remove and ApplyRemote always save.
  store.Remove("nothing");
  EXPECT_EQ(changed, 7);
  store.Remove("b");
  EXPECT_EQ(Ids(store.All()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(changed, 8);
}

TEST(OtpStore, RemoteChangesKeepTheSyncedAndLocalOnlyMarks) {
  Hosts::Vault vault;
  OtpStore store(vault);
  store.Put(Entry("a", "alice"));
  store.SetSynced({"a"}, true);
  store.SetLocalOnly({"a"}, true);

  OtpEntry remote = Entry("a", "alice (renamed)");
  remote.Synced = false;
  store.ApplyRemote("a", remote);
  auto all = store.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Account, "alice (renamed)");
  EXPECT_TRUE(all[0].Synced);
  EXPECT_TRUE(all[0].LocalOnly);

  store.ApplyRemote("n", Entry("n", "new"));
  EXPECT_EQ(Ids(store.All()), (std::vector<std::string>{"a", "n"}));
  store.ApplyRemote("a", std::nullopt);
  EXPECT_EQ(Ids(store.All()), std::vector<std::string>{"n"});

  // Copies handed out are the caller's own.
  auto copy = store.All();
  copy[0].Account = "changed by the caller";
  EXPECT_EQ(store.All()[0].Account, "new");
}

// A file that does not load starts the store empty, and is kept aside before the first save
// replaces it, so the entries can still be recovered.
TEST(OtpStore, DamagedFileIsKeptAsideBeforeTheFirstSave) {
  Hosts::Vault vault;
  const fs::path file = Hosts::Vault::DataFolder() / OtpStore::FileName;
  struct Case {
    const char* what;
    std::string content;
  };
  OtpEntry::Json oneBad = OtpEntry::Json::array({Entry("a", "alice").ToJsonLocal(), OtpEntry::Json{{"Issuer", 5}}});
  const Case cases[] = {
      {"sealed with another key", Base::Sealing::SealWithKey(Base::Sealing::NewKey(), "[]")},
      {"not sealed", "[{\"Id\":\"a\"}]"},
      {"not JSON", vault.Seal("[{\"Id\":")},
      {"one entry unreadable", vault.Seal(oneBad.dump())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& p : DamagedCopies()) fs::remove(p);
    Hosts::Vault::WriteFileAtomic(file, c.content);
    OtpStore store(vault);
    EXPECT_TRUE(store.All().empty());
    EXPECT_TRUE(store.LoadFailed());
    EXPECT_TRUE(DamagedCopies().empty());  // nothing happens until a save

    store.Put(Entry("n", "new"));
    auto copies = DamagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadFile(copies[0]), c.content);
    EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    store.Put(Entry("m", "more"));
    EXPECT_EQ(DamagedCopies().size(), 1u);  // only once

    OtpStore reloaded(vault);
    EXPECT_FALSE(reloaded.LoadFailed());
    EXPECT_EQ(Ids(reloaded.All()), (std::vector<std::string>{"n", "m"}));
  }

  // An empty sealed text and a root that is no array are simply empty, not damage.
  for (const auto& p : DamagedCopies()) fs::remove(p);
  for (std::string content : {std::string(), vault.Seal("{\"x\":1}")}) {
    Hosts::Vault::WriteFileAtomic(file, content);
    OtpStore store(vault);
    EXPECT_FALSE(store.LoadFailed());
    store.Put(Entry("n", "new"));
    EXPECT_TRUE(DamagedCopies().empty());
  }
}

// A save that fails reaches the caller, the change stays in memory, and Changed is not raised.
TEST(OtpStore, FailedSaveReachesTheCaller) {
  Hosts::Vault vault;
  OtpStore store(vault);
  int changed = 0;
  store.Changed.connect([&] { ++changed; });
  store.Put(Entry("a", "alice"));
  ASSERT_EQ(changed, 1);

  // A folder where the temporary file must go makes the write fail.
  fs::path blocker = store.Path();
  blocker += Hosts::Vault::TempSuffix;
  fs::create_directories(blocker / "inside");
  EXPECT_ANY_THROW(store.Put(Entry("b", "bob")));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(store.All().size(), 2u);
  fs::remove_all(blocker);

  OtpStore reloaded(vault);
  EXPECT_EQ(Ids(reloaded.All()), std::vector<std::string>{"a"});
}

// Changes from several threads at once all land in the file; a Changed handler may read the
// store, since no lock is held while it runs.
TEST(OtpStore, ChangesFromManyThreads) {
  Hosts::Vault vault;
  OtpStore store(vault);
  std::atomic<int> changed{0};
  std::atomic<size_t> seen{0};
  store.Changed.connect([&] {
    ++changed;
    seen = std::max(seen.load(), store.All().size());
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        store.Put(Entry(id, id));
        if (i % 3 == 0) store.SetGroup({id}, "g" + std::to_string(t));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(changed.load(), 4 * (10 + 4));
  EXPECT_EQ(seen.load(), 40u);
  OtpStore reloaded(vault);
  EXPECT_EQ(reloaded.All().size(), 40u);
  EXPECT_EQ(OtpGroups::Names(reloaded.All()), (std::vector<std::string>{"g0", "g1", "g2", "g3"}));
}

}  // namespace
}  // namespace Pylonar::Codes
