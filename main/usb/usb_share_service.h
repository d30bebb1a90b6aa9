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

  // The pipe call (SecureSource::Call); tests give a scripted one.
  using CallFn = std::function<std::optional<std::string>(const ServiceLink::SecureSource::Body&)>;
  inline static CallFn CallHook;

  static Answer Request(char op, const std::string& busId);
  // J: the service runs the attach of `busId` from 127.0.0.1:`port` ('p' when the port is not
  // this user's relay, 'm' without vhci-hcd, 'n' without the tool, 'e' when the tool failed).
  static Answer Attach(uint16_t port, const std::string& busId);
  // x, asked again after 500, 1000, 2000 and 3000 ms while the tool fails ('e').
  static Answer Unbind(const std::string& busId);
  static bool UnbindAll();
  static bool Tune(int vendor, int product, bool on, int size);

 private:
  // A request with a bus id after `head` (the opcode and any fixed part): the reply's code
  // and its 32-bit value.
  static Answer Ask(const std::string& head, const std::string& busId);
  static std::optional<std::string> Call(const ServiceLink::SecureSource::Body& body);
};

}  // namespace Pylonar::Usb
