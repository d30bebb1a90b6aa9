// The account's device list: reading, ordering and keeping it, holds, and the two actions on
// another device (ending its hold early, taking it off the account). Every member may be
// called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/cloud/cloud_device.h"

namespace Pylonar::Cloud {

class AccountApi;
class AccountRecord;
class ServerOffset;

class DeviceList {
 public:
  using Device = CloudDevice;
  static constexpr const char* DeviceListPath = "/devices";
  static constexpr const char* ReleaseSuffix = "/release";
  static constexpr const char* RemoveSeparator = "/by/";
  static constexpr const char* DeviceFailurePrefix = "Device request failed: HTTP ";
  // The words for a call the service refused as from no account's PC (HTTP 401): the account
  // is gone, or this PC was taken out of it.
  static std::string SignInGoneText();
  static constexpr const char* HeldNoticeKind = "cloud-held";
  static constexpr const char* RefusedKey = "refused";
  // The features this PC announces; devices announcing the first two have HasFeatures.
  static constexpr std::array<const char*, 3> Features{"e2e-box", "sas-commit", "link-secret"};

  DeviceList(AccountApi& api, const AccountRecord& record, const ServerOffset& offset);

  // Reads the list, orders it (this PC first, then the latest seen), keeps it and raises
  // DevicesChanged. 410 gives an empty list and keeps the cached one; 404 is an empty list;
  // other statuses, and an answer that repeats a device id, throw InvalidOperation.
  std::vector<Device> ReadDevices();
  // The devices of a list answer's text, ordered; `self` marks this PC, public keys are kept
  // only with end-to-end protection on. An answer that repeats a device id throws
  // InvalidOperation; one that is no list is an empty list.
  static std::vector<Device> ParseDevices(const std::string& text, const std::string& self, bool e2e);
  void RefreshDevices();
  // Null when done, else a translated text for the person.
  std::optional<std::string> ReleaseDevice(const std::string& id);
  std::optional<std::string> RemoveDevice(const std::string& id);
  std::shared_ptr<const std::vector<Device>> CachedDevices() const;
  boost::signals2::signal<void()> DevicesChanged;
  // This PC's own entry is held at service time.
  bool IsHeld() const;
  std::string HoldText() const;
  // One notice per other device still held, unless this PC is held itself.
  void NoteHeldDevices(const std::vector<Device>& devices);
  // Whether end-to-end protection is on for the account (device public keys are read only then).
  void SetE2e(bool on) { e2eOn_ = on; }
  bool E2eOn() const { return e2eOn_.load(); }

 private:
  AccountApi& api_;
  const AccountRecord& record_;
  const ServerOffset& offset_;
  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<Device>> devices_ = std::make_shared<const std::vector<Device>>();
  std::atomic<bool> e2eOn_{false};
};

}  // namespace Pylonar::Cloud
