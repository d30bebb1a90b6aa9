/*
 * Turns USB requests into bytes for the service and its replies into an Answer or a bool. Each
 * request is a callback given to Call, which writes to the stream and reads a reply of fixed
 * length: five bytes for a request with a bus id, one for UnbindAll and Tune. Attach and Request
 * check the bus id and pass through Ask, and Unbind repeats Request while the tool fails. Tune
 * alone keeps state, a count per device under its own lock.
 */
#include "main/usb/usb_share_service.h"

#include <cstdio>

#include "main/base/platform_hooks.h"
#include "platform/clock.h"
#include "platform/usbip/usbip_tool.h"

namespace Pylonar::Usb {

using Base::Platform;
using ServiceLink::SecureSource;

namespace {

std::optional<std::string> ReadBytes(Sys::UnixStream& s, size_t n) {
  std::string out(n, '\0');
  if (!s.ReadExact(out.data(), n, SecureSource::ReplyMs)) return std::nullopt;
  return out;
}

}  // namespace

std::string UsbShareService::Answer::Text() const {
  return std::string("Answer { Code = ") + Code + ", Value = " + std::to_string(Value) + ", Ok = " +
         (Ok() ? "True" : "False") + " }";
}

std::optional<std::string> UsbShareService::Call(const SecureSource::Body& body) {
  return call_ ? call_(body) : SecureSource::Call(body);
}

UsbShareService::Answer UsbShareService::Attach(uint16_t port, const std::string& busId) {
  // Answered here with 'b', so a malformed bus id is not sent.
  if (!Sys::ValidBusId(busId)) return {'b', 0};
  std::string head(1, 'J');
  // The port goes low byte first: 0x9C41 is sent as 41 9C.
  head += static_cast<char>(port & 0xFF);
  head += static_cast<char>(port >> 8);
  Answer a = Ask(head, busId);
  Platform::Log("USB: attach " + busId + " from port " + std::to_string(port) + " -> " + a.Code + " " +
                std::to_string(a.Value));
  return a;
}

UsbShareService::Answer UsbShareService::Request(char op, const std::string& busId) {
  if (!Sys::ValidBusId(busId)) return {'b', 0};
  Answer a = Ask(std::string(1, op), busId);
  Platform::Log(std::string("USB: ") + (op == 'X' ? "bind " : "unbind ") + busId + " -> " + a.Code + " " +
                std::to_string(a.Value));
  return a;
}

UsbShareService::Answer UsbShareService::Ask(const std::string& head, const std::string& busId) {
  auto reply = Call([&head, &busId](Sys::UnixStream& s) -> std::optional<std::string> {
    std::string out = head;
    uint16_t n = static_cast<uint16_t>(busId.size());  // a valid bus id is ASCII
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    // Sends the id as 16-bit characters, low byte first, while the length before it counts
    // characters: "3-1" has length 3 and takes six bytes.
    for (char c : busId) {
      out += c;
      out += '\0';
    }
    if (!s.WriteAll(out, SecureSource::WriteMs)) return std::nullopt;
    return ReadBytes(s, 5);
  });
  // Stays '-' and 0 when there is no full reply, so Ok is false.
  Answer a;
  if (reply && reply->size() == 5) {
    a.Code = (*reply)[0];
    uint32_t v = 0;
    // Reads the value low byte first: 1 0 0 0 is 1, and four bytes of 255 are -1. The cast to
    // uint8_t stops a negative char from setting the higher bits.
    for (int i = 4; i >= 1; --i) v = (v << 8) | static_cast<uint8_t>((*reply)[i]);
    a.Value = static_cast<int32_t>(v);
  }
  return a;
}

// Blocks the caller for up to 6.5 seconds of waits, besides the time of up to five requests.
UsbShareService::Answer UsbShareService::Unbind(const std::string& busId) {
  Answer a = Request('x', busId);
  for (int64_t delay : RetryDelaysMs) {
    if (a.Code != 'e') break;
    Sys::GetClock().SleepMs(delay);
    a = Request('x', busId);
  }
  return a;
}

bool UsbShareService::UnbindAll() {
  auto reply = Call([](Sys::UnixStream& s) -> std::optional<std::string> {
    if (!s.WriteAll("Z", SecureSource::WriteMs)) return std::nullopt;
    return ReadBytes(s, 1);
  });
  Platform::Log("USB: unbind all -> " + (reply ? *reply : std::string("(none)")));
  return reply && *reply == "k";
}

bool UsbShareService::Tune(int vendor, int product, bool on, int size) {
  // Held during the service call too, so a second on for a device waits to learn whether the first
  // was accepted.
  std::lock_guard lock(tuneLock_);
  // Vendor in the high half, product in the low: 0x0781 and 0x5567 give 0x07815567. The unsigned
  // shift avoids signed overflow for vendors from 0x8000.
  int32_t key = static_cast<int32_t>((static_cast<uint32_t>(vendor) << 16) | (static_cast<uint32_t>(product) & 0xFFFF));
  auto& counts = tuneCounts_;
  int32_t count = counts.count(key) ? counts[key] : 0;
  if (on && count > 0) {
    counts[key] = count + 1;
    return true;
  }
  if (!on && count > 1) {
    counts[key] = count - 1;
    return true;
  }
  if (!on && count == 0) return true;
  auto reply = Call([&](Sys::UnixStream& s) -> std::optional<std::string> {
    std::string out(1, on ? 'T' : 't');
    auto put16 = [&](uint32_t v) {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>((v >> 8) & 0xFF);
    };
    put16(static_cast<uint32_t>(vendor));
    put16(static_cast<uint32_t>(product));
    if (on) {
      // The 32-bit size follows as two halves, low first: 0x100000 becomes 00 00 10 00.
      put16(static_cast<uint32_t>(size));
      put16(static_cast<uint32_t>(size) >> 16);
    }
    if (!s.WriteAll(out, SecureSource::WriteMs)) return std::nullopt;
    return ReadBytes(s, 1);
  });
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor & 0xFFFF, product & 0xFFFF);
  Platform::Log(std::string("USB: transfer size ") + ids + " " +
                (on ? std::to_string(size / 1024) + " KiB" : std::string("off")) + " -> " +
                (reply ? *reply : std::string("(none)")));
  bool ok = reply && *reply == "k";
  // A refused on is not counted, so the next on asks the service again.
  if (on && ok) counts[key] = 1;
  // Dropped whatever the reply was, so a further off sends nothing and the next on is sent.
  if (!on) counts.erase(key);
  return ok;
}

}  // namespace Pylonar::Usb
