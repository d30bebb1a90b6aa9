/*
 * Keeps every transfer batch in one process-wide state and turns producers' reports into
 * snapshots, closing notices and a JSON history. A producer's change is made under the queue lock;
 * Touch then runs with that lock released, moves the version and re-arms the save timer. Cancel
 * and FinishStale end batches through Finish, which closes a batch once, copies what the notice
 * needs and posts it unlocked, while Advance can close an auto-finishing batch by itself. Load
 * must come first if changes are to reach the disk, because it supplies the history path and
 * enables the timer.
 */
#include "main/activity/transfers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/local_time.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Activity {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using Json = nlohmann::ordered_json;

namespace {

// History file members.
constexpr const char* KindKey = "kind";
// Save writes and Load reads through these same names. After a rename, Load no longer finds the
// member in existing files and falls back to its default; for the two times it drops the whole
// entry.
constexpr const char* OutgoingKey = "outgoing";
constexpr const char* PeerKey = "peer";
constexpr const char* LabelKey = "label";
constexpr const char* FolderKey = "folder";
constexpr const char* RemotePathKey = "remotePath";
constexpr const char* RemoteHostIdKey = "remoteHostId";
constexpr const char* StartedKey = "started";
constexpr const char* FinishedKey = "finished";
constexpr const char* ErrorKey = "error";
constexpr const char* FileCountKey = "fileCount";
constexpr const char* TotalKey = "total";
constexpr const char* FilesKey = "files";
constexpr const char* PathKey = "path";
constexpr const char* SizeKey = "size";
constexpr const char* DoneKey = "done";
constexpr const char* FailedKey = "failed";

// Indexed by the numeric value of Kind, so the order must match the enum. The texts are stored in
// the history file, and Load turns a name it does not find here into Phone. A new kind also needs
// the bound of 4 raised in KindName and Load.
constexpr const char* KindNames[] = {"Phone", "Rdp", "Drive", "Sftp"};

constexpr const char* LogPrefix = "Transfers: history (";
constexpr const char* LogSuffix = ")";

// Texts of the closing notice (source texts; labels and titles go through translation).
constexpr const char* ToLabel = "받는 곳";
constexpr const char* FromLabel = "보낸 곳";
constexpr const char* WhereLabel = "위치";
constexpr const char* WherePhone = "Phone";  // not translated
constexpr const char* WhereRdp = "원격 PC";
constexpr const char* SentLabel = "보낸 양";
constexpr const char* ReceivedLabel = "받은 양";
constexpr const char* NothingDone = "0";
constexpr const char* ProgressSeparator = " / ";
constexpr const char* ErrorLabel = "오류";
constexpr const char* BytesPattern = "{0} / {1}";
constexpr const char* FailedTitle = "파일 전송 실패";
constexpr const char* SizeLabel = "크기";
constexpr const char* SentTitle = "파일 {0}개를 보냈습니다";
constexpr const char* ReceivedTitle = "파일 {0}개를 받았습니다";
constexpr const char* OpenFolderAction = "open-folder";
constexpr const char* FailedIcon = "transfer-failed";
constexpr const char* SentIcon = "transfer-sent";
constexpr const char* ReceivedIcon = "transfer-received";
constexpr const char* SummarySeparator = " \u00b7 ";
constexpr const char* MoreSpace = " ";
constexpr const char* MorePattern = "외 {0}개";

struct State {
  std::mutex mu;  // the queue lock
  std::vector<Transfers::BatchPtr> list;
  // Incremented before use, so the first id is 1. Ids are not saved: a batch read from the history
  // gets a fresh one and must not be remembered by id across runs.
  int64_t nextId = 0;
  std::optional<fs::path> historyPath;
  std::atomic<int64_t> version{0};
  boost::signals2::signal<void(int64_t)> started;

  // The save timer, re-armed by every change; its own lock, never held with the queue lock.
  std::mutex timerMu;
  // False until Load runs. Until then Touch moves the version but schedules no write.
  bool timerExists = false;
  std::unique_ptr<Sys::Timer> timer;
  // Serialises history writes.
  std::mutex saveMu;
};

State& S() {
  // Never destroyed: producers' threads may still report late.
  static State* s = new State;
  return *s;
}

// Gives one file one spelling, so that FindItem can compare paths exactly. Backslashes become
// slashes and those at both ends are cut: "\docs\a.txt" becomes "docs/a.txt". Doubled slashes
// inside stay, and a path of slashes alone becomes empty.
std::string Normalise(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!p.empty() && (p.front() == '/' || p.back() == '/')) {
    size_t a = p.find_first_not_of('/');
    if (a == std::string::npos) return std::string();
    size_t b = p.find_last_not_of('/');
    p = p.substr(a, b - a + 1);
  }
  return p;
}

// Adds without wrapping. Overflow needs both operands to have the same sign, so the sign of b
// alone tells which limit to return: INT64_MAX plus 1 stays INT64_MAX.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t SumDone(const Transfers::Batch& b, const std::vector<Transfers::Item>& items) {
  (void)b;
  int64_t s = 0;
  for (const auto& i : items) s = SatAdd(s, i.Done);
  return s;
}

// Unknown sizes are negative and are skipped; adding them would lower the total. Sizes 100, -1 and
// 50 give 150.
int64_t SumPositiveSizes(const std::vector<Transfers::Item>& items) {
  int64_t s = 0;
  for (const auto& i : items) {
    if (i.Size > 0) s = SatAdd(s, i.Size);
  }
  return s;
}

// Expects a path already passed through Normalise and the queue lock held. The pointer goes into
// the vector, so it is good only until an item is added or the lock is released.
Transfers::Item* FindItem(Transfers::Batch& b, const std::string& path, std::vector<Transfers::Item>& items) {
  (void)b;
  for (auto& i : items) {
    if (i.Path == path) return &i;
  }
  return nullptr;
}

// Call it after releasing the queue lock, once the change is in place: a reader that sees the new
// version then finds the change in Views. The version moves even when no history is attached.
void Touch() {
  State& s = S();
  s.version.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard lock(s.timerMu);
  if (!s.timerExists) return;
  // Replacing the timer cancels the pending one: the file is written SaveDelayMs after the
  // last change of a burst.
  s.timer.reset();
  s.timer = Sys::GetClock().Schedule(Transfers::SaveDelayMs, 0, [] { Transfers::Save(); });
}

void Log(const std::string& message) { Base::Platform::Log(LogPrefix + message + LogSuffix); }

// ---- Date-time texts: the local wall-clock time with its offset ----

std::string DateText(int64_t unixMs) {
  const date::time_zone* z = Base::LocalZone();
  Base::SysMs t{chr::milliseconds(unixMs)};
  // The offset is looked up for this very instant, not for now, so a time on the other side of a
  // clock change keeps the offset that applied then.
  auto info = z->get_info(t);
  Base::LocalMs local = z->to_local(t);
  auto off = chr::duration_cast<chr::minutes>(info.offset).count();
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before splitting into hours and minutes, since both would come out
  // negative otherwise: -210 minutes is printed as "-03:30".
  off = off < 0 ? -off : off;
  return date::format("%FT%T", local) + fmt::format("{}{:02}:{:02}", sign, off / 60, off % 60);
}

// The offset in the text is applied, so the result is UTC: 09:00 with +09:00 gives midnight UTC of
// that day. Text without an offset, or with anything after it, yields nothing.
std::optional<int64_t> ParseDate(const std::string& text) {
  std::istringstream in(text);
  date::sys_time<chr::milliseconds> t;
  in >> date::parse("%FT%T%Ez", t);
  if (in.fail()) return std::nullopt;
  // Parsing may stop right after the last character without having met the end of the stream; peek
  // forces that check. It has to follow the test for failure, because peeking at an exhausted
  // stream can itself set the fail bit.
  in.peek();
  if (!in.eof()) return std::nullopt;
  return t.time_since_epoch().count();
}

// ---- Lenient readers of the history file ----

namespace JsonFields = ::Pylonar::Base::JsonFields;

int64_t NumberOr(const Json& o, const char* key, int64_t def) { return JsonFields::Int64(o, key, def); }


// Shows at most three names, then how many more there are, then the byte text. Blank names are
// dropped first and not counted: five names and "1.5 KB" give three names, the "more" text with 2,
// and "1.5 KB".
std::string Summary(const std::vector<std::string>& names, const std::string& bytesText) {
  std::vector<std::string> kept;
  for (const auto& n : names) {
    if (!Sys::TrimAscii(n).empty()) kept.push_back(n);
  }
  std::string out;
  for (size_t i = 0; i < kept.size() && i < 3; ++i) {
    if (i > 0) out += SummarySeparator;
    out += kept[i];
  }
  if (kept.size() > 3) out += MoreSpace + Base::Lang::TrFormat(MorePattern, static_cast<int64_t>(kept.size() - 3));
  if (!bytesText.empty()) {
    if (!out.empty()) out += SummarySeparator;
    out += bytesText;
  }
  return out;
}

}  // namespace

// ---- Items and views ----

std::string Transfers::Item::Name() const {
  size_t p = Path.rfind('/');
  return p == std::string::npos ? Path : Path.substr(p + 1);
}

std::string Transfers::Item::Folder() const {
  size_t p = Path.rfind('/');
  // "a/b/c.txt" gives "a/b". A path without a folder part gives the shared default text.
  return p == std::string::npos || p == 0 ? std::string(Base::DefaultText) : Path.substr(0, p);
}

int32_t Transfers::View::DoneFiles() const {
  // Counts listed items only, so it can stay below Files when the producer announced more files
  // than it has reported.
  return static_cast<int32_t>(std::count_if(Items.begin(), Items.end(), [](const ItemView& i) { return i.IsDone(); }));
}

double Transfers::View::Fraction() const {
  if (Total <= 0) return IsRunning() ? 0.0 : 1.0;
  // The clamp matters because a reported Done is not capped by the file's size and can pass the
  // total.
  return std::clamp(static_cast<double>(Done) / static_cast<double>(Total), 0.0, 1.0);
}

std::optional<chr::duration<double>> Transfers::View::Remaining() const {
  // With no total known, Done >= Total holds and no estimate is given. Otherwise 2,000,000 of
  // 5,000,000 bytes at 1,000,000 per second leaves 3 seconds.
  if (!IsRunning() || !(Rate > 1) || Done >= Total) return std::nullopt;
  return chr::duration<double>(static_cast<double>(Total - Done) / Rate);
}

const char* Transfers::KindName(Kind kind) {
  auto i = static_cast<int32_t>(kind);
  // A value outside the enum gets the first name instead of reading past the array.
  return i >= 0 && i < 4 ? KindNames[i] : KindNames[0];
}

boost::signals2::signal<void(int64_t)>& Transfers::Started() { return S().started; }

int64_t Transfers::Version() { return S().version.load(std::memory_order_acquire); }

// ---- Producers ----

Transfers::BatchPtr Transfers::Start(Kind kind, bool outgoing, const std::string& peer, const std::string& label,
                                     const std::vector<FileSpec>& files, int32_t fileCount, int64_t total,
                                     bool autoFinish) {
  State& s = S();
  auto b = std::make_shared<Batch>();
  {
    std::lock_guard lock(s.mu);
    int64_t now = Sys::UnixMs();
    b->id_ = ++s.nextId;
    b->Kind_ = kind;
    b->Outgoing = outgoing;
    b->Peer = peer;
    b->Label = label;
    b->AutoFinish = autoFinish;
    b->Started = b->LastUpdate = now;
    b->LastUpdateTick = Sys::TickMs();
    for (const auto& [path, size] : files) b->Items.push_back(Item{Normalise(path), size, 0, false});
    // The larger of the announced and the listed count, compared in 64 bits so that the narrowing
    // happens only once the value is known to fit. An announced 0 with three listed files gives 3.
    b->FileCount = std::max<int64_t>(fileCount, static_cast<int64_t>(b->Items.size())) > INT32_MAX
                       ? INT32_MAX
                       : std::max<int32_t>(fileCount, static_cast<int32_t>(b->Items.size()));
    b->Total = std::max(total, SumPositiveSizes(b->Items));
    s.list.push_back(b);
    // Evict the oldest finished batches; running ones stay, so the list may exceed the limit.
    while (s.list.size() > MaxBatches) {
      auto it = std::find_if(s.list.begin(), s.list.end(), [](const BatchPtr& x) { return !x->IsRunning(); });
      if (it == s.list.end()) break;
      s.list.erase(it);
    }
  }
  Touch();
  // Handlers run on the caller's thread, before Start returns the handle. The batch is already
  // listed and the queue lock is free, so a handler may call Views.
  s.started(b->Id());
  return b;
}

// `done` is the running count for the file, not an increment. A path not listed yet is added as a
// new item, so producers may discover files as they go.
void Transfers::Advance(const BatchPtr& batch, std::string_view path, int64_t done, int64_t size) {
  if (!batch) return;
  State& s = S();
  std::string p = Normalise(path);
  {
    std::lock_guard lock(s.mu);
    Batch& b = *batch;
    Item* item = FindItem(b, p, b.Items);
    if (item == nullptr) {
      b.Items.push_back(Item{p, size, 0, false});
      // Taken after push_back, which may have moved the items in memory.
      item = &b.Items.back();
      if (b.FileCount < static_cast<int64_t>(b.Items.size())) b.FileCount = static_cast<int32_t>(std::min<size_t>(b.Items.size(), INT32_MAX));
    }
    // The first known size wins; later reports only fill in one that was unknown.
    if (size >= 0 && item->Size < 0) item->Size = size;
    int64_t old = item->Done;
    // Late or repeated reports cannot move progress back: 300 after 500 leaves 500.
    item->Done = std::max(old, done);
    b.LastUpdate = Sys::UnixMs();
    int64_t tick = Sys::TickMs();
    b.LastUpdateTick = tick;
    if (done > old) {
      // Samples hold the gain since the last report, not the running count, so Views can add them
      // up into a rate.
      b.Samples.push_back(Batch::Sample{tick, done - old});
      while (!b.Samples.empty() && tick - b.Samples.front().tick > RateWindowMs) b.Samples.pop_front();
    }
    b.Total = std::max(b.Total, SumPositiveSizes(b.Items));
    // An item of unknown size is never done and keeps the batch open. Failed plays no part in the
    // test. Once closed here, a later Finish returns at its first check and posts no notice.
    if (b.AutoFinish && b.IsRunning() &&
        std::all_of(b.Items.begin(), b.Items.end(), [](const Item& i) { return i.IsDone(); })) {
      // A silent end: no notice, none of Finish's other steps.
      b.Finished = b.LastUpdate;
      b.Samples.clear();
    }
  }
  Touch();
}

void Transfers::MarkFailed(const BatchPtr& batch, std::string_view path) {
  if (!batch) return;
  std::string p = Normalise(path);
  {
    std::lock_guard lock(S().mu);
    // An unknown path is ignored rather than added. The mark does not end the batch; the producer
    // still has to call Finish.
    if (Item* item = FindItem(*batch, p, batch->Items)) item->Failed = true;
  }
  Touch();
}

void Transfers::SetWaiting(const BatchPtr& batch, bool waiting) {
  if (!batch) return;
  {
    std::lock_guard lock(S().mu);
    batch->Waiting = waiting;
  }
  Touch();
}

void Transfers::SetCancel(const BatchPtr& batch, Action action) {
  if (!batch) return;
  {
    std::lock_guard lock(S().mu);
    batch->CancelAction = std::move(action);
  }
  Touch();
}

// Does not move the version, unlike the other setters. CanRetry stays false while the batch runs,
// so set the action before Finish, whose Touch then brings it to the windows.
void Transfers::SetRetry(const BatchPtr& batch, Action action) {
  if (!batch) return;
  std::lock_guard lock(S().mu);
  batch->RetryAction = std::move(action);
}

void Transfers::SetRemote(const BatchPtr& batch, const std::string& remotePath, const std::string& remoteHostId) {
  if (!batch) return;
  {
    std::lock_guard lock(S().mu);
    batch->RemotePath = remotePath;
    batch->RemoteHostId = remoteHostId;
  }
  Touch();
}

void Transfers::Finish(const BatchPtr& batch, const std::optional<std::string>& error, const std::string& note) {
  if (!batch) return;
  State& s = S();
  Action dropped;  // the cancel action is released outside the lock
  {
    std::lock_guard lock(s.mu);
    Batch& b = *batch;
    // Tested and set under one lock, so of several threads ending the same batch just one gets
    // past this line and posts the notice.
    if (b.Finished) return;
    b.Finished = Sys::UnixMs();
    b.Error = error;
    b.Waiting = false;
    dropped = std::move(b.CancelAction);
    // A moved-from std::function has an unspecified state; clearing it makes CanCancel reliable.
    b.CancelAction = nullptr;
    if (!note.empty()) b.Folder = note;
    b.Samples.clear();
  }
  // Destroying the action may run destructors of whatever it captured. If one of them called back
  // into Transfers under the queue lock, it would deadlock, as std::mutex is not recursive.
  dropped = nullptr;
  Touch();

  // Everything the notice needs is copied out under the lock, so translating and posting run
  // without it.
  std::vector<std::string> names;
  std::vector<Base::NoticeFile> files;
  int64_t done, total;
  size_t count;
  std::string peer, label, folder;
  bool outgoing;
  Kind kind;
  {
    std::lock_guard lock(s.mu);
    const Batch& b = *batch;
    for (const auto& i : b.Items) {
      names.push_back(i.Name());
      files.push_back(Base::NoticeFile{i.Name(), i.Size > 0 ? i.Size : -1});
    }
    done = SumDone(b, b.Items);
    total = std::max(b.Total, SumPositiveSizes(b.Items));
    count = b.Items.size();
    peer = b.Peer;
    label = b.Label;
    folder = b.Folder;
    outgoing = b.Outgoing;
    kind = b.Kind_;
  }

  std::string title = !peer.empty() ? peer : label;
  std::string where;
  if (outgoing) {
    if (kind == Kind::Phone) where = WherePhone;
    else if (kind == Kind::Rdp) where = Base::Lang::Tr(WhereRdp);
    else where = Base::DefaultText;
  } else {
    where = folder;
  }
  std::vector<Base::NoticeFact> facts;
  if (!title.empty()) facts.push_back(Base::NoticeFact{Base::Lang::Tr(outgoing ? ToLabel : FromLabel), title});
  if (!where.empty()) facts.push_back(Base::NoticeFact{Base::Lang::Tr(WhereLabel), where});
  std::string action = !folder.empty() ? std::string(OpenFolderAction) : std::string(Base::DefaultText);

  if (error) {
    if (total >= 1) {
      // FormatBytes returns the default text below 1 byte, so "0" is put in by hand.
      std::string x = done < 1 ? std::string(NothingDone) : FormatBytes(done);
      facts.push_back(Base::NoticeFact{Base::Lang::Tr(outgoing ? SentLabel : ReceivedLabel), x + ProgressSeparator + FormatBytes(total)});
    }
    if (!error->empty()) facts.push_back(Base::NoticeFact{Base::Lang::Tr(ErrorLabel), *error});
    std::string bytesText = total < 1 ? FormatBytes(done) : Base::Lang::TrFormat(BytesPattern, FormatBytes(done), FormatBytes(total));
    Base::Notices::Post(Base::Notices::KindTransfer, Base::Lang::Tr(FailedTitle), Summary(names, bytesText), action, folder, Base::DefaultText,
                  facts, files, FailedIcon);
    return;
  }
  // A success without items posts nothing, whereas a failure above is reported even then.
  if (count < 1) return;
  // Files whose size was never learned add to done but not to total: total 0 with 4096 bytes done
  // is reported as 4096.
  int64_t size = std::max(total, done);
  if (size >= 1) facts.push_back(Base::NoticeFact{Base::Lang::Tr(SizeLabel), FormatBytes(size)});
  Base::Notices::Post(Base::Notices::KindTransfer, Base::LangCount::Tr(outgoing ? SentTitle : ReceivedTitle, static_cast<int64_t>(count)),
                Summary(names, FormatBytes(size)), action, folder, Base::DefaultText, facts, files,
                outgoing ? SentIcon : ReceivedIcon);
}

// ---- Window actions ----

void Transfers::Cancel(int64_t id) {
  BatchPtr found;
  Action action;
  {
    std::lock_guard lock(S().mu);
    for (const auto& b : S().list) {
      if (b->Id() == id && b->IsRunning()) {
        found = b;
        action = b->CancelAction;
        break;
      }
    }
  }
  if (!found) return;
  // Runs on a copy and without the lock, so the action may call Finish itself; the call below then
  // does nothing. The batch may also have ended since the lock was released, and the action must
  // cope with that.
  if (action) action();
  Finish(found, std::string(Base::DefaultText), Base::DefaultText);
}

void Transfers::Retry(int64_t id) {
  Action action;
  bool found = false;
  {
    std::lock_guard lock(S().mu);
    auto& list = S().list;
    auto it = std::find_if(list.begin(), list.end(), [&](const BatchPtr& b) { return b->Id() == id && !b->IsRunning(); });
    if (it != list.end()) {
      found = true;
      action = (*it)->RetryAction;
      // The batch goes even when it has no retry action. The copy taken above keeps the action
      // alive after the erase.
      list.erase(it);
    }
  }
  if (!found) return;
  Touch();
  if (action) action();
}

void Transfers::Remove(int64_t id) {
  {
    std::lock_guard lock(S().mu);
    std::erase_if(S().list, [&](const BatchPtr& b) { return b->Id() == id && !b->IsRunning(); });
  }
  Touch();
}

void Transfers::ClearDone() {
  {
    std::lock_guard lock(S().mu);
    std::erase_if(S().list, [](const BatchPtr& b) { return !b->IsRunning(); });
  }
  Touch();
}

void Transfers::FinishStale(int64_t maxAgeMs, Kind kind) {
  std::vector<std::pair<BatchPtr, bool>> stale;
  {
    std::lock_guard lock(S().mu);
    int64_t tick = Sys::TickMs();
    for (const auto& b : S().list) {
      // Only Start and Advance refresh LastUpdateTick, so a batch marked as waiting ages too. The
      // limit is exclusive: at 8000 ms, a batch idle for exactly 8000 stays.
      if (b->IsRunning() && b->Kind_ == kind && tick - b->LastUpdateTick > maxAgeMs) {
        // Decides between success and failure. A batch without items counts as all done and so
        // ends as a success, without a notice.
        bool allDone = std::all_of(b->Items.begin(), b->Items.end(), [](const Item& i) { return i.IsDone(); });
        stale.emplace_back(b, allDone);
      }
    }
  }
  // Finish takes the queue lock itself, so it can be called only after the scan has let go of it.
  // The collected pointers keep the batches alive meanwhile.
  for (auto& [b, allDone] : stale) {
    Finish(b, allDone ? std::nullopt : std::optional<std::string>(Base::DefaultText), Base::DefaultText);
  }
}

// ---- Readers ----

std::vector<Transfers::View> Transfers::Views() {
  // One lock for the whole copy, so all the views show the same moment.
  std::lock_guard lock(S().mu);
  int64_t tick = Sys::TickMs();
  std::vector<View> out;
  out.reserve(S().list.size());
  for (const auto& bp : S().list) {
    const Batch& b = *bp;
    View v;
    v.Id = b.Id();
    v.Kind = b.Kind_;
    v.Outgoing = b.Outgoing;
    v.Peer = b.Peer;
    v.Label = b.Label;
    v.Folder = b.Folder;
    for (const auto& i : b.Items) v.Items.push_back(ItemView{i.Path, i.Name(), i.Folder(), i.Size, i.Done, i.Failed});
    v.Files = std::max<int32_t>(b.FileCount, static_cast<int32_t>(std::min<size_t>(b.Items.size(), INT32_MAX)));
    v.Done = SumDone(b, b.Items);
    v.Total = std::max(b.Total, SumPositiveSizes(b.Items));
    if (!b.Samples.empty()) {
      int64_t bytes = 0;
      for (const auto& smp : b.Samples) bytes = SatAdd(bytes, smp.bytes);
      // The floor of half a second avoids dividing by zero on the first sample: 1,000,000 bytes
      // just now read as 2,000,000 per second. Old samples are dropped only in Advance, so a
      // stalled transfer's rate sinks as time passes: 3,000,000 bytes since 6 seconds ago give
      // 500,000.
      double secs = std::max(0.5, static_cast<double>(tick - b.Samples.front().tick) / 1000.0);
      v.Rate = static_cast<double>(bytes) / secs;
    }
    v.Started = b.Started;
    v.Finished = b.Finished;
    v.Error = b.Error;
    v.Waiting = b.Waiting;
    v.CanCancel = static_cast<bool>(b.CancelAction) && b.IsRunning();
    // Only a failure with a non-empty error text offers retry. Actions are not saved, so batches
    // read from the history offer none.
    v.CanRetry = static_cast<bool>(b.RetryAction) && !b.IsRunning() && b.Error && !b.Error->empty();
    v.RemotePath = b.RemotePath;
    v.RemoteHostId = b.RemoteHostId;
    out.push_back(std::move(v));
  }
  return out;
}

bool Transfers::HasAny() {
  std::lock_guard lock(S().mu);
  return !S().list.empty();
}

bool Transfers::AnyRunning() {
  std::lock_guard lock(S().mu);
  return std::any_of(S().list.begin(), S().list.end(), [](const BatchPtr& b) { return b->IsRunning(); });
}

int32_t Transfers::CountRunning(Kind kind) {
  std::lock_guard lock(S().mu);
  return static_cast<int32_t>(
      std::count_if(S().list.begin(), S().list.end(), [&](const BatchPtr& b) { return b->IsRunning() && b->Kind_ == kind; }));
}

// Units are powers of 1024: 1023 is "1023 B" and 1536 is "1.5 KB". Gigabytes get two decimals.
std::string Transfers::FormatBytes(int64_t n) {
  if (n < 1) return Base::DefaultText;
  if (n < 1024) return std::to_string(n) + " B";
  double d = static_cast<double>(n);
  if (n < 1048576) return Base::Lang::Format("{0:0.0} KB", {d / 1024.0});
  if (n < 1073741824) return Base::Lang::Format("{0:0.0} MB", {d / 1048576.0});
  return Base::Lang::Format("{0:0.00} GB", {d / 1073741824.0});
}

// ---- History ----

void Transfers::Load(const fs::path& path) {
  State& s = S();
  {
    std::lock_guard lock(s.timerMu);
    s.timerExists = true;  // disarmed until the first change
  }
  {
    std::lock_guard lock(s.mu);
    s.historyPath = path;
  }
  try {
    if (auto text = Sys::ReadWholeFile(path)) {
      Json root = Json::parse(*text);
      if (root.is_array()) {
        std::lock_guard lock(s.mu);
        for (const auto& e : root) {
          if (!e.is_object()) continue;
          auto started = ParseDate(JsonFields::Text(e, StartedKey, ""));
          auto finished = ParseDate(JsonFields::Text(e, FinishedKey, ""));
          // Both times are required. Without a finish time the entry would look like a running
          // batch that no producer will ever end.
          if (!started || !finished) continue;
          auto b = std::make_shared<Batch>();
          b->id_ = ++s.nextId;
          std::string kind = JsonFields::Text(e, KindKey, "");
          b->Kind_ = Kind::Phone;
          for (int i = 0; i < 4; ++i) {
            if (kind == KindNames[i]) b->Kind_ = static_cast<Kind>(i);
          }
          b->Outgoing = JsonFields::Flag(e, OutgoingKey, false);
          b->Peer = JsonFields::Text(e, PeerKey, Base::DefaultText);
          b->Label = JsonFields::Text(e, LabelKey, Base::DefaultText);
          b->Folder = JsonFields::Text(e, FolderKey, Base::DefaultText);
          b->RemotePath = JsonFields::Text(e, RemotePathKey, Base::DefaultText);
          b->RemoteHostId = JsonFields::Text(e, RemoteHostIdKey, Base::DefaultText);
          b->Started = *started;
          b->Finished = *finished;
          b->LastUpdate = *finished;
          // A missing or null error means success. Any other value that is not a string still
          // marks a failure, with the default text.
          if (auto it = e.find(ErrorKey); it != e.end() && !it->is_null()) {
            b->Error = it->is_string() ? it->get<std::string>() : std::string(Base::DefaultText);
          }
          if (auto it = e.find(FilesKey); it != e.end() && it->is_array()) {
            for (const auto& f : *it) {
              if (!f.is_object()) continue;
              b->Items.push_back(Item{JsonFields::Text(f, PathKey, Base::DefaultText), NumberOr(f, SizeKey, -1), NumberOr(f, DoneKey, 0),
                                      JsonFields::Flag(f, FailedKey, false)});
            }
          }
          int64_t stored = NumberOr(e, FileCountKey, 0);
          // The stored count can exceed the saved items, because Save cuts the list: 700 files
          // come back as 500 items and a count of 700. Negative or oversized numbers are clamped.
          b->FileCount = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(stored, static_cast<int64_t>(b->Items.size())), 0, INT32_MAX));
          b->Total = NumberOr(e, TotalKey, 0);
          s.list.push_back(std::move(b));
        }
        while (s.list.size() > MaxBatches) s.list.erase(s.list.begin());
      }
    }
  } catch (const std::exception& e) {
    Log(e.what());
  }
  // Moves the version directly instead of through Touch, so reading the history does not schedule
  // writing it back.
  s.version.fetch_add(1, std::memory_order_acq_rel);
}

void Transfers::Save() {
  State& s = S();
  // Held from building the text until it is written, so an older text cannot overwrite a newer one
  // when two saves overlap.
  std::lock_guard saving(s.saveMu);
  fs::path path;
  std::string text;
  try {
    {
      std::lock_guard lock(s.mu);
      if (!s.historyPath) return;
      path = *s.historyPath;
      Json arr = Json::array();
      for (const auto& bp : s.list) {
        const Batch& b = *bp;
        // Also guarantees that Finished holds a value where it is dereferenced below.
        if (b.IsRunning()) continue;
        Json o = Json::object();
        o[KindKey] = KindName(b.Kind_);
        o[OutgoingKey] = b.Outgoing;
        o[PeerKey] = b.Peer;
        o[LabelKey] = b.Label;
        o[FolderKey] = b.Folder;
        o[RemotePathKey] = b.RemotePath;
        o[RemoteHostIdKey] = b.RemoteHostId;
        o[StartedKey] = DateText(b.Started);
        o[FinishedKey] = DateText(*b.Finished);
        o[ErrorKey] = b.Error ? Json(*b.Error) : Json(nullptr);
        o[FileCountKey] = b.FileCount;
        o[TotalKey] = b.Total;
        Json files = Json::array();
        for (size_t i = 0; i < b.Items.size() && i < MaxSavedItems; ++i) {
          const Item& it = b.Items[i];
          files.push_back(Json{{PathKey, it.Path}, {SizeKey, it.Size}, {DoneKey, it.Done}, {FailedKey, it.Failed}});
        }
        o[FilesKey] = std::move(files);
        arr.push_back(std::move(o));
      }
      // Names and paths may hold bytes that are not valid UTF-8. With the replace handler they
      // become replacement characters; the default handler would throw and the whole save would be
      // lost.
      text = arr.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // The queue lock is already released here, so a slow disk does not hold up producers or
    // windows.
    Hosts::Vault::WriteFileAtomic(path, text);
  } catch (const std::exception& e) {
    Log(e.what());
  }
}

}  // namespace Pylonar::Activity
