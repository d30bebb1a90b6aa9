// A device's proof that it signed in to an account before: the service signs, with a secret
// of its own, the account, its e-mail address, a client id and the time it was given (an
// HMAC-SHA256), and hands it to the client after a right password (the program keeps it in
// its sealed account record, the sign-in page in the browser's storage). A sign-in that
// carries a proof of the e-mail address it names is held by that client's own failures alone
// (signin_limits.h). Checking one reads nothing of the database: a forged proof, another
// e-mail address's or an expired one counts as none.
//
// Form: "dp1.<account>.<client>.<issued ms>.<MAC, base64url>". The secret is 32 random bytes
// in <state_dir>/device-proof.key (0600), made at the first start; instances behind one
// balancer share the state folder's files (as the signing keys). It is never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::CloudService {

class DeviceProofs {
 public:
  // A proof is taken this long after it was given; each sign-in with it gives a new one.
  static constexpr int64_t LifetimeMs = 400LL * 24 * 3600 * 1000;
  // The most a proof may be, and the proofs one sign-in may carry.
  static constexpr size_t MaxProof = 256, MaxProofs = 4;

  struct Client {
    std::string account, client;
  };

  // Loads the secret of <stateDir>/device-proof.key, making it when there is none.
  explicit DeviceProofs(const std::string& stateDir);

  std::string Issue(const std::string& account, const std::string& email, const std::string& client, int64_t now) const;
  // The client of a proof given for `email` and not expired at `now`; none for anything else.
  std::optional<Client> Verify(const std::string& proof, const std::string& email, int64_t now) const;
  // The first proof of `proofs` (a JSON array of texts, or one text) that holds for `email`.
  std::optional<Client> FirstOf(const nlohmann::json& proofs, const std::string& email, int64_t now) const;
  // A proof for the account's client after a right sign-in: the same client as `known` when
  // that names the account, else a new one.
  std::string Renew(const std::optional<Client>& known, const std::string& account, const std::string& email,
                    int64_t now) const;

 private:
  std::string Mac(const std::string& account, const std::string& email, const std::string& client,
                  int64_t issued) const;
  std::string secret_;
};

}  // namespace Pylonar::CloudService
