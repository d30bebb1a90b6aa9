#include "main/serve/stream/session_clipboard.h"

#include <pthread.h>

#include <chrono>

#include "main/base/app.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/link/link.h"

namespace Pylonar::Companion {

namespace P = StreamProtocol;

namespace {
void Log(const std::string& line) { Base::App::Log("Stream clipboard: " + line); }
}  // namespace

SessionClipboard::SessionClipboard(ClipboardAccess access, std::function<void(const nlohmann::json&)> send)
    : access_(std::move(access)), send_(std::move(send)) {}

SessionClipboard::~SessionClipboard() { Stop(); }

size_t SessionClipboard::CharCount(const std::string& utf8) {
  size_t n = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void SessionClipboard::Start() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (watch_.joinable() || stopped_) return;
  }
  // What this PC copied before the stream is not the viewer's to read.
  try {
    auto now = access_.read();
    std::lock_guard<std::mutex> hold(lock_);
    if (!last_) last_ = std::move(now);
  } catch (const std::exception& e) {
    Log(std::string("reading failed: ") + e.what());
  }
  watch_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "stream-clipboard");
    std::unique_lock<std::mutex> hold(lock_);
    while (!wake_.wait_for(hold, std::chrono::milliseconds(CheckMs), [this] { return stopped_; })) {
      hold.unlock();
      Check();
      hold.lock();
    }
  });
}

void SessionClipboard::FromViewer(const nlohmann::json& m) {
  const auto it = m.find(P::Text);
  if (it == m.end() || !it->is_string()) return;
  const std::string text = it->get<std::string>();
  if (text.empty() || CharCount(text) > MaxChars) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) return;
    last_ = text;
  }
  try {
    if (!access_.write(text)) Log("this PC's clipboard cannot be written");
  } catch (const std::exception& e) {
    Log(std::string("writing failed: ") + e.what());
  }
}

void SessionClipboard::Check() {
  std::optional<std::string> text;
  try {
    text = access_.read();
  } catch (const std::exception& e) {
    Log(std::string("reading failed: ") + e.what());
    return;
  }
  if (!text || text->empty() || CharCount(*text) > MaxChars) return;
  nlohmann::json m = {{P::Type, P::Clipboard}, {P::Text, *text}};
  if (Link::PylonarLink::JsonText(m).size() > Link::PylonarLink::MaxJsonMessage) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_ || last_ == text) return;
    last_ = text;
  }
  try {
    send_(m);
  } catch (const std::exception& e) {
    Log(std::string("sending failed: ") + e.what());
  }
}

void SessionClipboard::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (watch_.joinable() && watch_.get_id() != std::this_thread::get_id()) watch_.join();
}

}  // namespace Pylonar::Companion
