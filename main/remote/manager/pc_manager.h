// The background side of the PC manager of a linked PC: the connection loop with its back-off,
// the cadence of requests while a connection runs, the replies it keeps and the statistics
// trend. The window (main/remote/manager/ui) renders what it keeps; every render is posted
// to the window's thread through PostHook and skipped once the manager is closed.
//
// Replies and lists are replaced as a whole under one lock and read as copies, so the window
// never sees half of a reply.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/remote/manager/pc_manage_client.h"
#include "main/remote/manager/pc_trend.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "main/link/peer.h"

namespace Pylonar::Companion {

class PcManager {
 public:
  using Json = nlohmann::json;

  // What a posted render rebuilds.
  enum class Render { StatusLine, State, Notices, Overview, Power, All, AfterLive, AfterAction, Apps, Procs, Sound, Mons };

  // Problem codes of this side; the others come from the PC.
  static constexpr const char* LinkLost = "link_lost";
  static constexpr const char* OffCode = PcManageRules::ManagementOff;
  static constexpr const char* NotEnded = "not_ended";

  // Request names (shared with the PC's answers).
  struct Req {
    static constexpr const char* Info = PcManageRules::OpDescribe;
    static constexpr const char* Overview = PcManageRules::OpInfo;
    static constexpr const char* Live = PcManageRules::OpStats;
    static constexpr const char* Ping = PcManageRules::OpPing;
    static constexpr const char* Apps = PcManageRules::OpApps;
    static constexpr const char* Processes = PcManageRules::OpProcs;
    static constexpr const char* EndProcess = PcManageRules::OpEnd;
    static constexpr const char* LaunchApp = PcManageRules::OpLaunch;
    static constexpr const char* Startables = PcManageRules::OpPrograms;
    static constexpr const char* PinApp = PcManageRules::OpPin;
    static constexpr const char* UnpinApp = PcManageRules::OpUnpin;
    static constexpr const char* SoundState = PcManageRules::OpAudio;
    static constexpr const char* SoundSet = PcManageRules::OpAudioSet;
    static constexpr const char* DefaultOutput = PcManageRules::OpAudioDefault;
    static constexpr const char* Monitors = PcManageRules::OpMonitors;
    static constexpr const char* MonitorOp = PcManageRules::OpMonitor;
    static constexpr const char* RestoreDisplays = PcManageRules::OpDisplayReset;
    static constexpr const char* Screenshot = PcManageRules::OpShot;
    static constexpr const char* PowerAction = PcManageRules::OpPower;
  };
  // Reply and body members.
  struct Key {
    static constexpr const char* Features = "features";
    static constexpr const char* Permitted = "extra";
    static constexpr const char* Locked = "locked";
    static constexpr const char* Pending = "pending";
    static constexpr const char* Latency = "ms";
    static constexpr const char* Items = "list";
    static constexpr const char* Sort = "sort";
    static constexpr const char* Search = "filter";
    static constexpr const char* System = "system";
    static constexpr const char* Limit = "limit";
    static constexpr const char* History = "history";
    static constexpr const char* Macs = "macs";
    static constexpr const char* Device = "device";
  };

  static constexpr int64_t Delays[6] = {2000, 4000, 8000, 15000, 30000, 30000};
  static constexpr int64_t CycleMs = 500;
  static constexpr int64_t LiveMs = 2000;
  static constexpr int64_t LiveRelayMs = 5000;
  static constexpr int64_t PingMs = 5000;
  static constexpr int64_t OverviewMs = 30000;
  static constexpr int64_t AppsMs = 6000;
  static constexpr int64_t ProcessesMs = 3000;
  static constexpr int64_t MediaMs = 8000;
  static constexpr int64_t SliderHoldMs = 3000;
  static constexpr int ProcessLimit = 40;

  // `used` is handed to every client it opens.
  PcManager(Link::Peer peer, std::string pcName, PcManageClient::Opener opener, PcManageClient::UsedHook used = {});
  ~PcManager();
  PcManager(const PcManager&) = delete;
  PcManager& operator=(const PcManager&) = delete;

  // ---- filled in before Start ----
  // Runs an action later on the window's thread.
  std::function<void(std::function<void()>)> PostHook;
  // Called (on the window's thread) for every posted render.
  std::function<void(Render)> OnRender;
  // Tests replace the waits (they move the fake clock instead); false ends the wait early.
  std::function<void(int64_t)> WaitHook;

  // Starts the connection loop on a thread of its own.
  void Start();
  // The problem panel's retry: nothing while a connection attempt runs; a loop waiting
  // before its next attempt tries at once; an ended loop starts again.
  void Retry();
  // Ends everything: waits end, the link closes, nothing more is posted. Idempotent.
  void Close();
  bool Cancelled() const { return cancelled_.load(); }

  // The loop and one connection (public for tests that drive them on their own thread).
  void Loop();
  bool Once();

  // ---- read by the window ----
  const Link::Peer& Peer() const { return peer_; }
  const std::string& PcName() const { return pcName_; }
  std::optional<Json> InfoReply() const;
  std::optional<Json> OverviewReply() const;
  std::optional<Json> LiveReply() const;
  std::optional<Json> SoundReply() const;
  std::optional<Json> AppList() const;
  std::optional<std::string> AppsProblem() const;
  // The problem of the last sound state request (none after a success).
  std::optional<std::string> SoundProblem() const;
  std::optional<Json> ProcessGroups() const;
  std::optional<Json> MonitorList() const;
  std::optional<std::string> Problem() const;
  std::string Route() const;
  bool HasClient() const;
  int32_t RoundTrip() const { return roundTrip_.load(); }
  int32_t PcLatency() const { return pcLatency_.load(); }
  bool Busy() const { return busy_.load(); }
  bool Reconnecting() const { return reconnecting_.load(); }
  bool Seeded() const { return seeded_.load(); }
  PcTrend& Trend() { return trend_; }

  // ---- the person's choices ----
  std::atomic<bool> ProcessesShown{false};
  std::atomic<int> ProcessSort{0};
  // The search text and the system-process box, copied here whenever they change.
  void SetProcessQuery(const std::string& search, bool filter);
  std::atomic<int64_t> NextAppsAt{0}, NextProcessesAt{0}, NextMediaAt{0}, LastSliderAt{-SliderHoldMs};

  // True when the object's feature list names `name`.
  static bool Has(const std::optional<Json>& object, const std::string& name);
  static std::optional<Json> Items(const Json& reply);

  // ---- requests a person starts (run off the window's thread) ----
  // The reply, or none after a problem or a broken exchange (each becomes a toast).
  std::optional<Json> Call(const std::string& request, const Json& body);
  std::function<void(const std::string& problemCode)> ProblemToast;
  // A power request: sent (false without a connection) and its problem (the link-lost code for
  // a broken exchange); after a success the statistics are asked for again.
  struct Outcome {
    bool sent = false;
    std::optional<std::string> problem;
  };
  Outcome SendPower(const Json& body);
  // After a monitor operation: the list again (the old one stays when the reply has a problem).
  void ReloadMonitors();
  // A screenshot: (picture, problem), or none when the exchange itself failed or there is no
  // connection.
  using Picture = std::pair<std::optional<std::vector<uint8_t>>, std::optional<std::string>>;
  std::optional<Picture> Screenshot(const Json& body);
  // Runs a job on a thread of its own; Close waits for every job.
  void Run(std::function<void()> job);

 private:
  void ShowProblem(const std::string& problem);
  void Refresh(const char* request);
  void MoreTick();
  void AppsTick();
  void MediaTick();
  void SeedTrend();
  void Post(std::function<void()> action);
  void PostRender(Render r);
  bool Wait(int64_t ms);
  std::shared_ptr<PcManageClient> Client() const;

  const Link::Peer peer_;
  const std::string pcName_;
  const PcManageClient::Opener opener_;
  const PcManageClient::UsedHook used_;

  mutable std::mutex m_;
  std::shared_ptr<PcManageClient> client_;
  std::optional<Json> info_, overview_, live_, sound_, appList_, processGroups_, monitorList_;
  std::optional<std::string> appsProblem_, soundProblem_, problem_;
  std::string search_;
  bool filter_ = false;

  PcTrend trend_;
  std::atomic<int32_t> roundTrip_{-1}, pcLatency_{-1};
  std::atomic<bool> busy_{false}, reconnecting_{false}, seeded_{false}, cancelled_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  std::mutex waitM_;
  std::condition_variable waitCv_;
  bool wake_ = false;
  std::mutex threadM_;
  std::thread loop_;
  std::vector<std::thread> jobs_;
  std::atomic<bool> looping_{false};
};

}  // namespace Pylonar::Companion
