// The key requests of other devices this PC shows (less those the person hid for a while) and
// the notice of the last key it handed out. Every member may be called from any thread;
// events are raised on the calling thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Cloud {

class DeviceList;

class KeyRequests {
 public:
  struct KeyAsk {
    std::string DeviceId;
    std::string DeviceName;
    bool operator==(const KeyAsk&) const = default;
  };
  struct SasSentInfo {
    std::string DeviceId;
    std::string DeviceName;
    std::string Code;
    bool Failed = false;
    bool Waiting = false;
    bool Shown = false;
    bool operator==(const SasSentInfo&) const = default;
  };

  // The sent notice names the device from `devices`.
  explicit KeyRequests(const DeviceList& devices) : devices_(devices) {}

  std::vector<KeyAsk> Asks() const;
  void SetAsks(std::vector<KeyAsk> asks);
  void HideAsk(const std::string& deviceId);
  void DropAsk(const std::string& deviceId);
  // No requests are shown (this PC is held itself).
  void ClearAsks();
  SasSentInfo Sent() const;
  void SetSent(SasSentInfo info);
  void ShowSent(const std::string& deviceId, const std::string& code, bool failed, bool waiting);

  boost::signals2::signal<void()> KeyAsked;
  boost::signals2::signal<void()> Notified;

 private:
  const DeviceList& devices_;
  mutable std::mutex mu_;
  std::vector<KeyAsk> asks_;
  std::map<std::string, int64_t> hidden_;
  SasSentInfo sent_;
};

}  // namespace Pylonar::Cloud
