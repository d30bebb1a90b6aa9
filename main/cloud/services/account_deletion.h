// The deletion of the account's data at the service, or of the whole account. The service
// schedules a deletion and says when it will happen; it can be withdrawn until then. Asking
// for one takes a fresh sign-in in the browser with the same account; the held deletion
// record comes from the request's answer or from the live hub (TakeDeletion) and is dropped by
// a withdrawal.
//
// Every member may be called from any thread; RequestDeletion and CancelDeletion block.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class Account;
class AccountSignIn;

// A deletion the service holds for the account.
struct AccountDeletion {
  std::string text;        // the deletion object's name, empty when missing
  bool dataOnly = true;    // false when the whole account goes
  int64_t requestedAt = 0;  // Unix ms
  int64_t deletesAt = 0;    // Unix ms
  bool operator==(const AccountDeletion&) const = default;
};

class AccountDeletions {
 public:
  // Below the API base; the suffix asks for the whole account.
  static constexpr const char* DeletionPath = "/account/deletion";
  static constexpr const char* WholeSuffix = "/account";
  static constexpr const char* CancelPath = "/account/deletion/cancel";
  // A 403 whose text holds this asks for a newer sign-in.
  static constexpr const char* ReauthMarker = "reauth";
  // Members of a deletion object and of the request's answer.
  static constexpr const char* NameKey = "name";
  static constexpr const char* KindKey = "kind";
  static constexpr const char* RequestedKey = "requestedAt";
  static constexpr const char* DeletesKey = "deletesAt";
  static constexpr const char* WholeKind = "account";
  static constexpr const char* DataKind = "data";

  AccountDeletions(Account* account, AccountSignIn* signIn);

  // Asks the service to delete the account's data (or the whole account) after the person
  // signed in again in the browser with the signed-in account. Null when the deletion is
  // scheduled, else a text for the person; never throws.
  std::optional<std::string> RequestDeletion(bool wholeAccount, std::function<bool()> cancel);
  // Withdraws the held deletion. Null when withdrawn, else a text for the person; request
  // failures reach the caller.
  std::optional<std::string> CancelDeletion();

  // Takes a deletion object (null: none). An object without a deletion time above 0 makes no
  // record. A record that differs from the held one replaces it and raises DeletionChanged
  // (after the lock is let go).
  void TakeDeletion(const nlohmann::json* object);
  std::optional<AccountDeletion> Deletion() const;
  boost::signals2::signal<void(const std::optional<AccountDeletion>&)> DeletionChanged;

  // The account id an ID token names (user_id, else sub); empty when it names none.
  static std::string AccountOfToken(const std::string& idToken);

 private:
  Account* account_;
  AccountSignIn* signIn_;
  mutable std::mutex mu_;
  std::optional<AccountDeletion> held_;
};

}  // namespace Pylonar::Cloud
