// The phone link's kept WebRTC lines to other devices (opened through the mailbox, pinged
// while they are used, closed after ten idle minutes) and the account's relay servers
// (cached, renewed ten minutes before they expire), with the report of bytes they carried.
//
// Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/cloud/hub/clock_wait.h"
#include "main/link/peer.h"
#include "main/link/rtc_remote_link.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/link/phone_tasks.h"

namespace Pylonar::Link {

class PhoneLines {
 public:
  static constexpr int64_t LineCheckMs = 20'000, LineIdleMs = 600'000;
  static constexpr int64_t RelayEarlyMs = 600'000, RelayKeepMs = 2'700'000;

  // The line keepers end when `closing` is requested; they run as the tasks.
  PhoneLines(std::shared_ptr<PhoneAccount> account, RtcRoutes routes, PhoneTasks& tasks, Cloud::StopFlag& closing);

  // The kept line to the peer, opened when missing or dead (or when fresh).
  std::shared_ptr<RemoteLink::Line> LineFor(const Peer& peer, bool fresh);
  void Touch(const std::string& peerId);
  // Whether a line to the peer is kept and open (file calls ask before they race for a route).
  bool HasLine(const std::string& peerId);
  // Closes every kept line (the service's end, once the keepers are done).
  void CloseAll();

  // The cached relay servers, renewed ten minutes before they expire.
  std::vector<std::string> Relays();
  // Keeps the relay servers fresh while the remote lines setting is on, until `stop`.
  void KeepRelays(Cloud::StopFlag& stop);
  // Tells the account, in the background, of bytes carried through the relay servers.
  void ReportRelayUse(int64_t bytes);

 private:
  void KeepLine(std::string peerId, std::shared_ptr<RemoteLink::Line> line);

  std::shared_ptr<PhoneAccount> account_;
  RtcRoutes routes_;
  PhoneTasks& tasks_;
  Cloud::StopFlag& closing_;
  std::mutex lineMu_;       // the line table's changes, one at a time
  std::mutex lineTableMu_;  // short lookups of the table
  std::map<std::string, std::shared_ptr<RemoteLink::Line>> lines_;
  std::map<std::string, int64_t> lineUsed_;  // under lineTableMu_
  std::mutex relayMu_;
  std::vector<std::string> relays_;
  int64_t relayExpiry_ = 0;
};

}  // namespace Pylonar::Link
