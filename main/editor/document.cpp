// The editor's document work without a window.
#include "main/editor/document.h"
#include "main/editor/file_views.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "main/base/lang.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/text/shell_quote.h"
#include "platform/text.h"
#include "platform/utf.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Editor {

using Base::Lang;

// Turns file bytes into editable text and back, and carries documents between an editor source and
// the window's data. Loading stats the path, picks whole file, tail or dump by size and content,
// then decodes to UTF-8 with LF line ends while noting code page, mark and CR LF. Encoding applies
// those notes in reverse, and saving takes the encoded bytes through conflict check, backup and
// write, in that order. The code pages of the table here must each have an iconv name below, or
// converting with them throws.
const std::vector<EncodingEntry>& Encodings() {
  static const std::vector<EncodingEntry> table = {
      {"UTF-8", 65001},       {"EUC-KR (CP949)", 949}, {"UTF-16 LE", 1200},      {"UTF-16 BE", 1201},
      {"Shift-JIS", 932},     {"GBK", 936},            {"Big5", 950},            {"ISO-8859-1", 28591},
      {"Windows-1252", 1252},
  };
  return table;
}

// A code page outside the table still gets a label: 1250 gives "CP1250".
std::string EncodingLabel(int codePage) {
  for (const auto& e : Encodings())
    if (e.CodePage == codePage) return e.Label;
  return "CP" + std::to_string(codePage);
}

namespace {

const char* IconvName(int codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 949: return "CP949";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 932: return "CP932";
    case 936: return "GBK";
    case 950: return "CP950";
    case 28591: return "ISO-8859-1";
    case 1252: return "CP1252";
    default: throw std::invalid_argument("unknown code page " + std::to_string(codePage));
  }
}

// One conversion; `replace` puts `replacement` for each character that has no form (and for
// each undecodable byte) instead of failing. Returns nothing on a failure without `replace`.
std::optional<std::string> Convert(std::string_view in, const char* from, const char* to, bool replace,
                                   std::string_view replacement, size_t skipUnit) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::system_error(errno, std::generic_category(), "iconv_open");
  std::string out;
  // Only a first guess at the size; the loop doubles it whenever iconv runs out of room.
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  size_t done = 0;
  std::optional<std::string> result;
  for (;;) {
    // Worked out afresh on each pass, because a resize may have moved the buffer; `done` is the
    // offset that survives it.
    char* dst = out.data() + done;
    size_t room = out.size() - done;
    // iconv moves src and left past what it converted. With no input left, the null source asks it
    // to write out any pending shift state.
    size_t r = iconv(cd, left ? &src : nullptr, &left, &dst, &room);
    done = static_cast<size_t>(dst - out.data());
    if (r != static_cast<size_t>(-1) && left == 0) {
      out.resize(done);
      result = std::move(out);
      break;
    }
    // What was converted so far stays in place, and the next pass goes on from src and `done`.
    if (r == static_cast<size_t>(-1) && errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // The strict mode that CanEncode relies on: the first character without a form ends the
    // conversion with no result.
    if (!replace) break;
    // EILSEQ or EINVAL: skip one unit of the input and put the replacement.
    size_t unit = skipUnit;
    // In UTF-8 the lead byte tells the length of the character, so a character without a form
    // becomes one replacement and not one for each byte. A Hangul syllable starting with 0xED
    // skips 3 bytes and gives a single "?".
    if (std::strcmp(from, "UTF-8") == 0) {
      unit = 1;
      const auto c = static_cast<unsigned char>(*src);
      if (c >= 0xF0) unit = 4;
      else if (c >= 0xE0) unit = 3;
      else if (c >= 0xC0) unit = 2;
    }
    // A sequence cut off by the end of the input may be shorter than its unit; without this `left`
    // would wrap below zero.
    unit = std::min(unit, left);
    src += unit;
    left -= unit;
    // The replacement is copied in as raw bytes, so it has to be in the target encoding already.
    if (out.size() - done < replacement.size() + 16) out.resize(out.size() * 2 + replacement.size());
    std::memcpy(out.data() + done, replacement.data(), replacement.size());
    done += replacement.size();
    // Puts the descriptor back in its initial state before it goes on after the skipped unit.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return result;
}

// substr stops at the end of `b`, so input shorter than the mark simply compares unequal.
bool StartsWith(std::string_view b, std::string_view mark) { return b.substr(0, mark.size()) == mark; }
constexpr std::string_view Utf8Mark("\xEF\xBB\xBF", 3);
constexpr std::string_view LeMark("\xFF\xFE", 2);
constexpr std::string_view BeMark("\xFE\xFF", 2);

std::string DecodeWith(std::string_view bytes, int codePage) {
  // Invalid sequences of a file opened as UTF-8 show as U+FFFD.
  if (codePage == 65001) return Sys::CleanUtf8(bytes);
  // UTF-16 is skipped by two bytes, since a single one would put the rest of the text out of step.
  // With `replace` set, Convert goes on past undecodable input, so its result is dereferenced
  // directly.
  const size_t unit = (codePage == 1200 || codePage == 1201) ? 2 : 1;
  return *Convert(bytes, IconvName(codePage), "UTF-8", true, "\xEF\xBF\xBD", unit);
}

// One CR LF anywhere sets the flag for the whole text. Only a CR directly before an LF is dropped:
// "a\r\nb\rc" becomes "a\nb\rc".
void TakeLineEnds(Decoded& d) {
  d.Crlf = d.Text.find("\r\n") != std::string::npos;
  if (!d.Crlf) return;
  std::string out;
  out.reserve(d.Text.size());
  for (size_t i = 0; i < d.Text.size(); ++i) {
    if (d.Text[i] == '\r' && i + 1 < d.Text.size() && d.Text[i + 1] == '\n') continue;
    out.push_back(d.Text[i]);
  }
  d.Text = std::move(out);
}

}  // namespace

// The marks are tested first because UTF-16 text is full of zero bytes. UTF-16 without a mark
// therefore counts as binary as soon as it has a plain ASCII character in the range searched.
bool LooksLikeText(std::string_view bytes) {
  if (StartsWith(bytes, LeMark) || StartsWith(bytes, BeMark)) return true;
  return bytes.substr(0, 8192).find('\0') == std::string_view::npos;
}

Decoded Decode(std::string_view bytes, std::optional<int> codePage) {
  Decoded d;
  if (codePage) {
    d.CodePage = *codePage;
    size_t skip = 0;
    // Only the mark that belongs to the chosen code page is skipped; any other is decoded as
    // content and leaves HasBom false.
    if (*codePage == 65001 && StartsWith(bytes, Utf8Mark)) skip = 3;
    else if ((*codePage == 1200 && StartsWith(bytes, LeMark)) || (*codePage == 1201 && StartsWith(bytes, BeMark))) skip = 2;
    d.HasBom = skip > 0;
    d.Text = DecodeWith(bytes.substr(skip), *codePage);
  } else if (StartsWith(bytes, LeMark) || StartsWith(bytes, BeMark)) {
    d.HasBom = true;
    d.CodePage = StartsWith(bytes, LeMark) ? 1200 : 1201;
    d.Text = DecodeWith(bytes.substr(2), d.CodePage);
  } else {
    d.HasBom = StartsWith(bytes, Utf8Mark);
    std::string_view body = bytes.substr(d.HasBom ? 3 : 0);
    // Valid UTF-8 keeps the default CodePage of 65001, and so does an empty file.
    if (Sys::IsValidUtf8(body)) {
      d.Text = std::string(body);
    } else {
      d.CodePage = 949;
      d.HasBom = false;
      // Takes all the bytes, a leading UTF-8 mark included, which is why HasBom is cleared just
      // above.
      d.Text = DecodeWith(bytes, 949);
    }
  }
  // Done after decoding, because in UTF-16 the CR and LF are two bytes each and would not be found
  // as a pair in the raw bytes.
  TakeLineEnds(d);
  return d;
}

bool CanEncode(std::string_view text, int codePage) {
  // The Unicode encodings have a form for every character, so no trial conversion is run.
  if (codePage == 65001 || codePage == 1200 || codePage == 1201) return true;
  return Convert(text, "UTF-8", IconvName(codePage), false, {}, 1).has_value();
}

std::string Encode(std::string_view text, int codePage, bool hasBom, bool crlf) {
  std::string body;
  // CR is added while the text is still UTF-8, so the conversion below gives it the right width.
  // "a\n" for code page 1200 with mark and CR LF ends as FF FE 61 00 0D 00 0A 00.
  if (crlf) {
    body.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n') body.push_back('\r');
      body.push_back(c);
    }
  } else {
    body = std::string(text);
  }
  if (codePage != 65001) {
    // The replacement in the target's own bytes. The lengths are given because the UTF-16 forms
    // contain a zero, at which a plain literal would end.
    const std::string_view q = codePage == 1200 ? std::string_view("?\0", 2)
                               : codePage == 1201 ? std::string_view("\0?", 2)
                                                  : std::string_view("?");
    body = *Convert(body, "UTF-8", IconvName(codePage), true, q, 1);
  }
  if (!hasBom) return body;
  if (codePage == 65001) return std::string(Utf8Mark) + body;
  if (codePage == 1200) return std::string(LeMark) + body;
  if (codePage == 1201) return std::string(BeMark) + body;
  // The other code pages have no mark, so hasBom has no effect on them.
  return body;
}

// A line feed among the first 4096 bytes drops the partial line before it: "rest\nnext" gives
// "next". Without one, up to three UTF-8 continuation bytes (0x80 to 0xBF) are dropped, the most
// that can remain of a character cut in two.
std::string CutTail(std::string tail) {
  const size_t lf = tail.substr(0, 4096).find('\n');
  if (lf != std::string::npos) return tail.substr(lf + 1);
  size_t skip = 0;
  while (skip < 3 && skip < tail.size() && (static_cast<unsigned char>(tail[skip]) & 0xC0) == 0x80) ++skip;
  return tail.substr(skip);
}

// Works on the lower-cased last path component. Whole names are tried before extensions, so
// "nginx.conf" is nginx although "conf" alone means properties.
std::string LangFor(std::string_view path) {
  std::string name(path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1));
  name = Sys::AsciiLower(name);
  static const std::vector<std::pair<const char*, const char*>> names = {
      {"dockerfile", "dockerfile"}, {"makefile", "shell"}, {".bashrc", "shell"}, {".profile", "shell"},
      {".zshrc", "shell"},          {".bash_profile", "shell"}, {"nginx.conf", "nginx"}, {"cmakelists.txt", "shell"}};
  for (const auto& [n, lang] : names)
    if (name == n) return lang;
  // Covers names such as "Dockerfile.dev", whose extension says nothing about the language.
  if (name.rfind("dockerfile.", 0) == 0) return "dockerfile";
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return PlainLang;
  // Only what follows the last dot counts: "app.min.JS" is looked up as "js".
  const std::string ext = name.substr(dot + 1);
  static const std::vector<std::pair<const char*, const char*>> exts = {
      {"json", "json"},       {"xml", "xml"},         {"svg", "xml"},          {"html", "html"},    {"htm", "html"},
      {"css", "css"},         {"scss", "css"},        {"py", "python"},        {"java", "java"},    {"c", "cpp"},
      {"h", "cpp"},           {"cc", "cpp"},          {"cpp", "cpp"},          {"hpp", "cpp"},      {"cxx", "cpp"},
      {"sql", "sql"},         {"yml", "yaml"},        {"yaml", "yaml"},        {"md", "markdown"},  {"php", "php"},
      {"js", "javascript"},   {"mjs", "javascript"},  {"cjs", "javascript"},   {"jsx", "javascript"}, {"ts", "typescript"},
      {"tsx", "typescript"},  {"sh", "shell"},        {"bash", "shell"},       {"zsh", "shell"},    {"properties", "properties"},
      {"ini", "properties"},  {"conf", "properties"}, {"cfg", "properties"},   {"env", "properties"}, {"toml", "toml"},
      {"go", "go"},           {"lua", "lua"},         {"rb", "ruby"},          {"pl", "perl"},      {"pm", "perl"},
      {"ps1", "powershell"},  {"psm1", "powershell"}, {"diff", "diff"},        {"patch", "diff"},   {"class", "java"}};
  for (const auto& [e, lang] : exts)
    if (ext == e) return lang;
  return PlainLang;
}

// Units change at 1024 and 1,048,576 bytes, so 1536 gives "1.5 KB".
std::string SizeText(int64_t bytes) {
  if (bytes < 1024) return Lang::Format("{0} B", {bytes});
  if (bytes >= 1'048'576) return Lang::Format("{0:0.0} MB", {static_cast<double>(bytes) / 1'048'576.0});
  return Lang::Format("{0:0.0} KB", {static_cast<double>(bytes) / 1024.0});
}

std::string HexDump(std::string_view bytes, size_t limit) {
  const size_t n = std::min(limit, bytes.size());
  std::string out;
  // A full line takes 79 characters: 10 for the offset, 48 for the cells, 1 for the middle gap, 2
  // for the opening bar, 16 for the text and 2 for the end.
  out.reserve((n / 16 + 2) * 80);
  char cell[32];
  for (size_t at = 0; at < n; at += 16) {
    std::snprintf(cell, sizeof cell, "%08zx  ", at);
    out += cell;
    for (size_t i = 0; i < 16; ++i) {
      if (at + i < n) {
        std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned char>(bytes[at + i]));
        out += cell;
      } else {
        // Blank cells on a short last line keep its text column under the others.
        out += "   ";
      }
      if (i == 7) out += ' ';
    }
    out += " |";
    for (size_t i = 0; i < 16 && at + i < n; ++i) {
      const auto c = static_cast<unsigned char>(bytes[at + i]);
      out += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
    }
    out += "|\n";
  }
  // Counts against the bytes passed in, not the file: a 3 MiB buffer with a limit of 1 MiB reports
  // 2097152 more.
  if (bytes.size() > n) out += Lang::Format("... {0} bytes more\n", {static_cast<uint64_t>(bytes.size() - n)});
  return out;
}

bool IsClassFile(std::string_view bytes) { return bytes.size() > 9 && StartsWith(bytes, "\xCA\xFE\xBA\xBE"); }

// The checks run from the special to the general: missing, class file, text, then dump. Status
// stays empty for plain text and for a missing file.
Loaded LoadDocument(Sftp::EditorSource& source, const std::string& path, bool readOnly, bool raw) {
  Loaded r;
  r.ReadOnly = readOnly;
  const Sftp::FileState st = source.Stat(path);
  if (!st.Exists) {
    // ModifiedMs stays 0 here, which SaveDocument takes as no conflict check.
    r.Missing = true;
    r.Lang = LangFor(path);
    return r;
  }
  r.Size = st.Size;
  r.ModifiedMs = st.ModifiedMs;
  r.Large = st.Size > LargeLimit;
  if (!r.Large) {
    r.Bytes = source.ReadAll(path);
  } else {
    // Reads the last LargeLimit bytes. The start may fall inside a line or a character, so CutTail
    // trims it before it is kept.
    std::string tail = source.ReadRange(path, st.Size - LargeLimit, static_cast<int32_t>(LargeLimit));
    if (LooksLikeText(tail)) {
      r.Bytes = CutTail(std::move(tail));
    } else {
      r.Large = false;
      r.Bytes = source.ReadRange(path, 0, static_cast<int32_t>(DumpLimit));
    }
  }
  // Comes before the text test, which would otherwise decide on the zero bytes alone.
  if (!r.Large && IsClassFile(r.Bytes)) {
    r.IsClass = true;
    r.ReadOnly = true;
    r.Lang = "java";
    std::string note;
    if (!raw) {
      // Without a result, control falls through to the outline, and any `note` set by then is put
      // above it as a comment.
      if (auto rendered = FileViews::Decompile(r.Bytes, path, note)) {
        r.Doc.Text = std::move(*rendered);
        r.Rendered = true;
        r.Status = Lang::Tr("디컴파일한 소스입니다 (읽기 전용)");
        return r;
      }
    }
    r.Doc.Text = (note.empty() ? std::string() : "/* " + note + " */\n\n") + FileViews::Outline(r.Bytes);
    r.Status = Lang::Tr("클래스 파일의 개요입니다 (읽기 전용)");
    return r;
  }
  if (LooksLikeText(r.Bytes) && !IsClassFile(r.Bytes)) {
    r.Doc = Decode(r.Bytes);
    r.Lang = LangFor(path);
    return r;
  }
  // Binary content (class files included) is shown as a dump of its first MiB.
  r.ReadOnly = true;
  r.Lang = PlainLang;
  r.Doc.Text = HexDump(r.Bytes, static_cast<size_t>(DumpLimit));
  r.Status = st.Size > DumpLimit
                 ? Lang::TrFormat("바이너리 파일을 덤프로 보여 줍니다 (전체 {1} 중 처음 {0})", SizeText(DumpLimit), SizeText(st.Size))
                 : Lang::TrFormat("바이너리 파일을 덤프로 보여 줍니다 ({0})", SizeText(st.Size));
  return r;
}

// On both routes the rights are settled before any content goes in, so the old text never sits in
// a file more open than the original.
void WriteBackup(Sftp::EditorSource& source, const std::string& path, const std::string& bytes) {
  const std::string backup = path + BackupSuffix;
  if (auto* sftp = dynamic_cast<Sftp::SftpSource*>(&source)) {
    Sftp::SftpClient& c = sftp->Client();
    // 0600 stands in when the server reports no permissions. The mask keeps just the nine read,
    // write and execute bits.
    const uint32_t mode = c.Stat(path).Permissions.value_or(0600) & 0777;
    // A backup left by an earlier window keeps its mode on open: narrow it first.
    try {
      c.SetPermissions(backup, mode);
    } catch (const Sftp::SftpError& e) {
      // No such file only means that this is the first backup; another failure stops before
      // anything is uploaded.
      if (e.Code() != Sftp::Status::NoSuchFile) throw;
    }
    Sftp::MemoryInStream in(bytes);
    c.Upload(in, backup, true, mode);
    c.SetPermissions(backup, mode);
    return;
  }
  struct stat orig {};
  if (::stat(path.c_str(), &orig) != 0) throw std::system_error(errno, std::generic_category(), "stat " + path);
  // O_NOFOLLOW refuses a symbolic link at the backup's name. There is no O_TRUNC, so an existing
  // backup is emptied only once its mode has been set.
  Sys::UniqueFd fd(::open(backup.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw std::system_error(errno, std::generic_category(), "open " + backup);
  auto fail = [&](const char* what) {
    fd.reset();  // keeps errno
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + backup);
  };
  // Unlike the mode given to open, fchmod is not narrowed by the umask.
  if (::fchmod(fd.get(), orig.st_mode & 0777) != 0) fail("chmod");
  if (::ftruncate(fd.get(), 0) != 0) fail("truncate");
  if (!Sys::WriteAll(fd.get(), bytes.data(), bytes.size())) fail("write");
  // release() gives up the descriptor first, so it is not closed a second time. The result is
  // checked because some file systems report a failed write only at close.
  if (::close(fd.release()) != 0) throw std::system_error(errno, std::generic_category(), "close " + backup);
}

SaveResult SaveDocument(Sftp::EditorSource& source, const SaveRequest& request,
                        const std::function<ConflictAnswer()>& ask) {
  SaveResult r;
  const Sftp::FileState st = source.Stat(request.Path);
  // Loaded at 5000, a file now at 6000 is exactly ConflictMs away and is saved without a question;
  // at 6001 the person is asked. A file that has vanished raises no question and is written anew.
  if (st.Exists && request.LoadedMs != 0 && std::llabs(st.ModifiedMs - request.LoadedMs) > ConflictMs) {
    // Without an `ask` function a conflict cancels the save. Every answer but Overwrite returns
    // before the backup and the write, leaving the file untouched.
    switch (ask ? ask() : ConflictAnswer::Cancel) {
      case ConflictAnswer::Cancel: r.Result = SaveResult::Kind::Cancelled; return r;
      case ConflictAnswer::Reload: r.Result = SaveResult::Kind::Reload; return r;
      case ConflictAnswer::Compare: r.Result = SaveResult::Kind::Compare; return r;
      case ConflictAnswer::Overwrite: break;
    }
  }
  // The backup gets the content as loaded, not what is on the source now. It comes before the
  // write, so a failed backup throws while the document is still intact.
  if (request.BackupWanted && st.Exists && !request.LoadedBytes.empty()) {
    WriteBackup(source, request.Path, request.LoadedBytes);
    r.BackupMade = true;
  }
  source.Write(request.Path, request.Bytes);
  // The new time is read back from the source, whose clock may differ from this machine's. It is 0
  // if the file is gone again.
  const Sftp::FileState after = source.Stat(request.Path);
  r.ModifiedMs = after.Exists ? after.ModifiedMs : 0;
  return r;
}

}  // namespace Pylonar::Editor

namespace Pylonar::Editor {

std::string ElevatedCommand(const std::string& tempDir, const std::string& temp, const std::string& path, bool backup) {
  using Text::TermQuote;
  const std::string p = TermQuote::Posix(path);
  std::string cmd;
  // The && lets the file be replaced only after the backup copy has succeeded.
  if (backup) cmd += "sudo cp -p -- " + p + " " + TermQuote::Posix(path + BackupSuffix) + " && ";
  // cat into the file keeps its owner and mode, where cp or mv would not.
  cmd += "sudo sh -c 'cat -- \"$1\" > \"$2\"' _ " + TermQuote::Posix(temp) + " " + p;
  // The semicolon makes this run whether or not the steps before it succeeded, so the uploaded
  // copy does not stay behind.
  cmd += "; rm -rf -- " + TermQuote::Posix(tempDir);
  return cmd;
}

}  // namespace Pylonar::Editor
