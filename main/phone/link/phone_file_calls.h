// Calls on the files of a linked phone (PhoneFilesClient's operations) over a link held in a
// lease. Short operations reuse one idle lease per phone for 40 s; transfers open their own and
// close it at the end. Opening a lease races the PC-to-phone path (the phone's public end point
// or a data channel of the kept line) against a call through the usual reach (LAN, else a WebRTC
// line with relays): the PC-to-phone path gets a 1.5 s head start unless the phone was last
// reached through a relay, and is skipped for ten minutes after it failed. Each step of the race
// is reported through FilesStaged (on the opening thread).
//
// Every operation blocks the calling thread (callers keep it off the UI thread); any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/link/link.h"
#include "main/link/peer.h"
#include "main/phone/files/phone_files_client.h"
#include "main/phone/scope_end.h"
#include "platform/clock.h"

namespace Pylonar::Link {

class PhoneService;

class PhoneFileCalls {
 public:
  static constexpr int64_t IdleLeaseMs = 40'000;
  static constexpr int64_t HeadStartMs = 1500;
  static constexpr int64_t DirectSkipMs = 600'000;

  // Route labels (the link's own route texts) and the race's steps and reasons.
  static constexpr const char* RelayLabel = PylonarLink::RouteRelayedChannel;
  static constexpr const char* PublicLabel = PylonarLink::RouteOutsideTcp;
  static constexpr const char* LanLabel = PylonarLink::RouteLocalTcp;
  static constexpr const char* DirectLabel = PylonarLink::RouteDirectChannel;
  static constexpr const char* ReadyStep = "ready";
  static constexpr const char* FailedStep = "failed";
  static constexpr const char* NetworkReason = "network";
  static constexpr const char* UnreachableReason = "unreachable";
  // The third reason is RelayLabel: no relay servers were available.

  struct FilesLease {
    PylonarLink::ChannelPtr Link;
    std::string Route;
    bool WarmLine = false;
    std::function<void()> Close;  // closing twice is harmless
  };
  struct FilesStage {
    std::string PhoneId, Step, Route;
    int64_t Ms = 0;
    std::string Reason;
    bool operator==(const FilesStage&) const = default;
  };
  class FilesLinkFailed : public std::runtime_error {
   public:
    FilesLinkFailed(const std::string& reason, std::exception_ptr last)
        : std::runtime_error(reason), Reason(reason), Last(std::move(last)) {}
    std::string Reason;
    std::exception_ptr Last;  // the last route's failure, none when no route was tried
  };

  // One file of a download: its phone path, name and size.
  struct Item {
    std::string Path, Name;
    int64_t Size = 0;
  };
  // (index of the current item, bytes moved in the whole call) -> keep going.
  using Progress = std::function<bool(int32_t, int64_t)>;
  using Call = std::function<void(const PylonarLink::ChannelPtr&)>;

  // What the calls use of the phone link; the service's own by ForService.
  struct Routes {
    std::function<bool(const std::string&)> onLan;        // found by the last discovery
    std::function<std::string()> linkId;                   // empty while the link is off
    std::function<bool(const std::string&)> warmLine;      // a kept line to the phone is alive
    std::function<PylonarLink::ChannelPtr(const Peer&)> channelHome;  // the PC-to-phone path
    std::function<void(const Peer&, const Call&)> reach;   // the call path, lines and relays allowed
    std::function<bool()> relaysKnown;                     // the cached relay list is not empty
    std::function<bool()> networkUp;                       // none: any interface but loopback up
    std::function<void(int64_t)> relayBytes;               // bytes carried by a relay (reported in the background)
  };

  explicit PhoneFileCalls(Routes routes);
  ~PhoneFileCalls();
  static Routes ForService(PhoneService& service);

  // A short operation on the pooled lease (one retry on a new link when a reused one broke).
  template <typename T>
  T PhoneFilesCall(const Peer& phone, const std::function<T(PylonarLink::Channel&)>& op);
  // An operation on a lease of its own, closed at the end.
  template <typename T>
  T FilesReach(const Peer& phone, const std::function<T(PylonarLink::Channel&)>& op);

  // Saves the items into the folder (free names, never replacing a file); the saved paths.
  std::vector<std::string> PhoneFilesDownload(const Peer& phone, const std::vector<Item>& items,
                                              const std::string& folder, const Progress& progress);
  // Sends the local files that exist into the phone's folder; the names the phone stored.
  std::vector<std::string> PhoneFilesUpload(const Peer& phone, const std::string& phoneFolder,
                                            const std::vector<std::string>& paths, const Progress& progress);

  std::shared_ptr<FilesLease> FilesOpen(const Peer& phone);
  void TrackCall(const std::string& phoneId, const std::shared_ptr<FilesLease>& lease);
  std::string FailReason(std::exception_ptr last);

  boost::signals2::signal<void(const FilesStage&)> FilesStaged;

  // Test seams.
  size_t IdleLeases();
  std::optional<std::string> RememberedRoute(const std::string& phoneId);

 private:
  struct Idle {
    std::shared_ptr<FilesLease> lease;
    int64_t tick = 0;
    std::unique_ptr<Sys::Timer> expiry;
  };
  std::shared_ptr<FilesLease> TakeIdle(const std::string& phoneId);
  std::shared_ptr<FilesLease> FilesDirect(const Peer& phone, const std::string& linkId);
  std::shared_ptr<FilesLease> FilesRelay(const Peer& phone);
  void Stage(const std::string& phoneId, const std::string& step, const std::string& route, int64_t ms,
             const std::string& reason);
  static bool PhoneSide(std::exception_ptr e);
  static void LogRetry(std::exception_ptr e);
  void ReportRelay(const std::string& route, int64_t bytes);

  Routes r_;
  std::mutex poolMu_;
  std::map<std::string, Idle> pool_;
  std::mutex memoryMu_;
  std::map<std::string, int64_t> directFailedAt_;
  std::map<std::string, std::string> routeMemory_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // Attempts of races still running on their threads; the destructor waits for them.
  std::mutex attemptsMu_;
  std::condition_variable attemptsCv_;
  int attempts_ = 0;
};

// ---- templates ----

template <typename T>
T PhoneFileCalls::PhoneFilesCall(const Peer& phone, const std::function<T(PylonarLink::Channel&)>& op) {
  if (auto reused = TakeIdle(phone.Id)) {
    try {
      T result = op(*reused->Link);
      TrackCall(phone.Id, reused);
      return result;
    } catch (...) {
      if (PhoneSide(std::current_exception())) {
        TrackCall(phone.Id, reused);
        throw;
      }
      reused->Close();
      LogRetry(std::current_exception());
    }
  }
  auto lease = FilesOpen(phone);
  try {
    T result = op(*lease->Link);
    TrackCall(phone.Id, lease);
    return result;
  } catch (...) {
    if (PhoneSide(std::current_exception()))
      TrackCall(phone.Id, lease);
    else
      lease->Close();
    throw;
  }
}

template <typename T>
T PhoneFileCalls::FilesReach(const Peer& phone, const std::function<T(PylonarLink::Channel&)>& op) {
  auto lease = FilesOpen(phone);
  ScopeEnd closer([lease] { lease->Close(); });
  return op(*lease->Link);
}

}  // namespace Pylonar::Link
