// The phone-files protocol end to end: our client against this PC's server behind the real
// request server over a loopback link, the path jail on a temporary tree with links, dot folders
// and look-alike names, uploads (numbered names, exclusive temporary files, cancels, striped
// lanes), the Trash, and the client's reading of odd answers from a scripted far side.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/messages.h"
#include "main/link/server.h"
#include "main/link/test_util.h"
#include "main/phone/files/phone_files.h"
#include "main/phone/files/phone_files_client.h"
#include "main/phone/files/phone_files_protocol.h"
#include "main/phone/files/phone_files_test_support.h"
#include "main/phone/folders/phone_folders.h"
#include "main/phone/phone_link.h"
#include "platform/paths.h"

namespace Pylonar::Link {
namespace {

namespace fs = std::filesystem;
namespace M = FilesMsg;
namespace PL = PylonarLink;
using Client = PhoneFilesClient;
using Json = nlohmann::json;
using Tests::PhoneFiles::Read;
using Tests::PhoneFiles::Served;
using Tests::PhoneFiles::Write;

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}
template <typename F>
std::string CodeOf(F&& f) {
  try {
    f();
  } catch (const Client::Failed& e) {
    return e.Code;
  } catch (const Client::Outdated&) {
    return "outdated";
  }
  return "none";
}

TEST(PhoneFiles, EveryOperationBetweenOurClientAndOurServer) {
  Served s;
  const std::string big = Bytes(3 * M::ChunkBytes + 123, 1);
  Write(s.share / "docs" / "big.bin", big);
  Write(s.share / "docs" / "deep" / "more" / "report-2026.txt", "r");
  for (int i = 0; i < 750; ++i) Write(s.share / "many" / ("f" + std::to_string(1000 + i)), "x");
  fs::create_directories(s.share / "many" / "zz-folder");
  auto& ch = s.Open();

  auto roots = Client::Roots(ch);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0], (Client::Root{"share", s.share.string()}));

  // 751 entries come in pages of 700; the folder first.
  auto first = Client::ListPage(ch, s.P("many"), 0);
  EXPECT_EQ(first.Entries.size(), 700u);
  EXPECT_EQ(first.Total, 751);
  EXPECT_TRUE(first.Entries[0].IsDir);
  EXPECT_EQ(first.Entries[0].Name, "zz-folder");
  auto all = Client::List(ch, s.P("many"));
  EXPECT_EQ(all.Entries.size(), 751u);
  EXPECT_EQ(all.Entries.back().Name, "f1749");

  std::ostringstream got;
  int64_t lastDone = 0;
  EXPECT_EQ(Client::Download(ch, s.P("docs/big.bin"), got, [&](int64_t done, int64_t) { return (lastDone = done), true; }),
            static_cast<int64_t>(big.size()));
  EXPECT_EQ(got.str(), big);
  EXPECT_EQ(lastDone, static_cast<int64_t>(big.size()));

  // Uploads: a taken name gives the first free numbered one.
  const std::string up = Bytes(M::ChunkBytes + 7, 2);
  std::istringstream in1(up), in2(up);
  EXPECT_EQ(Client::Upload(ch, s.P("docs"), "big.bin", static_cast<int64_t>(up.size()), in1), "big (2).bin");
  EXPECT_EQ(Client::Upload(ch, s.P("docs"), "../../evil.bin", 3, in2), "evil.bin");
  EXPECT_EQ(Read(s.share / "docs" / "big (2).bin"), up);
  EXPECT_EQ(Read(s.share / "docs" / "evil.bin"), up.substr(0, 3));
  EXPECT_FALSE(fs::exists(s.share / "docs" / "big (2).bin.pylonar-part"));
  {
    std::lock_guard lock(s.mu);
    const std::vector<std::pair<std::string, std::string>> stored = {{"Laptop", s.P("docs/big (2).bin")},
                                                                     {"Laptop", s.P("docs/evil.bin")}};
    EXPECT_EQ(s.received, stored) << "every stored upload is told to the program";
  }

  EXPECT_EQ(Client::MakeDir(ch, s.P("docs"), "new"), s.P("docs/new"));
  EXPECT_EQ(CodeOf([&] { Client::MakeDir(ch, s.P("docs"), "new"); }), M::Exists);
  EXPECT_EQ(Client::Rename(ch, s.P("docs/new"), "renamed"), s.P("docs/renamed"));
  EXPECT_EQ(CodeOf([&] { Client::Rename(ch, s.P("docs/renamed"), "big.bin"); }), M::Exists);
  EXPECT_EQ(CodeOf([&] { Client::Rename(ch, s.share.string(), "x"); }), M::NotAllowed);

  auto found = Client::Search(ch, s.P("docs"), " REPORT ");
  ASSERT_EQ(found.Hits.size(), 1u);
  EXPECT_EQ(found.Hits[0].RelPath, "deep/more/report-2026.txt");
  EXPECT_FALSE(found.Truncated);
  EXPECT_TRUE(Client::Search(ch, s.P("docs"), "   ").Hits.empty());

  // Deletes go to the Trash with the record of where they were; the root itself stays.
  EXPECT_EQ(Client::Delete(ch, {s.P("docs/evil.bin"), s.P("docs/renamed"), s.P("nothing"), s.share.string()}), 2);
  const fs::path trash = Sys::DataHome() / "Trash";
  EXPECT_EQ(Read(trash / "files" / "evil.bin"), up.substr(0, 3));
  EXPECT_NE(Read(trash / "info" / "evil.bin.trashinfo").find("Path=" + s.P("docs/evil.bin")), std::string::npos);
  EXPECT_TRUE(fs::is_directory(trash / "files" / "renamed"));
  EXPECT_TRUE(fs::exists(s.share));
  EXPECT_EQ(Client::Delete(ch, {}), 0);
  EXPECT_EQ(CodeOf([&] { Client::Delete(ch, {s.P("nothing")}); }), M::NotAllowed);

  // After every answer, error or not, the same link goes on.
  EXPECT_EQ(Client::Roots(ch).size(), 1u);
}

TEST(PhoneFiles, ASearchStopsAtFiveHundredHitsAndTwelveLevels) {
  Served s;
  for (int i = 0; i < 510; ++i) Write(s.share / "many" / ("hit-" + std::to_string(i)), "");
  fs::path deep = s.share / "deep";
  for (int level = 1; level <= 13; ++level) {
    deep /= "d" + std::to_string(level);
    Write(deep / ("needle-" + std::to_string(level)), "");
  }
  auto& ch = s.Open();
  auto capped = Client::Search(ch, s.P("many"), "hit");
  EXPECT_EQ(capped.Hits.size(), 500u);
  EXPECT_TRUE(capped.Truncated);
  // Twelve levels are read: the searched folder and the eleven below it.
  auto found = Client::Search(ch, s.P("deep"), "needle");
  EXPECT_FALSE(found.Truncated);
  ASSERT_EQ(found.Hits.size(), 11u);
  EXPECT_EQ(found.Hits.back().Item.Name, "needle-11");
  EXPECT_EQ(found.Hits.back().RelPath, "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/needle-11");
}

TEST(PhoneFiles, TheJailAdmitsOnlyRealPathsBelowTheRoots) {
  const fs::path home = Sys::HomeDir();
  const fs::path pub = home / "Public", lower = home / "public", sibling = home / "Public2";
  Write(pub / "a.txt", "a");
  Write(pub / "sub" / "b.txt", "b");
  Write(pub / ".hidden" / "c.txt", "c");
  Write(lower / "d.txt", "d");
  Write(sibling / "e.txt", "e");
  Write(home / "secret.txt", "s");
  fs::create_symlink(home / "secret.txt", pub / "link.txt");
  fs::create_symlink(home, pub / "linkdir");
  const std::vector<std::string> roots{pub.string()};
  const std::string P = pub.string();

  struct Case {
    std::string path;
    bool mustExist;
    bool admitted;
  } cases[] = {
      {P + "/a.txt", true, true},
      {P, true, true},
      {P + "/./sub//b.txt", true, true},
      {P + "/sub/new/deeper", false, true},
      {P + "/sub/new", true, false},
      {P + "/sub/../a.txt", true, false},
      {P + "/../secret.txt", true, false},
      {P + "/*.txt", true, false},
      {P + "/a?.txt", true, false},
      {P + std::string("/a.txt\0x", 8), true, false},
      {"Public/a.txt", true, false},
      {"", true, false},
      {"   ", true, false},
      {"//server/share", true, false},
      {P + "/link.txt", true, false},
      {P + "/linkdir/secret.txt", true, false},
      {P + "/.hidden/c.txt", true, false},
      {lower.string() + "/d.txt", true, false},
      {sibling.string() + "/e.txt", true, false},
      // Targets that do not exist yet in a folder whose name starts with the root's.
      {sibling.string() + "/new.txt", false, false},
      {sibling.string() + "/new/deeper", false, false},
      {home.string() + "/Public2new", false, false},
      {home.string() + "/secret.txt", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PhoneFiles::Resolve(c.path, roots, c.mustExist).has_value(), c.admitted) << c.path;

  // The system's and the program's folders are never reached, even under an offered root.
  for (const auto& p : {std::string("/etc/passwd"), std::string("/usr/bin"), Sys::ConfigHome().string() + "/x",
                        std::string("/etc"), std::string("/usr"), std::string("/opt/new"), Sys::ConfigHome().string()})
    for (bool mustExist : {false, true}) EXPECT_FALSE(PhoneFiles::Resolve(p, {"/"}, mustExist).has_value()) << p;
  EXPECT_TRUE(PhoneFiles::Resolve(home.string(), {"/"}, true).has_value());
}

TEST(PhoneFiles, ListingsHideWhatTheJailRefuses) {
  Served s;
  Write(s.share / "shown.txt", "1");
  Write(s.share / ".dot" / "x", "1");
  fs::create_directories(s.share / "lost+found");
  Write(s.outside / "secret.txt", "secret");
  fs::create_symlink(s.outside / "secret.txt", s.share / "link.txt");
  fs::create_symlink(s.outside, s.share / "linkdir");
  auto& ch = s.Open();

  auto listing = Client::List(ch, s.share.string());
  ASSERT_EQ(listing.Entries.size(), 1u);
  EXPECT_EQ(listing.Entries[0].Name, "shown.txt");
  std::ostringstream sink;
  EXPECT_EQ(CodeOf([&] { Client::Download(ch, s.P("link.txt"), sink); }), M::NotFound);
  EXPECT_EQ(CodeOf([&] { Client::List(ch, s.P("linkdir")); }), M::NotFound);
  EXPECT_EQ(CodeOf([&] { Client::List(ch, s.outside.string()); }), M::NotFound);
  std::istringstream in("abc");
  EXPECT_EQ(CodeOf([&] { Client::Upload(ch, s.P("linkdir"), "x.txt", 3, in); }), M::NotAllowed);
  EXPECT_EQ(CodeOf([&] { Client::MakeDir(ch, s.P("linkdir"), "x"); }), M::NotAllowed);
  EXPECT_TRUE(sink.str().empty());
  EXPECT_FALSE(fs::exists(s.outside / "x.txt"));
  EXPECT_FALSE(fs::exists(s.outside / "x"));
}

// Every request on a folder of the share and on its near misses: the folder of the same name in
// a look-alike beside the share, and the outside folder reached through "..". Inside each
// request does its work; outside each is refused and the outside trees keep what they had.
TEST(PhoneFiles, EveryRequestStopsAtTheEdgeOfTheShare) {
  Served s;
  const fs::path look = s.share.string() + "-look";
  for (const fs::path& top : {s.share, look, s.outside}) Write(top / "f" / "a.txt", "abc");
  auto& ch = s.Open();
  struct Case {
    std::string folder;
    bool inside;
  } cases[] = {
      {s.P("f"), true},
      {(look / "f").string(), false},
      {s.P("../outside/f"), false},
      {s.P("f/../../outside/f"), false},
  };
  for (const auto& c : cases) {
    const std::string file = c.folder + "/a.txt";
    const std::string list = CodeOf([&] { EXPECT_EQ(Client::List(ch, c.folder).Entries.size(), 1u) << c.folder; });
    const std::string search = CodeOf([&] { EXPECT_EQ(Client::Search(ch, c.folder, "a").Hits.size(), 1u) << c.folder; });
    std::ostringstream sink;
    const std::string download = CodeOf([&] { Client::Download(ch, file, sink); });
    const std::string made = CodeOf([&] { Client::MakeDir(ch, c.folder, "made"); });
    std::istringstream in("xyz");
    const std::string upload = CodeOf([&] { Client::Upload(ch, c.folder, "up.txt", 3, in); });
    const std::string rename = CodeOf([&] { Client::Rename(ch, file, "b.txt"); });
    const std::string del = CodeOf([&] { Client::Delete(ch, {c.folder + (c.inside ? "/b.txt" : "/a.txt")}); });
    for (const auto& [what, code] : std::vector<std::pair<const char*, std::string>>{
             {"list", list}, {"search", search}, {"download", download}, {"make a folder", made},
             {"upload", upload}, {"rename", rename}, {"delete", del}})
      EXPECT_EQ(code == "none", c.inside) << what << " in " << c.folder << ": " << code;
    EXPECT_EQ(sink.str(), c.inside ? "abc" : "") << c.folder;
  }
  // The share's folder now holds what the requests made; the others what they held.
  EXPECT_TRUE(fs::is_directory(s.share / "f" / "made"));
  EXPECT_EQ(Read(s.share / "f" / "up.txt"), "xyz");
  EXPECT_FALSE(fs::exists(s.share / "f" / "a.txt"));
  for (const fs::path& top : {look, s.outside}) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(top / "f")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << top;
    EXPECT_EQ(Read(top / "f" / "a.txt"), "abc") << top;
  }
  fs::remove_all(look);
}

// The one name kept as it was sent that still names nothing offered (lost+found) is refused
// where a folder, a file or a new name would take it, beside the name one letter on.
TEST(PhoneFiles, NoFolderFileOrNewNameTakesAnExcludedName) {
  Served s;
  fs::create_directories(s.share / "docs");
  auto& ch = s.Open();
  EXPECT_EQ(CodeOf([&] { Client::MakeDir(ch, s.P("docs"), "lost+found"); }), M::NotAllowed);
  EXPECT_EQ(Client::MakeDir(ch, s.P("docs"), "lost+founds"), s.P("docs/lost+founds"));
  std::istringstream in("abc"), near("abc");
  EXPECT_EQ(CodeOf([&] { Client::Upload(ch, s.P("docs"), "lost+found", 3, in); }), M::NotAllowed);
  EXPECT_EQ(Client::Upload(ch, s.P("docs"), "lost+found.txt", 3, near), "lost+found.txt");
  EXPECT_EQ(CodeOf([&] { Client::Rename(ch, s.P("docs/lost+founds"), "lost+found"); }), M::NotAllowed);
  EXPECT_FALSE(fs::exists(s.share / "docs" / "lost+found"));
  EXPECT_TRUE(fs::is_directory(s.share / "docs" / "lost+founds"));
}

// A new folder is made only in a folder of the share, the share's own root included: a file of
// the share, a folder that is not there, an excluded one or the folder just above the share is
// no folder to make it in, and a name a link takes is refused as outside, where a name a folder
// takes is only taken. Each refusal says why, and makes nothing.
TEST(PhoneFiles, ANewFolderGoesOnlyIntoAFolderOfTheShare) {
  Served s;
  Write(s.share / "docs" / "a.txt", "abc");
  fs::create_directories(s.share / "lost+found");
  fs::create_directories(s.share / "docs" / "taken");
  fs::create_symlink(s.outside, s.share / "docs" / "linked");
  auto& ch = s.Open();
  const std::string missing = Base::Lang::Tr("폴더를 찾을 수 없습니다."), outside = Base::Lang::Tr("나눈 폴더 밖의 위치입니다.");
  struct Case {
    const char* what;
    std::string folder, name;
    std::string code, message;  // "none": made
  } cases[] = {
      {"the share's root", s.share.string(), "top", "none", ""},
      {"a folder of the share", s.P("docs"), "made", "none", ""},
      {"a file of the share", s.P("docs/a.txt"), "made", M::NotAllowed, missing},
      {"a folder that is not there", s.P("gone"), "made", M::NotAllowed, missing},
      {"an excluded folder", s.P("lost+found"), "made", M::NotAllowed, missing},
      {"the folder above the share", s.share.parent_path().string(), "made", M::NotAllowed, missing},
      {"a name a folder takes", s.P("docs"), "taken", M::Exists, ""},
      {"a name a link takes", s.P("docs"), "linked", M::NotAllowed, outside},
  };
  for (const Case& c : cases) {
    std::string code = "none", message;
    try {
      const std::string made = Client::MakeDir(ch, c.folder, c.name);
      EXPECT_TRUE(fs::is_directory(made)) << c.what;
    } catch (const Client::Failed& e) {
      code = e.Code;
      message = e.what();
    }
    EXPECT_EQ(code, c.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.what;
    }
  }
  EXPECT_TRUE(fs::is_directory(s.share / "top"));
  EXPECT_TRUE(fs::is_directory(s.share / "docs" / "made"));
  EXPECT_TRUE(fs::is_regular_file(s.share / "docs" / "a.txt"));
  for (const fs::path& p : {s.share / "gone", s.share / "lost+found" / "made", s.share.parent_path() / "made", s.outside / "made"})
    EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_empty(s.outside));
  EXPECT_TRUE(fs::is_symlink(s.share / "docs" / "linked"));
}

// A folder whose name starts with a share's is outside it for new files and folders, and no
// share's root is renamed or deleted, however it is written and when it lies inside another share.
TEST(PhoneFiles, NewNamesNextToAShareAndTheRootsOfNestedShares) {
  Served s;
  const fs::path look = s.share.string() + "2", inner = s.share / "inner";
  fs::create_directories(look);
  fs::create_directories(inner);
  Base::Prefs::SetString(PhoneFolders::FoldersKey, s.share.string() + "\n" + inner.string());
  auto& ch = s.Open();
  std::istringstream in("abc");
  EXPECT_EQ(CodeOf([&] { Client::Upload(ch, look.string(), "up.txt", 3, in); }), M::NotAllowed);
  EXPECT_EQ(CodeOf([&] { Client::MakeDir(ch, look.string(), "made"); }), M::NotAllowed);
  for (const fs::path& p : {look / "up.txt", look / "made", s.share / "up.txt", s.share / "made"})
    EXPECT_FALSE(fs::exists(p)) << p;
  for (const std::string& root : {s.share.string(), s.share.string() + "/", s.share.string() + "/.", inner.string(),
                                  inner.string() + "/"}) {
    EXPECT_EQ(CodeOf([&] { Client::Rename(ch, root, "renamed"); }), M::NotAllowed) << root;
    EXPECT_EQ(CodeOf([&] { Client::Delete(ch, {root}); }), M::NotAllowed) << root;
  }
  EXPECT_TRUE(fs::is_directory(inner));
  EXPECT_FALSE(fs::exists(s.share / "renamed"));
  EXPECT_FALSE(fs::exists(Sys::HomeDir() / "renamed"));
  // A folder inside the inner share is the person's to rename.
  fs::create_directories(inner / "mine");
  EXPECT_EQ(Client::Rename(ch, (inner / "mine").string(), "ours"), (inner / "ours").string());
}

TEST(PhoneFiles, AnUploadThatStopsLeavesNothingBehind) {
  Served s;
  auto& ch = s.Open();
  const std::string data = Bytes(2 * M::ChunkBytes, 3);
  {
    std::istringstream in(data);
    EXPECT_THROW(Client::Upload(ch, s.share.string(), "stopped.bin", static_cast<int64_t>(data.size()), in,
                                [](int64_t, int64_t) { return false; }),
                 Client::Stopped);
  }
  {
    // The source is shorter than announced.
    std::istringstream in(data.substr(0, 10));
    EXPECT_THROW(Client::Upload(ch, s.share.string(), "short.bin", 100, in), IoError);
  }
  EXPECT_TRUE(fs::is_empty(s.share));
  {
    std::lock_guard lock(s.mu);
    EXPECT_TRUE(s.received.empty()) << "an upload that stopped is no received file";
  }
  // The cancel was answered, so the link is still in step.
  std::istringstream in(data.substr(0, 5));
  EXPECT_EQ(Client::Upload(ch, s.share.string(), "stopped.bin", 5, in), "stopped.bin");
}

TEST(PhoneFiles, TwoUploadsOfOneNameAtOnceKeepBothFiles) {
  Served s;
  auto& a = s.Open();
  auto& b = s.Open();
  // The first upload is in its data phase (its temporary file exists) when the second starts.
  PL::SendJson(a, [&] {
    Json r = Client::Request(M::Upload);
    r[M::Folder] = s.share.string();
    r[M::Name] = "same.txt";
    r[M::Size] = 3;
    return r;
  }());
  EXPECT_EQ(Client::Check(*PL::ReceiveJson(a)).value(M::Name, ""), "same.txt");
  std::istringstream second("BBBB");
  EXPECT_EQ(Client::Upload(b, s.share.string(), "same.txt", 4, second), "same (2).txt");
  PL::Send(a, PL::KindRaw, reinterpret_cast<const uint8_t*>("AAA"), 3);
  PL::SendJson(a, Json{{M::Type, M::DoneType}});
  EXPECT_EQ(Client::Check(*PL::ReceiveJson(a)).value(M::Name, ""), "same.txt");
  EXPECT_EQ(Read(s.share / "same.txt"), "AAA");
  EXPECT_EQ(Read(s.share / "same (2).txt"), "BBBB");
}

TEST(PhoneFiles, AStripedUploadReadsItsChunksFromEveryLaneInTurn) {
  Served s;
  auto& main = s.Open();
  auto& lane1 = s.Open();
  auto& lane2 = s.Open();
  for (auto [lane, index] : {std::pair{&lane1, 1}, std::pair{&lane2, 2}}) {
    PL::SendJson(*lane, Json{{Msg::Type, Msg::LaneJoin}, {Msg::Group, "tok"}, {Msg::Index, index}});
    ASSERT_EQ(PL::ReceiveJson(*lane)->value(Msg::Type, ""), Msg::Ok);
  }
  std::vector<std::string> chunks{Bytes(M::ChunkBytes, 4), Bytes(M::ChunkBytes, 5), Bytes(M::ChunkBytes, 6), "tail"};
  Json r = Client::Request(M::Upload);
  r[M::Folder] = s.share.string();
  r[M::Name] = "striped.bin";
  r[M::Size] = 3 * M::ChunkBytes + 4;
  r[M::Lanes] = 3;
  r[M::LaneToken] = "tok";
  PL::SendJson(main, r);
  EXPECT_EQ(Client::Check(*PL::ReceiveJson(main)).value(M::Lanes, 0), 3);
  PL::Channel* lanes[] = {&main, &lane1, &lane2};
  for (size_t k = 0; k < chunks.size(); ++k)
    PL::Send(*lanes[k % 3], PL::KindRaw, reinterpret_cast<const uint8_t*>(chunks[k].data()), chunks[k].size());
  PL::SendJson(main, Json{{M::Type, M::DoneType}});
  EXPECT_EQ(Client::Check(*PL::ReceiveJson(main)).value(M::Name, ""), "striped.bin");
  EXPECT_EQ(Read(s.share / "striped.bin"), chunks[0] + chunks[1] + chunks[2] + chunks[3]);
}

TEST(PhoneFiles, SwitchedOffOrWithoutFoldersEveryRequestIsUnavailable) {
  Served s;
  auto& ch = s.Open();
  Base::Prefs::SetBool(PhoneFolders::OnKey, false);
  EXPECT_EQ(CodeOf([&] { Client::Roots(ch); }), M::Unavailable);
  Base::Prefs::SetBool(PhoneFolders::OnKey, true);
  Base::Prefs::SetString(PhoneFolders::FoldersKey, (Sys::HomeDir() / "gone").string());
  EXPECT_EQ(CodeOf([&] { Client::Roots(ch); }), M::Unavailable);
  Base::Prefs::SetString(PhoneFolders::FoldersKey, s.share.string());
  PL::SendJson(ch, Client::Request("teleport"));
  EXPECT_EQ(CodeOf([&] { Client::Check(*PL::ReceiveJson(ch)); }), "outdated");
}

TEST(PhoneFiles, RootsOfDrivesAndFolders) {
  const fs::path home = Sys::HomeDir();
  fs::create_directories(home / "a");
  fs::create_directories(home / "b");
  const std::string drive = home.string();
  const std::vector<std::string> drives{drive};
  using R = PhoneFiles::RootEntry;
  const std::vector<std::string> lines{PhoneFolders::AllDrivesEntry, (home / "a").string(), "/tmp/../etc"};
  EXPECT_EQ(PhoneFiles::BuildRoots(lines, drive, drives, false),
            (std::vector<R>{{drive, M::Drive}, {(home / "a").string(), M::CoveredKind}}));
  EXPECT_EQ(PhoneFiles::BuildRoots(lines, drive, drives, true), (std::vector<R>{{drive, M::Drive}}));
  // A drive's mount point named as a folder is a drive without the all-drives line.
  EXPECT_EQ(PhoneFiles::BuildRoots({drive, (home / "b").string()}, drive, drives, false),
            (std::vector<R>{{drive, M::Drive}, {(home / "b").string(), M::FolderKind}}));
  // No line at all offers the home folder.
  EXPECT_EQ(PhoneFiles::BuildRoots({}, drive, {}, false), (std::vector<R>{{drive, M::FolderKind}}));
}

// ---- the client against a scripted far side ----

// Numbers past every integer range from a phone are read as the largest (or smallest) value,
// never cast undefined: each request is answered and the link stays in step.
TEST(PhoneFiles, NumbersOutOfRangeAreAnsweredInStep) {
  Served s;
  Write(s.share / "a.txt", "abc");
  auto& ch = s.Open();
  for (const char* text : {R"({"op":"list","path":"SHARE","offset":1e300})", R"({"op":"list","path":"SHARE","offset":-1e300})",
                           R"({"op":"download","path":"SHARE/a.txt","offset":1e300})",
                           R"({"op":"upload","folder":"SHARE","name":"b.bin","size":1e300,"lanes":1e300})"}) {
    std::string t = text;
    t.replace(t.find("SHARE"), 5, s.share.string());
    Json req = Client::Request("x");
    req.update(Json::parse(t));
    PL::SendJson(ch, req);
    auto answer = PL::ReceiveJson(ch);
    ASSERT_TRUE(answer) << text;
    EXPECT_EQ((*answer)[M::Type], M::OkType) << text << ": " << answer->dump();
    if (req[M::Op] == M::Upload) {
      PL::SendJson(ch, Json{{M::Type, M::CancelType}});
      PL::ReceiveJson(ch);
    }
  }
  // Still in step.
  EXPECT_EQ(Client::List(ch, s.share.string()).Entries.size(), 1u);
}

// A download stops at the size the phone announced: a phone that sends more is an error, and
// nothing past the size is written.
TEST(PhoneFilesClient, ADownloadNeverWritesPastTheAnnouncedSize) {
  struct Case {
    const char* answer;
    std::vector<size_t> frames;
    bool fails;
    size_t written;
  } cases[] = {
      {R"({"type":"ok","size":10})", {4, 6}, false, 10},
      {R"({"type":"ok","size":10})", {262144}, true, 0},
      {R"({"type":"ok","size":10})", {4, 7}, true, 4},
      {R"({"type":"ok","size":1e300})", {5}, true, 5},  // then the link closes
      {R"({"type":"ok","size":-3})", {}, false, 0},
  };
  for (const auto& c : cases) {
    auto pair = Tests::Link::Handshake();
    std::thread phone([&] {
      PL::ReceiveJson(*pair.Server);
      PL::SendJson(*pair.Server, Json::parse(c.answer));
      for (size_t n : c.frames) PL::Send(*pair.Server, PL::KindRaw, std::vector<uint8_t>(n, 7));
      if (c.fails) pair.Server->Dispose();
    });
    std::ostringstream out;
    if (c.fails) {
      EXPECT_THROW(Client::Download(*pair.Client, "/x", out), IoError) << c.answer << " " << c.frames.size();
    } else {
      EXPECT_EQ(Client::Download(*pair.Client, "/x", out), static_cast<int64_t>(c.written)) << c.answer;
    }
    EXPECT_EQ(out.str().size(), c.written) << c.answer << " " << c.frames.size();
    phone.join();
    pair.Client->Dispose();
    pair.Server->Dispose();
  }
}

TEST(PhoneFilesClient, ErrorAnswersBecomeFailedOrOutdated) {
  struct Case {
    Json answer;
    std::string outcome;  // the Failed code, or "outdated"
    std::string message;
  } cases[] = {
      {Json{{"type", "strange"}}, M::GenericError, ""},
      {Json{{"type", "error"}, {"message", M::Unavailable}}, M::Unavailable, M::Unavailable},
      {Json{{"type", "error"}, {"message", M::UnknownOpText}}, "outdated", ""},
      {Json{{"type", "error"}, {"code", M::UnknownOp}, {"message", "x"}}, "outdated", ""},
      {Json{{"type", "error"}, {"code", "phone-locked"}, {"message", "Unlock the phone"}}, "phone-locked", "Unlock the phone"},
      {Json{{"type", "error"}, {"code", ""}, {"message", "boom"}}, M::GenericError, "boom"},
      // members of another type are read as none, never the JSON library's exception
      {Json{{"type", "ok!"}, {"path", -5}, {"code", 1e300}}, M::GenericError, ""},
      {Json{{"type", "error"}, {"code", 7}, {"message", M::Unavailable}}, M::Unavailable, M::Unavailable},
      {Json{{"type", "error"}, {"message", Json::array({"x"})}}, M::GenericError, ""},
  };
  for (const auto& c : cases) {
    try {
      Client::Check(c.answer);
      ADD_FAILURE() << c.answer.dump();
    } catch (const Client::Failed& e) {
      EXPECT_EQ(e.Code, c.outcome) << c.answer.dump();
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const Client::Outdated&) {
      EXPECT_EQ(c.outcome, "outdated") << c.answer.dump();
    }
  }
  EXPECT_NO_THROW(Client::Check(Json{{"type", "ok"}}));
}

TEST(PhoneFilesClient, OddAnswersAreReadWithTheirDefaults) {
  auto listing = Client::ParseListing(Json::parse(R"({"items": [
      {"n": "a/b/../c.txt", "len": -5}, 7, {"n": "..", "dir": true, "mtime": 9}]})"));
  ASSERT_EQ(listing.Entries.size(), 2u);
  EXPECT_EQ(listing.Entries[0], (Client::Entry{"c.txt", 0, 0, false}));
  EXPECT_FALSE(listing.Entries[1].Name.empty());
  EXPECT_NE(listing.Entries[1].Name, "..");
  EXPECT_EQ(listing.Total, 2);
  EXPECT_EQ(Client::ParseRoots(Json::parse(R"({"roots": [{"name": "x"}, {"path": "/s"}, "y"]})")),
            (std::vector<Client::Root>{{"", "/s"}}));
  EXPECT_TRUE(Client::ParseRoots(Json::object()).empty());
  auto found = Client::ParseFound(Json::parse(R"({"items": [
      {"n": "a", "rel": "x/a"}, {"n": "b", "rel": "x\\b"}, {"n": "c", "rel": ""}, {"n": "d", "rel": "x/../d"},
      {"n": "e", "rel": "./e"}, {"n": "f", "rel": "x//f"}], "truncated": true})"));
  ASSERT_EQ(found.Hits.size(), 2u);
  EXPECT_EQ(found.Hits[1].RelPath, "x\\b");
  EXPECT_TRUE(found.Truncated);
  EXPECT_THROW(Client::ParseListing(Json::parse(R"({"path": 5})")), nlohmann::json::type_error);

  EXPECT_EQ(Client::Parent("/a/b/"), "/a");
  EXPECT_EQ(Client::Parent("a/b"), "a");
  EXPECT_EQ(Client::Parent("/a"), std::nullopt);
  EXPECT_EQ(Client::Parent("/"), std::nullopt);
  EXPECT_EQ(Client::Join("/a//", "b"), "/a/b");
}

TEST(PhoneFilesClient, PagingEndsOnTheTotalOrOnAnEmptyPage) {
  // A phone that answers the pages it is given, and records the offsets asked for.
  auto pair = Tests::Link::Handshake();
  std::vector<Json> pages = {
      Json::parse(R"({"type":"ok","path":"/p","items":[{"n":"1"},{"n":"2"}],"total":5})"),
      Json::parse(R"({"type":"ok","path":"/p","items":[{"n":"3"}],"total":5})"),
      Json::parse(R"({"type":"ok","path":"/p","items":[],"total":5})"),
      Json::parse(R"({"type":"ok","path":"/q","items":[{"n":"only"}]})"),
  };
  std::vector<int64_t> offsets;
  std::thread phone([&] {
    for (const auto& page : pages) {
      auto req = PL::ReceiveJson(*pair.Server);
      offsets.push_back(req->value(M::Offset, -1));
      PL::SendJson(*pair.Server, page);
    }
  });
  auto listing = Client::List(*pair.Client, "/p");
  EXPECT_EQ(listing.Entries.size(), 3u);
  EXPECT_EQ(listing.Total, 3);
  auto single = Client::List(*pair.Client, "/q");
  EXPECT_EQ(single.Entries.size(), 1u);
  phone.join();
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 2, 3, 0}));
}

}  // namespace
}  // namespace Pylonar::Link
