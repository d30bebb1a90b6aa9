#include "main/webremote/web_extras.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/webremote/web_files.h"
#include "platform/utf.h"
#include "platform/x11clipboard/x11_clipboard.h"
#include "platform/x11clipboard/x11_clipboard_sequence.h"

namespace Pylonar::Web {

namespace fs = std::filesystem;
using Activity::Transfers;
using Base::Lang;

namespace {

void Log(const std::string& line) { Base::App::Log("web extras: " + line); }

std::string NotAvailableText() { return Lang::Tr("연결을 사용할 수 없습니다."); }
std::string ErrorText(const std::string& failure) { return Lang::TrFormat("파일 오류: {0}", failure); }
std::string ClosedText() { return Lang::Tr("연결이 닫혔습니다."); }

// A message's transfer id (0 when it has none); none when it is no whole number a data
// frame's four bytes can name.
std::optional<uint32_t> ReadId(const nlohmann::json& m) {
  if (!m.contains(WebExtras::IdKey)) return 0;
  return SupportFiles::ReadId(m);
}

std::string TextOf(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

bool IsBidiOrMark(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

bool IsSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

}  // namespace

WebExtras::WebExtras(std::string peerName, TextSender text, BytesSender bytes, Clipboard clipboard)
    : peer_(std::move(peerName)), text_(std::move(text)), bytes_(std::move(bytes)), clip_(std::move(clipboard)) {
  if (!clip_.sequence) clip_.sequence = [] { return Sys::X11ClipboardSequence::Current(); };
  if (!clip_.readText) clip_.readText = [] { return Sys::X11Clipboard::ReadText(); };
  if (!clip_.readFiles) clip_.readFiles = [] { return Sys::X11Clipboard::ReadFileDrop(); };
  if (!clip_.writeText) clip_.writeText = [](const std::string& t) { Base::Platform::WriteClipboardText(t); };
  aacFrame_.resize(1 + 8 + MaxAacFrame);
  opusPull_.resize(1500);
}

WebExtras::~WebExtras() {
  Stop();
  if (watcher_.joinable()) watcher_.join();
  if (worker_.joinable()) worker_.join();
}

void WebExtras::Start() {
  // The number is read before the thread starts, so a copy made right after Start counts.
  if (!ClipboardWatcherOff) watcher_ = std::thread([this, first = Sequence()] { Watch(first); });
  worker_ = std::thread([this] { Work(); });
}

void WebExtras::Stop() {
  if (stopped_.exchange(true)) return;
  sync_ = false;
  { std::lock_guard lock(stopMu_); }
  stopCv_.notify_all();
  StopAudio();
  {
    std::lock_guard lock(queueMu_);
    queueDone_ = true;
  }
  queueCv_.notify_all();
}

// ---- Clipboard ----

void WebExtras::Watch(uint32_t last) {
  for (;;) {
    {
      std::unique_lock lock(stopMu_);
      if (stopCv_.wait_for(lock, std::chrono::milliseconds(ClipboardPollMs), [this] { return stopped_.load(); }))
        return;
    }
    try {
      const uint32_t now = Sequence();
      if (now == last) continue;
      last = now;
      if (blocked_ || (SupportMode && !sync_)) continue;
      std::optional<std::string> text;
      {
        std::lock_guard lock(clipMu_);
        if (SupportMode && now == syncSequence_) continue;
      }
      text = clip_.readText();
      if (!text || text->empty()) {
        if (filesAllowed_) SendFileList();
        continue;
      }
      if (Sys::Utf8ToU32(*text).size() > MaxClipboardChars) continue;
      {
        std::lock_guard lock(clipMu_);
        if (*text == lastText_) continue;
        lastText_ = *text;
      }
      SendText(Json{{KindKey, ClipboardKind}, {ValueKey, *text}});
      if (SupportMode) Log("clipboard of " + std::to_string(text->size()) + " bytes sent");
    } catch (const std::exception& e) {
      Log(std::string("clipboard watch: ") + e.what());
    }
  }
}

void WebExtras::SendFileList() {
  auto names = clip_.readFiles();
  if (!names || names->empty()) return;
  Json list = Json::array();
  uint32_t folders = 0;
  for (const auto& name : *names) {
    std::error_code ec;
    const fs::path p(name);
    if (fs::is_directory(p, ec)) {
      ++folders;
      continue;
    }
    if (!fs::is_regular_file(p, ec) || list.size() >= MaxClipboardFiles) continue;
    const auto size = fs::file_size(p, ec);
    if (ec) continue;
    list.push_back(
        Json{{PathKey, p.string()}, {NameKey, p.filename().string()}, {ValueKey, static_cast<int64_t>(size)}});
  }
  if (list.empty() && folders == 0) return;
  Log("clipboard files: " + std::to_string(list.size()) + " listed, " + std::to_string(folders) + " folders left out");
  SendText(Json{{KindKey, ClipboardFilesKind}, {ListKey, std::move(list)}, {FoldersKey, folders}});
}

void WebExtras::SetClipboardSync(bool on) {
  if (!SupportMode) return;
  {
    std::lock_guard lock(clipMu_);
    syncSequence_ = Sequence();
    lastText_ = clip_.readText().value_or("");
  }
  sync_ = on;
  Log(std::string("clipboard sync ") + (on ? "on" : "off"));
}

void WebExtras::ApplyClipboard(const std::string& text) {
  if (text.empty() || blocked_ || Sys::Utf8ToU32(text).size() > MaxClipboardChars) return;
  if (!Mode()) {
    Log("a clipboard text of the peer was ignored: sync is off");
    return;
  }
  {
    std::lock_guard lock(clipMu_);
    lastText_ = text;
  }
  auto write = clip_.writeText;
  Base::Platform::RunOnUi([write, text] { write(text); });
}

void WebExtras::SendClipboardNow() {
  if (blocked_ || !Mode()) return;
  std::string value = DefaultText;
  {
    std::lock_guard lock(clipMu_);
    if (SupportMode && Sequence() == syncSequence_) {
      Log("clipboard asked for: unchanged since sync was switched on");
    } else if (auto text = clip_.readText();
               text && !text->empty() && Sys::Utf8ToU32(*text).size() <= MaxClipboardChars) {
      lastText_ = *text;
      value = *text;
    }
  }
  SendText(Json{{KindKey, ClipboardKind}, {ValueKey, value}});
}

// ---- Incoming files ----

bool WebExtras::QueueMessage(const Json& message) {
  {
    std::lock_guard lock(queueMu_);
    if (queueDone_) return false;
    queue_.emplace_back(message);
  }
  queueCv_.notify_one();
  return true;
}

bool WebExtras::QueueData(std::vector<uint8_t> frame) {
  if (frame.size() < 6) return false;
  {
    std::lock_guard lock(queueMu_);
    if (queueDone_) return false;
    queue_.emplace_back(std::move(frame));
  }
  queueCv_.notify_one();
  return true;
}

void WebExtras::AcceptOffer(uint32_t id, const std::string& name, std::optional<int64_t> size) {
  {
    std::lock_guard lock(approvedMu_);
    approved_.insert(id);
  }
  Json offer{{KindKey, FileOfferKind}, {IdKey, id}, {NameKey, name}};
  if (size) offer[SizeKey] = *size;
  QueueMessage(offer);
}

void WebExtras::Work() {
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
  for (uint32_t id : left) FailIncoming(id, ClosedText());
}

void WebExtras::Handle(const Item& item) {
  if (const auto* frame = std::get_if<std::vector<uint8_t>>(&item)) {
    WriteIncoming(*frame);
    return;
  }
  const Json& m = std::get<Json>(item);
  const std::string kind = TextOf(m, KindKey);
  const auto read = ReadId(m);
  if (!read) {
    Log("a file message (" + kind.substr(0, 32) + ") with an id no frame can carry was dropped");
    return;
  }
  const uint32_t id = *read;
  if (kind == FileOfferKind) {
    std::string name = TextOf(m, NameKey);
    if (name.empty()) name = DefaultFileName;
    int64_t size = -1;
    if (auto it = m.find(SizeKey); it != m.end() && it->is_number_integer()) size = it->get<int64_t>();
    BeginIncoming(id, name, size);
  } else if (kind == FileEndKind) {
    EndIncoming(id);
  } else if (kind == FileCancelKind) {
    FailIncoming(id, Lang::Tr("보낸 쪽에서 취소했습니다."));
  }
}

void WebExtras::BeginIncoming(uint32_t id, const std::string& offered, int64_t size) {
  if (incoming_.count(id) > 0 || incoming_.size() >= MaxIncoming) return;
  if (SupportMode) {
    std::lock_guard lock(approvedMu_);
    if (approved_.erase(id) == 0) {
      Log("an offer without approval was dropped (id " + std::to_string(id) + ")");
      return;
    }
  }
  try {
    const std::string name = SafeName(offered);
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
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        throw std::system_error(errno, std::generic_category(), path.string());
      }
      ::close(fd);
      in.path = path;
      in.name = candidate;
      break;
    }
    in.stream.open(in.path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!in.stream) throw std::runtime_error(Lang::Tr("파일을 만들 수 없습니다."));
    in.size = size;
    const std::string title = SupportMode ? Lang::Tr("원격 지원에서 받은 파일") : Lang::Tr("웹 원격에서 받은 파일");
    in.batch = Transfers::Start(Transfers::Kind::Phone, false, peer_, title, {{in.name, size}}, 0, 0, false);
    const std::string stored = in.name;
    incoming_.emplace(id, std::move(in));
    Log("receiving " + (size >= 0 ? std::to_string(size) + " bytes" : std::string("a file of unknown size")));
    if (OnIncomingStarted) OnIncomingStarted(id, stored);
  } catch (const std::exception& e) {
    Log(std::string("an incoming file could not be created: ") + e.what());
    SendFileError(id, e.what());
  }
}

void WebExtras::WriteIncoming(const std::vector<uint8_t>& frame) {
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
    SendFileError(id, e.what());
    FailIncoming(id, e.what());
  }
}

void WebExtras::ReportProgress(uint32_t id, Incoming& in) {
  if (!OnIncomingProgress || in.size < 1) return;
  const int percent = static_cast<int>(std::min<int64_t>(100, in.received * 100 / in.size));
  if (percent == in.percent) return;
  in.percent = percent;
  OnIncomingProgress(id, percent);
}

void WebExtras::EndIncoming(uint32_t id) {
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
    if (SupportMode) {
      std::ofstream marker(in.path.string() + MarkerSuffix, std::ios::binary | std::ios::trunc);
      marker << MarkerText;
    }
    SendText(Json{{KindKey, FileSavedKind}, {IdKey, id}, {NameKey, in.name}});
    if (SupportMode)
      Log("saved " + in.name + " (" + std::to_string(in.received) + " bytes) in " + folder);
    else
      Log("saved a file of " + std::to_string(in.received) + " bytes");
    if (OnSavedNotice) OnSavedNotice(in.name, folder);
    if (OnIncomingSaved) OnIncomingSaved(id, in.name, in.path.string());
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(in.path, ec);
    Transfers::Finish(in.batch, std::string(e.what()), Base::DefaultText);
    if (OnIncomingFailed) OnIncomingFailed(id, in.name, e.what());
    SendFileError(id, e.what());
  }
}

void WebExtras::FailIncoming(uint32_t id, const std::string& reason) {
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  Incoming in = std::move(it->second);
  incoming_.erase(it);
  in.stream.close();
  std::error_code ec;
  fs::remove(in.path, ec);
  Transfers::Finish(in.batch, reason, Base::DefaultText);
  Log("an incoming file failed: " + reason);
  if (OnIncomingFailed) OnIncomingFailed(id, in.name, reason);
}

int64_t WebExtras::Free(const fs::path& folder) {
  if (FreeBytes) return FreeBytes(folder);
  std::error_code ec;
  const auto space = fs::space(folder, ec);
  return ec ? INT64_MAX : static_cast<int64_t>(std::min<uintmax_t>(space.available, INT64_MAX));
}

void WebExtras::SendFileError(uint32_t id, const std::string& failure) {
  SendText(Json{{KindKey, FileErrorKind}, {IdKey, id}, {MessageKey, ErrorText(failure)}});
}

// ---- Sending files ----

bool WebExtras::SendMessageAsData(const Json& message) {
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<uint8_t> frame(text.size() + 1);
  frame[0] = JsonFrame;
  std::memcpy(frame.data() + 1, text.data(), text.size());
  return bytes_ && bytes_(frame.data(), frame.size());
}

std::future<std::optional<std::string>> WebExtras::SendFile(const fs::path& path, std::function<void(int)> progress) {
  if (!SupportMode || stopped_) {
    std::promise<std::optional<std::string>> p;
    p.set_value(NotAvailableText());
    return p.get_future();
  }
  return std::async(std::launch::async, [this, path, progress = std::move(progress)]() -> std::optional<std::string> {
    std::lock_guard gate(sendGate_);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return Lang::Tr("파일을 찾을 수 없습니다.");
    const int64_t size = static_cast<int64_t>(fs::file_size(path, ec));
    if (ec) return Lang::Tr("파일을 찾을 수 없습니다.");
    const bool relayed = Relayed && Relayed();
    if (size > (relayed ? RelayedSendLimit : DirectSendLimit))
      return relayed ? Lang::Tr("중계 연결로는 100MB보다 큰 파일을 보낼 수 없습니다.")
                     : Lang::Tr("2GB보다 큰 파일은 보낼 수 없습니다.");
    const uint32_t id = ++lastSendId_;
    const std::string name = SafeName(path.filename().string());
    Log("sending file " + std::to_string(id) + " of " + std::to_string(size) + " bytes");
    return SendBody(path, id, name, size, progress);
  });
}

std::optional<std::string> WebExtras::SendBody(const fs::path& path, uint32_t id, const std::string& name, int64_t size,
                                               const std::function<void(int)>& progress) {
  if (!SendMessageAsData(Json{{KindKey, SendStartKind}, {IdKey, id}, {NameKey, name}, {SizeKey, size}}))
    return NotAvailableText();
  std::vector<uint8_t> buffer(SendChunk + 5);
  buffer[0] = SendFrame;
  PutBigEndian32(buffer.data() + 1, id);
  std::ifstream file;
  try {
    file.open(path, std::ios::binary);
    if (!file) throw std::runtime_error(Lang::Tr("파일을 열 수 없습니다."));
    int64_t total = 0;
    int previous = -1;
    for (;;) {
      file.read(reinterpret_cast<char*>(buffer.data() + 5), SendChunk);
      const auto got = static_cast<size_t>(file.gcount());
      if (got == 0) {
        if (file.bad()) throw std::runtime_error(Lang::Tr("파일을 읽을 수 없습니다."));
        file.close();
        SendMessageAsData(Json{{KindKey, SendEndKind}, {IdKey, id}});
        if (OnStatus) OnStatus(Lang::TrFormat("{0}을(를) 보냈습니다.", name));
        Log("sent file " + std::to_string(id) + ": " + std::to_string(total) + " bytes");
        return std::nullopt;
      }
      while (!stopped_ && BufferedAmount && BufferedAmount() > MaxBuffered)
        std::this_thread::sleep_for(std::chrono::milliseconds(BackPressureStepMs));
      if (stopped_ || !bytes_ || !bytes_(buffer.data(), got + 5)) throw std::runtime_error(NotAvailableText());
      total += static_cast<int64_t>(got);
      const int percent = size == 0 ? 100 : static_cast<int>(total * 100 / size);
      if (percent != previous) {
        previous = percent;
        if (OnStatus) OnStatus(Lang::TrFormat("{0} 보내는 중... {1}%", name, percent));
        if (progress) progress(percent);
      }
    }
  } catch (const std::exception& e) {
    if (file.is_open()) file.close();
    SendMessageAsData(Json{{KindKey, SendAbortKind}, {IdKey, id}});
    if (OnStatus) OnStatus(Base::DefaultText);
    Log(std::string("sending failed: ") + e.what());
    return std::string(e.what());
  }
}

// ---- Names ----

std::string WebExtras::SafeName(const std::string& name) {
  std::u32string s;
  for (char32_t c : Sys::Utf8ToU32(Sys::CleanUtf8(name))) {
    if (((static_cast<uint32_t>(c) + 1) & ~0x80u) <= 0x20u || IsBidiOrMark(c)) continue;
    s.push_back(c == U'\\' ? U'/' : c);
  }
  if (auto slash = s.rfind(U'/'); slash != std::u32string::npos) s = s.substr(slash + 1);
  if (s.size() >= 2 && s[1] == U':' && ((s[0] >= U'A' && s[0] <= U'Z') || (s[0] >= U'a' && s[0] <= U'z')))
    s = s.substr(2);
  const std::u32string replacement = Sys::Utf8ToU32(NameReplacement);
  std::u32string r;
  for (char32_t c : s) {
    if (std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
      r += replacement;
    else
      r.push_back(c);
  }
  size_t b = 0, e = r.size();
  while (b < e && IsSpace(r[b])) ++b;
  while (e > b && IsSpace(r[e - 1])) --e;
  while (e > b && (r[e - 1] == U'.' || r[e - 1] == U' ')) --e;
  r = r.substr(b, e - b);
  if (r.empty()) r = Sys::Utf8ToU32(DefaultFileName);
  if (r.size() > 150) r = r.substr(0, 100) + r.substr(r.size() - 50);
  const size_t dot = r.rfind(U'.');
  std::u32string stem = dot == std::u32string::npos ? r : r.substr(0, dot);
  for (auto& c : stem)
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  const bool reserved = stem == U"CON" || stem == U"PRN" || stem == U"AUX" || stem == U"NUL" ||
                        (stem.size() == 4 && (stem.compare(0, 3, U"COM") == 0 || stem.compare(0, 3, U"LPT") == 0) &&
                         stem[3] >= U'0' && stem[3] <= U'9');
  if (reserved) r = replacement + r;
  return Sys::U32ToUtf8(r);
}

}  // namespace Pylonar::Web
