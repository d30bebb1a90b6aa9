// What the helper's session knows of the other side, as the view reads it: the other side's
// name, the share it opened, the host's label, size and version, the path the channel took,
// the bytes received, and the session's flags (the host's permissions, the view-only mark, the
// stall). The helper owns it and hands it out (`State()`); its flags are set by the connection
// set-up, the host's messages, the input and the keep-alive, each from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class HelperState {
 public:
  static constexpr int PeerNameMax = 40;
  static constexpr int LabelMax = 300;

  std::string PeerName() const;
  // Cleans `name` to the longest shown name.
  void SetPeerName(const std::string& name);
  // Sets the name only where none is known yet; true when it did.
  bool FillPeerName(const std::string& name);
  std::string LabelText() const;
  void SetLabel(const std::string& label);
  std::string Pair() const;
  // A view of a screen a device of the account shares (not a support room).
  bool IsShareView() const;
  std::string ShareId() const;
  void SetShareId(const std::string& shareId);

  int HostVersion() const { return hostVersion_.load(); }
  int HostWidth() const { return hostWidth_.load(); }
  int HostHeight() const { return hostHeight_.load(); }
  void SetHostSize(int width, int height);
  void SetHostVersion(int version) { hostVersion_ = version; }
  int64_t BytesReceived() const { return bytesReceived_.load(); }
  void CountReceived(int64_t bytes) { bytesReceived_ += bytes; }
  // A new connection over `pair`: no bytes yet, no stall, no pause, no clipboard, no label.
  void Restart(bool relayed, const std::string& pair);
  // The session ended: the host's permissions and version go.
  void ClearHost();
  // The session stopped for a new one: no name, no label, view-only, no watch-only peer.
  void Forget();

  // A room entry or hello that says the other side only watches (`kind` "watch" or its flag)
  // makes the session view-only under the watcher's name.
  void MarkWatchOnly(const nlohmann::json* entry, const std::string& kind);

  std::atomic<bool> ViewOnly{true}, Relayed{false}, Stalled{false}, SharingPaused{false}, InputPaused{false},
      ClipboardAllowed{false}, DrawPermitted{false}, DrawModeOn{false}, WatchOnlyPeer{false}, ChatLevel{false};
  // A request for control waits for the other side's answer.
  std::atomic<bool> ControlAsked{false};

 private:
  mutable std::mutex m_;
  std::string peerName_, label_, pair_, shareId_;
  std::atomic<int> hostVersion_{0}, hostWidth_{0}, hostHeight_{0};
  std::atomic<int64_t> bytesReceived_{0};
};

}  // namespace Pylonar::Companion
