// The accounts as the store keeps them: each with its sign-in address and password hash, its
// sign-in sessions (refresh tokens kept hashed, each bound to a device once it registered),
// and what the callers' check reads of an account, its session and its devices in one
// statement. Removing an account, or only its data, is one transaction here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

struct AccountEntry {
  std::string id, email;
  int64_t createdAt = 0;
};

// What a password sign-in checks of the sign-in address's account.
struct Credentials {
  std::string account, passwordHash;
};

// The sign-in session a refresh token belongs to.
struct TokenSession {
  std::string session, account, email;
};

// What the callers' check finds of a bearer's account, its session and the devices.
struct CallerRecord {
  std::string email;
  bool session = false;       // the token's session is still there
  std::string sessionDevice;  // the device the session is bound to, if any
  // The device the request's header names, when it is one of the account's (removed or not).
  bool device = false;
  std::string secretHash;
  bool approved = false, removed = false;
  int64_t lastSeen = 0;
  // The session's device is there, approved and not removed.
  bool sessionDeviceLetIn = false;
  // The account record asked for with it, none when there is none.
  std::optional<std::string> record;
};

// What a hub connection's check finds of its account's session and device.
struct Presence {
  bool session = false;  // the session is still there
  bool device = false;   // the device is one of the account's, removed or not
  bool removed = false, approved = false;
  std::string secretHash;
};

class AccountStore {
 public:
  explicit AccountStore(Store& db) : db_(db) {}

  void Add(const std::string& id, const std::string& email, const std::string& passwordHash, int64_t now);
  // The account of the sign-in address.
  std::optional<std::string> IdOf(const std::string& email);
  bool Exists(const std::string& id);
  // Every account, oldest first.
  std::vector<AccountEntry> List();
  std::optional<Credentials> CredentialsOf(const std::string& email);
  std::optional<std::string> PasswordHash(const std::string& id);
  // Sets the password where the account's hash is still `checked` (the one the old password was
  // checked against) and ends every session of the account, in one transaction: tokens issued
  // before `now` no longer count. False, with nothing changed, when the password changed since.
  bool ChangePassword(const std::string& id, const std::string& checked, const std::string& passwordHash, int64_t now);
  // Removes the account with what it keeps: what names it without a reference first, the
  // rest goes with its row.
  void Remove(const std::string& id);
  // Drops what the account keeps here; the account, its devices and its sign-ins stay.
  void DeleteData(const std::string& id);

  void AddSession(const std::string& id, const std::string& account, const std::string& tokenHash, int64_t now);
  // The session of a refresh token's hash.
  std::optional<TokenSession> SessionOfToken(const std::string& tokenHash);
  void SessionUsed(const std::string& id, int64_t now);
  bool SessionLive(const std::string& account, const std::string& id);
  // Binds the session to the device that registered with it.
  void BindSession(const std::string& id, const std::string& device);
  void EndSessions(const std::string& account);
  void EndSessionsOfDevice(const std::string& account, const std::string& device);
  void EndSession(const std::string& account, const std::string& id);

  // What the callers' check reads, in one statement, none when the account is gone; with
  // `record`, that account record's body as well.
  std::optional<CallerRecord> Caller(const std::string& account, const std::string& session, const std::string& device,
                                     const std::string& record = {});
  // Whether a hub connection's account, session and device are still there and the device
  // still let in; none when the account is gone.
  std::optional<Presence> PresenceOf(const std::string& account, const std::string& session, const std::string& device);
  // The database's count of changes to the accounts, sessions and devices, once
  // CountCallerChanges set it up.
  uint64_t CallerChangeCount();
  // The same, with the account record `record` read in the same statement (none when the
  // account has none).
  uint64_t CallerChangeCount(const std::string& account, const std::string& record, std::optional<std::string>* body);
  // Sets up the count in the database itself (triggers, whatever connection makes the
  // change), where the back end keeps it that way (SQLite); false where it does not. Throws
  // StoreError when it cannot.
  bool CountCallerChanges();

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
