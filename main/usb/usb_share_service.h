// The main program's side of the service's USB requests on the Secure socket: bind (X) and
// unbind (x) a bus id, attach a received device from this program's loopback relay (J), unbind everything recorded (Z), and the storage transfer size on (T)
// or off (t) for one vendor and product id, counted per device so that only the first on
// and the last off reach the service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "main/service_link/secure_source.h"

namespace Pylonar::Usb {

class UsbShareService {
 public:
  struct Answer {
    char Code = '-';
    int32_t Value = 0;
    bool Ok() const { return Code == 'k'; }
    std::string Text() const;
    bool operator==(const Answer& o) const { return Code == o.Code && Value == o.Value; }
  };

  static constexpr int64_t RetryDelaysMs[] = {500, 1000, 2000, 3000};
  static constexpr int TransferSize = 0x100000;

  // The pipe call; tests give a scripted one.
  using CallFn = std::function<std::optional<std::string>(const ServiceLink::SecureSource::Body&)>;

  // Requests over `call` (empty: the service's Secure socket, SecureSource::Call).
  explicit UsbShareService(CallFn call = {}) : call_(std::move(call)) {}
  UsbShareService(const UsbShareService&) = delete;
  UsbShareService& operator=(const UsbShareService&) = delete;

  Answer Request(char op, const std::string& busId);
  // J: the service runs the attach of `busId` from 127.0.0.1:`port` ('p' when the port is not
  // this user's relay, 'm' without vhci-hcd, 'n' without the tool, 'e' when the tool failed).
  Answer Attach(uint16_t port, const std::string& busId);
  // x, asked again after 500, 1000, 2000 and 3000 ms while the tool fails ('e').
  Answer Unbind(const std::string& busId);
  bool UnbindAll();
  bool Tune(int vendor, int product, bool on, int size);

 private:
  // A request with a bus id after `head` (the opcode and any fixed part): the reply's code
  // and its 32-bit value.
  Answer Ask(const std::string& head, const std::string& busId);
  std::optional<std::string> Call(const ServiceLink::SecureSource::Body& body);

  const CallFn call_;
  // The storage transfer size's count of each vendor and product id.
  std::mutex tuneLock_;
  std::map<int32_t, int32_t> tuneCounts_;
};

}  // namespace Pylonar::Usb
