// How an ended RDP session is put to the person: the library's last-error code as a message
// and a kind, the reconnect series of a host (3, 5, 10 ... 60 s apart for 30 minutes) and the
// hints of the end card.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "main/hosts/host.h"

namespace Pylonar::Rdp {

enum class ErrorKind { None, Denied, Credentials, Network, Lookup, Security, Logon, Transient };

struct Classified {
  bool Known = false;
  std::string Message;
  ErrorKind Kind = ErrorKind::None;
};

class RdpErrors {
 public:
  static const char* KindText(ErrorKind kind);  // empty for None
  static Classified ErrorText(uint32_t code, bool wasConnected, bool gateway);
  static std::string DefaultMessage(bool wasConnected);
  static std::string LostMessage();
  // A connection the server dropped after the log-on and before the first picture.
  static std::string RefusedLogonMessage();
  // Whether an address names this PC.
  static bool NamesThisPc(const std::string& address);
  static std::optional<std::string> Hint(ErrorKind kind, const Hosts::Host& host);
  static bool Retryable(const Classified& e) {
    return !e.Known || e.Kind == ErrorKind::Network || e.Kind == ErrorKind::Transient || e.Kind == ErrorKind::Lookup;
  }
  // "text (0x00020006)" with trailing white space removed.
  static std::string Detail(const std::string& nativeText, uint32_t code);
};

// The automatic reconnects of each host in this run (UI thread).
class ReconnectSeries {
 public:
  static constexpr int64_t WindowMs = 30 * 60 * 1000;
  struct Attempt {
    int32_t Count = 0;
    int64_t FirstMs = 0;
  };
  // Seconds before attempt n (1-based): 3, then min((n - 1) x 5, 60).
  static int32_t DelaySeconds(int32_t attempt) { return attempt <= 1 ? 3 : std::min((attempt - 1) * 5, 60); }
  static std::optional<Attempt> Get(const std::string& hostId);
  static void Remove(const std::string& hostId);
  // The next attempt, or none when the series ran out (more than 30 minutes since its first).
  // nowMs is the program's tick clock.
  static std::optional<Attempt> Next(const std::string& hostId, int64_t nowMs);
};

}  // namespace Pylonar::Rdp
