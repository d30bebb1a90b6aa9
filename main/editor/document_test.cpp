// Document work over real files: text or binary, decoding and encoding round trips, the large
// tail, loading through a local source, and saving with the conflict check and one backup.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/editor/document.h"

namespace Pylonar::Editor {
namespace {

namespace fs = std::filesystem;

// The default-constructed iterator marks the end of the stream. A file that cannot be opened gives
// an empty string, so a missing file and an empty one look alike to the caller.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next line of a test reads it. Existing content is replaced.
void Put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
// Splits milliseconds into whole seconds and nanoseconds: 1500 becomes 1 s and 500,000,000 ns.
// Access and modification time are both set. A failed ASSERT here leaves only this helper, and the
// calling test goes on.
void SetMtimeMs(const fs::path& p, int64_t ms) {
  timespec t[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// The process id in the folder name keeps test processes that run at the same time apart. The
// folder is removed after each test, so no test sees files from the one before.
struct EditorFiles : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("editor-doc-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST(EditorText, TextTestAndDecodingTable) {
  EXPECT_TRUE(LooksLikeText(""));
  // The literal is split so that the letter a is not taken as another hex digit of the escape. The
  // length 4 keeps the NUL, which is accepted here because the data opens with a UTF-16 mark.
  EXPECT_TRUE(LooksLikeText(std::string("\xFF\xFE" "a\0", 4)));
  EXPECT_FALSE(LooksLikeText(std::string("ab\0c", 4)));
  // A NUL at offset 8192 no longer makes the data binary, while the one at offset 2 above does.
  EXPECT_TRUE(LooksLikeText(std::string(8192, 'a') + std::string(1, '\0')));

  struct Case {
    const char* name;
    std::string bytes;
    // Empty leaves the choice of encoding to Decode; a value asks for that code page, and the
    // result must then report the same one.
    std::optional<int> cp;
    std::string text;
    int wantCp;
    bool bom, crlf;
  };
  // The same FF FE bytes come out differently by request: with no code page or 1200 they are a
  // mark and vanish, with 65001 each becomes a replacement character. CRLF turns into a single LF
  // and sets the flag, while a lone CR is kept as text.
  const std::vector<Case> cases = {
      {"empty", "", {}, "", 65001, false, false},
      {"utf-8 with mark and CRLF", "\xEF\xBB\xBFh\xC3\xA9\r\nx", {}, "h\xC3\xA9\nx", 65001, true, true},
      {"lone CR stays", "a\rb", {}, "a\rb", 65001, false, false},
      {"only FF FE", "\xFF\xFE", {}, "", 1200, true, false},
      {"utf-16 be", std::string("\xFE\xFF\0h\0i", 6), {}, "hi", 1201, true, false},
      {"invalid utf-8 is 949", "\xC7\xD1\xB1\xDB", {}, "\xED\x95\x9C\xEA\xB8\x80", 949, false, false},
      {"utf-16 le asked skips mark", std::string("\xFF\xFEh\0", 4), 1200, "h", 1200, true, false},
      {"utf-8 asked keeps FF FE", std::string("\xFF\xFEh", 3), 65001, "\xEF\xBF\xBD\xEF\xBF\xBDh", 65001, false, false},
      {"latin-1 asked", "caf\xE9", 28591, "caf\xC3\xA9", 28591, false, false},
  };
  for (const auto& c : cases) {
    Decoded d = Decode(c.bytes, c.cp);
    EXPECT_EQ(d.Text, c.text) << c.name;
    EXPECT_EQ(d.CodePage, c.wantCp) << c.name;
    EXPECT_EQ(d.HasBom, c.bom) << c.name;
    EXPECT_EQ(d.Crlf, c.crlf) << c.name;
  }
}

TEST(EditorText, EncodeRestoresMarksAndLineEnds) {
  EXPECT_EQ(Encode("a\nb", 65001, true, true), "\xEF\xBB\xBF" "a\r\nb");
  EXPECT_EQ(Encode("a\nb", 65001, false, false), "a\nb");
  EXPECT_EQ(Encode("hi", 1200, true, false), std::string("\xFF\xFEh\0i\0", 6));
  EXPECT_EQ(Encode("hi", 1201, false, false), std::string("\0h\0i", 4));
  // Round trip of a Korean CP949 file with CRLF.
  const std::string file = "\xC7\xD1\r\n\xB1\xDB\r\n";
  Decoded d = Decode(file);
  // Text alone is not enough to rebuild the file; the code page, mark and line-end flags from
  // Decode must all be handed back to Encode to get the same bytes.
  EXPECT_EQ(Encode(d.Text, d.CodePage, d.HasBom, d.Crlf), file);
  // Latin-1 cannot hold Hangul: asked about, and written with the replacement.
  EXPECT_TRUE(CanEncode("caf\xC3\xA9", 28591));
  EXPECT_FALSE(CanEncode("caf\xC3\xA9 \xED\x95\x9C", 28591));
  EXPECT_TRUE(CanEncode("\xED\x95\x9C", 1200));
  // The accented letter fits Latin-1 as the single byte E9; only the Hangul syllable turns into a
  // question mark.
  EXPECT_EQ(Encode("caf\xC3\xA9 \xED\x95\x9C", 28591, false, false), "caf\xE9 ?");
}

TEST(EditorText, TailLanguageSizesAndDump) {
  // A tail usually starts in the middle of a line, so the piece up to the first line end is
  // dropped.
  EXPECT_EQ(CutTail("half line\nnext\n"), "next\n");
  // Here the first line end comes only after 5000 bytes, and the text is kept whole rather than
  // losing that much.
  EXPECT_EQ(CutTail(std::string(5000, 'x') + "\nlate"), std::string(5000, 'x') + "\nlate");
  // At most three leading continuation bytes are removed, the most a cut UTF-8 character can leave
  // behind. Of four, one stays.
  EXPECT_EQ(CutTail("\x80\x80\x80\x80z"), "\x80z");
  EXPECT_EQ(CutTail("\xA9rest"), "rest");
  for (auto [path, lang] : std::vector<std::pair<const char*, const char*>>{
           {"/etc/nginx/nginx.conf", "nginx"}, {"/x/Dockerfile", "dockerfile"}, {"a/B.JSON", "json"},
           {"run.sh", "shell"}, {"app.tsx", "typescript"}, {"README", PlainLang}, {"x.unknown", PlainLang}})
    EXPECT_EQ(LangFor(path), lang) << path;
  EXPECT_EQ(SizeText(1023), "1023 B");
  EXPECT_EQ(SizeText(1536), "1.5 KB");
  EXPECT_EQ(SizeText(5 * 1'048'576), "5.0 MB");
  const std::string dump = HexDump("0123456789abcdefZ", 100);
  // Seventeen bytes make one full row of 16 and a second row that holds only Z, 5a in hex, at
  // offset 0x10.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2);
  EXPECT_NE(dump.find("00000010  5a "), std::string::npos);
  const std::string cut = HexDump(std::string(20, 'q'), 16);
  EXPECT_NE(cut.find("4 bytes more"), std::string::npos);
  // Ten bytes, the four of the magic number and six more, are enough to count as a class file;
  // nine are not.
  EXPECT_TRUE(IsClassFile(std::string("\xCA\xFE\xBA\xBE\0\0\0\0\0\0", 10)));
  EXPECT_FALSE(IsClassFile(std::string("\xCA\xFE\xBA\xBE\0\0\0\0\0", 9)));
}

TEST_F(EditorFiles, LoadsWholeFilesTailsAndDumps) {
  Sftp::LocalSource src;
  // Exactly LargeLimit bytes still loads whole, so the limit itself is inclusive.
  const std::string exact(LargeLimit, 'a');
  Put(dir / "exact.txt", exact);
  Loaded a = LoadDocument(src, (dir / "exact.txt").string(), false);
  EXPECT_FALSE(a.Large);
  EXPECT_EQ(a.Doc.Text.size(), exact.size());

  // The size is 11 + (LargeLimit - 5) + 5 = LargeLimit + 11 bytes, so the last LargeLimit bytes
  // begin exactly at the first b, behind the opening line.
  Put(dir / "big.log", "first line\n" + std::string(LargeLimit - 5, 'b') + "\nend\n");
  Loaded b = LoadDocument(src, (dir / "big.log").string(), false);
  EXPECT_TRUE(b.Large);
  EXPECT_EQ(b.Doc.Text.substr(b.Doc.Text.size() - 4), "end\n");
  EXPECT_EQ(b.Doc.Text.front(), 'b');
  EXPECT_EQ(b.Lang, "text");

  // Binary content over the limit is not treated as a large text tail: it becomes a read-only
  // dump, and the bytes kept are capped at DumpLimit.
  std::string bin(LargeLimit + 10, '\0');
  bin[0] = 'M';
  Put(dir / "big.bin", bin);
  Loaded c = LoadDocument(src, (dir / "big.bin").string(), false);
  EXPECT_FALSE(c.Large);
  EXPECT_TRUE(c.ReadOnly);
  EXPECT_EQ(c.Bytes.size(), static_cast<size_t>(DumpLimit));
  // rfind with position 0 is a starts-with test; 4d is the M written above.
  EXPECT_EQ(c.Doc.Text.rfind("00000000  4d 00", 0), 0u);
  EXPECT_FALSE(c.Status.empty());

  // A missing file is reported through a flag instead of an exception, and the language still
  // follows from the name.
  Loaded d = LoadDocument(src, (dir / "none.py").string(), false);
  EXPECT_TRUE(d.Missing);
  EXPECT_EQ(d.Lang, "python");
}

TEST_F(EditorFiles, SaveAsksPastOneSecondAndBacksUpOnceWithTheFileMode) {
  Sftp::LocalSource src;
  const fs::path p = dir / "secret.conf";
  Put(p, "old\n");
  ::chmod(p.c_str(), 0600);
  const int64_t loaded = 1'700'000'000'000;
  int asked = 0;
  // The comma operator counts the call before the answer is returned, so asked shows how often the
  // question came up.
  auto ask = [&] { return ++asked, ConflictAnswer::Cancel; };

  SaveRequest req{p.string(), "new\n", "old\n", loaded, true};
  SetMtimeMs(p, loaded + 1000);
  SaveResult r = SaveDocument(src, req, ask);
  EXPECT_EQ(asked, 0) << "exactly 1.0 s does not ask";
  EXPECT_EQ(r.Result, SaveResult::Kind::Saved);
  EXPECT_TRUE(r.BackupMade);
  EXPECT_EQ(Slurp(p), "new\n");
  const fs::path bak = p.string() + BackupSuffix;
  EXPECT_EQ(Slurp(bak), "old\n");
  struct stat st {};
  ASSERT_EQ(::stat(bak.c_str(), &st), 0);
  // The backup has to carry the 0600 of the original, or the old content would become readable to
  // more users than before.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file is now 1100 ms older than the time in the request, so a difference in either
  // direction counts as a conflict.
  SetMtimeMs(p, r.ModifiedMs - 1100);
  SaveRequest again{p.string(), "newer\n", "new\n", r.ModifiedMs, false};
  EXPECT_EQ(SaveDocument(src, again, ask).Result, SaveResult::Kind::Cancelled);
  EXPECT_EQ(asked, 1) << "1.1 s asks";
  EXPECT_EQ(Slurp(p), "new\n");
  int reloads = 0;
  // Cancel and Reload both leave the file and its time alone, which is why the same request still
  // conflicts in the next call.
  EXPECT_EQ(SaveDocument(src, again, [&] { return ++reloads, ConflictAnswer::Reload; }).Result,
            SaveResult::Kind::Reload);
  SaveResult over = SaveDocument(src, again, [] { return ConflictAnswer::Overwrite; });
  EXPECT_EQ(over.Result, SaveResult::Kind::Saved);
  EXPECT_FALSE(over.BackupMade);
  EXPECT_EQ(Slurp(p), "newer\n");
  EXPECT_EQ(Slurp(bak), "old\n") << "the second save writes no second backup";

  // A file that was missing when opened is created without a question or a backup.
  const fs::path fresh = dir / "fresh.txt";
  // ask would answer Cancel, so a Saved result already shows that it was not consulted; the count
  // of 1 below confirms it.
  SaveResult f = SaveDocument(src, {fresh.string(), "x", "", 0, true}, ask);
  EXPECT_EQ(f.Result, SaveResult::Kind::Saved);
  EXPECT_FALSE(f.BackupMade);
  EXPECT_FALSE(fs::exists(fresh.string() + BackupSuffix));
  EXPECT_EQ(asked, 1);
}

TEST_F(EditorFiles, MemoryDocumentsRefuseToSave) {
  Sftp::MemorySource mem("zip", "data", 5);
  EXPECT_THROW(SaveDocument(mem, {"entry.txt", "x", "data", 0, false}, {}), std::exception);
  Loaded l = LoadDocument(mem, "entry.txt", true);
  EXPECT_TRUE(l.ReadOnly);
  EXPECT_EQ(l.Doc.Text, "data");
}

}  // namespace
}  // namespace Pylonar::Editor

namespace Pylonar::Editor {
namespace {

TEST(EditorText, ElevatedCommandQuotesEveryPath) {
  // The paths reach the inner shell as $1 and $2, with _ filling $0, so the script text holds no
  // path. The redirection sits inside sh -c so that it runs with the raised rights. A quote in a
  // path closes the quoting, adds an escaped quote and opens it again. The semicolon lets the
  // temporary folder be removed even when the copy fails.
  EXPECT_EQ(ElevatedCommand("/tmp/.p-1", "/tmp/.p-1/f", "/etc/it's", false),
            "sudo sh -c 'cat -- \"$1\" > \"$2\"' _ /tmp/.p-1/f '/etc/it'\\''s'; rm -rf -- /tmp/.p-1");
  const std::string withBackup = ElevatedCommand("/tmp/d", "/tmp/d/f", "/etc/a b", true);
  // The && ties the write to the backup: if cp fails, the target is not overwritten.
  EXPECT_EQ(withBackup.rfind("sudo cp -p -- '/etc/a b' '/etc/a b.pylonar-bak' && ", 0), 0u) << withBackup;
}

}  // namespace
}  // namespace Pylonar::Editor
