// The live hub's run for the signed-in account: the thread that holds the hub's watch open
// from the first pass that ends Running until sign-out, and the calls that reach the hub
// while it runs (the going-offline message, suspend and resume, a dropped connection, the
// look and the devices it announced lately). A message addressed to this PC goes to the
// delivery the owner gives.
//
// Every member may be called from any thread, the hub's own among them (StopSoon).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Pylonar::Cloud {

class Account;
class LiveHub;
class StopFlag;
class BackgroundWork;

class HubRun {
 public:
  // The going-offline message of SayOffline.
  static constexpr const char* GoingOfflineMessage = "{\"type\":\"pc-going-away\"}";

  // A message the hub's watch delivered to this PC, with its payload's members when it
  // carried any (raised on the hub's thread).
  using Delivery = std::function<void(const std::optional<std::map<std::string, std::string>>& payload)>;

  HubRun(Account& account, LiveHub& hub, BackgroundWork& work, Delivery deliver);
  ~HubRun();
  HubRun(const HubRun&) = delete;
  HubRun& operator=(const HubRun&) = delete;

  // Starts the watch for this PC's device id unless it runs or the run was closed.
  void Start();
  // Asks the watch to stop and joins it (a call on the hub's own thread leaves it to end).
  void Stop();
  // Asks the watch to stop and joins it on a background thread (for the hub's own thread).
  void StopSoon();
  // Stops the watch and starts none again.
  void Close();
  bool Running() const { return running_.load(); }

  // Sends the going-offline message when the hub is connected (a failure is logged).
  void SayOffline();
  void Suspend();
  void Resume();
  // The connection is dropped and made again (the watch connects again).
  void Drop(const std::string& reason);
  // Names of the devices the hub announced lately, by device id (empty while it is down).
  std::map<std::string, std::string> RecentNames();

 private:
  Account& account_;
  LiveHub& hub_;
  BackgroundWork& work_;
  Delivery deliver_;
  std::mutex mu_;
  std::shared_ptr<StopFlag> stop_;
  std::thread thread_;
  std::atomic<bool> running_{false}, closed_{false};
};

}  // namespace Pylonar::Cloud
