// The friend invites as the store keeps them: made by a device of an account, joined by one
// friend's browser with a join code, and carrying the friend's offer, the PC's decision and
// its answer; each change raises the invite's version, which the friend's long poll reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

struct NewInvite {
  std::string id, account, device, deviceName, kind, codeHash, joinCode;
  int64_t createdAt = 0, expiresAt = 0;
};

class InviteStore {
 public:
  explicit InviteStore(Store& db) : db_(db) {}

  // An invite's row: 0 id, 1 code hash, 2 guest hash, 3 sender name, 4 offer, 5 decision,
  // 6 answer, 7 ended, 8 reason, 9 version, 10 expires, 11 device name, 12 kind, 13 account.
  std::optional<Row> Find(const std::string& id);
  // The newest invite of the join code.
  std::optional<Row> FindByJoinCode(const std::string& joinCode);
  // Whether an open invite that runs past `now` holds the join code.
  bool JoinCodeTaken(const std::string& joinCode, int64_t now);

  void Make(const NewInvite& invite);
  void RaiseVersion(const std::string& id);
  void Decide(const std::string& id, const std::string& decision);
  void Decline(const std::string& id);
  void Answer(const std::string& id, const std::string& answer);
  // Ends the invite if it is open.
  void End(const std::string& id, const std::string& reason);
  // The friend joins an invite nobody joined yet and that is open; false when it was taken.
  bool Join(const std::string& id, const std::string& guestTokenHash, const std::string& name, const std::string& offer, int64_t expiresAt);
  // Ends the device's open invites that run past `now`; their ids.
  std::vector<std::string> EndOfDevice(const std::string& account, const std::string& device, int64_t now);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
