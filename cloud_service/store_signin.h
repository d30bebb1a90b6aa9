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

// A custom token taken, with its account's e-mail address.
struct TakenToken {
  std::string account, email;
  int64_t expiresAt = 0;
};

// A QR pairing between a PC and a phone.
struct PairingEntry {
  std::string name;  // the PC's name and display code, a line each
  std::string secretHash;
  std::string status;  // waiting, scanned, seen, approved or denied
  std::string account, phone, approval;  // the phone's decision
  int64_t expiresAt = 0;
};

// A sign-in the program asked for before it opened the browser.
struct AskedSignIn {
  std::string name;  // the PC's
  int64_t askedAt = 0;
};

// A one-time sign-in code taken.
struct TakenSignInCode {
  std::string challenge, state;
  int64_t port = 0;
  std::string account, email;
  int64_t expiresAt = 0;
};

class SignInStore {
 public:
  explicit SignInStore(Store& db) : db_(db) {}

  // Takes the custom token by one statement that deletes it, then drops the ones that ran
  // out; none for an account that is gone.
  std::optional<TakenToken> TakeCustomToken(const std::string& tokenHash, int64_t now);

  // Opens a pairing that waits, after dropping those that ran out.
  void OpenPairing(const std::string& code, const std::string& secretHash, const std::string& name, int64_t expiresAt, int64_t now);
  std::optional<PairingEntry> Pairing(const std::string& code);
  // The pairing, when it runs at `now`.
  std::optional<PairingEntry> LivePairing(const std::string& code, int64_t now);
  void SetPairingSeen(const std::string& code);
  void SetPairingScanned(const std::string& code);
  void DropPairing(const std::string& code);
  // The approved pairing ends with a custom token for its account, in one transaction.
  void FinishPairing(const std::string& code, const std::string& tokenHash, const std::string& account, int64_t expiresAt);
  // The phone's decision on a pairing that runs and waits for one; false when there is none.
  bool DecidePairing(const std::string& code, const std::string& status, const std::string& account, const std::string& phone,
                     const std::string& approval, int64_t now);

  // Adds the program's sign-in request from `address`, after dropping those that ran out.
  // An address keeps at most `perAddress` at once; with `total` kept in all, the oldest request
  // of the address that keeps the most makes room, when the asking address keeps at least two
  // fewer (so that a stranger who fills the table from many addresses keeps no other address
  // out). Taken, or why not.
  enum class Asked { Taken, ChallengeTaken, AddressFull, TableFull };
  Asked AddSignInRequest(const std::string& challenge, const std::string& state, int64_t port, const std::string& name,
                         const std::string& address, int64_t now, int64_t expiresAt, int64_t perAddress, int64_t total);
  // The request of these three that runs at `now`.
  std::optional<AskedSignIn> SignInRequest(const std::string& challenge, const std::string& state, int64_t port, int64_t now);

  // Adds a sign-in code, after dropping those that ran out.
  void AddSignInCode(const NewSignInCode& code, int64_t now);
  // Takes the code by one statement that deletes it, then drops the ones that ran out.
  std::optional<TakenSignInCode> TakeSignInCode(const std::string& codeHash, int64_t now);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
