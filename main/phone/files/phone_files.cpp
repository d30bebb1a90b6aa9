/*
 * Answers a phone's file requests over a channel: listing, downloading, uploading, creating,
 * renaming, deleting and searching inside the folders this PC offers. Handle checks that the
 * service is on, rebuilds the list of roots and passes the request to one handler. The handlers
 * that take a path run it through Resolve, which checks the text and walks the existing steps,
 * then mostly work on a descriptor opened beneath the root, so that a link swapped in after the
 * check is not followed. Handlers refuse with a coded answer, or throw FileError, which Handle
 * turns into the generic error. Deleting means moving into a trash folder, and Recycle offers the
 * same move for a path without a phone request.
 */
#include "main/phone/files/phone_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/link/server.h"
#include "main/phone/files/phone_files_protocol.h"
#include "main/phone/folders/phone_folders.h"
#include "main/phone/percent_text.h"
#include "main/phone/scope_end.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link {

namespace {
namespace F = Base::JsonFields;
namespace M = FilesMsg;
namespace PL = PylonarLink;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Base::Lang;

// Texts of the answers (translated before they are sent).
constexpr const char* ServiceOffText = "이 PC는 휴대폰에 폴더를 보여 주지 않습니다.";
constexpr const char* NothingOfferedText = "휴대폰에 보여 줄 폴더가 없습니다.";
constexpr const char* UnknownRequestText = "이 PC가 모르는 파일 요청입니다.";
constexpr const char* FolderMissingText = "폴더를 찾을 수 없습니다.";
constexpr const char* FileMissingText = "파일을 찾을 수 없습니다.";
constexpr const char* OutsideRootsText = "나눈 폴더 밖의 위치입니다.";
constexpr const char* NameTakenText = "같은 이름이 이미 있습니다.";
constexpr const char* CannotRenameText = "이 항목은 이름을 바꿀 수 없습니다.";
constexpr const char* BadFolderText = "받을 폴더가 올바르지 않습니다.";
constexpr const char* TransferStoppedText = "전송이 멈췄습니다.";
constexpr const char* NotAllowedText = "허용되지 않는 위치입니다.";
constexpr const char* NotFoundText = "항목을 찾을 수 없습니다.";
constexpr const char* DeleteFailedText = "지우지 못했습니다.";
constexpr const char* AccessDeniedText = "접근 권한이 없습니다.";
constexpr const char* InUseText = "다른 프로그램이 쓰고 있습니다.";

// Names never offered: the system folders at the top of the root file system, and folders of
// a profile or volume that hold no files of the person's.
const std::set<std::string>& TopLevelNames() {
  static const auto* s = new std::set<std::string>{"bin",  "boot", "dev",   "etc", "lib", "lib32", "lib64", "libx32",
                                                   "proc", "run",  "sbin",  "sys", "usr", "var",   "snap",  "srv"};
  return *s;
}
const std::set<std::string>& ExcludedNames() {
  static const auto* s = new std::set<std::string>{"lost+found", ".Trash", ".local", ".config", ".cache", ".ssh", ".gnupg"};
  return *s;
}

void Log(const std::string& line) { Base::Platform::Log("Phone files: " + line); }

// Allocated once and not destroyed, so a thread still serving a phone while the process exits does
// not meet a dead mutex. The same holds for the set below.
std::mutex& SeenLock() {
  static auto* m = new std::mutex;
  return *m;
}
// Ids of the peers already logged by Handle. Hold SeenLock while touching it.
std::set<std::string>& Seen() {
  static auto* s = new std::set<std::string>;
  return *s;
}

// The base of a successful answer; handlers add their own fields to it before sending.
Json Ok() { return Json{{M::Type, M::OkType}, {M::Version, 1}}; }
Json Error(const char* code, const std::string& message) {
  return Json{{M::Type, M::ErrorType}, {M::Code, code}, {M::Message, message}};
}
void Answer(PL::Channel& ch, const Json& j) { PL::SendJson(ch, j); }
void Refuse(PL::Channel& ch, const char* code, const std::string& translated) { Answer(ch, Error(code, translated)); }

// An I/O failure of the file system, answered with the generic error.
class FileError : public IoError {
 public:
  FileError(const std::string& what, int err) : IoError(what + ": " + std::strerror(err)), Errno(err) {}
  // Kept next to the text so that Handle can tell a denied access from other failures after errno
  // itself has changed.
  int Errno;
};

// Splits at '/' and drops empty parts, so leading, doubled and trailing slashes vanish: "/a//b/"
// gives "a" and "b". Callers may therefore read the first character of a part without testing its
// length.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t sep = path.find('/', start);
    const std::string part = path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (!part.empty()) out.push_back(part);
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return out;
}

// Absolute, "." and empty segments folded, no trailing '/' (but for "/"); no "..": callers
// refuse those first.
std::string Normal(const std::string& path) {
  std::string out;
  for (const auto& s : Segments(path))
    if (s != ".") out += "/" + s;
  return out.empty() ? "/" : out;
}

// Expects `full` to be `root` or to lie under it, both normalized; this is not checked here.
// "/data/docs/a.txt" under "/data/docs" gives "a.txt", and the root itself gives an empty string.
// The root "/" already ends in its separator, so just one character is cut there.
std::string RelativeTo(const std::string& full, const std::string& root) {
  if (full.size() <= root.size()) return {};
  return full.substr(root == "/" ? 1 : root.size() + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Resolves links in the part of the path that exists. A failure gives an empty string, which the
// validity test in BuildRoots then rejects.
std::string Canonical(const std::string& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(fs::path(p), ec);
  return ec ? std::string() : Normal(c.string());
}

// The descriptor of `rel` beneath `root`, opened by the kernel without following any symbolic
// link and without leaving the root; -1 with errno set.
int OpenBeneath(const std::string& root, const std::string& rel, int flags, mode_t mode = 0) {
  // O_PATH is enough, as the root serves merely as the starting point of the lookup. The root path
  // itself is opened in the ordinary way; the strict rules apply to what comes after it.
  const Sys::UniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return -1;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  // openat2 fails with EINVAL when a mode is given without a creating flag, so the mode is passed
  // on just for O_CREAT.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // The kernel refuses an empty path, so the root itself is opened as ".".
  const std::string target = rel.empty() ? "." : rel;
  return static_cast<int>(::syscall(SYS_openat2, rootFd.get(), target.c_str(), &how, sizeof how));  // errno kept
}

// A checked path with the root it lies under.
struct Place {
  std::string full, root, rel;
  // "a/b/c.txt" gives "a/b". An item directly in the root gives an empty string, which OpenBeneath
  // takes as the root.
  std::string Parent() const { return rel.find('/') == std::string::npos ? std::string() : rel.substr(0, rel.rfind('/')); }
  // Without a '/' rfind returns npos, and npos + 1 wraps to 0, so the whole of `rel` is the leaf.
  // For the root itself the result is empty, which is why Rename and Delete turn roots away first.
  std::string Leaf() const { return rel.substr(rel.rfind('/') + 1); }
};

// Resolve returns just the path, so the root is looked up again in the same order; both therefore
// settle on the same first match when roots overlap.
std::optional<Place> Locate(const std::string& path, const std::vector<std::string>& roots, bool mustExist) {
  auto full = PhoneFiles::Resolve(path, roots, mustExist);
  if (!full) return std::nullopt;
  for (const auto& r : roots)
    if (PhoneFiles::IsSameOrUnder(*full, r)) return Place{*full, r, RelativeTo(*full, r)};
  return std::nullopt;
}

// The parent folder of a place, opened beneath its root.
int OpenParent(const Place& p) { return OpenBeneath(p.root, p.Parent(), O_RDONLY | O_DIRECTORY); }

// Links are not followed, so a dangling link also counts as a taken name. A failure of any kind
// reads as "not there", hence the later steps that create or rename still guard against an
// existing name themselves.
bool ExistsAt(int dirFd, const std::string& name) {
  struct stat st{};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Uses lstat, so a link that points to a folder does not count as one.
bool IsDirPath(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Child {
  std::string name;
  bool dir = false;
  int64_t size = 0, modified = 0;
};

// Whole seconds and the nanosecond part are joined into milliseconds: 5 s and 250,000,000 ns give
// 5250.
int64_t UnixMsOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::string Lower(std::string s) { return Sys::AsciiLower(s); }

// The offered entries of an open folder: files and folders only (no links, devices, sockets),
// no dot names, no excluded names, nothing protected.
std::vector<Child> Children(int dirFd, const std::string& folder) {
  std::vector<Child> out;
  // closedir closes the descriptor its stream was built on. Working on a duplicate leaves the
  // caller's `dirFd` open, which is still needed for fstatat below and afterwards.
  Sys::UniqueFd copy(::dup(dirFd));
  DIR* d = copy ? ::fdopendir(copy.get()) : nullptr;
  if (!d) throw FileError("cannot read " + folder, errno);
  (void)copy.release();  // the folder stream closes it
  while (auto* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || ExcludedNames().count(name)) continue;
    // These names are hidden just at the top of the file system; a folder called "bin" inside a
    // project is still offered.
    if (folder == "/" && TopLevelNames().count(name)) continue;
    struct stat st{};
    // An entry that disappears between readdir and this call is skipped instead of failing the
    // whole listing.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    // Called without a root, so the dot rule of IsProtected does not apply here; the test on the
    // first character above covers it for this entry.
    if (PhoneFiles::IsProtected(JoinPath(folder, name))) continue;
    Child c{name, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size), UnixMsOf(st)};
    out.push_back(std::move(c));
  }
  ::closedir(d);
  return out;
}

Json EntryJson(const Child& c) {
  return Json{{M::EntryName, c.name}, {M::IsDir, c.dir}, {M::EntrySize, c.size}, {M::Modified, c.modified}};
}

// Gives the translated reason for a failed move to the trash. A read-only file system counts as
// denied access, and errors without a text of their own carry their number, so that they can be
// told apart.
std::string ErrnoReason(int err) {
  if (err == EACCES || err == EPERM || err == EROFS) return Lang::Tr(AccessDeniedText);
  if (err == EBUSY || err == ETXTBSY) return Lang::Tr(InUseText);
  return Lang::Tr(DeleteFailedText) + " (" + std::to_string(err) + ")";
}

// ---- Trash (the desktop's trash folders: files/ and info/) ----

std::string TrashInfoDate() {
  const std::time_t t = static_cast<std::time_t>(Sys::UnixMs() / 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Moves `leaf` of the open folder into the trash folder `trash`; 0 or an errno.
int MoveToTrash(int dirFd, const std::string& leaf, const std::string& trash, const std::string& infoPath) {
  // Errors are not examined here: if a folder is still missing, opening the info file below fails
  // and its errno is returned.
  std::error_code ec;
  fs::create_directories(trash + "/files", ec);
  fs::create_directories(trash + "/info", ec);
  for (int n = 1; n < 10'000; ++n) {
    // The first try keeps the name, later ones add a number at the end: "a.txt", "a.txt.2",
    // "a.txt.3".
    const std::string name = n == 1 ? leaf : leaf + "." + std::to_string(n);
    const std::string info = trash + "/info/" + name + ".trashinfo";
    // Creating the info file exclusively reserves the name before anything is moved. Two deletions
    // of equal names at the same time thus end up with different numbers.
    Sys::UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const std::string text = "[Trash Info]\nPath=" + PercentEncoded(infoPath, "/") + "\nDeletionDate=" + TrashInfoDate() + "\n";
    const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fd.reset();
    const std::string to = trash + "/files/" + name;
    // The item is moved after its info file is complete, so a trashed item has a record of where
    // it came from. RENAME_NOREPLACE protects an older item that sits in files/ without an info
    // file; that case takes the next number.
    if (written && ::renameat2(dirFd, leaf.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Saved before unlink, which may overwrite errno. A short write has no errno of its own and is
    // reported as EIO.
    const int err = written ? errno : EIO;
    ::unlink(info.c_str());
    if (err == EEXIST) continue;
    return err;
  }
  return EEXIST;
}

// The mount point above a path: the highest folder on the same device.
std::string TopDir(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  std::string top = path;
  for (;;) {
    const std::string up = top.rfind('/') == 0 ? "/" : top.substr(0, top.rfind('/'));
    struct stat u{};
    if (up == top || ::stat(up.c_str(), &u) != 0 || u.st_dev != st.st_dev) return top;
    top = up;
  }
}

// Returns nothing on success, otherwise the translated reason. The trash in the data folder is
// tried first; a rename cannot cross file systems, and the resulting EXDEV leads to the trash
// folder of the item's own volume.
std::optional<std::string> RecycleAt(int dirFd, const std::string& leaf, const std::string& fullPath) {
  const std::string home = (Sys::DataHome() / "Trash").string();
  int err = MoveToTrash(dirFd, leaf, home, fullPath);
  if (err == EXDEV) {
    // Another file system: its own trash folder at its top, the path relative to it.
    const std::string top = TopDir(fullPath);
    if (!top.empty() && top != "/") {
      // The user id in the name keeps the trash of different users of one volume apart.
      const std::string trash = top + "/.Trash-" + std::to_string(::getuid());
      err = MoveToTrash(dirFd, leaf, trash, RelativeTo(fullPath, top));
    }
  }
  if (err == 0) return std::nullopt;
  return ErrnoReason(err);
}

// ---- operations ----

void ListRoots(PL::Channel& ch) {
  Json roots = Json::array();
  // Uses AllRoots instead of the list Handle has built, because the phone is also shown the
  // covered folders and needs the kind of each root.
  for (const auto& r : PhoneFiles::AllRoots()) {
    Json j{{M::Path, r.Path}, {M::Kind, r.Kind}};
    if (r.Kind == M::Drive) {
      j[M::Name] = PhoneFolders::DescribeDrive(r.Path);
      struct statvfs v{};
      if (::statvfs(r.Path.c_str(), &v) != 0) throw FileError("cannot read the free space of " + r.Path, errno);
      j[M::Drive] = true;
      // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000 blocks of
      // 4,096 bytes give 4,096,000 bytes. The factors are widened first so that the product is
      // computed in 64 bits.
      j[M::Free] = static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
      j[M::Total] = static_cast<int64_t>(v.f_blocks) * static_cast<int64_t>(v.f_frsize);
    } else {
      j[M::Name] = fs::path(r.Path).filename().string();
    }
    roots.push_back(std::move(j));
  }
  Json a = Ok();
  a[M::Roots] = std::move(roots);
  Answer(ch, a);
}

void ListFolder(PL::Channel& ch, const Json& req, const std::vector<std::string>& roots) {
  auto place = Locate(F::Typed<std::string>(req, M::Path, ""), roots, true);
  // Resolve checked the path by name; opening it beneath the root checks links again at the moment
  // of use. A refused path and a failed open get the same answer.
  Sys::UniqueFd dir(place ? OpenBeneath(place->root, place->rel, O_RDONLY | O_DIRECTORY) : -1);
  if (!dir) return Refuse(ch, M::NotFound, Lang::Tr(FolderMissingText));
  auto entries = Children(dir.get(), place->full);
  // Folders come first, then names without regard to case. Names that differ in case alone, such
  // as "README" and "Readme", are ordered by their bytes. This gives a fixed order, which paging
  // relies on, since the folder is read and sorted anew for each page.
  std::sort(entries.begin(), entries.end(), [](const Child& a, const Child& b) {
    if (a.dir != b.dir) return a.dir;
    const std::string la = Lower(a.name), lb = Lower(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  int64_t offset = F::Typed<int64_t>(req, M::Offset, 0);
  if (offset < 1) offset = 0;
  Json items = Json::array();
  // The size test comes first, so an offset past the end yields an empty page, and a huge offset
  // does not reach the addition, where it could overflow.
  for (int64_t i = offset; i < static_cast<int64_t>(entries.size()) && i < offset + M::PageEntries; ++i)
    items.push_back(EntryJson(entries[static_cast<size_t>(i)]));
  Json a = Ok();
  a[M::Path] = place->full;
  a[M::Items] = std::move(items);
  a[M::Total] = entries.size();
  a[M::Offset] = offset;
  Answer(ch, a);
}

void Download(PL::Channel& ch, const Json& req, const std::vector<std::string>& roots) {
  auto place = Locate(F::Typed<std::string>(req, M::Path, ""), roots, true);
  Sys::UniqueFd file(place ? OpenBeneath(place->root, place->rel, O_RDONLY) : -1);
  struct stat st{};
  // The type and size are taken from the open descriptor, so they belong to the very file that is
  // sent, even if the name is given to another file meanwhile.
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(ch, M::NotFound, Lang::Tr(FileMissingText));
  const int64_t length = st.st_size;
  // Lets the phone resume: with a length of 1,000 and an offset of 700, the last 300 bytes are
  // sent. An offset beyond the end is cut to the length and sends no data.
  const int64_t offset = std::clamp<int64_t>(F::Typed<int64_t>(req, M::Offset, 0), 0, length);
  Json a = Ok();
  a[M::Size] = length;
  a[M::Offset] = offset;
  Answer(ch, a);
  std::vector<uint8_t> buffer(M::ChunkBytes);
  for (int64_t at = offset; at < length;) {
    const ssize_t n = ::pread(file.get(), buffer.data(), static_cast<size_t>(std::min<int64_t>(length - at, M::ChunkBytes)), at);
    // In the data phase the channel cannot carry an error answer any more: the failure ends it.
    if (n < 0) throw IoError("cannot read " + place->full + ": " + std::strerror(errno));
    // The announced length can no longer be met, and without this check the loop would not end.
    // Bytes appended after the answer are not sent, because the length stays fixed.
    if (n == 0) throw IoError(place->full + ": the file became shorter while it was sent.");
    PL::Send(ch, PL::KindRaw, buffer.data(), static_cast<size_t>(n));
    at += n;
  }
}

// "photo.jpg" with 2 gives "photo (2).jpg", and "a.tar.gz" gives "a.tar (2).gz". A dot at the very
// start is not taken as an extension.
std::string NumberedName(const std::string& base, int n) {
  const auto dot = base.rfind('.');
  const bool ext = dot != std::string::npos && dot > 0;
  const std::string stem = ext ? base.substr(0, dot) : base;
  return stem + " (" + std::to_string(n) + ")" + (ext ? base.substr(dot) : std::string());
}

// The first free name of the open folder: the base, else "stem (2).ext", "stem (3).ext" ...
std::string FreeName(int dirFd, const std::string& base) {
  // A name also counts as taken while its temporary file exists, so a running upload keeps its
  // name although the final file is not there yet.
  std::string name = base;
  for (int n = 2; ExistsAt(dirFd, name) || ExistsAt(dirFd, name + PhoneFiles::PartSuffix); ++n) name = NumberedName(base, n);
  return name;
}

void Upload(const PL::ChannelPtr& chp, const Json& req, const std::vector<std::string>& roots,
            const PhoneFiles::Neighbours& neighbours) {
  PL::Channel& ch = *chp;
  std::string folder = F::Typed<std::string>(req, M::Folder, "");
  // The marker stands for the download folder set in the preferences. The replacement still goes
  // through Locate and is refused if it lies outside the offered roots.
  if (folder == PhoneFiles::ReceiveFolderMarker) folder = Base::Prefs::DownloadFolder().string();
  const std::string requested = F::Typed<std::string>(req, M::Name, "");
  // A missing size becomes -1 and is refused below; zero is valid and makes an empty file.
  const int64_t size = F::Typed<int64_t>(req, M::Size, -1);
  const int lanes = static_cast<int>(std::clamp<int64_t>(F::Typed<int64_t>(req, M::Lanes, 1), 1, M::MaxLanes));
  const std::string token = F::Typed<std::string>(req, M::LaneToken, "");

  auto place = Locate(folder, roots, true);
  Sys::UniqueFd dir(place ? OpenBeneath(place->root, place->rel, O_RDONLY | O_DIRECTORY) : -1);
  if (!dir || size < 0) return Refuse(ch, M::NotAllowed, Lang::Tr(BadFolderText));
  const std::string base = PL::SafeFileName(requested);
  std::string name = FreeName(dir.get(), base);
  if (!PhoneFiles::Resolve(JoinPath(place->full, name), roots, false)) return Refuse(ch, M::NotAllowed, Lang::Tr(OutsideRootsText));

  PL::Lanes gathered;
  // Starts with the requesting channel alone. If the extra lanes cannot be gathered, the upload
  // goes on over this one, and the answer then names no lane count.
  std::vector<PL::ChannelPtr> from{chp};
  if (lanes > 1 && !token.empty()) {
    gathered = PL::GatherLanes(chp, token, lanes);
    if (gathered.Success) from = gathered.Channels;
  }
  ScopeEnd release([&] {
    if (gathered.Success) PL::ReleaseLanes(chp, token, gathered.Events);
  });

  // The temporary file is made before the answer, exclusively: a second upload of the same name
  // takes the next free name instead of truncating the first one's data.
  const std::string temp = name + PhoneFiles::PartSuffix;
  Sys::UniqueFd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) throw FileError("cannot create " + JoinPath(place->full, temp), errno);
  bool settled = false;  // the temporary file was moved into place or removed
  // Covers the ways out through an exception, such as a lost connection or a full disk, so that no
  // partial file remains.
  ScopeEnd cleanup([&] {
    if (!settled) ::unlinkat(dir.get(), temp.c_str(), 0);
  });

  // A stopped upload leaves no file behind by the time the uploader hears of it.
  auto stop = [&] {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    // Once the partial file is gone, another upload may create the same temporary name; without
    // this flag the cleanup would remove that one's data.
    settled = true;
    Refuse(ch, M::Cancelled, Lang::Tr(TransferStoppedText));
  };
  Json a = Ok();
  a[M::Name] = name;
  if (from.size() > 1) a[M::Lanes] = from.size();
  Answer(ch, a);

  const auto started = Sys::TickMs();
  int64_t remaining = size;
  // Frames are taken from the lanes in turn: with three lanes, frames 0, 1, 2 and 3 come from
  // lanes 0, 1, 2 and 0. The sender has to deal them out in the same order, as nothing here sorts
  // them. An upload of size zero skips the loop.
  for (size_t k = 0; remaining > 0; ++k) {
    auto [data, kind] = PL::ReceiveView(*from[k % from.size()]);
    // A frame that would exceed the announced size stops the upload before any of it is written.
    if (kind != PL::KindRaw || static_cast<int64_t>(data.size()) > remaining) return stop();
    for (size_t off = 0; off < data.size();) {
      // write may accept fewer bytes than asked, so the rest of the frame is offered again.
      const ssize_t n = ::write(out.get(), data.data() + off, data.size() - off);
      if (n < 0) throw FileError("cannot write " + JoinPath(place->full, temp), errno);
      off += static_cast<size_t>(n);
    }
    remaining -= static_cast<int64_t>(data.size());
  }
  // The data is flushed before the file gets its final name, so errors that appear late in writing
  // are reported while the file still has its temporary name.
  if (::fsync(out.get()) != 0) throw FileError("cannot write " + JoinPath(place->full, temp), errno);
  // Receiving all bytes is not enough: the uploader must confirm on the requesting channel.
  // Anything else counts as a stopped upload and removes the file.
  auto done = PL::ReceiveJson(ch);
  if (!done || done->value(M::Type, Json()) != M::DoneType) return stop();
  // Never replaces a file: a name taken meanwhile gives the next free one.
  for (int n = 2; ::renameat2(dir.get(), temp.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0; ++n) {
    if (errno != EEXIST) throw FileError("cannot store " + JoinPath(place->full, name), errno);
    name = FreeName(dir.get(), NumberedName(base, n));
  }
  settled = true;
  const double mib = static_cast<double>(size) / 1'048'576.0;
  const double seconds = static_cast<double>(Sys::TickMs() - started) / 1000.0;
  char line[160];
  // The time is taken as at least 0.1 s, which avoids a division by zero: 5 MiB in 0.02 s is
  // logged as 50 MiB/s.
  std::snprintf(line, sizeof line, "received %.2f MiB in %.2f s (%.2f MiB/s) over ", mib, seconds, mib / std::max(0.1, seconds));
  Log(line + std::string(PL::Route(ch)) + (from.size() > 1 ? ", " + std::to_string(from.size()) + " lanes" : ""));
  const std::string saved = JoinPath(place->full, name);
  // Called after the file has its final name, so the receiver of this call can open the path. The
  // callback is optional.
  if (neighbours.received) neighbours.received(ch.PeerName(), saved);
  // This second answer carries the name really used, which can differ from the first answer if
  // that name was taken during the transfer.
  Json fin = Ok();
  fin[M::Name] = name;
  Answer(ch, fin);
}

void MakeDir(PL::Channel& ch, const Json& req, const std::vector<std::string>& roots) {
  auto parent = Locate(F::Typed<std::string>(req, M::Folder, ""), roots, true);
  Sys::UniqueFd dir(parent ? OpenBeneath(parent->root, parent->rel, O_RDONLY | O_DIRECTORY) : -1);
  if (!dir) return Refuse(ch, M::NotAllowed, Lang::Tr(FolderMissingText));
  const std::string name = PL::SafeFileName(F::Typed<std::string>(req, M::Name, ""));
  const std::string target = JoinPath(parent->full, name);
  if (!PhoneFiles::Resolve(target, roots, false)) return Refuse(ch, M::NotAllowed, Lang::Tr(OutsideRootsText));
  // Unlike an upload, a taken name is refused and not numbered. mkdirat itself detects it, so no
  // separate test is needed beforehand.
  if (::mkdirat(dir.get(), name.c_str(), 0755) != 0) {
    if (errno == EEXIST) return Refuse(ch, M::Exists, Lang::Tr(NameTakenText));
    throw FileError("cannot create " + target, errno);
  }
  Json a = Ok();
  a[M::Path] = target;
  Answer(ch, a);
}

void Rename(PL::Channel& ch, const Json& req, const std::vector<std::string>& roots) {
  auto source = Locate(F::Typed<std::string>(req, M::Path, ""), roots, true);
  // A root is refused because its parent folder lies outside what is offered.
  if (!source || std::find(roots.begin(), roots.end(), source->full) != roots.end())
    return Refuse(ch, M::NotAllowed, Lang::Tr(CannotRenameText));
  const std::string name = PL::SafeFileName(F::Typed<std::string>(req, M::Name, ""));
  // For an item directly under "/" this is empty, and the next line puts "/" in its place.
  const std::string folder = source->full.substr(0, source->full.rfind('/'));
  const std::string target = JoinPath(folder.empty() ? "/" : folder, name);
  if (!PhoneFiles::Resolve(target, roots, false)) return Refuse(ch, M::NotAllowed, Lang::Tr(OutsideRootsText));
  Sys::UniqueFd dir(OpenParent(*source));
  if (!dir) throw FileError("cannot open " + folder, errno);
  if (ExistsAt(dir.get(), name)) return Refuse(ch, M::Exists, Lang::Tr(NameTakenText));
  // The test above can be outdated by now; RENAME_NOREPLACE makes the kernel refuse an existing
  // target in the same step as the rename.
  if (::renameat2(dir.get(), source->Leaf().c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return Refuse(ch, M::Exists, Lang::Tr(NameTakenText));
    throw FileError("cannot rename " + source->full, errno);
  }
  Json a = Ok();
  a[M::Path] = target;
  Answer(ch, a);
}

void Delete(PL::Channel& ch, const Json& req, const std::vector<std::string>& roots) {
  std::vector<std::string> paths;
  auto it = req.find(M::Paths);
  if (it != req.end() && it->is_array())
    for (size_t i = 0; i < it->size() && i < M::DeleteMax; ++i) paths.push_back((*it)[i].get<std::string>());
  int deleted = 0, failed = 0;
  std::string first;
  auto fail = [&](const std::string& why) {
    ++failed;
    if (first.empty()) first = why;
  };
  for (const auto& p : paths) {
    // Missing items pass this check, so that they are reported below as not found and not as a
    // forbidden place.
    auto place = Locate(p, roots, false);
    if (!place || std::find(roots.begin(), roots.end(), place->full) != roots.end()) {
      fail(Lang::Tr(NotAllowedText));
      continue;
    }
    Sys::UniqueFd dir(OpenParent(*place));
    if (!dir || !ExistsAt(dir.get(), place->Leaf())) {
      fail(Lang::Tr(NotFoundText));
      continue;
    }
    if (auto why = RecycleAt(dir.get(), place->Leaf(), place->full)) {
      Log("not deleted: " + *why);
      fail(*why);
    } else {
      ++deleted;
    }
  }
  // A partial success is still an OK: two deleted and one failed gives both counts and the first
  // reason. An error is sent just when nothing was deleted and something failed; an empty list is
  // an OK with zeros.
  if (deleted > 0 || failed == 0) {
    Json a = Ok();
    a[M::Deleted] = deleted;
    a[M::Failed] = failed;
    if (!first.empty()) a[M::FirstError] = first;
    return Answer(ch, a);
  }
  Answer(ch, Error(M::NotAllowed, first.empty() ? Lang::Tr(DeleteFailedText) : first));
}

void Search(PL::Channel& ch, const Json& req, const std::vector<std::string>& roots) {
  auto place = Locate(F::Typed<std::string>(req, M::Path, ""), roots, true);
  if (!place || !IsDirPath(place->full)) return Refuse(ch, M::NotFound, Lang::Tr(FolderMissingText));
  const std::string needle = Lower(std::string(Sys::TrimAscii(F::Typed<std::string>(req, M::Query, ""))));
  Json hits = Json::array();
  bool truncated = false;
  // An empty query skips the walk and gives no hits, since an empty string would match each name.
  if (!needle.empty()) {
    const auto started = Sys::TickMs();
    // (path relative to the searched folder, depth)
    std::deque<std::pair<std::string, int>> queue{{"", 0}};
    while (!queue.empty() && !truncated) {
      if (Sys::TickMs() - started > M::SearchBudgetMs) {
        truncated = true;
        break;
      }
      // A copy, not a reference, because pop_front destroys the element right after.
      auto [rel, depth] = queue.front();
      queue.pop_front();
      // Joins two relative parts: searching "docs" and standing in "a/b" opens "docs/a/b" beneath
      // the root. Either part may be empty, and no stray '/' may then appear.
      const std::string inRoot = place->rel.empty() ? rel : rel.empty() ? place->rel : place->rel + "/" + rel;
      Sys::UniqueFd dir(OpenBeneath(place->root, inRoot, O_RDONLY | O_DIRECTORY));
      if (!dir) continue;
      std::vector<Child> children;
      try {
        children = Children(dir.get(), rel.empty() ? place->full : place->full + "/" + rel);
      } catch (const IoError&) {
        continue;
      }
      for (const auto& c : children) {
        const std::string childRel = rel.empty() ? c.name : rel + "/" + c.name;
        if (Lower(c.name).find(needle) != std::string::npos) {
          Json h = EntryJson(c);
          h[M::RelPath] = childRel;
          hits.push_back(std::move(h));
          if (hits.size() >= M::SearchHits) {
            truncated = true;
            break;
          }
        }
        // The searched folder has depth 0. With a limit of 3, folders at depths 0, 1 and 2 would
        // be read, so a hit could be at most three names deep.
        if (c.dir && depth + 1 < M::SearchDepth) queue.emplace_back(childRel, depth + 1);
      }
    }
  }
  Json a = Ok();
  a[M::Path] = place->full;
  a[M::Items] = std::move(hits);
  a[M::Truncated] = truncated;
  Answer(ch, a);
}

}  // namespace

// Both paths must be normalized. The '/' after the prefix matters: "/data/ab" starts with
// "/data/a" but does not lie under it.
bool PhoneFiles::IsSameOrUnder(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Without a root, tests the system folders, this user's configuration, data, cache, state and
// program folders, and the excluded names. With a root, dot names below it are protected too.
bool PhoneFiles::IsProtected(const std::string& fullPath, const std::string& root) {
  static const std::vector<std::string> system = {"/bin", "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64", "/libx32",
                                                  "/opt", "/proc", "/run", "/sbin", "/sys", "/usr",   "/var",   "/snap"};
  for (const auto& s : system)
    if (IsSameOrUnder(fullPath, s)) return true;
  const std::string home = Normal(Sys::HomeDir().string());
  const std::vector<std::string> own = {Normal(Sys::ConfigHome().string()), Normal(Sys::DataHome().string()),
                                        Normal(Sys::CacheHome().string()),  Normal(Sys::StateHome().string()),
                                        JoinPath(home, ".local"),           Normal(Sys::ProgramDir().string())};
  for (const auto& s : own)
    if (s != "/" && !s.empty() && s != home && IsSameOrUnder(fullPath, s)) return true;
  for (const auto& seg : Segments(fullPath))
    if (ExcludedNames().count(seg)) return true;
  // Dot names count just below the root. With the root "/data/.notes", "a.txt" in it passes this
  // test, while ".b" in it does not.
  if (!root.empty() && IsSameOrUnder(fullPath, root))
    for (const auto& seg : Segments(RelativeTo(fullPath, root)))
      if (seg[0] == '.') return true;
  return false;
}

// Returns the normalized path, or nothing if it is refused: "/data/./a/" under the root "/data"
// gives "/data/a". The root itself is not looked up on disk, so a vanished root shows up when the
// caller opens it.
std::optional<std::string> PhoneFiles::Resolve(const std::string& path, const std::vector<std::string>& roots, bool mustExist) {
  if (Sys::TrimAscii(path).empty()) return std::nullopt;
  // A zero byte would end the path early in the system calls, which would then see another path
  // than the one checked here.
  if (path.find('\0') != std::string::npos || path[0] != '/' || path.rfind("//", 0) == 0) return std::nullopt;
  if (path.find_first_of("*?\\") != std::string::npos) return std::nullopt;
  // Has to come before Normal, which keeps ".." as an ordinary part; the prefix test against the
  // roots would then mean nothing.
  for (const auto& s : Segments(path))
    if (s == "..") return std::nullopt;
  const std::string full = Normal(path);
  const std::string* root = nullptr;
  for (const auto& r : roots)
    if (IsSameOrUnder(full, r)) {
      root = &r;
      break;
    }
  if (!root || IsProtected(full, *root)) return std::nullopt;
  // Every existing step below the root must be a real folder or file, not a link.
  std::string current = *root;
  for (const auto& seg : Segments(RelativeTo(full, *root))) {
    current = JoinPath(current, seg);
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0) {
      // Nothing can exist below the first missing step, so the check may end here when the target
      // need not exist. Other errors, such as a denied access, refuse the path in both modes.
      if (errno == ENOENT && !mustExist) return full;
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode) || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) return std::nullopt;
  }
  return full;
}

// Puts drives first, then single folders, without duplicates. With all drives shared, the drive
// "/data" and the folder "/data/x", the folder becomes a covered entry, or is left out if
// `hideCovered` is set.
std::vector<PhoneFiles::RootEntry> PhoneFiles::BuildRoots(const std::vector<std::string>& lines, const std::string& profile,
                                                          const std::vector<std::string>& drives, bool hideCovered) {
  const bool all = PhoneFolders::HasAllDrives(lines);
  auto valid = [](const std::string& p) { return !p.empty() && p[0] == '/' && !IsProtected(p) && IsDirPath(p); };
  std::vector<std::string> folders;
  for (const auto& f : PhoneFolders::Effective(lines, profile)) folders.push_back(Canonical(f));
  std::vector<RootEntry> out;
  auto has = [&out](const std::string& p) {
    return std::any_of(out.begin(), out.end(), [&](const RootEntry& e) { return e.Path == p; });
  };
  std::vector<std::string> driveRoots;
  if (all) driveRoots = drives;
  // A chosen folder that is itself the top of a drive is listed as a drive, with its free space,
  // even if not all drives are shared.
  for (const auto& f : folders)
    if (std::find(drives.begin(), drives.end(), f) != drives.end()) driveRoots.push_back(f);
  for (const auto& d : driveRoots) {
    const std::string p = Canonical(d);
    if (valid(p) && !has(p)) out.push_back({p, M::Drive});
  }
  // `out` grows in the loop below, so the number of drives is fixed here. Folders are compared
  // with drives alone; a folder inside another chosen folder is not marked as covered.
  const size_t driveCount = out.size();
  for (const auto& f : folders) {
    if (!valid(f) || has(f)) continue;
    const bool covered = all && std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(driveCount),
                                            [&](const RootEntry& d) { return IsSameOrUnder(f, d.Path); });
    if (covered && hideCovered) continue;
    out.push_back({f, covered ? M::CoveredKind : M::FolderKind});
  }
  return out;
}

std::vector<PhoneFiles::RootEntry> PhoneFiles::AllRoots() {
  std::vector<std::string> drives;
  for (const auto& d : PhoneFolders::Drives())
    if (d.kind != PhoneFolders::DriveKind::Network) drives.push_back(d.root);
  return BuildRoots(PhoneFolders::Stored(), PhoneFolders::Profile(), drives,
                    Base::Prefs::GetBool(PhoneFolders::HideCoveredKey, false));
}

// The roots that paths are checked against. Covered folders can be left out because they lie under
// a drive that is in this list.
std::vector<std::string> PhoneFiles::Roots() {
  std::vector<std::string> out;
  for (const auto& r : AllRoots())
    if (r.Kind != M::CoveredKind) out.push_back(r.Path);
  return out;
}

// Returns nothing on success, otherwise a translated reason. The path is not compared with the
// offered roots here, so the caller decides whether the item may go.
std::optional<std::string> PhoneFiles::Recycle(const std::string& path) {
  const std::string full = Normal(path);
  if (full == "/") return Lang::Tr(NotAllowedText);
  const std::string folder = full.substr(0, full.rfind('/'));
  Sys::UniqueFd dir(::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return ErrnoReason(errno);
  return RecycleAt(dir.get(), full.substr(full.rfind('/') + 1), full);
}

bool PhoneFiles::Handle(const PL::ChannelPtr& channel, const Json& request) const {
  PL::Channel& ch = *channel;
  if (!Base::Prefs::GetBool(PhoneFolders::OnKey, true)) {
    Refuse(ch, M::Unavailable, Lang::Tr(ServiceOffText));
    return true;
  }
  // Built anew for each request, so a change of the offered folders takes effect with the next
  // one.
  const auto roots = Roots();
  if (roots.empty()) {
    Refuse(ch, M::Unavailable, Lang::Tr(NothingOfferedText));
    return true;
  }
  const std::string op = F::Typed<std::string>(request, M::Op, "");
  {
    std::lock_guard lock(SeenLock());
    if (Seen().insert(ch.PeerId()).second) Log(ch.PeerName() + " browses this PC's files");
  }
  try {
    if (op == M::Roots)
      ListRoots(ch);
    else if (op == M::List)
      ListFolder(ch, request, roots);
    else if (op == M::Download)
      Download(ch, request, roots);
    else if (op == M::Upload)
      Upload(channel, request, roots, n_);
    else if (op == M::MakeDir)
      MakeDir(ch, request, roots);
    else if (op == M::Rename)
      Rename(ch, request, roots);
    else if (op == M::Delete)
      Delete(ch, request, roots);
    else if (op == M::Search)
      Search(ch, request, roots);
    else
      Refuse(ch, M::UnknownOp, Lang::Tr(UnknownRequestText));
  } catch (const FileError& e) {
    Log(op + ": " + e.what());
    const bool denied = e.Errno == EACCES || e.Errno == EPERM;
    Answer(ch, Error(M::GenericError, denied ? Lang::Tr(AccessDeniedText) : e.what()));
  }
  return true;
}

}  // namespace Pylonar::Link
