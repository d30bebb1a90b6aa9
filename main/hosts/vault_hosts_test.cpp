// The saved-host list of the vault: its file, the list operations and undo of a delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <thread>

#include "main/hosts/vault.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::Hosts {
namespace {
namespace fs = std::filesystem;

// Without a name the identifier is used, so hosts made with different identifiers do not clash
// when AddMany checks names.
Host Make(const std::string& id, const std::string& group = "", const std::string& name = "") {
  Host h;
  h.Id = id;
  h.Name = name.empty() ? id : name;
  h.Group = group;
  return h;
}

// Comparing identifiers in sequence checks the order of the list as well as its members.
std::vector<std::string> Ids(const std::vector<Host>& hosts) {
  std::vector<std::string> out;
  for (const Host& h : hosts) out.push_back(h.Id);
  return out;
}

using V = std::vector<std::string>;

TEST(VaultHosts, FileKeepsSecretsSealedAndReloads) {
  {
    // The inner scope ends this vault first, so the one created below has only the files to work
    // from.
    Vault vault;
    Host h = Make("a");
    h.Password = "hunter2";
    h.PrivateKey = "-----BEGIN KEY-----";
    h.LastConnected = 1234;
    vault.Put(h);
  }
  std::string text = Tests::ReadFile(Vault::DataFolder() / Vault::HostsFileName);
  // Searches the whole file text, so a secret would be noticed in whichever field it was written.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("BEGIN KEY"), std::string::npos);
  EXPECT_NE(text.find("\n  "), std::string::npos);  // indented
  Vault again;
  ASSERT_EQ(again.Hosts().size(), 1u);
  EXPECT_EQ(again.Hosts()[0].Password, "hunter2");
  EXPECT_EQ(again.Hosts()[0].PrivateKey, "-----BEGIN KEY-----");
  EXPECT_EQ(again.Hosts()[0].LastConnected, 1234);
}

TEST(VaultHosts, DamagedFileIsKeptBeforeTheNextWrite) {
  fs::path path = Vault::DataFolder() / Vault::HostsFileName;
  {
    Vault vault;
    vault.Put(Make("good"));
  }
  // One host whose secret no longer opens, and one element that is not a host.
  std::string text = Tests::ReadFile(path);
  Host::Json array = Host::Json::parse(text);
  // Copied from a host that loads, so the replaced password is what keeps this one out.
  Host::Json bad = array[0];
  bad["id"] = "bad";
  bad["password"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  array.push_back(bad);
  // Not an object, so it takes the other damage path in Load: skipped without an exception.
  array.push_back(42);
  std::string damaged = array.dump(2);
  Tests::WriteFile(path, damaged);

  Vault vault;
  // Loading only sets the flag; the damaged file stays in place until the Put below writes.
  EXPECT_EQ(Ids(vault.Hosts()), V({"good"}));
  vault.Put(Make("new"));
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(Vault::DataFolder()))
    if (e.path().filename().string().find(Vault::DamagedMarker) != std::string::npos) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  // The kept copy has to equal the damaged text byte for byte, including the parts that did load.
  EXPECT_EQ(Tests::ReadFile(kept[0]), damaged);
  // Only once: the next write has nothing more to keep.
  vault.Put(Make("third"));
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(Vault::DataFolder()))
    count += e.path().filename().string().find(Vault::DamagedMarker) != std::string::npos;
  EXPECT_EQ(count, 1u);
}

TEST(VaultHosts, UnparsableFileStartsEmptyAndIsKept) {
  fs::create_directories(Vault::DataFolder());
  // Cut off in the middle, so parsing throws and the constructor's catch sets the flag, not the
  // check of single elements.
  Tests::WriteFile(Vault::DataFolder() / Vault::HostsFileName, "[{\"id\":");
  Vault vault;
  EXPECT_TRUE(vault.Hosts().empty());
  vault.Put(Make("a"));
  bool kept = false;
  for (const auto& e : fs::directory_iterator(Vault::DataFolder()))
    kept |= e.path().filename().string().find(Vault::DamagedMarker) != std::string::npos &&
            Tests::ReadFile(e.path()) == "[{\"id\":";
  EXPECT_TRUE(kept);
}

TEST(VaultHosts, PutReplacesInPlaceAndFollowsTheSourceHostsLocalFlag) {
  Vault vault;
  int changed = 0;
  vault.Changed.connect([&] { ++changed; });
  vault.Put(Make("a"));
  vault.Put(Make("b"));
  Host a = Make("a", "", "renamed");
  vault.Put(a);
  EXPECT_EQ(Ids(vault.Hosts()), V({"a", "b"}));
  EXPECT_EQ(vault.Find("a")->Name, "renamed");
  // Identifiers are compared with their case, unlike titles in FindNamed.
  EXPECT_FALSE(vault.Find("A"));
  // One signal for each of the three Puts; the reads in between raise none.
  EXPECT_EQ(changed, 3);

  Host source = Make("src");
  source.LocalOnly = true;
  vault.Put(source);
  Host derived = Make("derived");
  derived.SourceHostId = "src";
  // The test does not set the flag on the derived host, so Put takes it from the listed source.
  vault.Put(derived);
  EXPECT_TRUE(vault.Find("derived")->LocalOnly);
  source.LocalOnly = false;
  // The other direction: saving the source changes a derived host that is already in the list.
  vault.Put(source);
  EXPECT_FALSE(vault.Find("derived")->LocalOnly);
}

// A person names a host by its title (any ASCII case), its identifier or its endpoint text;
// the first host in list order that matches wins, and near words match nothing.
TEST(VaultHosts, FindNamedByTitleIdOrEndpoint) {
  Vault vault;
  Host office = Make("id-office", "", "Office PC");
  office.Address = "10.0.0.5";
  Host lab = Make("id-lab", "", "Lab");
  lab.Protocol = Protocol::SSH;
  lab.User = "ann";
  lab.Address = "10.0.0.9";
  lab.Port = 2222;
  // A single space is not empty, so Make does not fall back to the identifier and the host has a
  // blank name.
  Host nameless = Make("id-bare", "", " ");
  nameless.Address = "box.local";
  // Equal to the first title apart from case and later in the list, so both spellings must still
  // find id-office.
  Host twin = Make("id-twin", "", "office pc");
  for (const Host& h : {office, lab, nameless, twin}) vault.Put(h);
  const std::vector<std::pair<std::string, std::string>> found = {
      {"Office PC", "id-office"}, {"OFFICE pc", "id-office"}, {"id-lab", "id-lab"}, {"ann@10.0.0.9:2222", "id-lab"},
      {"10.0.0.5", "id-office"},  {"box.local", "id-bare"},   {"lab", "id-lab"},
  };
  for (const auto& [word, id] : found) {
    auto h = vault.FindNamed(word);
    ASSERT_TRUE(h) << word;
    EXPECT_EQ(h->Id, id) << word;
  }
  // Each differs slightly from a real form: part of a title, a trailing space, an identifier in
  // the wrong case, or an endpoint without its user or port.
  for (const char* near : {"Office", "Office PC ", "ID-LAB", "10.0.0.9", "ann@10.0.0.9", "10.0.0.9:2222", ""})
    EXPECT_FALSE(vault.FindNamed(near)) << "\"" << near << "\" found " << vault.FindNamed(near).value_or(Host{}).Id;
}

TEST(VaultHosts, MoveByAnchorOrGroup) {
  Vault vault;
  vault.AddMany({Make("a", "g1"), Make("b", "g1"), Make("c", "g2"), Make("d", "")});
  // Without d the list is {a, b, c}; a is at 0 and after is false, so d goes in at 0.
  vault.Move("d", std::string("a"), false, "g1", true);
  EXPECT_EQ(Ids(vault.Hosts()), V({"d", "a", "b", "c"}));
  EXPECT_TRUE(vault.Find("d")->Favourite);
  // b is at 1 in {a, b, c}, so inserting after it means position 2. The nullopt leaves the
  // favourite flag from the move above.
  vault.Move("d", std::string("b"), true, "g1", std::nullopt);
  EXPECT_EQ(Ids(vault.Hosts()), V({"a", "b", "d", "c"}));
  EXPECT_TRUE(vault.Find("d")->Favourite);
  // An anchor that names nothing: after the last host of the group.
  vault.Move("a", std::string("nobody"), false, "g2", std::nullopt);
  EXPECT_EQ(Ids(vault.Hosts()), V({"b", "d", "c", "a"}));
  EXPECT_EQ(vault.Find("a")->Group, "g2");
  // No host in the group: at the end.
  vault.Move("b", std::nullopt, false, "g3", std::nullopt);
  EXPECT_EQ(Ids(vault.Hosts()), V({"d", "c", "a", "b"}));
  // An unknown identifier must leave the order alone, even though g1 still has a host.
  vault.Move("missing", std::nullopt, false, "g1", std::nullopt);
  EXPECT_EQ(Ids(vault.Hosts()), V({"d", "c", "a", "b"}));
}

TEST(VaultHosts, AddManyReplacesAndRenamesNewHostsWhoseNameIsTaken) {
  Vault vault;
  vault.Put(Make("a", "", "Office"));
  vault.Put(Make("b", "", "Lab"));
  // The taken names start as Office and Lab 2nd. The first new host becomes "office (2)"; the next
  // one clashes with both and gets 3, since case does not make a name different.
  size_t n = vault.AddMany({Make("b", "", "Lab 2nd"), Make("n1", "", "office"), Make("n2", "", "Office")});
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(Ids(vault.Hosts()), V({"a", "b", "n1", "n2"}));
  EXPECT_EQ(vault.Find("b")->Name, "Lab 2nd");
  EXPECT_EQ(vault.Find("n1")->Name, "office (2)");
  EXPECT_EQ(vault.Find("n2")->Name, "Office (3)");
}

TEST(VaultHosts, AllTagsByUseThenName) {
  Vault vault;
  auto tagged = [](const std::string& id, std::vector<std::string> tags) {
    Host h = Make(id);
    h.Tags = std::move(tags);
    return h;
  };
  // Hosts 2, 3 and 4 use y in some spelling, which makes three against one for x. The spelling
  // shown is "Y" because host 2 comes first.
  vault.AddMany({tagged("1", {"x"}), tagged("2", {"Y"}), tagged("3", {"y"}), tagged("4", {"y", "Y"})});
  EXPECT_EQ(vault.AllTags(), V({"Y", "x"}));
  vault.ClearAll();
  vault.AddMany({tagged("1", {"q"}), tagged("2", {"P"})});
  // Both tags are used once, so the name decides.
  EXPECT_EQ(vault.AllTags(), V({"P", "q"}));
}

TEST(VaultHosts, UndoWithinTheWindowRestoresTheHostAtItsPlace) {
  // Declared before the vault and so destroyed after it, which keeps the clock in place while the
  // vault drops its timers.
  Tests::ScopedFakeClock clock;
  Vault vault;
  vault.AddMany({Make("a"), Make("b"), Make("c")});
  int gone = 0;
  auto undo = vault.DeleteWithUndo(*vault.Find("b"), [&] { ++gone; });
  EXPECT_EQ(Ids(vault.Hosts()), V({"a", "c"}));
  // A pending host is added behind the listed ones, not at its old place.
  EXPECT_EQ(Ids(vault.HostsWithPending()), V({"a", "c", "b"}));
  clock->Advance(9000);
  undo();
  undo();  // a second call does nothing
  EXPECT_EQ(Ids(vault.Hosts()), V({"a", "b", "c"}));
  // Now 14000 ms after the deletion and past the window, so a timer still acting on the undone
  // deletion would show in gone.
  clock->Advance(5000);
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(Ids(vault.HostsWithPending()), V({"a", "b", "c"}));
  // Undo survives a restart of the list on disk.
  Vault reloaded;
  EXPECT_EQ(Ids(reloaded.Hosts()), V({"a", "b", "c"}));
}

TEST(VaultHosts, WithoutUndoTheDeletionBecomesFinalOnce) {
  Tests::ScopedFakeClock clock;
  Vault vault;
  vault.AddMany({Make("a"), Make("b")});
  int gone = 0, changed = 0;
  vault.Changed.connect([&] { ++changed; });
  auto undo = vault.DeleteWithUndo(*vault.Find("a"), [&] { ++gone; });
  // This signal comes from the removal itself, before the window ends.
  EXPECT_EQ(changed, 1);
  // One millisecond short of the window; the next step reaches it exactly.
  clock->Advance(9999);
  EXPECT_EQ(gone, 0);
  clock->Advance(1);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(Ids(vault.HostsWithPending()), V({"b"}));
  clock->Advance(60000);
  EXPECT_EQ(gone, 1);
  // The undo action still works later.
  undo();
  EXPECT_EQ(Ids(vault.Hosts()), V({"a", "b"}));
}

TEST(VaultHosts, UndoChangesNothingWhenTheHostCameBack) {
  Tests::ScopedFakeClock clock;
  Vault vault;
  vault.AddMany({Make("a"), Make("b")});
  auto undo = vault.DeleteWithUndo(*vault.Find("a"), nullptr);
  Host back = Make("a", "", "came back");
  vault.Put(back);
  undo();
  // Put added the returned host at the end. If undo had inserted its copy, a would be first and
  // listed twice.
  EXPECT_EQ(Ids(vault.Hosts()), V({"b", "a"}));
  EXPECT_EQ(vault.Find("a")->Name, "came back");
}

TEST(VaultHosts, SecondDeletionOwnsThePendingEntry) {
  Tests::ScopedFakeClock clock;
  Vault vault;
  vault.AddMany({Make("a"), Make("b")});
  int first = 0, second = 0;
  auto undo1 = vault.DeleteWithUndo(*vault.Find("a"), [&] { ++first; });
  clock->Advance(5000);
  undo1();
  // The window counts from this call: the first deletion would end at 10000 ms, this one at 15000
  // ms.
  auto undo2 = vault.DeleteWithUndo(*vault.Find("a"), [&] { ++second; });
  clock->Advance(5000);  // the first timer is due: not its entry any more
  EXPECT_EQ(first, 0);
  EXPECT_EQ(Ids(vault.HostsWithPending()), V({"b", "a"}));
  // Reaches 15000 ms, the end of the second deletion's window.
  clock->Advance(5000);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(Ids(vault.HostsWithPending()), V({"b"}));
}

TEST(VaultHosts, ClearAllDropsPendingDeletions) {
  Tests::ScopedFakeClock clock;
  Vault vault;
  vault.AddMany({Make("a"), Make("b")});
  int gone = 0;
  vault.DeleteWithUndo(*vault.Find("a"), [&] { ++gone; });
  vault.ClearAll();
  EXPECT_TRUE(vault.HostsWithPending().empty());
  // Well past the window, so a callback that did not check its entry would have run onGone.
  clock->Advance(20000);
  EXPECT_EQ(gone, 0);
  Vault reloaded;
  EXPECT_TRUE(reloaded.Hosts().empty());
}

TEST(VaultHosts, FailingTransformReachesTheCallerWithoutChanged) {
  Vault vault;
  int changed = 0;
  vault.Changed.connect([&] { ++changed; });
  // The exception passes through Update before hosts_ is assigned, the file written or Changed
  // raised.
  EXPECT_THROW(vault.Update([](std::vector<Host>) -> std::vector<Host> { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(changed, 0);
  vault.Put(Make("a"));  // the lock was released
  EXPECT_EQ(changed, 1);
}

TEST(VaultHosts, ThreadsAndListenersThatCallBackIntoTheVault) {
  Vault vault;
  std::atomic<int> seen{0};
  // The listener locks mu_ through Hosts(), so this test would hang if Changed were raised with
  // the lock held.
  vault.Changed.connect([&] { seen += static_cast<int>(vault.Hosts().size() > 0); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Identifiers combine thread and counter, so the four threads add 4 * 25 = 100 different
      // hosts and none replaces another.
      for (int i = 0; i < 25; ++i) vault.Put(Make("t" + std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(vault.Hosts().size(), 100u);
  // Each signal follows its own completed Put, so every listener call finds at least one host and
  // adds 1.
  EXPECT_EQ(seen.load(), 100);
  // The file must hold all the hosts too, which needs each change and its write to happen under
  // one lock.
  Vault reloaded;
  EXPECT_EQ(reloaded.Hosts().size(), 100u);
}

}  // namespace
}  // namespace Pylonar::Hosts
