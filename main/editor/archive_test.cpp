// Zip archives made with libzip: entries sorted without folders, the names of archives made
// on Unix and elsewhere, the filter over folder parts, the declared-size guard, not-a-zip.
#include <gtest/gtest.h>

#include <zip.h>

#include "main/editor/archive.h"
#include "main/editor/testdata/make_zip.h"

namespace Pylonar::Editor {
namespace {

using Tests::Item;
using Tests::MakeZip;

// Builds small archives in memory and checks them through the public calls of the archive reader.
// The cases cover listing and reading, archives without files or without zip structure, and an
// entry whose headers understate its size. Each test makes its own bytes, so they share no state
// and run in any order.
TEST(EditorArchive, EntriesNamesFilterAndRead) {
  const auto bytes = std::make_shared<std::string>(MakeZip({{"src/", "", true},
                                                             {"src/Main.java", "class Main {}"},
                                                             {"b.txt", "bee"},
                                                             {"A.txt", "a"},
                                                             {"docs\\win.txt", "w", false, ZIP_OPSYS_DOS},
                                                             {"odd\\unix.txt", "u"}}));
  ZipArchive z(bytes);
  std::vector<std::string> names;
  for (const auto& e : z.Entries()) names.push_back(e.FullName + "|" + e.Name);
  // Lower-casing puts "A.txt" before "b.txt", and the folder "src/" is gone because nothing
  // follows its last slash.
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt|A.txt", "b.txt|b.txt", "docs\\win.txt|win.txt",
                                              "odd\\unix.txt|odd\\unix.txt", "src/Main.java|Main.java"}));
  EXPECT_EQ(z.TotalSize(), 13 + 3 + 1 + 1 + 1);
  // The 13 characters of "src/Main.java" less the 9 of "Main.java" leave "src/".
  EXPECT_EQ(z.Entries()[4].Folder(), "src/");
  auto src = ZipArchive::Filter(z.Entries(), "  SRC ");
  ASSERT_EQ(src.size(), 1u);
  EXPECT_EQ(z.ReadEntry(*src[0]), "class Main {}");
  EXPECT_EQ(ZipArchive::Filter(z.Entries(), "").size(), 5u);
  // The declared 13 bytes exceed the limit of 5, so this fails before the entry is opened.
  EXPECT_THROW(z.ReadEntry(*src[0], 5), std::runtime_error);
}

TEST(EditorArchive, OnlyFoldersAndNotAZip) {
  ZipArchive z(std::make_shared<std::string>(MakeZip({{"a/", "", true}, {"a/b/", "", true}})));
  EXPECT_TRUE(z.Entries().empty());
  EXPECT_EQ(z.TotalSize(), 0);
  // At 26 characters this text passes the length check of 22 and is refused by libzip itself; the
  // empty string below stops at the length check.
  EXPECT_THROW(ZipArchive(std::make_shared<std::string>("just some text, named .zip")), NotAnArchive);
  EXPECT_THROW(ZipArchive(std::make_shared<std::string>()), NotAnArchive);
}

TEST(EditorArchive, AnEntryThatHoldsMoreThanItDeclaresStops) {
  std::string bytes = MakeZip({{"x.txt", std::string(1000, 'x')}});
  // Lower the declared size in both headers (local at 22, central directory at its offset + 24).
  auto patch = [&](size_t at) { bytes[at] = 10, bytes[at + 1] = 0, bytes[at + 2] = 0, bytes[at + 3] = 0; };
  patch(22);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // Both headers must agree, since the archive is opened with ZIP_CHECKCONS.
  patch(central + 24);
  ZipArchive z(std::make_shared<std::string>(bytes));
  ASSERT_EQ(z.Entries().size(), 1u);
  EXPECT_EQ(z.Entries()[0].Size, 10);
  // The entry inflates to 1000 bytes against a declared 10.
  EXPECT_THROW(z.ReadEntry(z.Entries()[0]), std::runtime_error);
}

}  // namespace
}  // namespace Pylonar::Editor
