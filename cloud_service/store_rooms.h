// The support rooms as the store keeps them: a room of a helper and a helped PC met through a
// code, each side with its token's hash and name, the helper's account and device, the
// offer, answer and decision that pass between them, and a version each change raises.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

struct NewRoom {
  std::string id, code;
  bool host = false;  // made by the helped PC, else by the helper
  std::string tokenHash, name, helperAccount, device, mode;
  int64_t createdAt = 0, expiresAt = 0;
};

// What one side of a room sets: the helper its offer, the helped PC its answer and decision.
enum class RoomField { Offer, Answer, Decision };

// What kept a change of a room from being made (None: it was made).
enum class RoomRefusal { None, Ended, Taken };

// A room as the store keeps it; a field that is none was not set yet.
struct Room {
  std::string id;
  std::optional<std::string> hostHash, helperHash;  // each side's token's, once it is in
  std::string hostName, helperName;
  std::string helperAccount, mode;
  std::optional<std::string> offer, answer, decision;
  bool ended = false;
  std::string reason;  // why it ended
  int64_t version = 0, expiresAt = 0;
};

class RoomStore {
 public:
  explicit RoomStore(Store& db) : db_(db) {}

  // Whether an open room that runs past `now` holds the code.
  bool CodeTaken(const std::string& code, int64_t now);
  void Make(const NewRoom& room);
  // The newest room of the code.
  std::optional<Room> FindByCode(const std::string& code);
  // The side that joins takes its place in the room, checked in the statement that writes it:
  // Taken when that side is in already, Ended when the room ended or ran out at `now`. The
  // helped PC joins as `host`, the helper with its account and device. Raises the version.
  RoomRefusal Join(const std::string& id, bool host, const std::string& tokenHash, const std::string& name,
                   const std::string& helperAccount, const std::string& helperDevice, int64_t expiresAt, int64_t now);
  std::optional<Room> Find(const std::string& id);
  // Sets the field of a room that is open (else Ended), raising its version: a new offer drops
  // the answer to the one before, the decision "refuse" ends the room.
  RoomRefusal Set(const std::string& id, RoomField field, const std::string& value);
  // Ends the room if it is open, and raises its version either way.
  void End(const std::string& id, const std::string& reason);
  // Ends the open rooms that run past `now` where the device helps; their ids.
  std::vector<std::string> EndOfHelper(const std::string& account, const std::string& device, int64_t now);
  // The rooms ended by their helper's account's removal (AccountStore::Remove, maybe in another
  // process, ends them with no time left: expires_at 0) that no one was told of yet: each is
  // marked told (it expires `now`) by the first caller to see it; their ids.
  std::vector<std::string> TellRemovedHelpers(int64_t now);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
