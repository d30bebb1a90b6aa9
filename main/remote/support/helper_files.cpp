/*
 * Moves files both ways between the helper and the other side, and keeps received ones apart until
 * the person decides. An outgoing file is offered, sent in chunks once accepted, and then
 * confirmed; each answer reaches the sending thread through a waiter found by the file's id.
 * Incoming messages are worked off by one loop, which writes to private temporary files and puts
 * finished ones on the pending list, from where they are saved, declined or purged. The session's
 * generation ties threads and waiters to the session they began in, so that work left from an
 * earlier one stops.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/base/app.h"
#include "main/base/guid.h"
#include "main/base/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/remote/support/helper_files.h"
#include "main/remote/support/helper_protocol.h"
#include "main/link/server.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
namespace fs = std::filesystem;
using Base::App;
using Base::Lang;
using nlohmann::json;

namespace {

void Log(const std::string& line) { App::Log("support files: " + line); }
// Where a saved file came from, kept the way this system marks downloaded files.
constexpr const char* OriginAttribute = "user.xdg.origin.url";
constexpr const char* OriginText = "pylonar-support:";
// The received files' folder under the user's runtime folder (or, without one, the data folder).
constexpr const char* TempFolderName = "pylonar-support";

// Makes the folder private to this user: created 0700 when missing; refused when it is a link,
// not a folder, or another user's; its mode narrowed to 0700 when it is ours.
void MakePrivateFolder(const std::string& folder) {
  // An existing entry is no error here, because the checks below decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("the folder for received files cannot be made");
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test instead of being
  // followed.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw std::runtime_error("the folder for received files is not this user's own");
  // The mask 077 picks the rights of group and others: a folder of mode 0755 gives 055 and is
  // narrowed, one of 0700 gives 0 and is left as it is.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    throw std::runtime_error("the folder for received files cannot be made private");
}

// A new file of this user only; never an existing file or a link.
int CreatePrivateFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// One write may take only part of the data: if 4096 of 65536 bytes go, the loop carries on with
// the remaining 61440. A signal's interruption is retried; a result of 0 counts as failure, since
// repeating it might never end.
bool WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, data, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Copies a received file to `target` (made new, never replacing one); false on failure, with
// nothing left at the target.
bool CopyNew(const std::string& from, const std::string& target) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const int out = CreatePrivateFile(target);
  bool ok = out >= 0;
  uint8_t buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 is the end of the file and means success; a negative one is an error.
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, buf, static_cast<size_t>(n));
  }
  ::close(in);
  // Some file systems report a failed write only at close, so its result counts too.
  if (out >= 0 && ::close(out) != 0) ok = false;
  // Removes only a target this call created. When creation failed because the name was taken,
  // `out` is negative and the existing file stays.
  if (!ok && out >= 0) ::unlink(target.c_str());
  return ok;
}

std::string SafeName(const std::string& name) { return Link::PylonarLink::SafeFileName(name); }
// The error code form does not throw, so this can run in a catch block; a file already gone is no
// error.
void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// Resetting the descriptor makes a second call do nothing, rather than close a number that may by
// then belong to another file.
void SupportHelper::Incoming::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string SupportHelper::TempFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is taken from the environment; an unset, empty or relative value leads
  // to the data folder.
  fs::path base = runtime && *runtime == '/' ? fs::path(runtime) : Base::Storage::DataFolder();
  return (base / TempFolderName).string();
}

// Returns a copy, so the caller can go through it without the lock. An entry may be decided
// meanwhile, which Accept and Decline check for.
std::vector<SupportHelper::Pending> SupportHelper::PendingFiles() const {
  std::lock_guard lock(pendingLock_);
  return pending_;
}

std::vector<std::pair<std::string, std::string>> SupportHelper::SavedFiles() const {
  std::lock_guard lock(savedLock_);
  return saved_;
}

// --- Waiters.

std::optional<nlohmann::json> SupportHelper::Wait(uint32_t id, int64_t timeoutMs, const std::function<void()>& send) {
  return WaitOn(Register(id, generation_), id, timeoutMs, send);
}

// Stamps the waiter with its session and enters it under the id, replacing an earlier one there.
// It must be in the map before the message that asks for the reply goes out, or a quick reply
// would find no one and be lost.
std::shared_ptr<SupportHelper::Waiter> SupportHelper::Register(uint32_t id, uint32_t generation) {
  auto waiter = std::make_shared<Waiter>();
  waiter->generation = generation;
  std::lock_guard lock(waitersLock_);
  waiters_[id] = waiter;
  return waiter;
}

// Sends, then blocks until a reply, the timeout or the end of the waiter's session. A negative
// timeout sets no timer. The result is empty on a timeout and also when CompleteWaiters woke it.
std::optional<nlohmann::json> SupportHelper::WaitOn(const std::shared_ptr<Waiter>& waiter, uint32_t id, int64_t timeoutMs,
                                                    const std::function<void()>& send) {
  if (send) send();
  bool fired = false;
  std::unique_ptr<Sys::Timer> timer;
  if (timeoutMs >= 0) {
    timer = Sys::GetClock().Schedule(timeoutMs, 0, [waiter, &fired] {
      {
        // The flag is set under the waiter's mutex, so it cannot change between the waiting
        // thread's check and its sleep, where the wake-up would be missed.
        std::lock_guard lock(waiter->m);
        fired = true;
      }
      waiter->cv.notify_all();
    });
  }
  std::optional<json> reply;
  {
    std::unique_lock lock(waiter->m);
    // A session that ended before the waiter went in has no one left to wake it.
    waiter->cv.wait(lock, [&] { return waiter->done || fired || generation_ != waiter->generation; });
    if (waiter->done) reply = waiter->reply;
  }
  if (timer) timer->Cancel();
  std::lock_guard lock(waitersLock_);
  // An offer and its confirmation use the same id in turn, so the entry goes only if it is still
  // this waiter and not one registered later.
  if (auto it = waiters_.find(id); it != waiters_.end() && it->second == waiter) waiters_.erase(it);
  return reply;
}

void SupportHelper::OnReply(const json& message) {
  auto it = message.find(C::IdKey);
  // A reply without an unsigned id belongs to no waiter and is dropped, as is one whose waiter has
  // already gone.
  if (it == message.end() || !it->is_number_unsigned()) return;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(waitersLock_);
    auto w = waiters_.find(it->get<uint32_t>());
    if (w == waiters_.end()) return;
    waiter = w->second;
  }
  {
    std::lock_guard lock(waiter->m);
    // The first reply wins; a second one for the same waiter must not overwrite what the woken
    // thread is about to read.
    if (waiter->done) return;
    waiter->done = true;
    waiter->reply = message;
  }
  waiter->cv.notify_all();
}

// Wakes all waiting threads with an empty reply. The map is swapped out first, so that no waiter's
// mutex is taken while the map's lock is held.
void SupportHelper::CompleteWaiters() {
  std::map<uint32_t, std::shared_ptr<Waiter>> all;
  {
    std::lock_guard lock(waitersLock_);
    all.swap(waiters_);
  }
  for (auto& [id, waiter] : all) {
    {
      std::lock_guard lock(waiter->m);
      waiter->done = true;
      waiter->reply.reset();
    }
    waiter->cv.notify_all();
  }
}

// --- Sending.

void SupportHelper::SendFiles(const std::vector<std::string>& paths) {
  if (ViewOnly) {
    Notify(Lang::Tr("보기 전용 세션에서는 파일을 보낼 수 없습니다."));
    return;
  }
  // Taken on the caller's thread: if a new session starts before the worker runs, the files meant
  // for the old one are not sent into it.
  const uint32_t generation = generation_;
  // The worker holds only a weak pointer until it runs, so a helper already destroyed is noticed;
  // from then on the strong one keeps it alive during the sending.
  std::weak_ptr<SupportHelper> weak = weak_from_this();
  AddWorker(std::thread([weak, paths, generation] {
    pthread_setname_np(pthread_self(), "support-send");
    auto self = weak.lock();
    if (!self) return;
    // One batch at a time: a second call's worker waits here, then checks the session again before
    // each file.
    std::lock_guard slot(self->sendSlot_);
    for (const auto& path : paths) {
      if (self->generation_ != generation || self->GetPhase() != Phase::Connected) break;
      self->SendFile(path, generation);
    }
  }));
}

// Takes one file through offer, answer, chunks, end mark and confirmation, blocking its thread
// throughout. Anything that is not a regular file is skipped without a notice.
void SupportHelper::SendFile(const std::string& path, uint32_t generation) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  const std::string name = SafeName(fs::path(path).filename().string());
  const std::string failedText = Lang::TrFormat("{0}을(를) 보내지 못했습니다.", name);
  // Stays empty until the transfer has been announced, so the catch block ends only a transfer
  // that was started.
  std::string key;
  try {
    const auto size = static_cast<int64_t>(fs::file_size(path));
    // The relay's smaller limit is tested first, so that a file over both limits is explained by
    // the one that applies to this connection.
    if (Relayed && size > LargestRelayedFile) {
      Notify(Lang::TrFormat("중계 연결에서는 100MB보다 큰 파일을 보낼 수 없습니다: {0}", name));
      return;
    }
    if (size > LargestFile) {
      Notify(Lang::TrFormat("2GB보다 큰 파일은 보낼 수 없습니다: {0}", name));
      return;
    }
    const uint32_t id = ++fileIds_;
    Notify(Lang::TrFormat("{0}을(를) 보내려고 묻는 중입니다.", name));
    auto reply = WaitOn(Register(id, generation), id, OfferReplyMs, [&] {
      Send(json{{C::TypeKey, C::FileOffer}, {C::IdKey, id}, {C::NameKey, name}, {C::SizeKey, size}});
    });
    if (!reply) {
      // Withdraws the offer, so that a late acceptance is not left waiting for data.
      Send(json{{C::TypeKey, C::FileAbort}, {C::IdKey, id}});
      Notify(Lang::TrFormat("{0}: 상대가 답하지 않았습니다.", name));
      return;
    }
    const std::string type = reply->value(C::TypeKey, "");
    if (type == C::ReplyRefuse) {
      const std::string reason = reply->value(C::ReasonKey, "");
      std::string text = reason == C::SizeKey || reason == C::RefuseTooManyReason
                             ? Lang::TrFormat("상대 PC가 {0}을(를) 받을 수 없습니다 (크기나 개수 제한).", name)
                         : reason == C::RefuseDeclinedReason ? Lang::TrFormat("상대가 {0}을(를) 거절했습니다.", name)
                                                             : Lang::TrFormat("{0}을(를) 보내지 못했습니다: 거절됨", name);
      Notify(text);
      FileNote(text, true, std::nullopt);
      return;
    }
    // Any other answer counts as a failure; its label is text from the other side and is cleaned
    // and cut to length before it is shown.
    if (type != C::ReplyAccept) {
      std::string label = reply->value(C::LabelKey, "");
      Notify(label.empty() ? failedText : Support::CleanText(label, LabelMax));
      return;
    }
    // The confirmation's waiter goes in before any data.
    auto confirmation = Register(id, generation);
    key = OutgoingPrefix + std::to_string(id);
    TransferStarted(key, true, name);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(Lang::Tr("파일을 열 수 없습니다."));
    std::vector<uint8_t> buffer(C::ChunkHeader + C::HelperChunkData);
    buffer[0] = C::HelperChunkKind;
    // The id follows the kind byte with its highest byte first: 258 is sent as 0, 0, 1, 2. The
    // header is written once and stays in place while each read refills the data behind it.
    buffer[1] = static_cast<uint8_t>(id >> 24);
    buffer[2] = static_cast<uint8_t>(id >> 16);
    buffer[3] = static_cast<uint8_t>(id >> 8);
    buffer[4] = static_cast<uint8_t>(id);
    int64_t sent = 0, lastNotice = Sys::TickMs();
    int lastPercent = -1;
    for (;;) {
      in.read(reinterpret_cast<char*>(buffer.data() + C::ChunkHeader), C::HelperChunkData);
      const auto n = static_cast<size_t>(in.gcount());
      // An empty file ends here at once and is sent as an end mark without chunks.
      if (n == 0) break;
      std::shared_ptr<HelperChannel> channel;
      {
        std::lock_guard lock(m_);
        channel = channel_;
      }
      // Holds the reading back while the channel has too much queued, so a large file does not
      // pile up in memory. The session is checked in the loop as well, or a buffer that no longer
      // drains would keep the thread here.
      while (channel && channel->BufferedAmount() > SendBufferMax && generation_ == generation &&
             GetPhase() == Phase::Connected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (generation_ != generation || GetPhase() != Phase::Connected || !channel ||
          !channel->Send(buffer.data(), C::ChunkHeader + n)) {
        TransferEnded(key, true, Lang::TrFormat("{0}을(를) 보내지 못했습니다: 연결이 닫혔습니다.", name), std::nullopt);
        return;
      }
      sent += static_cast<int64_t>(n);
      // Whole percents, rounded down: 150 of 400 bytes give 37. Progress is reported only when
      // this number changes, not for each chunk.
      const int percent = size > 0 ? static_cast<int>(sent * 100 / size) : 100;
      if (percent != lastPercent) {
        lastPercent = percent;
        TransferProgress(key, percent);
      }
      if (Sys::TickMs() - lastNotice >= ProgressNoticeMs) {
        lastNotice = Sys::TickMs();
        Notice(Lang::TrFormat("{0} 보내는 중 {1}%", name, static_cast<int64_t>(percent)));
      }
    }
    in.close();
    // The end mark goes out only now, with the waiter long registered. Delivery is claimed only on
    // the other side's saved reply; a sent last chunk alone does not prove it.
    auto saved = WaitOn(confirmation, id, ConfirmMs, [&] { Send(json{{C::TypeKey, C::FileEnd}, {C::IdKey, id}}); });
    std::string text;
    if (saved && saved->value(C::TypeKey, "") == C::ReplySaved) {
      std::string theirs = Support::CleanText(saved->value(C::NameKey, ""), PeerNameMax * 4);
      text = Lang::TrFormat("{0}을(를) 전달했습니다.", theirs.empty() ? name : theirs);
      TransferEnded(key, true, Lang::TrFormat("{0}을(를) 전달했습니다.", name), path);
    } else {
      std::string label = saved ? saved->value(C::LabelKey, "") : "";
      text = label.empty() ? Lang::TrFormat("{0}: 받았다는 확인이 오지 않았습니다.", name) : Support::CleanText(label, LabelMax);
      TransferEnded(key, true, text, std::nullopt);
    }
    Notify(text);
  } catch (const std::exception& e) {
    Notify(Lang::TrFormat("{0}을(를) 보내지 못했습니다 ({1})", name, e.what()));
    if (!key.empty()) TransferEnded(key, true, Lang::TrFormat("{0}을(를) 보내지 못했습니다 ({1})", name, e.what()), std::nullopt);
  }
}

// --- Receiving.

void SupportHelper::ReceiveLoop(uint32_t generation, std::shared_ptr<FileQueue> queue) {
  // Runs until the session changes or the queue gives nothing more. The open files are touched
  // without a lock, because starting, filling and ending them all happen on this loop's thread.
  while (generation_ == generation) {
    auto message = queue->Take();
    if (!message) break;
    // Caught for each message, so one malformed message is logged and the loop goes on with the
    // next.
    try {
      if ((*message)[0] == C::HostChunkKind) {
        OnFileChunk(*message);
        continue;
      }
      // A text message also carries a leading byte, which is dropped before the JSON is read.
      json m = Base::JsonFields::ReadOrThrow<json>(Base::JsonFields::AsText(*message).substr(1));
      const std::string type = m.value(C::TypeKey, "");
      const uint32_t id = m.value(C::IdKey, 0u);
      if (type == C::FileOffer) {
        auto size = m.find(C::SizeKey);
        // A missing or non-numeric size becomes -1. Such a file can be opened, but no received
        // count ever equals it, so it cannot complete.
        OnFileStart(id, m.value(C::NameKey, ""), size != m.end() && size->is_number() ? size->get<int64_t>() : -1);
      } else if (type == C::FileEnd) {
        OnFileEnd(id, true);
      } else if (type == C::FileAbort) {
        OnFileEnd(id, false);
      }
    } catch (const std::exception& e) {
      Log(std::string("a file message failed: ") + e.what());
    }
  }
  // The ids are collected first, because OnFileEnd erases from the map and would break a loop
  // running over it. Files still open here are unfinished and are deleted.
  std::vector<uint32_t> open;
  for (auto& [id, file] : incoming_) open.push_back(id);
  for (uint32_t id : open) OnFileEnd(id, false);
}

// Opens a temporary file for an announced one, after the limits on size, open files, free space
// and undecided files. An id already in use is refused too, as its chunks could not be told from
// those of the open file.
void SupportHelper::OnFileStart(uint32_t id, const std::string& rawName, int64_t size) {
  const std::string name = SafeName(rawName);
  auto refuse = [&] { Notify(Lang::TrFormat("{0}을(를) 받지 않았습니다.", name)); };
  if (size > LargestFile || incoming_.count(id) != 0 || incoming_.size() >= OpenFilesMax) return refuse();
  try {
    const std::string folder = TempFolder();
    MakePrivateFolder(folder);
    int64_t pendingSum = 0;
    {
      std::lock_guard lock(pendingLock_);
      for (const auto& p : pending_) pendingSum += p.Size;
    }
    struct statvfs vfs {};
    // The room needed is the announced size plus a reserve that must stay free; an unknown size
    // counts as 0. If the file system cannot be asked, this check is passed over.
    if (statvfs(folder.c_str(), &vfs) == 0) {
      const auto free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
      if (free < std::max<int64_t>(size, 0) + FreeSpaceKept) {
        Log("not enough room for " + name + " (" + std::to_string(size) + " bytes)");
        return refuse();
      }
    }
    // Files awaiting a decision take up room in the folder, so their sum and the new file together
    // have a limit.
    if (pendingSum + std::max<int64_t>(size, 0) > PendingMax) {
      Log("too much waiting for a decision to take " + name);
      return refuse();
    }
    auto file = std::make_unique<Incoming>();
    // The name on disk is a fresh GUID; the sender's name is kept only for display and for saving
    // later.
    file->tempPath = (fs::path(folder) / Base::NewGuid()).string();
    file->name = name;
    file->size = size;
    file->fd = CreatePrivateFile(file->tempPath);
    if (file->fd < 0) throw std::runtime_error("the temporary file cannot be made");
    incoming_[id] = std::move(file);
    Notify(Lang::TrFormat("{0}을(를) 받는 중입니다.", name));
    TransferStarted(IncomingPrefix + std::to_string(id), false, name);
  } catch (const std::exception& e) {
    Notify(Lang::TrFormat("{0}을(를) 받지 못했습니다 ({1})", name, e.what()));
  }
}

void SupportHelper::OnFileChunk(const std::vector<uint8_t>& message) {
  // A message too short for the header has no complete id; one for an unknown id, such as a
  // refused file, is dropped below.
  if (message.size() < C::ChunkHeader) return;
  const uint32_t id = (uint32_t{message[1]} << 24) | (uint32_t{message[2]} << 16) | (uint32_t{message[3]} << 8) | message[4];
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  Incoming& file = *it->second;
  const auto n = static_cast<int64_t>(message.size() - C::ChunkHeader);
  // Tested before writing, so the disk never gets more than was announced: with size 10 and 8
  // received, a chunk of 2 fits and one of 3 ends the file.
  if (file.received + n > file.size) {
    Log(file.name + " grew past its announced size");
    // This erases the map's entry and destroys what `file` refers to, so nothing may use it
    // afterwards.
    OnFileEnd(id, false);
    return;
  }
  if (!WriteAll(file.fd, message.data() + C::ChunkHeader, static_cast<size_t>(n))) {
    Log(file.name + " could not be written to " + file.tempPath);
    OnFileEnd(id, false);
    return;
  }
  file.received += n;
  const int percent = file.size > 0 ? static_cast<int>(std::min<int64_t>(100, file.received * 100 / file.size)) : 100;
  if (percent != file.lastPercent) {
    file.lastPercent = percent;
    TransferProgress(IncomingPrefix + std::to_string(id), percent);
  }
}

void SupportHelper::OnFileEnd(uint32_t id, bool complete) {
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  // Taken out of the map before the rest, so the id is free again and the object lives until this
  // method returns.
  std::unique_ptr<Incoming> file = std::move(it->second);
  incoming_.erase(it);
  file->Close();
  const std::string key = IncomingPrefix + std::to_string(id);
  // An end mark alone is not enough: if 90 of 100 bytes came, the file counts as failed and is
  // deleted. An empty file completes with 0 of 0.
  if (complete && file->received == file->size) {
    // With the session over the file is not offered for a decision any more, so it is removed
    // instead of joining the list.
    if (GetPhase() == Phase::Ended) {
      RemoveQuietly(file->tempPath);
      return;
    }
    const std::string text = Lang::TrFormat("{0}을(를) 받았습니다.", file->name);
    TransferEnded(key, false, text, std::nullopt);
    {
      std::lock_guard lock(pendingLock_);
      pending_.push_back(Pending{file->name, file->tempPath, file->size});
    }
    Log("received " + file->name + " (" + std::to_string(file->size) + " bytes)");
    Notify(text);
    Changed();
    return;
  }
  RemoveQuietly(file->tempPath);
  const std::string text = Lang::TrFormat("{0}을(를) 받지 못했습니다.", file->name);
  Notify(text);
  TransferEnded(key, false, text, std::nullopt);
}

// Counts up from 2 until a name is free: with report.pdf taken it tries "report (2).pdf", then
// "report (3).pdf". Only the last extension is split off, so a.tar.gz becomes "a.tar (2).gz". The
// name is not reserved; the saving step must itself refuse an existing file.
std::string SupportHelper::FreeName(const std::string& folder, const std::string& name) {
  fs::path target = fs::path(folder) / name;
  std::error_code ec;
  const std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
  for (int n = 2; fs::exists(target, ec); ++n) target = fs::path(folder) / (stem + " (" + std::to_string(n) + ")" + ext);
  return target.string();
}

// Saves a pending file in the download folder. Taking the entry off the list under the lock
// settles who decides: a second Accept, or a Decline at the same time, finds nothing and returns.
void SupportHelper::Accept(const Pending& pending) {
  {
    std::lock_guard lock(pendingLock_);
    auto it = std::find(pending_.begin(), pending_.end(), pending);
    if (it == pending_.end()) return;
    pending_.erase(it);
  }
  try {
    const fs::path folder = Base::Prefs::DownloadFolder();
    fs::create_directories(folder);
    std::string target = FreeName(folder.string(), pending.Name);
    // A hard link never replaces a file of that name; the temporary name then goes. Across
    // file systems (the runtime folder is often one of its own) the file is copied, as new.
    std::error_code linkError;
    fs::create_hard_link(pending.TempPath, target, linkError);
    if (linkError && !CopyNew(pending.TempPath, target)) throw std::runtime_error("the file cannot be saved");
    RemoveQuietly(pending.TempPath);
    const std::string origin = OriginText;
    setxattr(target.c_str(), OriginAttribute, origin.data(), origin.size(), 0);  // not every file system keeps it
    {
      std::lock_guard lock(savedLock_);
      saved_.emplace_back(pending.Name, target);
    }
    Log("saved " + pending.Name + " (" + std::to_string(pending.Size) + " bytes) in " + folder.string());
    // The file's line first: the chat shows the notice that repeats it once.
    FileNote(Lang::TrFormat("{0}을(를) 저장했습니다.", pending.Name), false, target);
    Notify(Lang::TrFormat("{0}을(를) 저장했습니다.", pending.Name));
    Changed();
  } catch (const std::exception& e) {
    // The entry has already left the list, so no later decision or purge would delete the
    // temporary file.
    RemoveQuietly(pending.TempPath);
    Notify(Lang::TrFormat("{0}을(를) 저장하지 못했습니다 ({1})", pending.Name, e.what()));
  }
}

void SupportHelper::Decline(const Pending& pending) {
  {
    std::lock_guard lock(pendingLock_);
    auto it = std::find(pending_.begin(), pending_.end(), pending);
    if (it == pending_.end()) return;
    pending_.erase(it);
  }
  RemoveQuietly(pending.TempPath);
  Log("declined " + pending.Name);
  Notify(Lang::TrFormat("{0}을(를) 받지 않기로 했습니다.", pending.Name));
  Changed();
}

// Empties the list in one step and deletes the files outside the lock. A file that Accept has
// already taken is no longer listed and is not touched.
void SupportHelper::PurgePending() {
  std::vector<Pending> all;
  {
    std::lock_guard lock(pendingLock_);
    all.swap(pending_);
  }
  for (const auto& p : all) RemoveQuietly(p.TempPath);
  if (!all.empty()) Log(std::to_string(all.size()) + " undecided files deleted");
}

}  // namespace Pylonar::Companion
