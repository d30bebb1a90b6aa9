// File operations of the browser gateway on a terminal's SFTP connection: listings, downloads
// (type-6 frames), uploads (type-7 frames), folders, removal and renaming. One operation runs
// at a time per terminal; an upload is written under a temporary name next to its target and
// takes the target's name only once all its bytes arrived.
#include <algorithm>
#include <random>
#include <thread>
#include <typeinfo>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/webremote/gateway/gateway_shared.h"
#include "main/webremote/gateway/web_gateway.h"

namespace Pylonar::Web {

namespace {

using Base::Lang;
using Json = nlohmann::json;

using GatewayShared::Log;

constexpr const char* CurrentName = ".";
constexpr const char* ParentName = "..";
constexpr const char* Separator = "/";
// Followed by 16 hex digits, as in a.txt.pylonar-part-0123456789abcdef, so that uploads to one
// target do not share a temporary file.
constexpr const char* PartSuffix = ".pylonar-part-";
constexpr size_t ListMax = 5000;
// A larger block from the SFTP reader is split: 70000 bytes go out as 32768, 32768 and 4464.
constexpr size_t DownloadFrameMax = 32768;
constexpr int64_t ProgressStep = 524288;

using Base::JsonFields::Text;

using Base::JsonFields::Flag;

// Keeps a lone slash, since that is the root: "/a//" gives "/a" and "//" gives "/".
std::string TrimSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// An empty path is the working folder; a relative one is joined to it.
std::string Resolve(Sftp::SftpClient& sftp, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd = TrimSlash(sftp.RealPath(CurrentName));
  if (path.empty()) return cwd;
  // The root is replaced by nothing before the separator is added, so "/" and "docs" give "/docs"
  // rather than "//docs".
  return (cwd == "/" ? std::string() : cwd) + Separator + path;
}

std::string Join(const std::string& folder, const std::string& name) {
  std::string f = TrimSlash(folder);
  return (f == "/" ? std::string() : f) + Separator + name;
}

using GatewayShared::LowerAscii;

// One generator per thread needs no lock. The buffer holds 16 hex digits and the terminating zero.
std::string RandomTag() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char out[17];
  snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(gen()));
  return out;
}

// A download that ended without its end message.
struct Stopped {};

// The upload's chunks as the SFTP writer's source.
class ChunkSource : public Sftp::InStream {
 public:
  // Holds a reference to the upload, so the caller's shared_ptr has to outlive this source;
  // UploadFile keeps both for the whole transfer.
  ChunkSource(WebGateway::Upload& up, std::function<void(int64_t)> progress)
      : up_(up), progress_(std::move(progress)) {}
  // Hands out at most the rest of one chunk per call. 0 means the end to the writer, and Next
  // gives it for a finished upload and a cancelled one alike, which is why UploadFile checks the
  // upload's state after the transfer.
  size_t Read(char* out, size_t n) override {
    // A loop rather than a single fetch, so that an empty chunk is skipped and not returned as 0,
    // the end of the data.
    while (at_ >= chunk_.size()) {
      auto next = up_.Next();
      if (!next) return 0;
      chunk_ = std::move(*next);
      at_ = 0;
    }
    const size_t k = std::min(n, chunk_.size() - at_);
    std::copy(chunk_.begin() + static_cast<ptrdiff_t>(at_), chunk_.begin() + static_cast<ptrdiff_t>(at_ + k), out);
    at_ += k;
    // Reported once per chunk, after its last byte was copied out, so a chunk read in part still
    // counts as buffered.
    if (at_ == chunk_.size()) up_.Consumed(chunk_.size());
    written_ += static_cast<int64_t>(k);
    // Progress goes out at most once per 512 KiB step: with reads of 32768 bytes, at every 16th.
    if (written_ - reported_ >= ProgressStep) {
      reported_ = written_;
      progress_(written_);
    }
    return k;
  }
  bool CanSeek() const override { return false; }
  uint64_t Position() const override { return static_cast<uint64_t>(written_); }
  void Seek(uint64_t) override {}
  int64_t Written() const { return written_; }

 private:
  WebGateway::Upload& up_;
  std::function<void(int64_t)> progress_;
  std::vector<uint8_t> chunk_;
  size_t at_ = 0;
  int64_t written_ = 0, reported_ = 0;
};

}  // namespace

// ---- the upload hand-over ----

bool WebGateway::Upload::Add(std::vector<uint8_t> chunk) {
  // After a cancel or failure, chunks still on their way are refused before they are counted.
  if (cancelled_) return false;
  const auto size = static_cast<int64_t>(chunk.size());
  // Counted before the checks. The sums need no winding back, as every refusal below ends the
  // whole upload. With 10 bytes announced, chunks of 6 and 5 make 11 and fail.
  const int64_t received = received_ += size;
  const int64_t buffered = buffered_ += size;
  if (received > expected_) return Fail(Lang::Tr("알린 크기보다 많은 데이터가 왔습니다."));
  // Bounds both the bytes and the number of chunks waiting, since many tiny chunks would stay
  // under the byte limit.
  if (buffered > MaxBuffered || queue_.Size() >= MaxWaitingChunks || !queue_.TryAdd(std::move(chunk)))
    return Fail(Lang::Tr("올리기 버퍼가 가득 찼습니다."));
  return true;
}

bool WebGateway::Upload::Finish() {
  ended_ = true;
  // The empty item is queued behind the last chunk, so the writer takes all the data before it
  // meets the end.
  if (queue_.TryAdd(std::nullopt)) return true;
  return Fail(Lang::Tr("올리기 버퍼가 가득 찼습니다."));
}

bool WebGateway::Upload::Fail(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    // The first reason is kept; later failures are often only its consequence. It is stored before
    // the queue completes, so the text is there once the writer stops.
    if (!failure_) failure_ = text;
  }
  cancelled_ = true;
  queue_.Complete();
  return false;
}

// Leaves no failure text, so UploadFile drops the partial file without sending a result.
void WebGateway::Upload::Cancel() {
  cancelled_ = true;
  queue_.Complete();
}

std::optional<std::vector<uint8_t>> WebGateway::Upload::Next() {
  if (cancelled_) return std::nullopt;
  auto item = queue_.Take();
  // Three ways to end: the queue is completed and has nothing left, the item is the end mark from
  // Finish, or a cancel came while Take was waiting.
  if (!item || !*item || cancelled_) return std::nullopt;
  return std::move(**item);
}

std::optional<std::string> WebGateway::Upload::Failure() {
  std::lock_guard lock(mu_);
  return failure_;
}

// ---- operations ----

std::string WebGateway::PermissionText(const Sftp::Entry& entry) {
  const uint32_t mode = entry.Attrs.Permissions.value_or(0);
  std::string out = entry.Attrs.IsDirectory() ? "folder" : entry.Attrs.IsSymlink() ? "link" : "file";
  static constexpr const char* Letters = "rwx";
  // Goes from the owner's read bit (8) to the others' execute bit (0); (8 - bit) % 3 picks r, w, x
  // in turn. Mode 0644 on a plain file gives "filerw-r--r--", and missing permissions give nine
  // dashes.
  for (int bit = 8; bit >= 0; --bit) out += (mode >> bit) & 1 ? Letters[(8 - bit) % 3] : '-';
  return out;
}

void WebGateway::OnTerm(const Json& m) {
  auto it = m.find(RequestKey);
  // Without a usable 32-bit request number there is nothing to address an answer to, so the
  // message is dropped.
  if (it == m.end() || !it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 0xFFFFFFFFLL) return;
  const auto request = static_cast<uint32_t>(it->get<int64_t>());
  std::shared_ptr<Term> term;
  {
    auto id = m.find(IdKey);
    std::lock_guard lock(mu_);
    if (id != m.end() && id->is_number_integer())
      if (auto t = terms_.find(static_cast<uint32_t>(id->get<int64_t>())); t != terms_.end()) term = t->second;
  }
  if (!term) return SendResult(request, Lang::Tr("그런 터미널이 없습니다."));
  auto self = shared_from_this();
  // Taken here and not in the new thread, so operations run in the order their messages came,
  // whichever thread starts first.
  const uint64_t turn = term->TakeTurn();
  std::thread([self, term, request, m, turn] {
    term->WaitTurn(turn);
    // Ends the turn on every way out, including the early returns and exceptions; otherwise the
    // terminal's next operation would wait for good.
    struct Pass {
      Term& term;
      ~Pass() { term.EndTurn(); }
    } pass{*term};
    const std::string kind = Text(m, TypeKey);
    try {
      if (kind == ListKind) return self->List(*term, request, Text(m, "path"));
      if (kind == DownloadKind) return self->Download(*term, request, Text(m, "path"));
      if (kind == UploadKind) return self->UploadFile(*term, request, m);
      auto& sftp = term->Sftp();
      if (kind == MakeFolderKind) {
        sftp.MkDir(Text(m, "path"));
      } else if (kind == RemoveKind) {
        if (Flag(m, "folder"))
          sftp.RmDir(Text(m, "path"));
        else
          sftp.Remove(Text(m, "path"));
      } else if (kind == RenameKind) {
        sftp.Rename(Text(m, "from"), Text(m, "to"));
      }
      // Reached by the short operations only. Listing, download and upload return above and send
      // their own closing messages.
      self->SendJson(Json{{TypeKey, DoneKind}, {RequestKey, request}});
    } catch (const std::exception& e) {
      Log(kind + " " + std::to_string(request) + " failed: " + typeid(e).name() + ": " + e.what());
      self->SendResult(request, ErrorText(e));
    }
  }).detach();
}

void WebGateway::List(Term& term, uint32_t request, const std::string& path) {
  auto& sftp = term.Sftp();
  const std::string folder = Resolve(sftp, path);
  auto entries = sftp.ListDirectory(folder);
  std::erase_if(entries, [](const Sftp::Entry& e) { return e.Name == CurrentName || e.Name == ParentName; });
  // Pairs a lower-case key, made once per entry, with a pointer into `entries`, which therefore
  // must not change from here on.
  std::vector<std::pair<std::string, const Sftp::Entry*>> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.emplace_back(LowerAscii(e.Name), &e);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const bool fa = a.second->Attrs.IsDirectory(), fb = b.second->Attrs.IsDirectory();
    if (fa != fb) return fa;
    return a.first < b.first;
  });
  // Cut after sorting, so a very large folder keeps its subfolders and the first names instead of
  // whatever the server sent first.
  if (order.size() > ListMax) order.resize(ListMax);
  Json list = Json::array();
  // The modification time is widened to 64 bits before it is multiplied into milliseconds; a
  // present-day value times 1000 does not fit in 32 bits.
  for (const auto& [key, e] : order)
    list.push_back(Json{{"name", e->Name},
                        {"folder", e->Attrs.IsDirectory()},
                        {"link", e->Attrs.IsSymlink()},
                        {"size", e->Attrs.Size.value_or(0)},
                        {TypeKey, int64_t{e->Attrs.MTime.value_or(0)} * 1000},
                        {"permissions", PermissionText(*e)}});
  SendJson(Json{{TypeKey, ListKind}, {RequestKey, request}, {"path", folder}, {"entries", std::move(list)}});
}

void WebGateway::Download(Term& term, uint32_t request, const std::string& path) {
  auto& sftp = term.Sftp();
  const Sftp::Attributes attrs = sftp.Stat(path);
  if (attrs.IsDirectory()) return SendResult(request, Lang::Tr("폴더는 내려받을 수 없습니다."));
  const uint64_t size = attrs.Size.value_or(0);
  if (Relayed() && size > RelayedLimit)
    return SendResult(request, Lang::Tr("중계 연결로는 100 MiB보다 큰 파일을 보낼 수 없습니다."));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // The closed check and the entry share one hold of mu_, so no other holder of the lock can
    // come between them.
    std::lock_guard lock(mu_);
    if (IsClosed()) return;
    downloads_[request] = cancel;
  }
  GatewayShared::EraseOnExit unregister(mu_, downloads_, request);
  // With the trailing slash gone, the part after the last slash is the name: "/a/b/" gives "b".
  const std::string trimmed = TrimSlash(path);
  const std::string name = trimmed.substr(trimmed.rfind('/') == std::string::npos ? 0 : trimmed.rfind('/') + 1);
  SendJson(Json{{TypeKey, DownloadStartKind}, {RequestKey, request}, {"name", name}, {"size", size}});
  uint64_t sent = 0;
  try {
    sftp.Download(path, [&](const char* data, size_t length) {
      for (size_t at = 0; at < length; at += DownloadFrameMax) {
        // Checked before each frame, not each block. Throwing is how the callback gets out of the
        // SFTP read; Stopped does not derive from std::exception, and the catch below ends the
        // download without an error message.
        if (*cancel || IsClosed()) throw Stopped{};
        if (!SendFrame(DownloadData, request, data + at, std::min(DownloadFrameMax, length - at))) throw Stopped{};
      }
      sent += length;
    });
  } catch (const Stopped&) {
    Log("download " + std::to_string(request) + " stopped after " + std::to_string(sent) + " bytes");
    return;
  }
  SendJson(Json{{TypeKey, DownloadEndKind}, {RequestKey, request}});
  Log("download " + std::to_string(request) + ": " + std::to_string(sent) + " bytes");
}

void WebGateway::UploadFile(Term& term, uint32_t request, const Json& m) {
  std::string name = Text(m, "name");
  // Reduces a browser's path of either style to its last part: "C:\dir\a.txt" becomes "a.txt". The
  // name can then hold no separator, and with the dot names refused below the target lies directly
  // in the chosen folder.
  std::replace(name.begin(), name.end(), '\\', '/');
  name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (name.empty() || name == CurrentName || name == ParentName)
    return SendResult(request, Lang::Tr("파일 이름이 올바르지 않습니다."));
  auto sizeIt = m.find("size");
  // Clamped as a double first, because converting a value outside the 64-bit range is undefined;
  // 9.0e18 is just below the limit.
  const int64_t size = sizeIt != m.end() && sizeIt->is_number()
                           ? static_cast<int64_t>(std::clamp(sizeIt->get<double>(), -1.0, 9.0e18))
                           : 0;
  if (Relayed() && size > static_cast<int64_t>(RelayedLimit))
    return SendResult(request, Lang::Tr("중계 연결로는 100 MiB보다 큰 파일을 보낼 수 없습니다."));
  auto& sftp = term.Sftp();
  const bool overwrite = Flag(m, "overwrite");
  const std::string target = Join(Resolve(sftp, Text(m, "folder")), name);
  bool exists = false;
  try {
    // LStat looks at a link itself, so a link whose target is missing still counts as an existing
    // name.
    sftp.LStat(target);
    exists = true;
  } catch (const std::exception& e) {
    // Only "not found" means the name is free. Any other error goes on to the handler in OnTerm.
    if (!Sftp::IsNotFound(e)) throw;
  }
  if (exists && !overwrite) return SendResult(request, Lang::TrFormat("{0} 파일이 이미 있습니다.", {name}), true);
  auto up = std::make_shared<Upload>(size);
  {
    std::lock_guard lock(mu_);
    if (IsClosed()) return;
    uploads_[request] = up;
  }
  GatewayShared::EraseOnExit unregister(mu_, uploads_, request);
  const std::string part = target + PartSuffix + RandomTag();
  // Sent after the upload is registered, so chunks the browser sends in response find their entry.
  SendJson(Json{{TypeKey, UploadProgressKind}, {RequestKey, request}, {"received", 0}});
  ChunkSource source(*up, [this, request](int64_t total) {
    SendJson(Json{{TypeKey, UploadProgressKind}, {RequestKey, request}, {"received", total}});
  });
  // Swallows its own error, so that a failed clean-up does not replace the exception being
  // rethrown.
  auto dropPartial = [&] {
    try {
      sftp.Remove(part);
    } catch (const std::exception& e) {
      Log("the partial upload was not removed: " + std::string(e.what()));
    }
  };
  try {
    sftp.Upload(source, part, false);
  } catch (...) {
    // Nobody reads the chunks any more, so Add has to refuse the ones still coming.
    up->Cancel();
    dropPartial();
    throw;
  }
  // Ended by a cancel, a failure, the gateway's end, or data short of the announced size.
  std::optional<std::string> failure = up->Failure();
  if (!up->Cancelled() && !IsClosed() && source.Written() < up->Expected())
    failure = Lang::Tr("알린 크기보다 적은 데이터가 왔습니다.");
  if (up->Cancelled() || IsClosed() || failure) {
    Log("upload " + std::to_string(request) + " ended without being stored");
    dropPartial();
    if (failure) {
      Log("upload " + std::to_string(request) + ": " + *failure);
      SendResult(request, *failure);
    }
    return;
  }
  try {
    if (exists) {
      // This extension replaces an existing target in one step. Plain SFTP rename may refuse a
      // name already in use, so the other branch removes the target first.
      if (sftp.Supports(Sftp::SftpClient::PosixRenameExtension)) {
        sftp.PosixRename(part, target);
      } else {
        sftp.Remove(target);
        sftp.Rename(part, target);
      }
    } else {
      sftp.Rename(part, target);
    }
  } catch (...) {
    dropPartial();
    throw;
  }
  // Sent only after the rename, so the browser hears of success when the file has its final name.
  SendJson(Json{{TypeKey, UploadDoneKind}, {RequestKey, request}, {"path", target}});
  Log("upload " + std::to_string(request) + ": " + std::to_string(source.Written()) + " bytes");
}

}  // namespace Pylonar::Web
