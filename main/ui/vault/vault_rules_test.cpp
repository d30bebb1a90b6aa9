// The panel's rules without widgets: filters and sections, drops, quick-open scores, clash
// set, bundles and their desktop entries, status and account texts.
#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ui/home/host_editor.h"
#include "main/kit/kit_test_app.h"
#include "main/ui/vault/vault_rules.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using Base::Lang;
using Hosts::Host;
using Hosts::HostOs;
using Hosts::Protocol;

Host Make(std::string id, std::string name, std::string address, std::string group = {}, std::vector<std::string> tags = {}) {
  Host h;
  h.Id = std::move(id);
  h.Name = std::move(name);
  h.Address = std::move(address);
  h.Group = std::move(group);
  h.Tags = std::move(tags);
  return h;
}

std::vector<std::string> Ids(const std::vector<Host>& hosts) {
  std::vector<std::string> out;
  for (const auto& h : hosts) out.push_back(h.Id);
  return out;
}

struct Rules : ::testing::Test, Tests::WithKitApp {};

TEST_F(Rules, SearchMatchesFieldsKoreanInitialsAndTagQueries) {
  Host seoul = Make("a", "서버실 PC", "10.0.0.5", "회사", {"Work"});
  Host lab = Make("b", "Lab", "lab.example.lan", "", {"gpu", "linux"});
  lab.Protocol = Protocol::SSH;
  lab.User = "kim";
  lab.Os = HostOs::LINUX;
  Host bare = Make("c", "", "192.168.1.9");
  std::vector<Host> hosts{seoul, lab, bare};
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"a", "b", "c"}},
      {"  ", {"a", "b", "c"}},
      {"ㅅㅂ", {"a"}},           // initial consonants of 서버
      {"서버", {"a"}},
      {"lab.example", {"b"}},    // address
      {"kim@", {"b"}},           // endpoint holds the user for SSH
      {"회사", {"a"}},           // group
      {"linux", {"b"}},          // OS display name and tag
      {"ssh", {"b"}},            // protocol name
      {"RDP", {"a", "c"}},
      {"192.168", {"c"}},        // a host without a name is titled by its address
      {"#", {"a", "b"}},         // every host with a tag
      {"# ", {"a", "b"}},
      {"#work", {"a"}},          // a tag query ignores case
      {"#lab", {}},              // a tag query never matches names
      {"gpu", {"b"}},            // the word alone also finds a tag
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    VaultFilter f;
    f.search = c.query;
    EXPECT_EQ(Ids(f.Visible(hosts)), c.ids) << "query: " << c.query;
  }
}

TEST_F(Rules, GroupOsAndTagFiltersCombine) {
  Host a = Make("a", "A", "1", "g1", {"x", "Y"});
  Host b = Make("b", "B", "2", "g1", {"x"});
  Host c = Make("c", "C", "3", "g2", {"X", "y"});
  c.Os = HostOs::LINUX;
  std::vector<Host> hosts{a, b, c};
  VaultFilter f;
  f.tags = {"X", "y"};  // both tags, ignoring case
  EXPECT_EQ(Ids(f.Visible(hosts)), (std::vector<std::string>{"a", "c"}));
  f.osOn = true;
  f.os = HostOs::LINUX;
  EXPECT_EQ(Ids(f.Visible(hosts)), (std::vector<std::string>{"c"}));
  f = {};
  f.group = "g1";
  EXPECT_EQ(Ids(f.Visible(hosts)), (std::vector<std::string>{"a", "b"}));
  f.group = "G1";  // groups compare with case
  EXPECT_TRUE(f.Visible(hosts).empty());
  f.search = "q";
  EXPECT_EQ(f.Reasons(), (std::vector<std::string>{"G1", "\u201Cq\u201D"}));
}

TEST_F(Rules, TagAndOsRowsCountWhatTheOtherFiltersLeave) {
  Host a = Make("a", "A", "1", "", {"web", "db"});
  Host b = Make("b", "B", "2", "", {"Web"});
  Host c = Make("c", "C", "3", "", {"db"});
  c.Os = HostOs::MAC;
  std::vector<Host> hosts{a, b, c};
  VaultFilter f;
  f.tags = {"gone"};  // a tag nobody carries any more is dropped from the selection
  auto tags = TagRow(hosts, f, true);
  EXPECT_TRUE(f.tags.empty());
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].tag, "db");  // ties by name, most used first
  EXPECT_EQ(tags[0].count, 2);
  EXPECT_EQ(tags[1].tag, "web");
  EXPECT_EQ(tags[1].count, 2);
  EXPECT_TRUE(TagRow(hosts, f, false).empty());  // the switch hides the row ...
  f.tags = {"web"};
  EXPECT_EQ(TagRow(hosts, f, false).size(), 2u);  // ... unless a tag is selected

  f = {};
  f.osOn = true;
  f.os = HostOs::MAC;
  auto os = OsRow(hosts, f);
  ASSERT_TRUE(os);
  ASSERT_EQ(os->size(), 2u);
  EXPECT_EQ((*os)[0].os, HostOs::WINDOWS);
  EXPECT_EQ((*os)[0].count, 2);
  EXPECT_TRUE((*os)[1].selected);
  // One system only: no row, and the filter switches off.
  std::vector<Host> same{a, b};
  EXPECT_FALSE(OsRow(same, f));
  EXPECT_FALSE(f.osOn);
}

TEST_F(Rules, SectionsFollowTheSortMode) {
  Host p1 = Make("p1", "zeta", "1", "ops");
  p1.Favourite = true;
  Host g2a = Make("g2a", "b-host", "2", "beta");
  Host g1a = Make("g1a", "z-host", "3", "alpha");
  Host g1b = Make("g1b", "a-host", "4", "alpha");
  Host none = Make("n", "Middle", "5");
  g2a.LastConnected = 50;
  g1a.LastConnected = 90;
  std::vector<Host> hosts{p1, g2a, g1a, g1b, none};

  auto grouped = BuildSections(hosts, SortMode::Grouped);
  ASSERT_EQ(grouped.size(), 4u);
  EXPECT_EQ(grouped[0].title, Lang::Tr("고정됨"));
  EXPECT_FALSE(grouped[0].groupKey);
  EXPECT_EQ(grouped[1].title, "alpha");
  EXPECT_EQ(Ids(grouped[1].hosts), (std::vector<std::string>{"g1a", "g1b"}));  // vault order inside a group
  EXPECT_EQ(grouped[2].title, "beta");
  EXPECT_EQ(grouped[3].title, Lang::Tr("기타"));  // the empty group comes last
  EXPECT_EQ(grouped[3].groupKey, std::string());

  auto byName = BuildSections(hosts, SortMode::ByName);
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(Ids(byName[1].hosts), (std::vector<std::string>{"g1b", "g2a", "n", "g1a"}));

  auto recent = BuildSections(hosts, SortMode::Recent);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_TRUE(recent[0].title.empty());
  // Used hosts first, newest first; never used ones by title.
  EXPECT_EQ(Ids(recent[0].hosts), (std::vector<std::string>{"g1a", "g2a", "g1b", "n", "p1"}));

  // No pinned host and no group: one untitled section.
  auto plain = BuildSections({none}, SortMode::Grouped);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(plain[0].title.empty());
}

struct RulesWithVault : Rules {
  void SetUp() override {
    a = Make("a", "A", "1", "ga");
    b = Make("b", "B", "2", "gb");
    c = Make("c", "C", "3", "ga");
    p = Make("p", "P", "4", "gb");
    p.Favourite = true;
    vault.Update([&](std::vector<Host>) { return std::vector<Host>{a, b, c, p}; });
  }
  Hosts::Vault vault;
  Host a, b, c, p;
};

TEST_F(RulesWithVault, DropsMoveThroughTheVault) {
  // A host of group B dropped on the lower half of a host of group A lands right after it.
  auto order = DropOnEntry(SortMode::Grouped, std::string("b"), a, std::string("ga"), true, vault.Hosts());
  ASSERT_TRUE(order);
  Apply(vault, *order);
  auto hosts = vault.Hosts();
  EXPECT_EQ(Ids(hosts), (std::vector<std::string>{"a", "b", "c", "p"}));
  EXPECT_EQ(hosts[1].Group, "ga");
  EXPECT_FALSE(hosts[1].Favourite);
  // Dropped into the pinned section: pinned, its own group kept.
  order = DropOnEntry(SortMode::Grouped, std::string("c"), p, std::nullopt, false, vault.Hosts());
  Apply(vault, *order);
  auto moved = *vault.Find("c");
  EXPECT_TRUE(moved.Favourite);
  EXPECT_EQ(moved.Group, "ga");
  EXPECT_EQ(Ids(vault.Hosts()), (std::vector<std::string>{"a", "b", "c", "p"}));
  // A group header: to the end of that group, unpinned.
  order = DropOnHeader(SortMode::Grouped, std::string("c"), std::string("gb"), vault.Hosts());
  Apply(vault, *order);
  moved = *vault.Find("c");
  EXPECT_FALSE(moved.Favourite);
  EXPECT_EQ(moved.Group, "gb");
  EXPECT_EQ(Ids(vault.Hosts()).back(), "c");
  // The pinned header pins without changing the group.
  order = DropOnHeader(SortMode::Grouped, std::string("a"), std::nullopt, vault.Hosts());
  Apply(vault, *order);
  EXPECT_TRUE(vault.Find("a")->Favourite);
  EXPECT_EQ(vault.Find("a")->Group, "ga");

  // Nothing moves: onto itself, another sort mode, no id, an unknown id.
  EXPECT_FALSE(DropOnEntry(SortMode::Grouped, std::string("a"), a, std::string("ga"), true, vault.Hosts()));
  EXPECT_FALSE(DropOnEntry(SortMode::ByName, std::string("b"), a, std::string("ga"), true, vault.Hosts()));
  EXPECT_FALSE(DropOnEntry(SortMode::Recent, std::string("b"), a, std::string("ga"), true, vault.Hosts()));
  EXPECT_FALSE(DropOnHeader(SortMode::Recent, std::string("b"), std::string("ga"), vault.Hosts()));
  EXPECT_FALSE(DropOnHeader(SortMode::Grouped, std::nullopt, std::string("ga"), vault.Hosts()));
  EXPECT_FALSE(DropOnEntry(SortMode::Grouped, std::string("zz"), a, std::string("ga"), true, vault.Hosts()));
}

TEST_F(RulesWithVault, ClashSetFollowsVaultChanges) {
  EXPECT_FALSE(NameClash(vault, a));
  Host twin = Make("t", "  a ", "9", "gx");  // differs only in case and blanks
  vault.Put(twin);
  EXPECT_TRUE(NameClash(vault, a));
  EXPECT_TRUE(NameClash(vault, twin));
  EXPECT_FALSE(NameClash(vault, b));
  // Another source host keeps them apart.
  twin.SourceHostId = "b";
  vault.Put(twin);
  EXPECT_FALSE(NameClash(vault, a));
}

TEST_F(Rules, QuickOpenScoresAndOrder) {
  Host title = Make("t", "Prod server", "10.0.0.1");
  Host tag = Make("g", "Alpha", "10.0.0.2", "", {"prodlike", "x"});
  Host addr = Make("d", "Beta", "prod.lan");
  Host contains = Make("c", "my prod", "10.0.0.3");
  Host subseq = Make("s", "Primary Rack Office Desk", "10.0.0.4");
  Host group = Make("r", "Gamma", "10.0.0.5", "production");
  Host user = Make("u", "Delta", "10.0.0.6");
  user.User = "prodadmin";
  struct Case {
    const Host* host;
    std::string query;
    int score;
  } cases[] = {
      {&title, "", 1},          {&title, "prod", 100},     {&contains, "prod", 60}, {&tag, "prod", 50},
      {&addr, "prod", 40},      {&tag, "like", 30},        {&group, "prod", 20},    {&user, "prod", 20},
      {&subseq, "prod", 10},    {&subseq, "PROD", 10},     {&title, "#", 0},        {&tag, "#", 1},
      {&tag, "#prod", 80},      {&tag, "#like", 50},       {&title, "#prod", 0},    {&addr, "xyz", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(QuickScore(*c.host, c.query), c.score) << c.host->Id << " / " << c.query;

  Host unnamed = Make("n", "", "prod-box");
  EXPECT_EQ(QuickScore(unnamed, "prod"), 100);

  std::vector<Host> hosts{addr, tag, contains, title};
  EXPECT_EQ(Ids(QuickSearch(hosts, "  prod ", 8)), (std::vector<std::string>{"t", "c", "g", "d"}));
  // An empty query: last use first, vault order among the never used, at most the limit.
  std::vector<Host> many;
  for (int i = 0; i < 10; ++i) many.push_back(Make("h" + std::to_string(i), "H" + std::to_string(i), "x"));
  many[7].LastConnected = 100;
  many[3].LastConnected = 200;
  EXPECT_EQ(Ids(QuickSearch(many, "", 8)), (std::vector<std::string>{"h3", "h7", "h0", "h1", "h2", "h4", "h5", "h6"}));
  EXPECT_TRUE(QuickSearch(many, "not-saved.example", 8).empty());
}

TEST_F(Rules, BundlesLoadOnlyWhatIsWhole) {
  struct Case {
    std::string text;
    std::vector<Bundle> bundles;
  } cases[] = {
      {"", {}},
      {"{}", {}},
      {"42", {}},
      {"[{\"name\":\"a\",", {}},
      {"[1, \"x\", {\"name\":\"\",\"hosts\":[\"h\"]}, {\"name\":\"n\",\"hosts\":[]}]", {}},
      {"[{\"name\":\"n\",\"hosts\":[\"h1\",\"\",null,\"h2\"]}]", {{"n", {"h1", "h2"}}}},
      {"[{\"name\":\"n\",\"hosts\":\"h1\"}, {\"name\":\"m\",\"hosts\":[\"h3\"]}]", {{"m", {"h3"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBundles(c.text), c.bundles) << c.text;

  std::vector<Bundle> list{{"Work", {"a"}}, {"Home", {"b"}}};
  EXPECT_EQ(ParseBundles(BundlesText(list)), list);
  EXPECT_EQ(BundlesText(list).find('\n'), std::string::npos);
  // The same name replaces and moves to the front; another case adds one; blanks save nothing.
  auto saved = WithBundle(list, " Home ", {"c", "d"});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (std::vector<Bundle>{{"Home", {"c", "d"}}, {"Work", {"a"}}}));
  saved = WithBundle(list, "work", {"e"});
  EXPECT_EQ(saved->size(), 3u);
  EXPECT_FALSE(WithBundle(list, "   ", {"e"}));
}

TEST_F(Rules, DesktopEntryKeepsTheNameOneArgument) {
  Bundle b{"Ops: a/b $HOME `x` \"q\" 50% \\ ;rm", {"h"}};
  auto entry = BundleEntry(b, "/opt/Pylonar dir/Pylonar", "Opens\nthree", "/tmp/desk");
  EXPECT_EQ(entry.path.parent_path(), "/tmp/desk");
  std::string file = entry.path.filename().string();
  EXPECT_EQ(file.find('/'), std::string::npos);
  EXPECT_EQ(file.find(':'), std::string::npos);
  EXPECT_EQ(file.rfind(".desktop"), file.size() - 8);
  EXPECT_NE(file.find("Ops_ a_b"), std::string::npos);
  // Inside quotes the reserved characters take a backslash, which the string escape doubles;
  // % is doubled for the field codes.
  EXPECT_NE(entry.text.find("Exec=\"/opt/Pylonar dir/Pylonar\" --bundle "
                            "\"Ops: a/b \\\\$HOME \\\\`x\\\\` \\\\\"q\\\\\" 50%% \\\\\\\\ ;rm\"\n"),
            std::string::npos)
      << entry.text;
  EXPECT_NE(entry.text.find("Comment=Opens three\n"), std::string::npos);
  EXPECT_EQ(ExecArgument("plain"), "\"plain\"");
}

TEST_F(Rules, StatusTextsAndDuplicate) {
  Tests::ScopedFakeClock clock;
  int64_t now = Sys::UnixMs();
  Host h = Make("a", "A", "1");
  EXPECT_EQ(StatusText(h, std::nullopt, std::nullopt, false, now), Lang::Tr("아직 연결한 적 없음"));
  EXPECT_EQ(StatusText(h, std::nullopt, std::nullopt, true, now), "");
  h.LastConnected = now - 2 * 3600 * 1000;
  EXPECT_EQ(StatusText(h, std::nullopt, std::nullopt, false, now),
            Lang::TrFormat("마지막 사용 {0}", Lang::TrFormat("{0}시간 전", 2)));
  h.LastConnected = now - 30000;
  EXPECT_EQ(StatusText(h, std::nullopt, std::nullopt, false, now), Lang::Tr("방금 사용"));
  h.LastConnected = now - 2 * 3600 * 1000;
  EXPECT_EQ(StatusText(h, std::nullopt, now - 5 * 60000, true, now), "\u00B7 " + Lang::TrFormat("{0}분", 5));
  // A scheduled shutdown's line comes before the time connected.
  EXPECT_EQ(StatusText(h, "off at 18:30", now - 5 * 60000, true, now), "\u00B7 off at 18:30");

  Host copyOf = Make("x", "A" + Lang::Tr(" 사본"), "1");
  std::vector<Host> hosts{h, copyOf};
  Host dup = Duplicate(h, hosts);
  EXPECT_NE(dup.Id, h.Id);
  EXPECT_EQ(dup.Id.size(), 36u);
  EXPECT_NE(dup.Name, copyOf.Name);
  EXPECT_EQ(dup.Name.rfind("A" + Lang::Tr(" 사본"), 0), 0u);
  EXPECT_EQ(dup.Created, now);
  EXPECT_TRUE(dup.Options.empty());
}

TEST_F(Rules, AccountStateLooks) {
  EXPECT_EQ(SyncStateLook(AccountState::Running, false, false).second, StateTone::Success);
  EXPECT_EQ(SyncStateLook(AccountState::Running, true, false).second, StateTone::Muted);
  EXPECT_EQ(SyncStateLook(AccountState::Failed, false, true).second, StateTone::Warning);
  EXPECT_EQ(SyncStateLook(AccountState::Failed, false, false).second, StateTone::Danger);
  EXPECT_EQ(SyncStateLook(AccountState::TooManyDevices, false, false).second, StateTone::Warning);
  EXPECT_EQ(SyncStateLook(AccountState::SignedOut, false, false).second, StateTone::Muted);
  EXPECT_EQ(SyncStateLook(AccountState::None, false, false).second, StateTone::Muted);
}

}  // namespace
}  // namespace Pylonar::UI
