#include "main/link/rtc_services.h"

#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "main/base/platform_hooks.h"
#include "main/link/udp/udp_socket.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Link::PylonarLink {
namespace {

std::vector<std::string> SplitLabel(const std::string& label) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = label.find(LabelSeparator, start);
    parts.push_back(label.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

std::optional<int> ParsePort(const std::string& text) {
  std::string t(Sys::TrimAscii(text));
  if (t.empty()) return std::nullopt;
  size_t used = 0;
  try {
    long v = std::stol(t, &used);
    if (used != t.size() || v < -2147483648L || v > 2147483647L) return std::nullopt;
    return static_cast<int>(v);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void NamedChannels::Set(const std::string& key, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[key] = std::move(handler);
}
void NamedChannels::Remove(const std::string& key) {
  std::lock_guard lock(mu_);
  handlers_.erase(key);
}
NamedChannels::Handler NamedChannels::Find(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(key);
  return it == handlers_.end() ? nullptr : it->second;
}

void ServeUdp(const RtcPeer::PipePtr& pipe, IReceiver& receiver) {
  auto parts = SplitLabel(pipe->Label());
  if (parts.size() != 3) {
    pipe->Dispose();
    return;
  }
  if (parts[1] == NamedChannelMarker) {
    const NamedChannels* named = receiver.Channels();
    if (auto handler = named ? named->Find(parts[2]) : NamedChannels::Handler()) handler(pipe);
    else pipe->Dispose();
    return;
  }
  auto port = ParsePort(parts[2]);
  if (!port) {
    pipe->Dispose();
    return;
  }
  std::shared_ptr<UdpSocket> udp = receiver.OpenUdp(parts[1], *port);
  if (!udp) {
    pipe->Dispose();
    return;
  }
  auto last = std::make_shared<std::atomic<int64_t>>(Sys::TickMs());
  pipe->Closed = [udp] { udp->Close(); };
  if (pipe->IsClosed()) udp->Close();
  pipe->SetHandler([udp, last](std::vector<uint8_t> m) {
    *last = Sys::TickMs();
    udp->Send(m.data(), m.size());
  });
  std::thread([pipe, udp, last] {
    std::vector<uint8_t> buf(65536);
    while (!pipe->IsClosed()) {
      int n = udp->Receive(buf.data(), buf.size(), nullptr, static_cast<int>(UdpRelayCheckMs.load()));
      if (n == -2) break;
      if (n < 0) {
        if (Sys::TickMs() - *last > UdpRelayIdleMs.load()) break;
        continue;
      }
      *last = Sys::TickMs();
      if (!pipe->Send(buf.data(), static_cast<size_t>(n))) break;
    }
    try {
      pipe->Dispose();
      udp->Close();
    } catch (...) {
    }
  }).detach();
}

}  // namespace Pylonar::Link::PylonarLink
