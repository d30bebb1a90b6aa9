// What the phone link asks of the cloud account: whether this PC may link now, its identity,
// the device-link secret, the account's devices as the link list names them, the
// announcement of this PC's link, the note mailbox and the relay servers. The program
// implements it over its account; the tests over a recording double.
//
// Every call may block (the account asks the service) and may throw on a cloud failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/cloud_notes.h"
#include "main/link/peer.h"

namespace Pylonar::Link {

class PhoneAccount {
 public:
  using Json = nlohmann::json;
  virtual ~PhoneAccount() = default;

  // Signed in, and neither waiting for the approval of this PC nor over the device limit.
  virtual bool CanLink() = 0;
  virtual std::string DeviceId() = 0;
  virtual std::string DeviceName() = 0;
  // The account's device-link secret; none while there is none.
  virtual std::optional<std::vector<uint8_t>> LinkSecret() = 0;
  // Asks the service again: the secret when it has one, else none.
  virtual std::optional<std::vector<uint8_t>> ReloadLinkSecret() = 0;
  // The devices of the account's link list (phones and PCs).
  virtual std::vector<Peer> Devices() = 0;
  // Whether the id names a device registered in the account.
  virtual bool HasDevice(const std::string& id) = 0;
  // This PC's link entry (addresses, port, public end point) for the account's other devices.
  virtual void AnnounceLink(const Json& link) = 0;
  // The note mailbox: single notes, and every note addressed to a device (key, note), each
  // with the device that stored it as the service recorded it (`writer`) when it names one.
  virtual Cloud::CloudNotes& Notes() = 0;
  virtual std::vector<std::pair<std::string, Json>> NotesFor(const std::string& deviceId) = 0;
  // The relay servers' answer: {iceServers: [...], ttl: seconds}.
  virtual Json RelayIce() = 0;
  // Bytes a transfer carried through the relay servers, for the account's use of them.
  virtual void RelayUsed(int64_t /*bytes*/) {}
  // The live hub is connected (the mailbox is then polled rarely).
  virtual bool HubConnected() { return false; }

  // The account's state changed (sign-in, sign-out, approval, device limit).
  boost::signals2::signal<void()> StateChanged;
  // The device-link secret changed.
  boost::signals2::signal<void()> LinkSecretChanged;
  // The live hub said that notes wait in this PC's mailbox (the mailbox is read at once).
  boost::signals2::signal<void()> NotesWaiting;
  // The live hub brought a note of this PC's mailbox whole (its key, and the note with its
  // writer as NotesFor gives it): it is taken without reading the mailbox.
  boost::signals2::signal<void(const std::string&, const Json&)> NoteArrived;
};

}  // namespace Pylonar::Link
