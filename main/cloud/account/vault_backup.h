// The vault backup file: every saved host with its secrets and every port-forward rule,
// protected by a password the person chooses. Layout (big-endian): "KRBK", version 1, the
// PBKDF2-HMAC-SHA256 iteration count (4 bytes), salt (16), AES-256-GCM nonce (12),
// ciphertext, tag (16); the additional data is the magic. Inside is one compact JSON object
// (docs/cloud.md). The secrets are in clear inside the ciphertext: the password alone opens
// the file, and the plaintext is wiped once it is parsed or sealed.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/hosts/host.h"
#include "main/hosts/port_forward.h"

namespace Pylonar::Cloud {

class VaultBackup {
 public:
  // The file is not a backup of a kind this program reads.
  class NotABackup : public std::runtime_error {
   public:
    NotABackup() : std::runtime_error("not a vault backup") {}
  };
  // The password does not open the file (or the file is damaged).
  class WrongPassword : public std::runtime_error {
   public:
    WrongPassword() : std::runtime_error("wrong backup password") {}
  };

  struct Contents {
    std::vector<Hosts::Host> hosts;
    std::vector<Hosts::PortForward> forwards;
    nlohmann::ordered_json payload;
  };

  static constexpr std::string_view Magic = "KRBK";
  static constexpr uint8_t Version = 1;
  static constexpr uint32_t Iterations = 210'000;
  static constexpr uint32_t MinIterations = 10'000;
  static constexpr uint32_t MaxIterations = 10'000'000;
  static constexpr size_t SaltSize = 16;
  static constexpr size_t HeaderSize = 4 + 1 + 4 + SaltSize + 12;  // 37
  static constexpr size_t MinSize = HeaderSize + 16;              // 53
  static constexpr const char* Kind = "pylonar-vault-backup";
  static constexpr const char* OlderKind = "pylonar-vault";

  static std::string Export(const std::vector<Hosts::Host>& hosts, const std::vector<Hosts::PortForward>& forwards,
                            std::string_view password);
  // Throws NotABackup or WrongPassword; a payload that is not JSON ends with the JSON
  // reader's error.
  static Contents Import(std::string_view file, std::string_view password);
  // "pylonar-vault-YYYYMMDD-HHMMSS.krbk" in local time.
  static std::string DefaultFileName();

  // The 32-byte key of a password, a salt and an iteration count.
  using Derive = std::function<std::string(std::string_view password, std::string_view salt, uint32_t iterations)>;
  static std::string Pbkdf2(std::string_view password, std::string_view salt, uint32_t iterations);
  // Import and Export with another key derivation (the fuzz target's cheap one).
  static Contents ImportWith(std::string_view file, std::string_view password, const Derive& derive);
  static std::string ExportWith(const std::vector<Hosts::Host>& hosts, const std::vector<Hosts::PortForward>& forwards,
                                std::string_view password, uint32_t iterations, const Derive& derive);
};

}  // namespace Pylonar::Cloud
