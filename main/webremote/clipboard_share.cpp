#include "main/webremote/clipboard_share.h"

#include <filesystem>

#include "main/base/app.h"
#include "main/base/platform_hooks.h"
#include "main/webremote/extras_wire.h"
#include "platform/utf.h"
#include "platform/x11clipboard/x11_clipboard.h"
#include "platform/x11clipboard/x11_clipboard_sequence.h"

namespace Pylonar::Web {

namespace fs = std::filesystem;

namespace {

void Log(const std::string& line) { Base::App::Log("web extras: " + line); }

bool Fits(const std::string& text) { return Sys::Utf8ToU32(text).size() <= ClipboardShare::MaxChars; }

}  // namespace

ClipboardShare::ClipboardShare(TextSender text, Desktop desktop, bool support)
    : text_(std::move(text)), desktop_(std::move(desktop)), support_(support) {
  if (!desktop_.sequence) desktop_.sequence = [] { return Sys::X11ClipboardSequence::Current(); };
  if (!desktop_.readText) desktop_.readText = [] { return Sys::X11Clipboard::ReadText(); };
  if (!desktop_.readFiles) desktop_.readFiles = [] { return Sys::X11Clipboard::ReadFileDrop(); };
  if (!desktop_.writeText) desktop_.writeText = [](const std::string& t) { Base::Platform::WriteClipboardText(t); };
}

ClipboardShare::~ClipboardShare() {
  Stop();
  if (watcher_.joinable()) watcher_.join();
}

void ClipboardShare::Start() {
  // The number is read before the thread starts, so a copy made right after Start counts.
  if (!WatcherOff) watcher_ = std::thread([this, first = Sequence()] { Watch(first); });
}

void ClipboardShare::Stop() {
  if (stopped_.exchange(true)) return;
  sync_ = false;
  { std::lock_guard lock(stopMu_); }
  stopCv_.notify_all();
}

void ClipboardShare::Watch(uint32_t last) {
  for (;;) {
    {
      std::unique_lock lock(stopMu_);
      if (stopCv_.wait_for(lock, std::chrono::milliseconds(PollMs), [this] { return stopped_.load(); })) return;
    }
    try {
      const uint32_t now = Sequence();
      if (now == last) continue;
      last = now;
      if (blocked_ || (support_ && !sync_)) continue;
      std::optional<std::string> text;
      {
        std::lock_guard lock(mu_);
        if (support_ && now == syncSequence_) continue;
      }
      text = desktop_.readText();
      if (!text || text->empty()) {
        if (filesAllowed_) SendFileList();
        continue;
      }
      if (!Fits(*text)) continue;
      {
        std::lock_guard lock(mu_);
        if (*text == lastText_) continue;
        lastText_ = *text;
      }
      SendText(Json{{ExtrasWire::KindKey, ExtrasWire::ClipboardKind}, {ExtrasWire::ValueKey, *text}});
      if (support_) Log("clipboard of " + std::to_string(text->size()) + " bytes sent");
    } catch (const std::exception& e) {
      Log(std::string("clipboard watch: ") + e.what());
    }
  }
}

void ClipboardShare::SendFileList() {
  auto names = desktop_.readFiles();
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
    if (!fs::is_regular_file(p, ec) || list.size() >= MaxFiles) continue;
    const auto size = fs::file_size(p, ec);
    if (ec) continue;
    list.push_back(Json{{ExtrasWire::PathKey, p.string()},
                        {ExtrasWire::NameKey, p.filename().string()},
                        {ExtrasWire::ValueKey, static_cast<int64_t>(size)}});
  }
  if (list.empty() && folders == 0) return;
  Log("clipboard files: " + std::to_string(list.size()) + " listed, " + std::to_string(folders) + " folders left out");
  SendText(Json{{ExtrasWire::KindKey, ExtrasWire::ClipboardFilesKind},
                {ExtrasWire::ListKey, std::move(list)},
                {ExtrasWire::FoldersKey, folders}});
}

void ClipboardShare::SetSync(bool on) {
  if (!support_) return;
  {
    std::lock_guard lock(mu_);
    syncSequence_ = Sequence();
    lastText_ = desktop_.readText().value_or("");
  }
  sync_ = on;
  Log(std::string("clipboard sync ") + (on ? "on" : "off"));
}

void ClipboardShare::Apply(const std::string& text) {
  if (text.empty() || blocked_ || !Fits(text)) return;
  if (!Shared()) {
    Log("a clipboard text of the peer was ignored: sync is off");
    return;
  }
  {
    std::lock_guard lock(mu_);
    lastText_ = text;
  }
  auto write = desktop_.writeText;
  Base::Platform::RunOnUi([write, text] { write(text); });
}

void ClipboardShare::SendNow() {
  if (blocked_ || !Shared()) return;
  std::string value = EmptyText;
  {
    std::lock_guard lock(mu_);
    if (support_ && Sequence() == syncSequence_) {
      Log("clipboard asked for: unchanged since sync was switched on");
    } else if (auto text = desktop_.readText(); text && !text->empty() && Fits(*text)) {
      lastText_ = *text;
      value = *text;
    }
  }
  SendText(Json{{ExtrasWire::KindKey, ExtrasWire::ClipboardKind}, {ExtrasWire::ValueKey, value}});
}

}  // namespace Pylonar::Web
