#include "main/webremote/file_sender.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/default_text.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "main/webremote/extras_wire.h"
#include "main/webremote/clean_file_name.h"

namespace Pylonar::Web {

namespace fs = std::filesystem;
using Base::Lang;
using W = ExtrasWire;

namespace {

void Log(const std::string& line) { Base::App::Log("web extras: " + line); }

std::string NotAvailableText() { return Lang::Tr("연결을 사용할 수 없습니다."); }

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

FileSender::FileSender(BytesSender bytes, bool support) : bytes_(std::move(bytes)), support_(support) {}

FileSender::~FileSender() {
  stopped_ = true;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threadsMu_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void FileSender::SendThen(const fs::path& path, std::function<void(const std::optional<std::string>&, bool)> done) {
  std::lock_guard lock(threadsMu_);
  if (stopped_ || !(support_ || ToOwner)) {
    if (done) done(NotAvailableText(), false);
    return;
  }
  threads_.emplace_back([this, path, done = std::move(done)] {
    bool started = false;
    const auto result = SendChecked(path, {}, &started);
    if (done) done(result, started);
  });
}

namespace {

std::string Lower(std::string s) { return Sys::AsciiLower(s); }

}  // namespace

FileSender::Json FileSender::Listing(const std::string& asked) {
  fs::path folder(asked);
  if (asked.empty() || !folder.is_absolute()) {
    folder = Base::Prefs::DownloadFolder();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) folder = Sys::HomeDir();
  }
  folder = folder.lexically_normal();
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
  Json out{{W::KindKey, W::FileListKind}, {W::PathKey, folder.string()}};
  if (folder != folder.root_path()) out[W::ParentKey] = folder.parent_path().string();
  struct Entry {
    std::string name, key;
    bool folder;
    int64_t size;
  };
  std::vector<Entry> entries;
  bool more = false;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    out[W::MessageKey] = Lang::Tr("폴더를 열 수 없습니다.");
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (entries.size() >= MaxListed) {
      more = true;
      break;
    }
    std::error_code e2;
    const bool isFolder = it->is_directory(e2);
    if (!isFolder && !it->is_regular_file(e2)) continue;
    const std::string name = it->path().filename().string();
    entries.push_back({name, Lower(name), isFolder, isFolder ? 0 : static_cast<int64_t>(it->file_size(e2))});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return a.key != b.key ? a.key < b.key : a.name < b.name;
  });
  Json list = Json::array();
  for (const Entry& e : entries) {
    Json j{{W::NameKey, e.name}};
    if (e.folder)
      j[W::FolderKey] = true;
    else
      j[W::SizeKey] = e.size;
    list.push_back(std::move(j));
  }
  out[W::ListKey] = std::move(list);
  if (more) out[W::MoreKey] = true;
  return out;
}

bool FileSender::SendMessageAsData(const Json& message) {
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<uint8_t> frame(text.size() + 1);
  frame[0] = W::JsonFrame;
  std::memcpy(frame.data() + 1, text.data(), text.size());
  return bytes_ && bytes_(frame.data(), frame.size());
}

std::future<std::optional<std::string>> FileSender::Send(const fs::path& path, std::function<void(int)> progress) {
  if (!(support_ || ToOwner) || stopped_) {
    std::promise<std::optional<std::string>> p;
    p.set_value(NotAvailableText());
    return p.get_future();
  }
  return std::async(std::launch::async, [this, path, progress = std::move(progress)] {
    bool started = false;
    return SendChecked(path, progress, &started);
  });
}

std::optional<std::string> FileSender::SendChecked(const fs::path& path, const std::function<void(int)>& progress, bool* started) {
  std::lock_guard gate(gate_);
  if (stopped_) return NotAvailableText();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Lang::Tr("파일을 찾을 수 없습니다.");
  const int64_t size = static_cast<int64_t>(fs::file_size(path, ec));
  if (ec) return Lang::Tr("파일을 찾을 수 없습니다.");
  const bool relayed = Relayed && Relayed();
  if (size > (relayed ? RelayedLimit : DirectLimit))
    return relayed ? Lang::Tr("중계 연결로는 100MB보다 큰 파일을 보낼 수 없습니다.")
                   : Lang::Tr("2GB보다 큰 파일은 보낼 수 없습니다.");
  const uint32_t id = ++lastId_;
  const std::string name = CleanFileName(path.filename().string());
  Log("sending file " + std::to_string(id) + " of " + std::to_string(size) + " bytes");
  *started = true;
  return SendBody(path, id, name, size, progress);
}

std::optional<std::string> FileSender::SendBody(const fs::path& path, uint32_t id, const std::string& name,
                                                int64_t size, const std::function<void(int)>& progress) {
  if (!SendMessageAsData(Json{{W::KindKey, W::SendStartKind},
                              {W::IdKey, id},
                              {W::NameKey, name},
                              {W::SizeKey, size},
                              {W::PathKey, path.string()}}))
    return NotAvailableText();
  std::vector<uint8_t> buffer(Chunk + 5);
  buffer[0] = W::SendFrame;
  PutBigEndian32(buffer.data() + 1, id);
  std::ifstream file;
  try {
    file.open(path, std::ios::binary);
    if (!file) throw std::runtime_error(Lang::Tr("파일을 열 수 없습니다."));
    int64_t total = 0;
    int previous = -1;
    for (;;) {
      file.read(reinterpret_cast<char*>(buffer.data() + 5), Chunk);
      const auto got = static_cast<size_t>(file.gcount());
      if (got == 0) {
        if (file.bad()) throw std::runtime_error(Lang::Tr("파일을 읽을 수 없습니다."));
        file.close();
        SendMessageAsData(Json{{W::KindKey, W::SendEndKind}, {W::IdKey, id}});
        // A support helper has yet to take the file: the support side says when it did.
        if (OnStatus && !support_) OnStatus(Lang::TrFormat("{0}을(를) 보냈습니다.", name));
        Log("sent file " + std::to_string(id) + ": " + std::to_string(total) + " bytes");
        return std::nullopt;
      }
      while (!stopped_ && BufferedAmount && BufferedAmount() > MaxBuffered)
        std::this_thread::sleep_for(std::chrono::milliseconds(BackPressureStepMs));
      if (cancelled_.load() == id) throw std::runtime_error(Lang::Tr("받는 쪽에서 취소했습니다."));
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
    SendMessageAsData(Json{{W::KindKey, W::SendAbortKind}, {W::IdKey, id}, {W::MessageKey, e.what()}});
    if (OnStatus) OnStatus(Base::DefaultText);
    Log(std::string("sending failed: ") + e.what());
    return std::string(e.what());
  }
}

}  // namespace Pylonar::Web
