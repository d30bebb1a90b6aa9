#include "main/webremote/file_receiver.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "main/base/app.h"
#include "main/base/default_text.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/webremote/extras_wire.h"
#include "main/webremote/clean_file_name.h"
#include "platform/unique_fd.h"

namespace Pylonar::Web {

namespace fs = std::filesystem;
using Activity::Transfers;
using Base::Lang;
namespace JsonFields = Base::JsonFields;
using W = ExtrasWire;

namespace {

void Log(const std::string& line) { Base::App::Log("web extras: " + line); }

std::string ErrorText(const std::string& failure) { return Lang::TrFormat("파일 오류: {0}", failure); }
std::string ClosedText() { return Lang::Tr("연결이 닫혔습니다."); }

// A message's transfer id (0 when it has none); none when it is no whole number a data
// frame's four bytes can name.
std::optional<uint32_t> ReadId(const nlohmann::json& m) {
  if (!m.contains(W::IdKey)) return 0;
  return FileReceiver::IdOf(m);
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

std::optional<uint32_t> FileReceiver::IdOf(const Json& m) {
  auto it = m.find(W::IdKey);
  if (it == m.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return v <= UINT32_MAX ? std::optional<uint32_t>(static_cast<uint32_t>(v)) : std::nullopt;
  }
  const auto v = it->get<int64_t>();
  return v >= 0 && v <= INT64_C(0xFFFFFFFF) ? std::optional<uint32_t>(static_cast<uint32_t>(v)) : std::nullopt;
}

FileReceiver::FileReceiver(std::string peerName, TextSender text, bool support)
    : peer_(std::move(peerName)), text_(std::move(text)), support_(support) {}

FileReceiver::~FileReceiver() {
  Stop();
  if (worker_.joinable()) worker_.join();
}

void FileReceiver::Start() { worker_ = std::thread([this] { Work(); }); }

void FileReceiver::Stop() {
  {
    std::lock_guard lock(queueMu_);
    queueDone_ = true;
  }
  queueCv_.notify_all();
}

bool FileReceiver::QueueMessage(const Json& message) {
  {
    std::lock_guard lock(queueMu_);
    if (queueDone_) return false;
    queue_.emplace_back(message);
  }
  queueCv_.notify_one();
  return true;
}

bool FileReceiver::QueueData(std::vector<uint8_t> frame) {
  if (frame.size() < 6) return false;
  {
    std::lock_guard lock(queueMu_);
    if (queueDone_) return false;
    queue_.emplace_back(std::move(frame));
  }
  queueCv_.notify_one();
  return true;
}

void FileReceiver::AcceptOffer(uint32_t id, const std::string& name, std::optional<int64_t> size) {
  {
    std::lock_guard lock(approvedMu_);
    approved_.insert(id);
  }
  Json offer{{W::KindKey, W::FileOfferKind}, {W::IdKey, id}, {W::NameKey, name}};
  if (size) offer[W::SizeKey] = *size;
  QueueMessage(offer);
}

void FileReceiver::Work() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(queueMu_);
      queueCv_.wait(lock, [this] { return queueDone_ || !queue_.empty(); });
      if (queue_.empty()) break;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      Handle(item);
    } catch (const std::exception& e) {
      Log(std::string("a file message failed: ") + e.what());
    }
  }
  std::vector<uint32_t> left;
  for (const auto& [id, in] : incoming_) left.push_back(id);
  for (uint32_t id : left) Fail(id, ClosedText());
}

void FileReceiver::Handle(const Item& item) {
  if (const auto* frame = std::get_if<std::vector<uint8_t>>(&item)) {
    Write(*frame);
    return;
  }
  const Json& m = std::get<Json>(item);
  const std::string kind = JsonFields::Text(m, W::KindKey);
  const auto read = ReadId(m);
  if (!read) {
    Log("a file message (" + kind.substr(0, 32) + ") with an id no frame can carry was dropped");
    return;
  }
  const uint32_t id = *read;
  if (kind == W::FileOfferKind) {
    std::string name = JsonFields::Text(m, W::NameKey);
    if (name.empty()) name = DefaultFileName;
    Begin(id, name, JsonFields::Whole(m, W::SizeKey, -1));
  } else if (kind == W::FileEndKind) {
    End(id);
  } else if (kind == W::FileCancelKind) {
    Fail(id, Lang::Tr("보낸 쪽에서 취소했습니다."));
  }
}

void FileReceiver::Begin(uint32_t id, const std::string& offered, int64_t size) {
  if (incoming_.count(id) > 0 || incoming_.size() >= MaxIncoming) return;
  if (support_) {
    std::lock_guard lock(approvedMu_);
    if (approved_.erase(id) == 0) {
      Log("an offer without approval was dropped (id " + std::to_string(id) + ")");
      return;
    }
  }
  try {
    const std::string name = CleanFileName(offered);
    const fs::path folder = DownloadFolderOverride ? *DownloadFolderOverride : Base::Prefs::DownloadFolder();
    fs::create_directories(folder);
    if (size >= 0 && Free(folder) - size < MinFreeBytes)
      throw std::runtime_error(Lang::Tr("디스크 공간이 부족합니다."));
    const fs::path first(name);
    const std::string stem = first.stem().string(), ext = first.extension().string();
    Incoming in;
    // O_EXCL: a name taken between the check and the open moves on to the next number.
    for (int n = 1;; ++n) {
      std::string candidate = n == 1 ? name : stem + CounterOpen + std::to_string(n) + CounterClose + ext;
      fs::path path = folder / candidate;
      std::error_code ec;
      if (fs::exists(path, ec)) continue;
      const Sys::UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (!made) {
        if (errno == EEXIST) continue;
        throw std::system_error(errno, std::generic_category(), path.string());
      }
      // The name is held; the stream below writes the file.
      in.path = path;
      in.name = candidate;
      break;
    }
    in.stream.open(in.path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!in.stream) throw std::runtime_error(Lang::Tr("파일을 만들 수 없습니다."));
    in.size = size;
    const std::string title = support_ ? Lang::Tr("원격 지원에서 받은 파일") : Lang::Tr("웹 원격에서 받은 파일");
    in.batch = Transfers::Start(Transfers::Kind::Phone, false, peer_, title, {{in.name, size}}, 0, 0, false);
    const std::string stored = in.name;
    incoming_.emplace(id, std::move(in));
    Log("receiving " + (size >= 0 ? std::to_string(size) + " bytes" : std::string("a file of unknown size")));
    if (OnStarted) OnStarted(id, stored);
  } catch (const std::exception& e) {
    Log(std::string("an incoming file could not be created: ") + e.what());
    SendError(id, e.what());
  }
}

void FileReceiver::Write(const std::vector<uint8_t>& frame) {
  const uint32_t id = BigEndian32(frame.data() + 1);
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  Incoming& in = it->second;
  const int64_t length = static_cast<int64_t>(frame.size()) - 5;
  try {
    if (in.size >= 0 && in.received + length > in.size)
      throw std::runtime_error(Lang::Tr("알린 크기보다 많은 데이터가 왔습니다."));
    in.stream.write(reinterpret_cast<const char*>(frame.data() + 5), length);
    if (!in.stream) throw std::runtime_error(Lang::Tr("파일에 쓸 수 없습니다."));
    in.received += length;
    if (in.received - in.reported > ReportEveryBytes) {
      Transfers::Advance(in.batch, in.name, in.received, in.size);
      in.reported = in.received;
      if (Free(in.path.parent_path()) < MinFreeBytes) throw std::runtime_error(Lang::Tr("디스크 공간이 부족합니다."));
    }
    ReportProgress(id, in);
  } catch (const std::exception& e) {
    SendError(id, e.what());
    Fail(id, e.what());
  }
}

void FileReceiver::ReportProgress(uint32_t id, Incoming& in) {
  if (!OnProgress || in.size < 1) return;
  const int percent = static_cast<int>(std::min<int64_t>(100, in.received * 100 / in.size));
  if (percent == in.percent) return;
  in.percent = percent;
  OnProgress(id, percent);
}

void FileReceiver::Mark(const fs::path& file) {
  const std::string value = MarkValue;
  if (::setxattr(file.c_str(), MarkAttribute, value.data(), value.size(), 0) == 0) return;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) {
    Log("the received mark could not be set: " + std::string(std::strerror(errno)));
    return;
  }
  std::ofstream marker(file.string() + MarkerSuffix, std::ios::binary | std::ios::trunc);
  marker << MarkerText;
}

bool FileReceiver::Marked(const fs::path& file) {
  char value[64];
  const ssize_t n = ::getxattr(file.c_str(), MarkAttribute, value, sizeof value);
  if (n >= 0) return std::string_view(value, static_cast<size_t>(n)) == MarkValue;
  std::error_code ec;
  return fs::is_regular_file(file.string() + MarkerSuffix, ec);
}

void FileReceiver::End(uint32_t id) {
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  Incoming in = std::move(it->second);
  incoming_.erase(it);
  try {
    in.stream.close();
    Transfers::Advance(in.batch, in.name, in.received, in.size >= 0 ? in.size : in.received);
    if (in.size >= 0 && in.size != in.received)
      throw std::runtime_error(Lang::TrFormat("크기가 맞지 않습니다 ({0} / {1} 바이트).", in.received, in.size));
    const std::string folder = in.path.parent_path().string();
    Transfers::Finish(in.batch, std::nullopt, folder.empty() ? Base::DefaultText : folder);
    if (support_) Mark(in.path);
    SendText(Json{{W::KindKey, W::FileSavedKind}, {W::IdKey, id}, {W::NameKey, in.name}});
    if (support_)
      Log("saved " + in.name + " (" + std::to_string(in.received) + " bytes) in " + folder);
    else
      Log("saved a file of " + std::to_string(in.received) + " bytes");
    if (OnSavedNotice) OnSavedNotice(in.name, folder);
    if (OnSaved) OnSaved(id, in.name, in.path.string());
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(in.path, ec);
    Transfers::Finish(in.batch, std::string(e.what()), Base::DefaultText);
    if (OnFailed) OnFailed(id, in.name, e.what());
    SendError(id, e.what());
  }
}

void FileReceiver::Fail(uint32_t id, const std::string& reason) {
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  Incoming in = std::move(it->second);
  incoming_.erase(it);
  in.stream.close();
  std::error_code ec;
  fs::remove(in.path, ec);
  Transfers::Finish(in.batch, reason, Base::DefaultText);
  Log("an incoming file failed: " + reason);
  if (OnFailed) OnFailed(id, in.name, reason);
}

int64_t FileReceiver::Free(const fs::path& folder) {
  if (FreeBytes) return FreeBytes(folder);
  std::error_code ec;
  const auto space = fs::space(folder, ec);
  return ec ? INT64_MAX : static_cast<int64_t>(std::min<uintmax_t>(space.available, INT64_MAX));
}

void FileReceiver::SendError(uint32_t id, const std::string& failure) {
  SendText(Json{{W::KindKey, W::FileErrorKind}, {W::IdKey, id}, {W::MessageKey, ErrorText(failure)}});
}

}  // namespace Pylonar::Web
