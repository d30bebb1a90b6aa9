// What the program uses of the cloud account (sign-in, hub, sync). The account behind it is
// main/cloud/link_up's CloudLink; the composition root creates it at boot (the `cloud` maker of
// the boot's neighbours), and without a maker the program runs without an account.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/cloud_device.h"
#include "main/cloud/cloud_notes.h"

namespace Pylonar::Hosts {
class Vault;
class ForwardStore;
}  // namespace Pylonar::Hosts
namespace Pylonar::Codes {
class OtpStore;
}  // namespace Pylonar::Codes

namespace Pylonar::Cloud {

using Hosts::Vault;
using Hosts::ForwardStore;
using Codes::OtpStore;

// The account also keeps the small notes of the link (CloudNotes).
// What the account asks of the rest of the program; the boot fills it.
struct SyncNeighbours {
  // Whether a design of this id is known here.
  std::function<bool(const std::string&)> knownDesign;
  // Whether this PC can host RDP.
  std::function<bool()> canHostRdp;
  // Whether the design shown paints the local weather (the account then asks for it).
  std::function<bool()> weatherWanted;
  // Opens the sign-in page's address in the person's browser; throws when no browser starts
  // (unset: the desktop's browser).
  std::function<void(const std::string& url)> openBrowser;
};

class CloudSync : public CloudNotes {
 public:
  using Device = CloudDevice;
  ~CloudSync() override = default;

  virtual bool IsSignedIn() = 0;
  virtual void SignIn() = 0;
  // Sends the going-offline message when the hub is up and waits for it (gives up itself
  // after 8000 ms). Blocking; the caller runs it on a pool thread.
  virtual void SignOff() = 0;
  virtual void SetActive(bool active) = 0;
  virtual void OnResume() = 0;
  virtual void OnSuspend() = 0;
  virtual void WakeSync() = 0;
  virtual void DropHub(const std::string& reason) = 0;
  virtual void SetOtpStore(OtpStore* store) = 0;
  // Milliseconds to add to the local Unix time to get the account's time.
  virtual int64_t ClockOffset() = 0;
  virtual std::string DeviceId() = 0;
  virtual std::vector<Device> Devices() = 0;
  virtual bool HasOpenRequest(const std::string& id) = 0;
  // User-facing text for a hub result.
  virtual std::string Explain(const std::string& id, bool flag) = 0;

  boost::signals2::signal<void(int)> StateChanged;
  boost::signals2::signal<void()> AccountChanged;
  // The account's data has to leave this PC: the session was revoked and the account signed
  // out (SessionRevoked), or this PC's sign-in ended for the translated reason given (this PC
  // was removed from the account, its registration declined or removed).
  boost::signals2::signal<void()> SessionRevoked;
  boost::signals2::signal<void(const std::string&)> LocalDataCleared;
  boost::signals2::signal<void(const Device&)> ApprovalWanted;
  boost::signals2::signal<void(const nlohmann::json&)> MergeWanted;
  boost::signals2::signal<void()> KeyAsked;
  boost::signals2::signal<void()> KeyTaken;
  boost::signals2::signal<void()> Notified;
  boost::signals2::signal<void(const std::string&)> Message;
  boost::signals2::signal<void()> DevicesChanged;
  boost::signals2::signal<void(const std::string&, bool)> HubSaid;
  boost::signals2::signal<void(const std::string&, const std::string&)> ApprovalStatus;
  boost::signals2::signal<void(const nlohmann::json&)> HubNotice;
  boost::signals2::signal<void(const std::string&)> AiKeysReceived;

  // Adds one use of a connection to the signed-in account's per-day usage counters: the kind
  // of session, success, the milliseconds it took, a fixed name of the way it went, and on
  // failure a fixed name of why. An account without usage counters counts nothing. Called from
  // connection threads.
  virtual void CountUse(const std::string& /*kind*/, bool /*success*/, int64_t /*ms*/, const std::string& /*way*/,
                        const std::string& /*failure*/) {}

  // The look shared between the account's PCs (an object of design, mode and the account time
  // of the change): sent to the account's other devices; false when it could not be (signed
  // out, or the hub is not up).
  virtual bool SayLook(const nlohmann::json& /*look*/) { return false; }
  // A look the account sent (the object, or null), on the hub's thread; `atStart` marks the
  // one of the hub's first snapshot after a connection.
  boost::signals2::signal<void(const nlohmann::json&, bool atStart)> LookArrived;
};

}  // namespace Pylonar::Cloud
