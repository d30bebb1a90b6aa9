// The short-lived means of signing in as the store keeps them: custom tokens (a phone's
// pairing hands one to the PC), the QR pairings between a PC and a signed-in phone, and the
// one-time codes the program's sign-in page gives in place of tokens, and the sign-ins the
// program asked for before it opened the browser. Each secret is kept hashed, and each goes
// with its first use.
#pragma once

#include <optional>
#include <string>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

struct NewSignInCode {
  std::string codeHash, challenge, state;
  int64_t port = 0;
  std::string account, email;
  int64_t expiresAt = 0;
};

class SignInStore {
 public:
  explicit SignInStore(Store& db) : db_(db) {}

  // Takes the custom token by one statement that deletes it, then drops the ones that ran
  // out: (account, e-mail address, expires at); none for an account that is gone.
  std::optional<Row> TakeCustomToken(const std::string& tokenHash, int64_t now);

  // Opens a pairing that waits, after dropping those that ran out.
  void OpenPairing(const std::string& code, const std::string& secretHash, const std::string& name, int64_t expiresAt, int64_t now);
  // (secret hash, status, account, phone, approval, expires at).
  std::optional<Row> Pairing(const std::string& code);
  // (name, status) of a pairing that runs at `now`.
  std::optional<Row> LivePairing(const std::string& code, int64_t now);
  void SetPairingSeen(const std::string& code);
  void SetPairingScanned(const std::string& code);
  void DropPairing(const std::string& code);
  // The approved pairing ends with a custom token for its account, in one transaction.
  void FinishPairing(const std::string& code, const std::string& tokenHash, const std::string& account, int64_t expiresAt);
  // The phone's decision on a pairing that runs and waits for one; false when there is none.
  bool DecidePairing(const std::string& code, const std::string& status, const std::string& account, const std::string& phone,
                     const std::string& approval, int64_t now);

  // Adds the program's sign-in request, after dropping those that ran out; false when its
  // challenge is taken.
  bool AddSignInRequest(const std::string& challenge, const std::string& state, int64_t port, const std::string& name, int64_t now,
                        int64_t expiresAt);
  // (name, asked at) of the request of these three that runs at `now`.
  std::optional<Row> SignInRequest(const std::string& challenge, const std::string& state, int64_t port, int64_t now);

  // Adds a sign-in code, after dropping those that ran out.
  void AddSignInCode(const NewSignInCode& code, int64_t now);
  // Takes the code by one statement that deletes it, then drops the ones that ran out:
  // (challenge, state, port, account, e-mail address, expires at).
  std::optional<Row> TakeSignInCode(const std::string& codeHash, int64_t now);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
