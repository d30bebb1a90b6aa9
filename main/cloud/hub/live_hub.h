// The live hub: one WebSocket connection from this signed-in device to the cloud service,
// held open for the run (docs/cloud.md, "Live hub"). WatchHub connects with the account's
// token and this device's identity, reads and dispatches the service's messages and
// reconnects with a jittered back-off; SocketSay sends one text message over the open socket.
//
// Handlers and events run on the receiving thread; subscribers post to the UI thread
// themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/hub/address_watch.h"
#include "main/cloud/hub/clock_wait.h"
#include "main/cloud/hub/hub_backoff.h"
#include "main/cloud/hub/hub_socket.h"

namespace Pylonar::Cloud {

class PlayRelay;

// What the hub hands to other parts of the account that live in their own folders; an unset
// hook is skipped.
struct HubNeighbours {
  using Json = nlohmann::json;
  std::function<void(const Json&)> keyMessage;                        // key boxes, requests, comparison, status
  std::function<void(const std::string&, bool, const std::string&)> deviceStatus;  // id, approved, status text
  std::function<void(const Json&)> welcomeE2e;                        // the welcome's end-to-end members
  std::function<void()> reloadLinkSecret;
  std::function<void()> catchUp;
  std::function<void(const Json&)> takeLook;        // null: none
  std::function<void(const Json&)> takeLookAtStart;  // null: none
  std::function<void(const std::string&, const Json&)> deviceUpdate;  // sender, nested object or null
  std::function<void(const Json&)> takeDeletion;                      // object or null
  std::function<void(const Json&)> takeWx;                            // a weather reading
  std::function<bool()> wxWanted;  // whether the shown design paints the weather; null: never
};

class LiveHub {
 public:
  using Json = nlohmann::json;

  // Message kinds and members of the hub protocol (docs/cloud.md).
  static constexpr const char* KindKey = "type";
  static constexpr const char* SenderKey = "from";
  static constexpr const char* OriginKey = "origin";
  static constexpr const char* KindPong = "pong";
  static constexpr const char* KindWx = "wx";
  static constexpr const char* KindChanged = "changed";
  static constexpr const char* KindResync = "resync";
  static constexpr const char* KindWelcome = "welcome";
  static constexpr const char* KindLink = "link";
  static constexpr const char* KindAddressed = "msg";
  static constexpr const char* KindLook = "look";
  static constexpr const char* KindDeviceUpdate = "device";
  static constexpr const char* KindDeviceStatus = "device-status";
  static constexpr const char* KindDeviceSeen = "device-online";
  static constexpr const char* KindDeletion = "deletion";
  static constexpr const char* KindLinkSecret = "link-secret";
  static constexpr const char* KindWeb = "web";
  static constexpr const char* KindPlayVersions = "play-versions";
  static constexpr const char* KindWebPlay = "web-play";
  static constexpr const char* KindWebPlayAnswer = "web-play-result";
  static constexpr const char* KindPlayReadAnswer = "play-read-result";
  static constexpr const char* KindPlayPutAnswer = "play-put-result";
  static constexpr const char* PingText = R"({"type":"ping"})";
  static constexpr const char* ActivePingText = R"({"type":"ping","active":true})";
  static constexpr const char* WxAskText = R"({"type":"wx-ask"})";
  static constexpr const char* DefaultId = "default";
  static constexpr const char* ClientHeader = "X-Pylonar-Client";
  static constexpr const char* WeatherHeader = "X-Pylonar-Weather";
  static constexpr const char* HubSuffix = "/live";

  // Figures.
  static constexpr int64_t VpnWaitMs = 2'000;
  static constexpr int64_t TokenMarginMs = 600'000;
  static constexpr int64_t KeepAliveMs = 30'000;
  static constexpr int64_t PingTimeoutMs = 20'000;
  static constexpr int64_t WelcomeCheckMs = 5'000;
  static constexpr int64_t DownCheckMs = 15'000;
  static constexpr int64_t MinChangeWaitMs = 2'000;
  static constexpr int64_t PauseWaitMs = 60'000;
  static constexpr int64_t SuspendCloseMs = 1'500;
  static constexpr int64_t ActivePingEveryMs = 3'600'000;
  static constexpr int64_t WxBeatEveryMs = 600'000;
  static constexpr int64_t SnapshotFreshMs = 21'600'000;
  static constexpr int FullPassCloseCode = 4000;
  // The service closes the hub with these when this device, its sign-in or the whole account
  // was removed (4001), also by its command line (1008).
  static constexpr int RemovedCloseCode = 4001;
  static constexpr int PolicyCloseCode = 1008;
  // A margin past any token's life: asking for a token this long valid makes the sign-in ask
  // the service for a new one, which tells whether the sign-in still counts there.
  static constexpr int64_t FreshTokenMarginMs = 2LL * 366 * 24 * 3600 * 1000;

  // The addressed-message handler: (sender, payload) or (none, none) to fetch pending ones.
  using AddressedFn = std::function<void(const std::optional<std::string>&, const std::optional<std::map<std::string, std::string>>&)>;
  using LinkFn = std::function<void(const std::string&)>;

  struct Options {
    std::string url;     // empty: the account's hub address
    std::string caFile;  // empty: the account's CA choice
    std::shared_ptr<AddressWatch> addresses;  // none: the process's watch
    std::function<double()> uniform;          // [0, 1); none: a random generator
  };

  LiveHub(Account& account, Options options = {});
  ~LiveHub();
  LiveHub(const LiveHub&) = delete;
  LiveHub& operator=(const LiveHub&) = delete;

  void SetNeighbours(HubNeighbours neighbours);
  void SetPlay(PlayRelay* play) { play_ = play; }

  // Runs the watch until `stop` is requested (blocking).
  void WatchHub(const std::string& deviceId, AddressedFn addressed, LinkFn link, StopFlag& stop);
  // Sends `text` as one text message over `socket`; false when not sent.
  bool SocketSay(const std::shared_ptr<HubSocket>& socket, const std::string& text);
  // The current socket, or none.
  std::shared_ptr<HubSocket> Current();
  bool Say(const std::string& text) { return SocketSay(Current(), text); }

  void Suspend();
  void Resume();
  std::string HubPingText();
  // One weather request when due; false when a due request could not be sent.
  bool WxBeat(const std::shared_ptr<HubSocket>& socket);

  // Dispatch of one message text (the receive loop's step, also for tests of the table).
  void Dispatch(const std::string& text);

  // The note an addressed message carries (the payload's members as AddressedFn has them): a
  // short note comes whole, its name and its entry as the mailbox lists it; none for a message
  // without one (a long note, which the mailbox gives).
  static constexpr const char* CarriedNoteKey = "item";
  static std::optional<std::pair<std::string, Json>> CarriedNote(const std::map<std::string, std::string>& payload);

  // The device-link snapshot while it is fresh and the hub is connected.
  std::optional<std::map<std::string, Json>> RecentDevices();
  // One device's entry of the link snapshot, the same form as an entry of the service's link
  // list: the announcement's members (without the hub's kind and sender), its device id and
  // its nested link object.
  static Json LinkEntry(const Json& announcement, const std::string& id, const Json& link);

  // Events.
  boost::signals2::signal<void(const Json&)> HubMessage;
  boost::signals2::signal<void(const std::string&, bool)> HubSaid;
  boost::signals2::signal<void(const CloudDevice&)> DeviceSeen;
  boost::signals2::signal<void(const std::string&, const std::string&)> WebSaid;
  // Raised after the hub woke the account loop (the reason).
  boost::signals2::signal<void(const std::string&)> Nudged;

  // For the settings page and the tests: the last reconnection wait and the failure count.
  int64_t LastWaitMs() const { return lastWait_.load(); }
  int Failures() const { return failures_.load(); }
  uint64_t Connections() const { return connections_.load(); }
  uint64_t Waits() const { return waits_.load(); }
  uint64_t NetworkChanges() const { return changes_.load(); }

 private:
  void Nudge(const std::string& reason);
  void Welcome(const Json& m);
  void DeviceStatus(const std::string& sender, const Json& m);
  void KeepAlive(std::shared_ptr<HubSocket> socket, std::shared_ptr<StopFlag> end);
  bool IsOwnEcho(const std::string& kind, const Json& m);
  double Uniform();

  Account& account_;
  Options options_;
  HubNeighbours neighbours_;
  PlayRelay* play_ = nullptr;
  std::string deviceId_;
  AddressedFn addressed_;
  LinkFn link_;

  std::mutex sendMu_;
  std::mutex socketMu_;
  std::shared_ptr<HubSocket> socket_;
  std::atomic<bool> welcomeSeen_{false}, paused_{false};
  std::atomic<bool> removalSaid_{false};  // this connection told of this device's removal
  std::mutex pauseMu_;
  std::shared_ptr<Gate<bool>> resume_ = std::make_shared<Gate<bool>>();
  std::atomic<int64_t> lastWxBeat_{INT64_MIN / 2};

  std::mutex snapshotMu_;
  std::map<std::string, Json> snapshot_;
  int64_t snapshotAt_ = 0;

  std::atomic<int64_t> lastWait_{0};
  std::atomic<int> failures_{0};
  std::atomic<uint64_t> connections_{0}, waits_{0}, changes_{0};
  std::mutex rngMu_;
  uint64_t rng_;
};

}  // namespace Pylonar::Cloud
