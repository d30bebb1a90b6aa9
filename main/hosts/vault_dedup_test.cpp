// Duplicate saved hosts: equality tests, merging and re-pointing references in the vault.
#include "main/hosts/vault_dedup.h"

#include <gtest/gtest.h>

#include "main/hosts/vault.h"

namespace Pylonar::Hosts {
namespace {

// Hosts made here differ only in identifier, address and creation time, so each test sets just the
// fields it is about.
Host Make(const std::string& id, const std::string& address, int64_t created = 0) {
  Host h;
  h.Id = id;
  h.Name = "pc";
  h.Address = address;
  h.Created = created;
  return h;
}

TEST(VaultDedup, LocalAddresses) {
  struct Case {
    const char* address;
    bool local;
  };
  for (const Case& c : std::vector<Case>{{"172.32.0.1", false}, {"172.31.0.1", true}, {"100.63.0.1", false},
                                         {"100.64.0.1", true}, {"nas", true}, {"256.1.1.1", false},
                                         {" 192.168.1.5 ", true}, {"10.0.0.1", true}, {"8.8.8.8", false},
                                         {"[fe80::1]", true}, {"fd12::3", true}, {"::1", true}, {"2001:db8::1", false},
                                         {"printer.local", true}, {"pc.example.com", false}, {"", true},
                                         {"LOCALHOST", true}}) {
    EXPECT_EQ(VaultDedup::IsLocalAddress(c.address), c.local) << c.address;
  }
}

TEST(VaultDedup, SameHostAndSameTarget) {
  // The spaces around the second address check that both comparisons trim.
  Host a = Make("a", "203.0.113.5"), b = Make("b", " 203.0.113.5 ");
  a.Password = "one";
  EXPECT_TRUE(VaultDedup::SameHost(a, b));
  EXPECT_TRUE(VaultDedup::SameTarget(a, b));  // one password empty
  b.Password = "two";
  EXPECT_TRUE(VaultDedup::SameHost(a, b));
  // Only SameTarget looks at passwords, and here both are set and differ.
  EXPECT_FALSE(VaultDedup::SameTarget(a, b));
  b.Password = "one";
  EXPECT_TRUE(VaultDedup::SameTarget(a, b));

  // Names matter for a private address, not for a public one.
  Host p = Make("p", "192.168.1.10"), q = Make("q", "192.168.1.10");
  // Both secrets are empty and the address is equal, so the name alone decides.
  q.Name = "other";
  EXPECT_FALSE(VaultDedup::SameTarget(p, q));
  Host r = Make("r", "203.0.113.5");
  r.Name = "other";
  EXPECT_TRUE(VaultDedup::SameTarget(a, r));
  EXPECT_FALSE(VaultDedup::SameHost(a, r));
  // The pair was the same target just above, so this flag alone changes the answer.
  r.LocalOnly = true;
  EXPECT_FALSE(VaultDedup::SameTarget(a, r));
}

TEST(VaultDedup, MergeKeepsSecretsWakeDataAndTags) {
  Host keep = Make("k", "x"), other = Make("o", "x");
  other.Password = "pw";
  // Both keys are set, so the one of `keep` must win, while its empty password is filled from
  // `other`.
  keep.PrivateKey = "mine";
  other.PrivateKey = "theirs";
  other.WakeMac = "aa:bb:cc:dd:ee:ff";
  other.WakeTarget = "10.0.0.255";
  other.WakePort = 7;
  other.WakeFirst = true;
  other.Favourite = true;
  keep.LastConnected = 5;
  other.LastConnected = 9;
  // Six tags and six more, with "k0" repeated, make twelve distinct ones; the limit of ten drops
  // "o4" and "o5".
  for (int i = 0; i < 6; ++i) keep.Tags.push_back("k" + std::to_string(i));
  for (int i = 0; i < 6; ++i) other.Tags.push_back("o" + std::to_string(i));
  other.Tags.push_back("k0");
  Host m = VaultDedup::MergeFrom(keep, other);
  EXPECT_EQ(m.Id, "k");
  EXPECT_EQ(m.Password, "pw");
  EXPECT_EQ(m.PrivateKey, "mine");
  EXPECT_EQ(m.WakeMac, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(m.WakeTarget, "10.0.0.255");
  EXPECT_EQ(m.WakePort, 7);
  EXPECT_TRUE(m.WakeFirst);
  EXPECT_TRUE(m.Favourite);
  EXPECT_EQ(m.LastConnected, 9);
  EXPECT_EQ(m.Tags, (std::vector<std::string>{"k0", "k1", "k2", "k3", "k4", "k5", "o0", "o1", "o2", "o3"}));
}

TEST(VaultDedup, FindDuplicatesKeepsTheOldestAndFollowsSourceHosts) {
  // The oldest is neither first nor last in the list, so creation time and not position must pick
  // the survivor.
  std::vector<Host> hosts = {Make("mid", "h", 20), Make("old", "h", 10), Make("new", "h", 30)};
  auto map = VaultDedup::FindDuplicates(hosts);
  EXPECT_EQ(map, (VaultDedup::DuplicateMap{{"mid", "old"}, {"new", "old"}}));

  // Two derived hosts that only differ in naming two duplicates as their source.
  Host s1 = Make("s1", "base", 1), s2 = Make("s2", "base", 2);
  // The first pass maps s2 to s1 and rewrites d2's source; only the second pass sees d1 and d2 as
  // equal.
  Host d1 = Make("d1", "", 3), d2 = Make("d2", "", 4);
  d1.SourceHostId = "s1";
  d2.SourceHostId = "s2";
  map = VaultDedup::FindDuplicates({s1, s2, d1, d2});
  EXPECT_EQ(map, (VaultDedup::DuplicateMap{{"s2", "s1"}, {"d2", "d1"}}));
}

TEST(VaultDedup, RemoveDuplicatesMergesAndRepointsReferences) {
  Vault vault;
  // The older host has no password, so the one asserted below can only have come through the
  // merge.
  Host keep = Make("keep", "h", 1), dup = Make("dup", "h", 2);
  dup.Password = "only here";
  Host derived = Make("derived", "", 3), jumper = Make("jumper", "j", 4);
  derived.Name = "derived";
  derived.SourceHostId = "dup";
  jumper.JumpHostId = "dup";
  for (const Host& h : {keep, dup, derived, jumper}) vault.Put(h);  // Put keeps names as given
  auto map = VaultDedup::FindDuplicates(vault.Hosts());
  map["ghost"] = "keep";  // not in the vault: ignored, not counted
  // The count covers entries that passed the filter, so it relies on the vault holding no other
  // duplicates.
  EXPECT_EQ(VaultDedup::RemoveDuplicates(vault, map), 1);
  EXPECT_FALSE(vault.Find("dup"));
  EXPECT_EQ(vault.Find("keep")->Password, "only here");
  // Source and jump references are separate fields, so one host checks each.
  EXPECT_EQ(vault.Find("derived")->SourceHostId, "keep");
  EXPECT_EQ(vault.Find("jumper")->JumpHostId, "keep");
}

TEST(VaultDedup, MergeCopiesIntoStayingHosts) {
  Vault vault;
  // The account host is the newer one and still survives: in MergeCopies the predicate decides,
  // not the age.
  Host account = Make("account", "203.0.113.7", 5);
  Host local = Make("local", "203.0.113.7", 1);
  local.Name = "my name";
  local.PrivateKey = "key";
  Host ref = Make("ref", "other", 2);
  ref.JumpHostId = "local";
  for (const Host& h : {local, account, ref}) vault.Put(h);
  auto stays = [](const std::string& id) { return id != "local"; };
  // Nothing is paired, so the vault is unchanged and the next call starts from the same hosts.
  EXPECT_EQ(VaultDedup::MergeCopies(vault, stays, false), 0);  // names differ: not exact copies
  // The address is public, so the different names do not matter, and a key on one side only is no
  // conflict. The second pass finds no host left to move and the total stays 1.
  EXPECT_EQ(VaultDedup::MergeCopies(vault, stays, true), 1);
  EXPECT_FALSE(vault.Find("local"));
  EXPECT_EQ(vault.Find("account")->PrivateKey, "key");
  // The reference must follow the merge, or it would name a host that is gone.
  EXPECT_EQ(vault.Find("ref")->JumpHostId, "account");
}

}  // namespace
}  // namespace Pylonar::Hosts
