// The editor's document work without a window: telling text from binary, decoding and
// encoding with byte-order marks and line ends, the tail of a large file, the page language of
// a path, reading a document from its source and writing it back with the conflict check and
// the one-time backup. Plain C++; the window runs these on worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main/ssh/sftp/editor_source.h"

namespace Pylonar::Editor {

constexpr int64_t LargeLimit = 5'242'880;  // above this only the tail is shown
constexpr int64_t DumpLimit = 1'048'576;   // binary files show a dump of this much
constexpr int64_t ConflictMs = 1000;       // a modification time further off was changed by someone else
constexpr const char* PlainLang = "text";  // outside the page's table: no highlighting
constexpr const char* BackupSuffix = ".pylonar-bak";

// Code pages of the encoding menu, in its order.
struct EncodingEntry {
  const char* Label;
  int CodePage;
};
const std::vector<EncodingEntry>& Encodings();
std::string EncodingLabel(int codePage);

// A UTF-16 mark, or no zero byte among the first 8192 bytes.
bool LooksLikeText(std::string_view bytes);

struct Decoded {
  std::string Text;  // LF line ends
  int CodePage = 65001;
  bool HasBom = false;
  bool Crlf = false;
};
// With `codePage` that code page (its own mark skipped); without, the mark decides, else strict
// UTF-8, else code page 949.
Decoded Decode(std::string_view bytes, std::optional<int> codePage = std::nullopt);
// Whether every character of `text` has a form in the code page.
bool CanEncode(std::string_view text, int codePage);
// The bytes written for `text`: CR LF restored when `crlf`, the mark first when `hasBom`;
// characters without a form become the encoder's replacement.
std::string Encode(std::string_view text, int codePage, bool hasBom, bool crlf);

// The tail of a large text file cut to start at a line, or at least at a character.
std::string CutTail(std::string tail);
// The page language for a file name.
std::string LangFor(std::string_view path);
// "512 B", "3.4 KB", "5.0 MB".
std::string SizeText(int64_t bytes);
// 16 bytes a line with offsets and the printable characters; a line for what was left out.
std::string HexDump(std::string_view bytes, size_t limit);
bool IsClassFile(std::string_view bytes);

// What a load found; the window applies it on its UI thread.
struct Loaded {
  bool Missing = false;
  std::string Bytes;
  int64_t ModifiedMs = 0;
  int64_t Size = 0;
  bool Large = false;
  bool ReadOnly = false;
  std::string Lang = PlainLang;
  Decoded Doc;
  std::string Status;  // a status text chosen by the load, else empty
  bool IsClass = false;   // a compiled class whose bytes the window keeps
  bool Rendered = false;  // shown as decompiled source
};
// A class file is shown decompiled unless `raw`, else (or when that fails) as its outline.
Loaded LoadDocument(Sftp::EditorSource& source, const std::string& path, bool readOnly, bool raw = false);

enum class ConflictAnswer { Cancel = 0, Overwrite = 1, Reload = 2, Compare = 3 };

struct SaveRequest {
  std::string Path;
  std::string Bytes;         // the encoded new content
  std::string LoadedBytes;   // the file as it was read or last saved
  int64_t LoadedMs = 0;      // 0: no check
  bool BackupWanted = true;  // the setting, and no backup made by this window yet
};
struct SaveResult {
  enum class Kind { Saved, Cancelled, Reload, Compare } Result = Kind::Saved;
  bool BackupMade = false;
  int64_t ModifiedMs = 0;
};
// Runs on a worker: stat, conflict question (`ask` blocks until the person answers), backup,
// write, stat again. Failures propagate.
SaveResult SaveDocument(Sftp::EditorSource& source, const SaveRequest& request,
                        const std::function<ConflictAnswer()>& ask);
// The backup copy beside `path`, never with wider rights than the file itself.
void WriteBackup(Sftp::EditorSource& source, const std::string& path, const std::string& bytes);

}  // namespace Pylonar::Editor

namespace Pylonar::Editor {
// The shell line that puts the uploaded copy `temp` in place of `path` with elevation, keeping
// the file's owner and mode, removes the private folder `tempDir`, and first keeps a backup
// copy beside the file when `backup` is set. Every path is quoted for a POSIX shell.
std::string ElevatedCommand(const std::string& tempDir, const std::string& temp, const std::string& path, bool backup);
}  // namespace Pylonar::Editor
