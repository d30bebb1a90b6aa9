/*
 * Fetches a JSON release document, decides whether it offers a newer build, and installs that
 * build on request. CheckNow runs on the loop's thread or a caller's, and keeps a find in latest_
 * only after its address and signature pass. Install proves the release again, streams the package
 * into a private folder while hashing it, compares the digest, and lets UpdateLaunch stage it and
 * start the updater before the program quits. The mutex mu_ guards the find, the address hook and
 * the clean-up flag; two atomics hold the mandatory and installing states. Listeners are signalled
 * with mu_ free, so they may call Latest.
 */
#include "main/releases/release_check.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/default_text.h"
#include "main/base/platform_hooks.h"
#include "main/releases/release_check_loop.h"
#include "main/releases/release_trust.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_wait/process_handle.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Releases {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Caps the body of the release document at 1 MiB; the package has limits of its own.
constexpr size_t MaxDocumentBytes = 1u << 20;

// Fixed at compile time. The name goes both into the document's member names and into the staged
// file's name, so a change here alters which members are read.
std::string DebArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "armhf";
#else
  return "unknown";
#endif
}

std::string Trim(std::string_view s) { return std::string(Sys::TrimAscii(s)); }

// A string member: the default text when missing or null; any other type fails the check.
std::string Text(const Json& doc, const std::string& key) {
  try {
    return Base::JsonFields::Typed<std::string>(doc, key.c_str(), Base::DefaultText);
  } catch (const Json::type_error&) {
    // Turned into a runtime_error that names the member, so callers of CheckNow need not know the
    // JSON library's exceptions.
    throw std::runtime_error("release document: \"" + key + "\" is not a text");
  }
}

// The notes in the person's language, else in the fallback language, else the plain notes.
std::string ChooseNotes(const Json& doc) {
  // Built from the weakest choice to the strongest: each later lookup gets the text so far as its
  // default and replaces it only when it finds an entry.
  std::string notes = Base::JsonFields::Text(doc, Updater::NotesTextMember, Base::DefaultText);
  if (auto byLanguage = doc.find(Updater::NotesMember); byLanguage != doc.end()) {
    const std::string& lang = Base::Lang::Current();
    // In the source language the fallback language is skipped, so without an entry of its own that
    // language shows the plain notes rather than a translation.
    if (lang != Base::Lang::SourceLanguage) notes = Base::JsonFields::Text(*byLanguage, Base::Lang::FallbackLanguage, notes);
    notes = Base::JsonFields::Text(*byLanguage, lang.c_str(), notes);
  }
  return notes;
}

std::string Hex(const unsigned char* d, size_t n) { return Sys::Hex(d, n); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return Sys::AsciiIEquals(a, b); }

// HTTP header names ignore case, so "content-range" answers for "Content-Range". The first match
// wins.
std::optional<std::string> Header(const Network::HttpResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<uint64_t> ParseU64(std::string_view s) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
  // cannot wrap round.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// "bytes first-last/total"
struct ContentRange {
  uint64_t first, last, total;
};
// For "bytes 0-99/100" it gives first 0, last 99, total 100. An unknown total written as "*" is
// refused, because the download needs the size.
std::optional<ContentRange> ParseContentRange(std::string_view v) {
  if (v.substr(0, 6) != "bytes ") return std::nullopt;
  v.remove_prefix(6);
  size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = ParseU64(v.substr(0, dash));
  auto last = ParseU64(v.substr(dash + 1, slash - dash - 1));
  auto total = ParseU64(v.substr(slash + 1));
  // With first <= last < total kept here, a caller can compute last - first + 1 without underflow
  // and gets at least 1.
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// The invalid_argument code tells refused input apart from the file and start errors that are also
// thrown as system_error.
[[noreturn]] void Invalid(const std::string& what) {
  throw std::system_error(std::make_error_code(std::errc::invalid_argument), what);
}

// A private folder of its own under the staging root for one download; removed with it.
class DownloadFolder {
 public:
  DownloadFolder() {
    fs::path root = UpdateLaunch::Root();
    Sys::CreatePrivateDirs(root);
    // mkdtemp rewrites the six X's in place and makes the folder for its owner alone, so two
    // downloads never share one.
    std::string tmpl = (root / ".download-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "cannot make a download folder");
    dir_ = tmpl;
  }
  ~DownloadFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor. What
    // stays behind is removed by a later CleanOld.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path File() const { return dir_ / "package"; }

 private:
  fs::path dir_;
};

// A running digest fed piece by piece, so the package need not be in memory as a whole. HexDigest
// finalises the context and ends its use.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
  }
  std::string HexDigest() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, d, &n) != 1) throw std::runtime_error("SHA-256 failed");
    return Hex(d, n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

class OutFile {
 public:
  explicit OutFile(const fs::path& path) {
    // O_EXCL makes an existing file or link at this path an error instead of writing through it,
    // and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Sys::PrivateFileMode));
    if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  }
  void Write(std::string_view bytes) {
    if (!Sys::WriteAll(fd_.get(), bytes))
      throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot write the package");
  }
  void Finish() {
    // A failed close can lose what was written: its answer counts.
    if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot write the package");
  }

 private:
  Sys::UniqueFd fd_;
};

// Streams the package at `url` into `path` in pieces of DownloadPieceBytes (HTTP ranges), at
// most MaxPackageBytes and DownloadTimeoutMs in all; returns its SHA-256 in lower-case hex.
}  // namespace

std::string Updater::Download(const std::string& url, const fs::path& path) {
  OutFile out(path);
  Sha256 sha;
  // One deadline covers the whole download: each request gets only the time still left, so many
  // slow pieces cannot add up to more.
  const int64_t deadline = Sys::TickMs() + Updater::DownloadTimeoutMs;
  uint64_t offset = 0;
  std::optional<uint64_t> total;
  for (;;) {
    int64_t left = deadline - Sys::TickMs();
    if (left <= 0) throw Network::HttpError(Network::HttpError::Kind::Timeout, "the download timed out");
    Network::HttpOptions o = base_;
    o.timeoutMs = left;
    o.maxBodyBytes = Updater::DownloadPieceBytes;
    Network::HttpClient client(nullptr, o);
    Network::HttpRequest req;
    req.url = url;
    // Both ends of a range are inclusive, hence the -1: pieces of 8388608 bytes ask for 0-8388607,
    // then 8388608-16777215.
    req.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-" +
                                          std::to_string(offset + Updater::DownloadPieceBytes - 1));
    Network::HttpResponse r = client.Send(req);
    if (r.status == 200) {
      // The whole package in one answer (small enough to fit one piece).
      if (offset != 0) throw std::runtime_error("the download server ignored the range");
      out.Write(r.body);
      sha.Update(r.body);
      break;
    }
    if (r.status != 206) throw std::runtime_error("the download server answered " + std::to_string(r.status));
    auto header = Header(r, "Content-Range");
    auto range = header ? ParseContentRange(*header) : std::nullopt;
    // The answer must start where the file ends and hold as many bytes as it claims. Since a valid
    // range is never empty, each round moves offset forward.
    if (!range || range->first != offset || range->last - range->first + 1 != r.body.size()) {
      throw std::runtime_error("the download server sent an unexpected range");
    }
    if (!total) {
      // Checked on the first piece before anything is written, so an oversized package costs one
      // request and no disk space.
      if (range->total > Updater::MaxPackageBytes) {
        throw std::runtime_error("the package is larger than " + std::to_string(Updater::MaxPackageBytes) + " bytes");
      }
      total = range->total;
    } else if (*total != range->total) {
      throw std::runtime_error("the package changed during the download");
    }
    out.Write(r.body);
    sha.Update(r.body);
    offset += r.body.size();
    // The range check keeps last below total, so offset lands on total exactly and cannot step
    // over it.
    if (offset == *total) break;
  }
  out.Finish();
  return sha.HexDigest();
}

namespace {

std::string InstallFolder() {
  std::string folder = Sys::ProgramDir().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

// A slot that throws must not break off the check or the install that raised the signal. Call it
// without holding mu_: slots may call Latest, which locks the same non-recursive mutex.
void Updater::Raise() {
  try {
    StateChanged();
  } catch (...) {
  }
}

Updater& Updater::Program() {
  static Updater updater(ReleaseTrust::BuiltIn(), Network::HttpOptions{});
  return updater;
}

Updater::Updater(ReleaseTrust trust, Network::HttpOptions clientOptions)
    : trust_(std::move(trust)), base_(std::move(clientOptions)) {}

// The loop's job uses the members of this object, so the thread is stopped before they go.
Updater::~Updater() { loop_.Stop(); }

std::string Updater::Platform() { return "linux-" + DebArch(); }

std::optional<Updater::Release> Updater::Latest() {
  std::lock_guard lock(mu_);
  return latest_;
}

void Updater::SetDownloadAddress(AddressHook hook) {
  std::lock_guard lock(mu_);
  addressHook_ = std::move(hook);
}

void Updater::Start() {
  loop_.Start(CheckPeriodMs, [this] {
    bool clean = false;
    {
      std::lock_guard lock(mu_);
      // Only the first run cleans. CleanOld deletes every folder under the staging root, so a
      // later run could remove a package that Install is staging.
      clean = !cleaned_;
      cleaned_ = true;
    }
    if (clean) UpdateLaunch::CleanOld();
    // The setting is read anew for each run. With it off the document is still fetched, because
    // the running version may be listed as one that must update.
    CheckNow(Base::Prefs::GetBool(AutoCheckKey, true));
  });
}

std::optional<std::vector<int32_t>> Updater::ParseVersion(std::string_view text) {
  std::vector<int32_t> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part catches "", "1..2" and "1.2.". Ten digits are as many as 2147483647 has, so v
    // stays far inside 64 bits until the range test.
    if (part.empty() || part.size() > 10) return std::nullopt;
    int64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX) return std::nullopt;
    parts.push_back(static_cast<int32_t>(v));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  return parts;
}

int Updater::CompareVersions(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // -1 stands for a missing component and is below any parsed number: 1.2 against 1.2.0 compares
    // -1 with 0, so 1.2 is the older one.
    int64_t x = i < a.size() ? a[i] : -1;
    int64_t y = i < b.size() ? b[i] : -1;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<Updater::Release> Updater::CheckNow(bool lookForUpdate) {
  Network::HttpOptions o = base_;
  o.timeoutMs = CheckTimeoutMs;
  o.maxBodyBytes = MaxDocumentBytes;
  std::optional<Json> doc;
  {
    Network::HttpClient client(nullptr, o);
    Network::HttpResponse r = client.Get(Base::Prefs::GetString(ServiceUrlKey, DefaultServiceUrl));
    // 204 and 404 both mean that no document is published. That is no failure: the code below runs
    // with an empty doc and clears earlier results.
    if (r.status != 204 && r.status != 404) {
      if (!r.Success()) throw std::runtime_error("the release service answered " + std::to_string(r.status));
      Json j;
      try {
        j = ::Pylonar::Base::JsonFields::ReadOrThrow<Json>(r.body);
      } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("the release document is not JSON: ") + e.what());
      }
      if (j.is_object()) doc = std::move(j);
    }
  }

  // A member of the wrong type throws here, before mandatory_ or latest_ change, so a broken
  // document leaves the earlier state standing.
  const std::string latest = doc ? Text(*doc, LatestMember) : std::string(Base::DefaultText);
  bool listed = false;
  if (doc) {
    const auto must = Base::JsonFields::Texts(*doc, MustUpdateMember);
    listed = std::find(must.begin(), must.end(), Base::Prefs::Version()) != must.end();
  }
  // The exchange returns the old value, so listeners hear only of a real change.
  if (mandatory_.exchange(listed) != listed) Raise();
  if (listed) lookForUpdate = true;

  bool dropped = false;
  {
    std::lock_guard lock(mu_);
    // An earlier find is dropped once the service names another version or none, but not during an
    // install, when the windows still show it.
    if (latest_ && !installing_.load() && latest_->Version != latest) {
      latest_.reset();
      dropped = true;
    }
  }
  if (dropped) Raise();

  if (lookForUpdate && doc) {
    auto theirs = ParseVersion(latest);
    auto ours = ParseVersion(Base::Prefs::Version());
    if (theirs && ours && CompareVersions(*ours, *theirs) < 0) {
      // An empty address means there is no package for this platform; the release is passed over
      // without a log line.
      std::string url = Text(*doc, UrlMember());
      if (!url.empty()) {
        std::string sha = Trim(Text(*doc, Sha256Member()));
        std::string signature = Trim(Text(*doc, SignatureMember()));
        // The proof covers the trimmed digest and signature, and these same strings are stored, so
        // Install can repeat it on equal input.
        if (trust_.IsTrustedUrl(url) && trust_.VerifySignature(latest, sha, signature)) {
          Release release{latest, ChooseNotes(*doc), url, sha, signature};
          {
            std::lock_guard lock(mu_);
            latest_ = std::move(release);
          }
          Raise();
        } else {
          Base::Platform::Log("Release check: release " + latest + " failed its signature or address check and is not offered");
        }
      }
    }
  }
  return Latest();
}

void Updater::Install(const Release& release) {
  if (installing_.load()) return;
  // Decided before installing_ is claimed: portable mode only opens the download page, and
  // Installing stays false.
  if (Hosts::Vault::Portable()) {
    try {
      if (auto opener = Sys::FindProgram("xdg-open")) {
        Sys::ProcessHandle h = Sys::ProcessHandle::Start(*opener, {*opener, DownloadPage}, "");
        h.Close();
      }
    } catch (...) {
    }
    return;
  }
  // The early test above is only a shortcut. This exchange is what lets one of two simultaneous
  // calls through.
  if (installing_.exchange(true)) return;
  Raise();
  try {
    // The release comes from the caller, so it is proved again; a changed version, digest or
    // signature stops here before any download.
    if (!trust_.VerifySignature(release.Version, release.Sha256, release.Signature) || !trust_.IsTrustedUrl(release.Url)) {
      Invalid("the release failed its signature or address check");
    }
    std::string url = release.Url;
    AddressHook hook;
    {
      // The hook is copied out because it may block, and holding mu_ meanwhile would stall Latest
      // and the check.
      std::lock_guard lock(mu_);
      hook = addressHook_;
    }
    if (hook) {
      try {
        auto other = hook(release.Version);
        // An address that fails the trust check is passed over quietly and the release's own is
        // used. Whichever is taken, the digest test below applies.
        if (other && !other->empty() && trust_.IsTrustedUrl(*other)) url = *other;
      } catch (const std::exception& e) {
        Base::Platform::Log(std::string("Update: the download address failed: ") + e.what());
      }
    }
    // Lives until the try block ends, so the folder goes on success and on failure alike.
    DownloadFolder download;
    std::string digest = Download(url, download.File());
    // Download returns lower-case hex while the document may use capitals, so case is ignored.
    if (!EqualsIgnoreCase(digest, release.Sha256)) Invalid("the downloaded package's digest differs from the release's");
    std::string folder = InstallFolder();
    bool perMachine = IsPerMachine();
    Base::Platform::Log("Update: installing " + release.Version + " into " + folder + (perMachine ? " for the whole PC" : " for this user"));
    UpdateLaunch::Run(download.File(), release.Version, release.Sha256, folder, perMachine);
  } catch (const std::exception& e) {
    Base::Platform::Log(std::string("Update failed: ") + e.what());
    // Cleared before the signal, so that a listener asking Installing sees false.
    installing_.store(false);
    Raise();
    return;
  }
  // Reached only when the updater has started. installing_ stays true, so further calls return at
  // once until the program ends.
  Base::Platform::Quit();
}

bool Updater::IsMachineFolder(const fs::path& programFolder) {
  try {
    std::error_code ec;
    // Resolves links, "." and ".." and accepts a path that does not exist, so different spellings
    // of one folder compare equal. An error counts as not per-machine.
    fs::path a = fs::weakly_canonical(programFolder, ec);
    if (ec) return false;
    fs::path b = fs::weakly_canonical(MachineInstallFolder, ec);
    if (ec) return false;
    std::string x = a.string(), y = b.string();
    while (x.size() > 1 && x.back() == '/') x.pop_back();
    while (y.size() > 1 && y.back() == '/') y.pop_back();
    return !x.empty() && x == y;
  } catch (...) {
    return false;
  }
}

bool Updater::IsPerMachine() { return IsMachineFolder(Sys::ProgramDir()); }

fs::path UpdateLaunch::Root() { return Sys::CacheHome() / "pylonar-updates"; }

// For version 1.4.2 on x86-64 this gives "pylonar_1.4.2_amd64.deb".
std::string UpdateLaunch::PackageName(const std::string& version) { return PackagePrefix + version + "_" + DebArch() + ".deb"; }

void UpdateLaunch::Run(const fs::path& package, const std::string& version, const std::string& sha256,
                       const std::string& installFolder, bool perMachine) {
  if (installFolder.find('"') != std::string::npos) Invalid("the install folder holds a double quote");
  // The version names a folder that is deleted below: only digits and dots may do that.
  if (!Updater::ParseVersion(version)) Invalid("the release's version is not a plain version number");
  fs::path updater = Sys::ProgramDir() / UpdaterFileName;
  // Tested before any staging folder is touched, so a missing updater leaves an earlier one as it
  // was.
  if (!fs::is_regular_file(updater)) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), updater.string() + " is missing");
  }
  fs::path root = Root();
  Sys::CreatePrivateDirs(root);
  fs::path folder = root / version;
  // symlink_status looks at the entry itself, so even a dangling link is found, and remove_all
  // deletes the link, not its target.
  if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
  Sys::CreatePrivateDirs(folder);
  fs::path staged = folder / PackageName(version);
  std::error_code ec;
  // A rename is instant within one file system. Across two it fails, and the copy below takes over
  // with the mode set to owner read and write.
  fs::rename(package, staged, ec);
  if (ec) {
    fs::copy_file(package, staged, fs::copy_options::overwrite_existing);
    fs::permissions(staged, fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path copy = folder / UpdaterFileName;
  fs::copy_file(updater, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all);
  // The first entry is the program name, so the updater sees five arguments: process id, package,
  // digest, install folder and scope.
  std::vector<std::string> argv = {copy.string(), std::to_string(::getpid()), staged.string(), sha256, installFolder,
                                   perMachine ? PerMachineScope : PerUserScope};
  int err = 0;
  Sys::ProcessHandle h = Sys::ProcessHandle::Start(copy.string(), argv, folder.string(), &err);
  if (!h.Valid()) {
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            "the updater did not start: " + std::string(std::strerror(err)));
  }
  h.Close();
}

void UpdateLaunch::CleanOld() {
  try {
    fs::path root = Root();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
      // The inner try keeps one folder that cannot be read or removed from stopping the clean-up
      // of the others.
      try {
        if (!e.is_directory()) continue;
        fs::path log = e.path() / UpdaterLogName;
        if (fs::is_regular_file(log)) {
          auto text = Sys::ReadWholeFile(log);
          std::string line = Trim(text.value_or(""));
          // Trimmed first, then inner line breaks become spaces, so a log of several lines takes
          // one line and has no stray space at its end.
          for (char& c : line) {
            if (c == '\n') c = ' ';
          }
          Base::Platform::Log("Update log: " + line);
        }
        fs::remove_all(e.path());
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

}  // namespace Pylonar::Releases
