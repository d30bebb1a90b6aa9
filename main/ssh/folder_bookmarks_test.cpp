// Folder bookmarks: the host's own list, the list kept on this PC, the defaults, and the
// list operations, as tables.
#include <gtest/gtest.h>

#include "main/ssh/folder_bookmarks.h"

namespace Pylonar::Ssh {
namespace {

using Place = FolderBookmarks::Place;
using List = std::vector<Place>;

Hosts::Host MakeHost(const std::string& id, Hosts::HostOs os) {
  Hosts::Host h;
  h.Id = id;
  h.Os = os;
  return h;
}

TEST(FolderBookmarks, WhereTheListComesFrom) {
  Hosts::Host linux = MakeHost("h1", Hosts::HostOs::LINUX), windows = MakeHost("h2", Hosts::HostOs::WINDOWS);
  EXPECT_EQ(FolderBookmarks::For(linux, "").size(), 5u);
  EXPECT_EQ(FolderBookmarks::For(windows, "not json").size(), 1u);
  EXPECT_EQ(FolderBookmarks::For(windows, "").front().Path, "~");

  // The list kept on this PC, under the host's id; a member that is no array gives defaults.
  std::string kept = FolderBookmarks::StoreIn("[1,2]", "h1", {{"Logs", "/var/log"}});
  EXPECT_EQ(FolderBookmarks::For(linux, kept), (List{{"Logs", "/var/log"}}));
  EXPECT_EQ(FolderBookmarks::For(linux, R"({"h1": {"name": "x"}})").size(), 5u);
  kept = FolderBookmarks::StoreIn(kept, "h9", {{"Srv", "/srv"}});
  EXPECT_EQ(FolderBookmarks::For(linux, kept), (List{{"Logs", "/var/log"}}));
  // Places without a path are dropped.
  EXPECT_EQ(FolderBookmarks::For(linux, R"({"h1": [{"name": "a", "path": ""}, {"name": "b", "path": "/b"}, 7]})"),
            (List{{"b", "/b"}}));

  // The host's own list comes first; emptied, the key goes and the defaults come back.
  FolderBookmarks::Store(linux, {{"Mine", "/srv"}});
  EXPECT_EQ(FolderBookmarks::For(linux, kept), (List{{"Mine", "/srv"}}));
  FolderBookmarks::Store(linux, FolderBookmarks::Remove(FolderBookmarks::For(linux, kept), 0));
  EXPECT_FALSE(linux.Options.contains(FolderBookmarks::OptionKey));
  EXPECT_EQ(FolderBookmarks::For(linux, "").size(), 5u);
}

TEST(FolderBookmarks, ListOperations) {
  const List start = {{"Logs", "/var/log"}, {"Etc", "/etc"}};
  std::string named = " Site ", blank = "  ";
  struct Case {
    const char* what;
    List got, want;
  } cases[] = {
      {"trailing slash dropped, named after the last folder", FolderBookmarks::Add(start, " /srv/www/ ", nullptr),
       {{"Logs", "/var/log"}, {"Etc", "/etc"}, {"www", "/srv/www"}}},
      {"the root keeps its slash and the root name", FolderBookmarks::Add({}, "/", nullptr), {{"/", "/"}}},
      {"a given name, trimmed", FolderBookmarks::Add({}, "/srv", &named), {{"Site", "/srv"}}},
      {"a blank name is the last folder", FolderBookmarks::Add({}, "/srv", &blank), {{"srv", "/srv"}}},
      {"an existing path is renamed in place", FolderBookmarks::Add(start, "/var/log/", &named),
       {{"Site", "/var/log"}, {"Etc", "/etc"}}},
      {"without a name it takes the last folder again", FolderBookmarks::Add(start, "/var/log", nullptr),
       {{"log", "/var/log"}, {"Etc", "/etc"}}},
      {"rename trims", FolderBookmarks::Rename(start, 1, " Config "), {{"Logs", "/var/log"}, {"Config", "/etc"}}},
      {"a blank rename changes nothing", FolderBookmarks::Rename(start, 1, "  "), start},
      {"rename outside the list changes nothing", FolderBookmarks::Rename(start, 2, "x"), start},
      {"remove", FolderBookmarks::Remove(start, 0), {{"Etc", "/etc"}}},
      {"remove outside the list changes nothing", FolderBookmarks::Remove(start, 5), start},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(start.size(), 2u);  // never changed in place
  EXPECT_EQ(FolderBookmarks::DefaultName("/a/b//"), "b");
  EXPECT_EQ(FolderBookmarks::DefaultName("///"), FolderBookmarks::RootName);
  EXPECT_EQ(FolderBookmarks::DefaultName("name"), "name");
}

}  // namespace
}  // namespace Pylonar::Ssh
