// The per-host folder lists: places, slots and pairs in the settings text and the host's
// option bag, other hosts kept, unreadable texts read as nothing stored, and the path rules.
#include <gtest/gtest.h>

#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/sftp/folders/folder_lists.h"
#include "platform/paths.h"

namespace Pylonar::Sftp {
namespace {

using L = FolderLists;

Hosts::Host HostNamed(const std::string& id) {
  Hosts::Host h;
  h.Id = id;
  h.Protocol = Hosts::Protocol::SSH;
  h.Address = "10.0.0.1";
  return h;
}

TEST(FolderLists, PlacesStartWithTheDefaultsAndKeepOtherHosts) {
  const auto a = HostNamed("a"), b = HostNamed("b");
  const auto defaults = L::LoadPlaces(a);
  ASSERT_EQ(defaults.size(), 4u);
  EXPECT_EQ(defaults[0].Path, Sys::HomeDir().string());
  // The home folder is a default place, so the star finds it present.
  EXPECT_EQ(L::PlaceAt(defaults, Sys::HomeDir().string() + "/"), 0u);

  L::SavePlaces(b, {{"srv", "/srv"}});
  L::SavePlaces(a, L::TogglePlace(defaults, "/var/www/"));
  EXPECT_EQ(L::LoadPlaces(a).back(), (L::Place{"www", "/var/www/"}));
  EXPECT_EQ(L::LoadPlaces(b), (std::vector<L::Place>{{"srv", "/srv"}}));

  // Removing every place leaves an empty list, not the defaults.
  L::SavePlaces(a, {});
  EXPECT_TRUE(L::LoadPlaces(a).empty());
  // A place with an empty path is not shown; the root is named by its path.
  Base::Prefs::SetString(L::PlacesKey, R"({"a":[{"name":"x","path":""},{"path":"/opt"}],"b":[]})");
  EXPECT_EQ(L::LoadPlaces(a), (std::vector<L::Place>{{"", "/opt"}}));
  EXPECT_EQ(L::TogglePlace({}, "/").at(0), (L::Place{"/", "/"}));

  for (const char* bad : {"not json", "[1,2]", R"({"a":{"name":"x"}})"}) {
    Base::Prefs::SetString(L::PlacesKey, bad);
    EXPECT_EQ(L::LoadPlaces(a).size(), 4u) << bad;
  }
  L::SavePlaces(a, {{"t", "/tmp"}});  // an unreadable text is replaced by a fresh object
  EXPECT_EQ(L::LoadPlaces(a).size(), 1u);
}

TEST(FolderLists, SlotsLiveInTheSettingsOrTheSavedHostsOptionBag) {
  const auto loose = HostNamed("loose");
  L::Slots local{};
  local[9] = "/home/me/work";
  L::SaveSlots(loose, L::Side::Local, local);
  L::Slots remote{};
  remote[2] = "/srv/app";
  L::SaveSlots(loose, L::Side::Remote, remote);
  EXPECT_EQ(L::LoadSlots(loose, L::Side::Local), local);  // the other side's array is kept
  EXPECT_EQ(L::LoadSlots(loose, L::Side::Remote), remote);
  EXPECT_EQ(L::LoadSlots(HostNamed("other"), L::Side::Local), L::Slots{});

  // A host in the vault keeps its remote slots in its record; clearing the last one removes
  // the member.
  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  auto saved = HostNamed("saved");
  vault.Put(saved);
  L::SaveSlots(saved, L::Side::Remote, remote);
  ASSERT_TRUE(vault.Find("saved")->Options.contains(L::RemoteSlotsOption));
  EXPECT_EQ(L::LoadSlots(saved, L::Side::Remote), remote);
  EXPECT_EQ(L::LoadSlots(saved, L::Side::Local), L::Slots{});
  L::SaveSlots(saved, L::Side::Remote, L::Slots{});
  EXPECT_FALSE(vault.Find("saved")->Options.contains(L::RemoteSlotsOption));
  Base::Platform::SetVault(nullptr);

  // Only the first of two slots with the same folder is the current one.
  L::Slots twice{};
  twice[3] = "/srv/app/";
  twice[5] = "/srv/app";
  EXPECT_EQ(L::CurrentSlot(twice, L::Side::Remote, "/srv/app"), 3u);
  EXPECT_FALSE(L::CurrentSlot(twice, L::Side::Remote, ""));
}

TEST(FolderLists, PairsReplaceTheSameFoldersAndDropEmptyOnes) {
  const auto a = HostNamed("a"), b = HostNamed("b");
  std::vector<L::Pair> list = {{"one", "/w/site", "/srv/site"}, {"two", "/w/site", "/srv/site/"}};
  list = L::WithPair(list, {"again", "/w/site/", "/srv/site"});
  EXPECT_EQ(list, (std::vector<L::Pair>{{"two", "/w/site", "/srv/site/"}, {"again", "/w/site/", "/srv/site"}}));
  L::SavePairs(a, list);
  L::SavePairs(b, {{"b", "/x", "/y"}});
  EXPECT_EQ(L::LoadPairs(a), list);
  EXPECT_EQ(L::LoadPairs(b).size(), 1u);
  Base::Prefs::SetString(L::PairsKey, R"({"a":[{"name":"n","local":"","remote":"/r"},{"local":"/l","remote":"/r"}]})");
  EXPECT_EQ(L::LoadPairs(a), (std::vector<L::Pair>{{"", "/l", "/r"}}));
  Base::Prefs::SetString(L::PairsKey, "{");
  EXPECT_TRUE(L::LoadPairs(a).empty());
  EXPECT_FALSE(L::Linked());
}

TEST(FolderLists, PathRules) {
  struct Case {
    const char* a;
    const char* b;
    bool local, remote;
  } cases[] = {
      {"/srv/app", "/srv/app/", true, true},
      {"/srv/app", "/srv/App", false, false},  // this system's names are case-sensitive
      {"/", "/", true, true},
      {"/srv/app", "/srv/app//", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(L::SamePlace(c.a, c.b), c.local) << c.a << " " << c.b;
    EXPECT_EQ(L::SameRemotePath(c.a, c.b), c.remote) << c.a << " " << c.b;
  }
  for (auto [path, label] : std::vector<std::pair<std::string, std::string>>{
           {"/", "/"}, {"", "/"}, {"~", "~"}, {"C:\\", "C:"}, {"/srv/applications/", "appl"}, {"/home/문서함들", "문서함들"}})
    EXPECT_EQ(L::SlotLabel(path), label) << path;
  EXPECT_EQ(L::RelativeUnder("/w/site/", "/w/site", '/'), "");
  EXPECT_EQ(L::RelativeUnder("/w/site", "/w/site/sub/deeper", '/'), "sub/deeper");
  EXPECT_FALSE(L::RelativeUnder("/w/site", "/w/siteX", '/'));
  EXPECT_FALSE(L::RelativeUnder("/srv/site", "/srv/Site/a", '/'));
}

}  // namespace
}  // namespace Pylonar::Sftp
