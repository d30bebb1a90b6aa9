// What the approval windows read and ask of the cloud account and of the windows around them.
// The application hands one ApprovalAccount to the windows (ApprovalDialog::Services); the
// tests hand a recording one.
//
// Calls that wait for the service take a callback, which may run on any thread; the windows
// move the answer to the UI thread themselves. An error text is already translated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/cloud/cloud_device.h"

namespace Pylonar::UI {

// A report of the comparison of codes run for a device that asks (the holder's side).
struct ApprovalSasView {
  enum class Step : int32_t { Waiting = 0, Started = 1, CodeReady = 2, Mismatch = 3, NoKey = 5, Failed = 6 };
  Step step = Step::Waiting;
  std::string code;
  std::string message;
  bool flag = false;  // Waiting: the comparison waits for the other device rather than for the start
};

// The start signal and the stop of one comparison, shared with the account's comparison run.
struct ApprovalSasControl {
  std::atomic<bool> started{false};
  std::atomic<uint64_t> fired{0};
  std::atomic<bool> cancelled{false};
};

// One step of a QR sign-in.
struct QrLoginStep {
  enum class Kind { Show, Scanned, Denied, Expired, Error, Done, Other };
  Kind kind = Kind::Other;
  std::string payload;  // Show: what the QR code holds
  std::string code;     // Show: the short code to read
  int64_t expires = 0;  // Show: Unix ms
  std::string message;  // Error
};

class ApprovalAccount {
 public:
  using Device = Cloud::CloudDevice;
  using Error = std::optional<std::string>;
  virtual ~ApprovalAccount() = default;

  virtual bool IsSignedIn() = 0;
  virtual std::string AccountName() = 0;
  // Milliseconds to add to the local Unix time to get the service's time.
  virtual int64_t ClockOffset() = 0;
  virtual std::vector<Device> Devices() = 0;
  virtual void RefreshDevices(std::function<void()> done) = 0;
  // Names of the devices the live hub announced lately, by device id.
  virtual std::map<std::string, std::string> RecentNames() = 0;
  // End-to-end protection is on, and the device is a pending device of an ordinary kind that
  // is not this PC.
  virtual bool NeedsCodes(const Device& device) = 0;
  virtual void Approve(const std::string& id, bool allow, bool temporary, std::function<void(Error)> done) = 0;
  // The text that tells the person how the request was decided elsewhere.
  virtual std::string Explain(const std::string& id, bool allowed) = 0;
  // This PC allowed the device before and the service holds it.
  virtual bool IsHeld(const std::string& id) = 0;
  // Shows the held hand-over again; done(true) while it stays shown, done(none) on failure.
  virtual void ShowHeld(const std::string& id, std::function<void(std::optional<bool>)> done) = 0;
  // Runs the comparison for the device until `control` is cancelled; reports may come from any
  // thread.
  virtual void SasRun(const std::string& id, std::function<void(const ApprovalSasView&)> report,
                      std::shared_ptr<ApprovalSasControl> control) = 0;
  // Runs a QR sign-in until `cancelled` holds; steps may come from any thread.
  virtual void QrSignIn(std::function<void(const QrLoginStep&)> step, std::shared_ptr<std::atomic<bool>> cancelled) = 0;

  boost::signals2::signal<void()> DevicesChanged;
  // The live hub said that a device's request was decided (id, allowed).
  boost::signals2::signal<void(const std::string&, bool)> HubSaid;
};

}  // namespace Pylonar::UI
