// What the companion host uses of its neighbours: the cloud account (whether one is signed
// in, its device-link secret and id), the main window (its UI thread, the pairing prompt,
// the sessions list and the play games' status) and the LAN responder. The program hands
// its neighbours to the host it makes (ProgramHost); every call has a plain answer of its own, so the
// host runs without a neighbour that lacks a part (no account: the host stays off).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/listener/host.h"

namespace Pylonar::Companion {

class CompanionHostNeighbours {
 public:
  using Json = nlohmann::json;
  virtual ~CompanionHostNeighbours() = default;

  // ---- the cloud account ----
  // The host runs only while an account is signed in.
  virtual bool IsSignedIn() { return false; }
  // The account's device-link secret; none or empty when the cloud has none.
  virtual std::optional<std::string> LinkSecret() { return std::nullopt; }
  // Reads the link secret from the cloud again.
  virtual std::optional<std::string> ReloadLinkSecret() { return std::nullopt; }
  // Tells the cloud that the host's state may have changed (called on a background thread).
  virtual void AnnounceLink(const std::string& reason) { (void)reason; }
  // Subscribes the handler to the account's link-secret change event.
  virtual void SubscribeLinkSecretChanged(std::function<void()> changed) { (void)changed; }
  // The signed-in account's id; pairings are bound to it. Empty: no account.
  virtual std::string AccountId() { return {}; }

  // ---- the main window ----
  // Runs the work on the UI thread later; without a window it is dropped.
  virtual void Post(std::function<void()> work) { (void)work; }
  // Shows a pairing code on this PC (title, subtitle, code text, button caption, button
  // action, called on the UI thread) and gives the action that closes it; by default nothing
  // is shown.
  virtual std::function<void()> ShowPairingPrompt(const std::string& title, const std::string& subtitle,
                                                  const std::string& code, const std::string& button,
                                                  std::function<void()> refuse) {
    (void)title, (void)subtitle, (void)code, (void)button, (void)refuse;
    return {};
  }
  // The sessions list (desktop first, then the main window's session views); the caller may
  // be on any thread.
  virtual Json SessionList() { return Json::array(); }
  // The games status of the selected design, and the milliseconds since that game's last
  // tick (for the elapsed field while the game counts time; none leaves the field out).
  virtual Json GamesStatus() { return Json{{"game", ""}}; }
  virtual std::optional<int64_t> GamesElapsedMs() { return std::nullopt; }
  // A play event for the main window's own play feed.
  virtual void PlayFeedPush(const Json& event) { (void)event; }
  // A device's play request other than the host's own; true when handled.
  virtual bool PlayRequest(const CompanionHost::LinkPtr& session, const Json& message) {
    (void)session, (void)message;
    return false;
  }
  // A device was paired or forgotten.
  virtual void Changed() {}

  // ---- the device sessions ----
  // A request of an admitted device of a kind the session does not serve itself (input,
  // views, PC control); true when it was handled. By default nothing more is served.
  virtual bool DeviceRequest(const CompanionHost::LinkPtr& session, const Json& message) {
    (void)session, (void)message;
    return false;
  }
  // A device session has ended: what its requests made can go.
  virtual void DeviceSessionEnded(const CompanionHost::Link* session) { (void)session; }

  // ---- the LAN ----
  // Creates a responder; by default the system's mDNS responder.
  virtual std::unique_ptr<CompanionHost::Announcement> NewResponder() { return CompanionHost::SystemResponder(); }
};

}  // namespace Pylonar::Companion
