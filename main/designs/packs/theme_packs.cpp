/*
 * Fetches the files of design packs over HTTP on background threads and keeps them on disk, one
 * folder per pack version. Start picks the missing files and spawns a job; the job runs Download,
 * which calls Fetch for each file and then records the outcome in the retry file. That record
 * decides when the next unforced Start may try again. One mutex guards the flags, the thread list,
 * the handlers and the use of the retry file, and change handlers are called after it is released.
 * The first Start also spawns a clean-up of old folders, and the destructor joins all threads.
 */
#include "main/designs/packs/theme_packs.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/network/http_client.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace Pylonar::Designs {

namespace fs = std::filesystem;

namespace {
constexpr int64_t DayMs = 86'400'000;
constexpr size_t Block = 32768;
constexpr const char* VersionPrefix = "v";
constexpr const char* ClientHeader = "X-Pylonar-Client";

// Accepts lowercase hex only, because Fetch compares the digest with the computed one as plain
// text.
bool IsDigest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const char* NameOf(ThemePacks::Got g) {
  switch (g) {
    case ThemePacks::Got::Ok: return "ok";
    case ThemePacks::Got::Gone: return "gone";
    case ThemePacks::Got::Bad: return "bad";
    case ThemePacks::Got::Error: return "error";
  }
  return "?";
}

// Compares whole path components after resolving links and dots, so /a/bc does not count as inside
// /a/b, which a text prefix would allow. The base itself is not inside itself, and a path that
// cannot be resolved gives false, so the caller does not delete it.
bool Inside(const fs::path& path, const fs::path& base) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec), b = fs::weakly_canonical(base, ec);
  if (ec || b.empty()) return false;
  auto [end, _] = std::mismatch(b.begin(), b.end(), p.begin(), p.end());
  return end == b.end() && p != b;
}
}  // namespace

// ---- Table ----

const Pack& PackTable::Adventure() {
  // The digests are published with the pack on the content server; a file without its digest
  // is never fetched.
  static const Pack pack{"adventure", 1,
                         {{"field.ogg", 187280, ""},
                          {"town.ogg", 576620, ""},
                          {"forest.ogg", 960668, ""},
                          {"cave.ogg", 742184, ""},
                          {"tower.ogg", 1008548, ""},
                          {"rest.ogg", 310760, ""},
                          {"boss.ogg", 754280, ""}}};
  return pack;
}

const std::vector<Pack>& PackTable::All() {
  static const std::vector<Pack> all{Adventure()};
  return all;
}

// No slash is added after the base, so the base must end with one. The version stands bare here,
// as in adventure/1/field.ogg, while the folder on disk has the prefix, as in v1.
std::string PackTable::UrlOf(const std::string& base, const Pack& pack, const PackFile& file) {
  return base + pack.id + "/" + std::to_string(pack.version) + "/" + file.name;
}

// ---- Retry records ----

int64_t RetryRec::DelayMs(int n) {
  // The wait grows with the failures in a row: 1 minute, 5 minutes, 30 minutes, then 6 hours for
  // the fourth and each later one.
  if (n <= 1) return 60'000;
  if (n == 2) return 300'000;
  if (n == 3) return 1'800'000;
  return 21'600'000;
}

// The daily limit counts only while the record's day is the current one; on another day the old
// count is ignored without being rewritten. Days are whole 24-hour spans since the Unix epoch, not
// local dates.
bool RetryRec::Due(int64_t now) const { return !blocked && now >= nextAt && (now / DayMs != day || today < PerDay); }

// Returns a new record and leaves this one as it was. With attempts at 1, a failure at 1,000,000
// gives attempts 2 and nextAt 1,300,000. The blocked flag carries over.
RetryRec RetryRec::AfterFailure(int64_t now) const {
  RetryRec r = *this;
  r.attempts = attempts + 1;
  r.nextAt = now + DelayMs(attempts + 1);
  r.day = now / DayMs;
  // The first failure on a new day starts the count at 1, since it is itself one of that day's
  // tries.
  r.today = r.day == day ? today + 1 : 1;
  return r;
}

// Each line reads key=attempts,nextAt,day,today,version, with the version filled in only for a
// blocked pack. A line that does not fit is skipped by itself, so the other packs keep their
// records, and of two lines with the same key the later wins.
std::map<std::string, RetryRec> ThemePacks::ParseRetry(const std::string& text, const std::string& version) {
  std::map<std::string, RetryRec> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::vector<std::string> fields;
    std::string value = line.substr(eq + 1), f;
    std::istringstream parts(value);
    while (std::getline(parts, f, ',')) fields.push_back(f);
    // getline yields nothing after a final comma, so 2,500,0,1, would split into four fields. The
    // empty fifth is added here, or every record that is not blocked would be dropped by the next
    // check.
    if (!value.empty() && value.back() == ',') fields.emplace_back();
    if (fields.size() < 5) continue;
    RetryRec r;
    try {
      size_t used = 0;
      auto whole = [&](const std::string& s) {
        // stoll stops at the first character it cannot use: 12x gives 12 with used at 2, and the
        // length check then rejects it.
        int64_t v = std::stoll(s, &used);
        if (used != s.size()) throw std::invalid_argument(s);
        return v;
      };
      // Clamped while still 64 bits wide, so a huge number in the file cannot wrap when it becomes
      // an int.
      r.attempts = int(std::clamp<int64_t>(whole(fields[0]), 0, 1 << 20));
      r.nextAt = whole(fields[1]);
      r.day = whole(fields[2]);
      r.today = int(std::clamp<int64_t>(whole(fields[3]), 0, 1 << 20));
    } catch (const std::exception&) {
      continue;  // a damaged line reads as no record
    }
    // A block holds only for the program version that wrote it; after a version change the pack
    // may be tried again.
    r.blocked = !fields[4].empty() && fields[4] == version;
    out[line.substr(0, eq)] = r;
  }
  return out;
}

std::string ThemePacks::FormatRetry(const std::map<std::string, RetryRec>& recs, const std::string& version) {
  std::string out;
  for (const auto& [key, r] : recs)
    out += key + "=" + std::to_string(r.attempts) + "," + std::to_string(r.nextAt) + "," + std::to_string(r.day) + "," +
           std::to_string(r.today) + "," + (r.blocked ? version : std::string()) + "\n";
  return out;
}

// ---- Packs ----

ThemePacks::ThemePacks(Options options) : options_(std::move(options)), mayContinue_([] { return true; }) {
  Network::HttpOptions http;
  http.timeoutMs = TimeoutMs;
  http.caFile = options_.caFile;
  int64_t largest = 0;
  for (const Pack& p : options_.table)
    for (const PackFile& f : p.files) largest = std::max(largest, f.size);
  // A longer answer than this is cut off by the client (an error); shorter ones that still
  // pass a file's size are refused here.
  http.maxBodyBytes = size_t(largest) + (1u << 20);
  // With a largest file of 1,008,548 bytes the limit is 2,057,124, one MiB above it.
  client_ = std::make_unique<Network::HttpClient>(nullptr, http);
}

ThemePacks::~ThemePacks() {
  WaitIdle(2 * TimeoutMs);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The threads are moved out so that the joins run without the lock. A worker needs the lock to
    // finish, so joining while holding it would deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void ThemePacks::OnChanged(std::function<void()> handler) {
  std::lock_guard<std::mutex> g(mu_);
  changed_.push_back(std::move(handler));
}

void ThemePacks::SetMayContinue(std::function<bool()> predicate) {
  std::lock_guard<std::mutex> g(mu_);
  // An empty predicate is replaced by one that says yes, so Download can call it without a check.
  mayContinue_ = predicate ? std::move(predicate) : [] { return true; };
}

void ThemePacks::Raise() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Handlers run from a copy with the lock released, so a handler may call StateOf or OnChanged,
    // which take the same lock.
    handlers = changed_;
  }
  for (auto& h : handlers) h();
}

std::string ThemePacks::KeyOf(const Pack& pack) { return pack.id + "@" + std::to_string(pack.version); }

fs::path ThemePacks::FolderOf(const Pack& pack) const {
  return options_.root / pack.id / (VersionPrefix + std::to_string(pack.version));
}

// Gives the path only if the name is in the pack's table and the file on disk has exactly the
// listed size. The digest is not computed here; Fetch checks it before a file gets its final name.
std::optional<fs::path> ThemePacks::PathOf(const Pack& pack, const std::string& name) const {
  auto it = std::find_if(pack.files.begin(), pack.files.end(), [&](const PackFile& f) { return f.name == name; });
  if (it == pack.files.end()) return std::nullopt;
  fs::path p = FolderOf(pack) / it->name;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) != uint64_t(it->size) || ec) return std::nullopt;
  return p;
}

PackState ThemePacks::Count(const Pack& pack) const {
  PackState s;
  s.total = int(pack.files.size());
  for (const PackFile& f : pack.files) {
    // The bytes are the size of the whole pack, not of the files already present.
    s.bytes += f.size;
    if (PathOf(pack, f.name)) ++s.have;
  }
  return s;
}

// The file counts come fresh from disk, while busy and failed are those last stored by SetFlags.
// Counting is done before locking, so the disk is not read under the lock.
PackState ThemePacks::StateOf(const Pack& pack) {
  PackState s = Count(pack);
  std::lock_guard<std::mutex> g(mu_);
  auto& stored = states_[pack.id];
  s.busy = stored.busy;
  s.failed = stored.failed;
  stored = s;
  return s;
}

// Must be called without the lock, which both it and Raise take.
void ThemePacks::SetFlags(const Pack& pack, bool busy, bool failed) {
  PackState s = Count(pack);
  {
    std::lock_guard<std::mutex> g(mu_);
    s.busy = busy;
    s.failed = failed;
    states_[pack.id] = s;
  }
  Raise();
}

// The job is counted before its thread exists, so WaitIdle cannot see zero between the two.
void ThemePacks::Spawn(std::function<void()> work) {
  // Called under the lock.
  ++working_;
  threads_.emplace_back([this, work = std::move(work)] {
    // An exception that left the thread's function would end the whole program, so it is logged
    // here instead.
    try {
      work();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Design packs: ") + e.what());
    }
    std::lock_guard<std::mutex> g(mu_);
    --working_;
    idle_.notify_all();
  });
}

bool ThemePacks::WaitIdle(int64_t timeoutMs) {
  std::unique_lock<std::mutex> g(mu_);
  return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return working_ == 0; });
}

// Callers hold the lock, so a read does not overlap a write by another job. A file that cannot be
// opened reads as no records.
std::map<std::string, RetryRec> ThemePacks::LoadRetry() {
  std::ifstream in(options_.root / RetryFileName, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return ParseRetry(text.str(), options_.version);
}

// A failed write is only logged: the download's result stands, and the file keeps no trace of this
// attempt.
void ThemePacks::SaveRetry(const std::map<std::string, RetryRec>& recs) {
  try {
    fs::create_directories(options_.root);
    Base::Storage::WriteFileAtomic(options_.root / RetryFileName, FormatRetry(recs, options_.version));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Design packs: the retry file was not written: ") + e.what());
  }
}

std::optional<RetryRec> ThemePacks::RetryOf(const Pack& pack) {
  std::lock_guard<std::mutex> g(mu_);
  auto recs = LoadRetry();
  auto it = recs.find(KeyOf(pack));
  if (it == recs.end()) return std::nullopt;
  return it->second;
}

// Returns without starting when there is nothing to do or the pack may not be tried now. Force
// skips the waiting time, the daily limit and the limit per run, but not a block.
void ThemePacks::Start(const Pack& pack, const std::optional<std::string>& preferred, bool force) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Runs once per object, and before the checks below, so old folders are removed even when
    // downloads are paused.
    if (!cleaned_) {
      cleaned_ = true;
      Spawn([this] { CleanOld(); });
    }
    if (options_.baseUrl.empty() || (options_.paused && options_.paused()) || running_[pack.id]) return;
    // One malformed digest holds back the whole pack, as Fetch could not match it and the pack
    // would never be complete.
    if (std::any_of(pack.files.begin(), pack.files.end(), [](const PackFile& f) { return !IsDigest(f.sha256); })) return;
    std::vector<PackFile> missing;
    for (const PackFile& f : pack.files)
      if (!PathOf(pack, f.name)) missing.push_back(f);
    if (preferred)
      std::stable_partition(missing.begin(), missing.end(), [&](const PackFile& f) { return f.name == *preferred; });
    if (missing.empty()) return;
    auto recs = LoadRetry();
    RetryRec rec = recs.count(KeyOf(pack)) ? recs[KeyOf(pack)] : RetryRec{};
    int64_t now = Sys::UnixMs();
    if (rec.blocked || !(force || (rec.Due(now) && started_ < StartsPerRun))) return;
    ++started_;
    running_[pack.id] = true;
    // The pack and the list are captured by value, because the job goes on after this call has
    // returned.
    Spawn([this, pack, missing] { Download(pack, missing); });
  }
  SetFlags(pack, true, false);
}

void ThemePacks::Download(Pack pack, std::vector<PackFile> files) {
  Got result = Got::Ok;
  try {
    fs::create_directories(FolderOf(pack));
    for (const PackFile& f : files) {
      std::string url = PackTable::UrlOf(options_.baseUrl, pack, f);
      fs::path dest = FolderOf(pack) / f.name;
      result = Fetch(url, dest, f);
      // Wrong content gets one more try at once. Gone and Error do not; they go straight to the
      // retry record.
      if (result == Got::Bad) result = Fetch(url, dest, f);
      // Files finished before the failure stay on disk, and the next Start asks only for those
      // still missing.
      if (result != Got::Ok) break;
      SetFlags(pack, true, false);
      std::function<bool()> more;
      {
        std::lock_guard<std::mutex> g(mu_);
        // Copied under the lock and called outside it, so the predicate may use this object's
        // methods.
        more = mayContinue_;
      }
      // Stopping here leaves the result at Ok, so the pack is not marked as failed and gets no
      // waiting time.
      if (!more()) break;
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Design packs: ") + e.what());
    result = Got::Error;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    // Read again rather than kept from Start, since a job for another pack may have saved its
    // record meanwhile.
    auto recs = LoadRetry();
    std::string key = KeyOf(pack);
    if (result == Got::Ok) {
      recs.erase(key);
    } else if (result == Got::Gone) {
      recs[key].blocked = true;
    } else {
      recs[key] = recs[key].AfterFailure(Sys::UnixMs());
    }
    SaveRetry(recs);
    // Cleared in the same locked step as the save, so a Start that finds the pack idle also reads
    // its new record.
    running_[pack.id] = false;
  }
  Base::App::Log("Design packs: " + pack.id + " version " + std::to_string(pack.version) + ": " + NameOf(result));
  SetFlags(pack, false, result != Got::Ok);
}

// Writes to a temporary name beside the destination and renames it only after size and digest
// match. PathOf trusts the size alone, so unchecked content must not appear under the final name.
ThemePacks::Got ThemePacks::Fetch(const std::string& url, const fs::path& destination, const PackFile& file) {
  fs::path temp = destination;
  temp += TempSuffix;
  Got got = Got::Error;
  try {
    Network::HttpRequest req;
    req.url = url;
    req.headers.push_back({ClientHeader, "Pylonar/" + options_.version});
    Network::HttpResponse res = client_->Send(req);
    // These two statuses mean the file is not there, which blocks the pack; any other unsuccessful
    // status leaves the result at Error, which is retried later.
    if (res.status == 404 || res.status == 410) {
      got = Got::Gone;
    } else if (res.Success()) {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("cannot write " + temp.string());
      int64_t count = 0;
      bool over = false;
      for (size_t at = 0; at < res.body.size(); at += Block) {
        size_t n = std::min(Block, res.body.size() - at);
        count += int64_t(n);
        // Stops before writing the block that passes the listed size. For a file of 187,280 bytes
        // and an answer of 200,000, five blocks make 163,840 and the sixth would make 196,608, so
        // it is not written.
        if (count > file.size) {
          over = true;
          break;
        }
        out.write(res.body.data() + at, std::streamsize(n));
      }
      // Closing flushes the last bytes, so a full disk may show only now; the stream is checked
      // after it and before the digest is read from the file.
      out.close();
      if (!out) throw std::runtime_error("cannot write " + temp.string());
      if (!over && count == file.size && Sys::FileSha256(temp.string()) == file.sha256) {
        fs::rename(temp, destination);
        got = Got::Ok;
      } else {
        got = Got::Bad;
      }
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Design packs: ") + file.name + ": " + e.what());
    got = Got::Error;
  }
  std::error_code ec;
  // After a successful rename there is nothing left under this name, and the error code keeps that
  // from throwing. Otherwise this removes the rejected or partial file.
  fs::remove(temp, ec);
  return got;
}

// Walks root, pack and version folders and keeps just the current version of each pack in the
// table. File errors go into the error code, so one entry that cannot be removed does not end the
// clean-up with an exception.
void ThemePacks::CleanOld() {
  std::error_code ec;
  auto removeAll = [&](const fs::path& p) {
    // The root and everything removed must lie inside the allowed folder; a link is removed
    // as a link, never followed.
    if (!Inside(p, options_.allowedBase)) {
      Base::App::Log("Design packs: not removing " + p.string() + ", it lies outside the program's folders");
      return;
    }
    fs::remove_all(p, ec);
  };
  fs::path root = options_.root;
  // Reads the status of the link itself, so a root that is a link is not a directory here and is
  // not walked.
  auto rootStatus = fs::symlink_status(root, ec);
  if (!ec && fs::is_directory(rootStatus) && Inside(root, options_.allowedBase)) {
    std::map<std::string, std::string> keep;
    // Maps each pack to its current folder name, such as adventure to v1, built the same way as in
    // FolderOf.
    for (const Pack& p : options_.table) keep[p.id] = VersionPrefix + std::to_string(p.version);
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      auto st = entry.symlink_status(ec);
      std::string name = entry.path().filename().string();
      if (fs::is_symlink(st)) {
        fs::remove(entry.path(), ec);
        continue;
      }
      // Loose files in the root stay, among them the retry file.
      if (!fs::is_directory(st)) continue;
      auto kept = keep.find(name);
      if (kept == keep.end()) {
        removeAll(entry.path());
        continue;
      }
      for (const auto& version : fs::directory_iterator(entry.path(), ec)) {
        auto vst = version.symlink_status(ec);
        if (version.path().filename() != kept->second) {
          if (fs::is_symlink(vst)) fs::remove(version.path(), ec);
          else if (fs::is_directory(vst)) removeAll(version.path());
          continue;
        }
        if (!fs::is_directory(vst)) continue;
        for (const auto& file : fs::directory_iterator(version.path(), ec)) {
          std::string f = file.path().filename().string();
          // In the current version folder only leftovers of broken-off downloads go. A name that
          // is nothing but the suffix is kept, since Fetch always puts a file name before it.
          if (f.size() > std::string(TempSuffix).size() && f.ends_with(TempSuffix)) fs::remove(file.path(), ec);
        }
      }
    }
  }
  // The legacy folder need not lie under the root, but removeAll still requires it to be inside
  // the allowed base.
  if (!options_.legacyFolder.empty() && fs::exists(fs::symlink_status(options_.legacyFolder, ec)))
    removeAll(options_.legacyFolder);
}

}  // namespace Pylonar::Designs
