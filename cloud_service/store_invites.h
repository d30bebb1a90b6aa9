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

// An invite as the store keeps it; a field that is none was not set yet.
struct Invite {
  std::string id, account;
  std::string deviceName, kind;  // of the device that made it
  std::optional<std::string> codeHash;   // the PC's invite code's
  std::optional<std::string> guestHash;  // the friend's token's, once one joined
  std::string senderName;                // the friend's
  std::optional<std::string> offer, decision, answer;
  bool ended = false;
  std::string reason;  // why it ended
  int64_t version = 0, expiresAt = 0;
};

// What kept a change of an invite from being made (None: it was made).
enum class InviteRefusal { None, Ended, NoFriend, NotAccepted, Taken };

class InviteStore {
 public:
  explicit InviteStore(Store& db) : db_(db) {}

  std::optional<Invite> Find(const std::string& id);
  // The newest invite of the join code.
  std::optional<Invite> FindByJoinCode(const std::string& joinCode);
  // Whether an open invite that runs past `now` holds the join code.
  bool JoinCodeTaken(const std::string& joinCode, int64_t now);

  void Make(const NewInvite& invite);
  // The PC's decision on the friend's offer ("accept" or "decline"), where the invite is open and
  // a friend joined it: a declined friend's invite is over. Checked and written in one
  // transaction, which raises the invite's version.
  InviteRefusal Decide(const std::string& id, const std::string& decision);
  // The PC's answer to the friend, where the invite is open and the PC accepted the friend; as
  // Decide.
  InviteRefusal Answer(const std::string& id, const std::string& answer);
  // Ends the invite if it is open, and raises its version either way.
  void End(const std::string& id, const std::string& reason);
  // The friend joins an invite nobody joined yet, checked in the statement that writes it: Taken
  // when a friend joined it already, Ended when it ended or ran out at `now`. Raises the version.
  InviteRefusal Join(const std::string& id, const std::string& guestTokenHash, const std::string& name,
                     const std::string& offer, int64_t expiresAt, int64_t now);
  // Ends the device's open invites that run past `now`; their ids.
  std::vector<std::string> EndOfDevice(const std::string& account, const std::string& device, int64_t now);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
