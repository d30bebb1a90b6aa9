// The accepted server certificates of RDP endpoints (one JSON object file in the data folder:
// "address:port" -> SHA-256 fingerprint in upper-case hexadecimal), and the check before a
// view connects: a short TLS probe reads the server's certificate and compares it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/hosts/host.h"

namespace Pylonar::Rdp {

struct PhoneRelay;

class CertTrust {
 public:
  static constexpr const char* FileName = "rdp_certificates.json";
  static constexpr const char* Separator = ":";
  static constexpr int32_t ProbeMs = 3000;

  struct Probe {
    bool Ok = false;
    std::string Subject;
    std::string Sha256;
    std::string Sha1;
  };
  // The person's answers: a changed certificate (key, subject, stored, new) and a first one
  // (host title, subject, short fingerprint). Absent: nobody can be asked.
  struct Asker {
    std::function<bool(const std::string&, const std::string&, const std::string&, const std::string&)> Changed;
    std::function<bool(const std::string&, const std::string&, const std::string&)> New;
  };

  static std::string Key(const std::string& address, int32_t port) {
    return address + Separator + std::to_string(port);
  }
  static std::optional<std::string> Get(const std::string& key);
  static void Set(const std::string& key, const std::string& fingerprint);
  static nlohmann::json Load();
  static void Save(const nlohmann::json& object);
  // The whole fingerprint in pairs joined by the separator, as a person compares it.
  static std::string Whole(const std::string& fingerprint);
  // Reads the server's certificate (blocking, at most about three times the time-out).
  static Probe ProbeServer(const std::string& address, int32_t port, int32_t timeoutMs);

  // The check, in two halves: what the probe found for the host (none: no check is possible,
  // a gateway host or a failed probe), then the decision: true trusted, false no check,
  // none refused. The probe runs off the UI thread, the decision on it; it reaches the host the
  // way the view will (`relay`: the phone link's relays).
  struct Seen {
    std::string Key;
    Probe Found;
  };
  static std::optional<Seen> ProbeHost(const Hosts::Host& host, const PhoneRelay& relay);
  static std::optional<bool> Decide(const Hosts::Host& host, const std::optional<Seen>& seen, const Asker* asker);
};

}  // namespace Pylonar::Rdp
