// What an account keeps under a name as the store holds it: the account's records and each
// device's (one JSON text per name), with the device-link entries the records hold, and the
// account's reports: usage days, blocked-address reports and phone unlock requests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

// One account's record of a name.
struct NamedRecord {
  std::string account, body;
};

// A device's link entry.
struct DeviceLink {
  std::string device, body;
  int64_t updatedAt = 0;
};

// A phone unlock request as its device reads it back.
struct UnlockState {
  std::optional<std::string> answer;  // none until a phone answered
  int64_t expiresAt = 0;
};

// An account record as a change read it: its text, none when there was none. The change is
// written only while the record is still so (RecordStore::Still).
struct RecordRead {
  std::string name;
  std::optional<std::string> was;
};

// A change of an account record written with another change, if the record's text is still
// the one read (RecordStore::Swap).
struct RecordSwap {
  std::string name;
  std::optional<std::string> was, body;
};

class RecordStore {
 public:
  explicit RecordStore(Store& db) : db_(db) {}

  // The record's text, when there is one.
  std::optional<std::string> Get(const std::string& account, const std::string& name);
  void Put(const std::string& account, const std::string& name, const std::string& body, int64_t now);
  // Puts the record only when the account has none of that name.
  void PutIfNone(const std::string& account, const std::string& name, const std::string& body, int64_t now);
  // Puts the record, and the text it replaces leaves the database's files too, where the
  // back end keeps deleted rows in them (SQLite).
  void PutErasing(const std::string& account, const std::string& name, const std::string& body, int64_t now);
  // Puts `body` in place of the record (none: drops it) if its text is still `was` (none: there
  // is none), checked in the statement that writes it; false when it changed since `was` was
  // read, and nothing is written.
  bool Swap(const std::string& account, const std::string& name, const std::optional<std::string>& was,
            const std::optional<std::string>& body, int64_t now);
  // The same, and the text it replaces leaves the database's files too (as PutErasing).
  bool SwapErasing(const std::string& account, const std::string& name, const std::optional<std::string>& was,
                   const std::optional<std::string>& body, int64_t now);
  // The same, in one transaction with the check that each of `reads` is still as read: false,
  // with nothing written, when one of them changed since.
  bool SwapWhile(const std::string& account, const RecordSwap& change, const std::vector<RecordRead>& reads,
                 int64_t now);
  // Inside a transaction: whether the record's text is still `was` (none: there is none),
  // holding it as it is until the commit where there is one.
  bool Still(const std::string& account, const std::string& name, const std::optional<std::string>& was);
  // The same for each of `reads`.
  bool Still(const std::string& account, const std::vector<RecordRead>& reads);
  void Drop(const std::string& account, const std::string& name);
  // The account's end-to-end record put in place anew (its key protection starting over): the
  // wipe asked for and the key boxes sealed to the devices go, in one transaction.
  void ResetKey(const std::string& account, const std::string& e2e, int64_t now);
  // Ends the account's key protection after a wipe, if the wipe record's text is still `wipe`:
  // the wipe, the end-to-end record and the key boxes go, in one transaction. False, with
  // nothing changed, when the wipe changed since (cancelled, asked again).
  bool EndWipe(const std::string& account, const std::string& wipe);
  // Every account's record of that name.
  std::vector<NamedRecord> Named(const std::string& name);

  std::optional<std::string> GetOfDevice(const std::string& account, const std::string& device, const std::string& name);
  void PutOfDevice(const std::string& account, const std::string& device, const std::string& name, const std::string& body, int64_t now);
  void DropOfDevice(const std::string& account, const std::string& device, const std::string& name);
  // Puts `body` in place of the device's record if its text is still `was` (none: there is
  // none), checked in the statement that writes it; false, with nothing written, when it changed.
  bool SwapOfDevice(const std::string& account, const std::string& device, const std::string& name,
                    const std::optional<std::string>& was, const std::string& body, int64_t now);
  // Puts the device's record in one transaction with the check that the account record `read`
  // is still as read: false, with nothing written, when it changed since.
  bool PutOfDeviceWhile(const std::string& account, const std::string& device, const std::string& name,
                        const std::string& body, const RecordRead& read, int64_t now);
  // Drops the record of that name of every device of the account.
  void DropOfDevices(const std::string& account, const std::string& name);
  // The link entries of the account's devices that are not removed, by device.
  std::vector<DeviceLink> Links(const std::string& account);

  void AddBlockedReport(const std::string& account, const std::string& device, int64_t at, const std::string& body);
  void PutUsageDay(const std::string& account, const std::string& device, const std::string& day, const std::string& body);

  void AddUnlockRequest(const std::string& id, const std::string& account, const std::string& device, const std::string& body, int64_t expiresAt);
  // The device's own request.
  std::optional<UnlockState> UnlockRequest(const std::string& id, const std::string& account, const std::string& device);
  // Answers a request not answered yet and still running; false when there is none.
  bool AnswerUnlockRequest(const std::string& id, const std::string& account, const std::string& answer, int64_t now);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
