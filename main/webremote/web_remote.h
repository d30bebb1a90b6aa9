// The web remote: a browser watches and drives this PC over a WebRTC data channel. Browser
// offers reach the PC as notes of the account's mailbox (the phone link takes them); the
// service checks each with the cloud, answers it with a note and keeps at most one live
// session. A session keeps its peer and control channel, routes what its browser sends and
// ends once; it hands its other jobs to parts with their own state: what it sends
// (SessionOutbox), what its input thread takes (SessionInbox), its clocks (SessionWatch), its
// extras (SessionExtras: clipboard, files, sound), its desktop side (Desk) and a play session's
// side (Friends). What the person sees of it is the service's SessionBar.
//
// Control channel framing (first byte): PC to browser 0x01 video, 0x02 JSON, 0x03 AAC audio,
// 0x05 file data; browser to PC 0x04 file data, 0x05 and 0x07 gateway data, anything else a
// whole JSON object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

#include "main/link/rtc_peer.h"
#include "main/webremote/session_extras.h"
#include "main/webremote/session_inbox.h"
#include "main/webremote/session_outbox.h"
#include "main/webremote/session_watch.h"
#include "main/webremote/wire_names.h"
#include "platform/clock.h"

namespace Pylonar::Web {

class WebExtras;

// What the web remote uses of the cloud account. Calls block; they run on the offer's thread
// or on worker threads.
class WebCloud {
 public:
  struct Check {
    bool checked = false;    // the cloud knows this browser session of this PC
    bool offerKind = false;  // the session is a quick offer
    bool grant = false;      // the account restricts the session (see SharesClipboard)
    std::string mode;  // the mode word the cloud has for the session
    std::string name;  // the browser's display name, may be empty
  };
  virtual ~WebCloud() = default;
  virtual Check WebCheck(const std::string& originId, const std::string& sessionId) = 0;
  // {iceServers, ttl (seconds), error}.
  virtual nlohmann::json RelayIceWeb(const std::string& sessionId) = 0;
  virtual void WebEnd(const std::string& sessionId, const std::string& reason) = 0;
  virtual void PutNote(const std::string& key, const nlohmann::json& note) = 0;
};

// What the web remote shows; every hook runs on the UI thread and may be empty.
struct WebRemoteUi {
  // The remote bar of a desktop session (name, quick offer), with its hang-up button that
  // calls WebRemote::HangupFromBar.
  std::function<void(const std::string&, bool)> showBar;
  // The bar says that the browser is reconnecting.
  std::function<void()> barReconnecting;
  // The bar shows the browser's own status text (name, cleaned text).
  std::function<void(const std::string&, const std::string&)> barStatus;
  std::function<void()> closeBar;
  // The tray icon's tip ("" restores the usual one).
  std::function<void(const std::string&)> trayTip;
  // A tray toast (title, text); the previous one is closed first.
  std::function<void(const std::string&, const std::string&)> toast;
  std::function<void()> closeToast;
};

class WebRemote {
 public:
  class Session;
  using Json = nlohmann::json;

  // Settings (both default off), and the toasts switch of the settings window (default on).
  static constexpr const char* DesktopSetting = "webRemoteAllowed";
  static constexpr const char* GatewaySetting = "webSshGateway";
  static constexpr const char* ToastSetting = "toastWebRemote";

  // Members of a browser's offer and of the reply note.
  static constexpr const char* OriginKey = "origin";
  static constexpr const char* SessionKey = "session";
  static constexpr const char* SdpKey = "sdp";
  static constexpr const char* QuickKey = "quick";
  static constexpr const char* ModeKey = "mode";
  static constexpr const char* NameKey = "name";
  static constexpr const char* RelayKey = "relay";
  // In a desktop hello: the page pings every second, so its silence means it is gone.
  static constexpr const char* PingsKey = "pings";
  static constexpr const char* AnswerKey = "answer";  // the phone link leaves notes with it alone
  static constexpr const char* ReasonKey = "reason";
  static constexpr const char* TtlKey = "ttl";
  static constexpr const char* ErrorKey = "error";

  // Mode words.
  static constexpr const char* DesktopMode = "pc";
  static constexpr const char* GatewayMode = "ssh";
  // The origin of sessions the program opens for itself: no notices, no relay renewal.
  static constexpr const char* ReservedOrigin = "pylonar-app";
  static constexpr const char* SupportWord = "support";

  // Refusal and hang-up reasons.
  static constexpr const char* SwitchedOff = "switched-off";
  static constexpr const char* NotAllowed = "not-allowed";
  static constexpr const char* CheckFailed = "check-failed";
  static constexpr const char* BadOffer = "bad-offer";
  static constexpr const char* Replaced = "replaced";
  static constexpr const char* EndedByHost = "host-ended";
  static constexpr const char* EndedRemotely = "remote-ended";
  static constexpr const char* LinkLost = "link-lost";
  static constexpr const char* Reconnect = "reconnect";
  static constexpr const char* Bye = "bye";
  static constexpr const char* SupportBye = "support-bye";
  static constexpr const char* NoHello = "no-hello";
  static constexpr const char* RelayTimeOver = "relay-time-over";
  // This PC is no longer signed in to the account (signed out, removed, the account gone).
  static constexpr const char* SignedOut = "signed-out";
  // This PC was removed from the account (by another device, or with the account).
  static constexpr const char* DeviceRemoved = "device-removed";
  static constexpr const char* ModeMismatch = "mode-mismatch";
  static constexpr const char* NoChannel = "no-channel";

  static constexpr int64_t ChannelWaitMs = 30'000;
  static constexpr int64_t ReconnectWaitMs = 20'000;

  // The one reading of the account's grant flag: a granted session is restricted. Only an
  // unrestricted session of the owner's own browser sees this PC's clipboard (or a gateway
  // host's); a friend's never does, whatever its flag.
  static bool SharesClipboard(bool restricted, bool friendSession) { return !restricted && !friendSession; }

  // What the service uses of the program around it; defined below the session.
  struct Neighbours;

  // One service for the program, made by its composition root (a test makes its own). Its
  // sessions keep what they need of it, so a clean-up may outlive the object.
  explicit WebRemote(Neighbours n);
  // Hangs up the current session and waits for its clean-up (bounded).
  ~WebRemote();
  WebRemote(const WebRemote&) = delete;
  WebRemote& operator=(const WebRemote&) = delete;

  // The offer handshake (blocks up to the channel wait; the phone link runs it on a task).
  void Offer(const Json& offer, const std::string& replyKey);
  // The cloud said that a browser session ended.
  void CloudSessionEnded(const std::string& sessionId, const std::string& reason);
  // Application shutdown: hangs the session up and waits for the clean-up (bounded).
  void Quit();
  // The desktop setting was switched off: ends a desktop session.
  void EndDesktopSession();
  // This PC is no longer signed in to the account: whatever session runs ends, its friends'
  // play included, and its browsers hear why (`removed`: the account no longer holds this PC).
  // The service is not told (it would refuse).
  void EndForSignOut(bool removed = false);
  // The gateway setting was switched off, or the tray asked: ends a gateway session.
  void PokeSession();
  // The display name of the current gateway session.
  std::optional<std::string> GatewayUser();
  // The remote bar's hang-up button.
  void HangupFromBar();
  // Makes a session that this PC opened itself (a support room's, a friend's) current and runs it.
  void Serve(std::shared_ptr<Session> session);
  // Readies each desktop session of the account's own browser, before it runs, to bring in
  // the friends its browser invites (the play-together side sets it; unset: it brings none).
  void SetOwnSessionHook(std::function<void(Session&)> hook);

  std::shared_ptr<Session> Current();
  std::string PendingId();
  // Waits for the last hang-up's clean-up; false when it did not finish in time.
  bool WaitCleanup(int64_t timeoutMs);

 private:
  friend class Session;
  struct State;
  std::shared_ptr<State> state_;
};

class WebRemote::Session : public std::enable_shared_from_this<Session> {
 public:
  using Json = nlohmann::json;
  using Pipe = Link::RtcPeer::PipePtr;

  static constexpr size_t OutputCapacity = SessionOutbox::Capacity;
  static constexpr int QueueSureTries = SessionOutbox::SureTries;
  static constexpr int64_t WatchdogMs = SessionWatch::StepMs;
  static constexpr uint8_t VideoFrame = 0x01;
  static constexpr uint8_t JsonFrame = SessionOutbox::JsonFrame;
  static constexpr uint8_t ExtrasData = 0x04;
  static constexpr uint8_t GatewayInput = 0x05;
  static constexpr uint8_t GatewayUpload = 0x07;
  static constexpr const char* TypeKey = "type";
  static constexpr const char* HelloType = WireNames::Hello;
  static constexpr const char* ByeType = WireNames::Bye;
  static constexpr const char* PingType = WireNames::Ping;
  static constexpr const char* RelayType = WireNames::Relay;
  static constexpr const char* NoticeType = "notice";
  static constexpr const char* StatusType = WireNames::Status;
  static constexpr const char* TextKey = "text";
  static constexpr const char* AudioKey = "audio";
  // The answer to a message of the browser that this PC cannot take: {type, reason, kind?}.
  static constexpr const char* RefusedType = WireNames::Refused;
  static constexpr const char* KindKey = "kind";
  static constexpr const char* EmptyMessage = "empty";
  static constexpr const char* NotJson = "not-json";
  static constexpr const char* NotAnObject = "not-an-object";
  static constexpr const char* UnknownKind = "unknown-kind";
  static constexpr const char* NoKeyName = "no-key-name";
  // A text message (the page sends binary ones), and one above the channel's largest message
  // (told just before the channel closes).
  static constexpr const char* TextMessage = "text-message";
  static constexpr const char* TooLarge = "too-large";

  using SendItem = SessionOutbox::Item;

  // The desktop side of a session (its video and input): made once per session when it runs,
  // told of each desktop hello after the session's own part of it, writes the video frames of
  // the output queue on the send thread, and ends after the input thread, before the peer.
  class Desk {
   public:
    virtual ~Desk() = default;
    virtual void Hello(const Json& message) = 0;
    // A JSON message of the browser on the channel's thread, before the input queue: what
    // goes on to the queue (nothing blocks here).
    virtual std::vector<Json> Incoming(Json message) = 0;
    // A control message that the session does not execute itself (browser input, quality,
    // monitors ...), on the input thread.
    virtual void Control(const Json& message) = 0;
    // False ends the send thread (the channel refused a send).
    virtual bool WriteFrame(const SendItem& item) = 0;
    virtual void End() = 0;
    // A further data channel the browser opened (on the library's thread); false: not used.
    virtual bool ChannelOpened(const std::shared_ptr<Link::IPipe>& pipe) { (void)pipe; return false; }
  };

  // A session of `service`, which makes it current when it runs.
  Session(WebRemote& service, std::shared_ptr<Link::RtcPeer> peer, Pipe pipe, std::string sessionId,
          std::string originId, std::string name, bool grant, int64_t deadline);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Run();
  void Received(std::vector<uint8_t> bytes);
  // A session fed by hand, without Run's threads and timers (a test, the fuzz target): its
  // desk made as Run makes it, and what Received queued so far executed on the calling thread
  // as the input thread executes it.
  void MakeDesk();
  void ExecuteQueued();
  bool Send(const Json& message) { return outbox_->Send(message); }
  // A whole frame on the control channel as it is (the gateway's frames), and what waits in it.
  bool SendRaw(const uint8_t* data, size_t length) { return pipe_->Send(data, length); }
  int64_t BufferedAmount() { return pipe_->BufferedAmount(); }
  // A message through the output queue, behind every frame and message queued before it;
  // false when the queue holds 48 items or is completed.
  bool Queue(const Json& message) { return outbox_->Queue(message); }
  // Queue, and when the queue is full, again every 100 ms up to 30 times on the clock (31
  // puts); `first` runs on the send thread just before the message goes.
  void QueueSure(Json message, std::function<void()> first = {}) { outbox_->QueueSure(std::move(message), std::move(first)); }
  void Notice(const std::string& text);
  // Answers a message of the owner's browser that cannot be taken (a reason above, and the
  // message's kind when it had one), logged once per reason.
  // `now` sends it at once instead of through the output queue (the channel is closing).
  void Refuse(const std::string& reason, const std::string& kind = {}, bool now = false);
  // A message the channel did not hand on (on the library's thread).
  void ChannelRefused(Link::RtcPeer::MessagePipe::Refusal why);
  void Hangup(const std::string& reason, bool notify);
  bool IsGateway() const { return mode == GatewayMode; }
  bool Ended() const { return ended_.load() != 0; }
  // Why the session ended (the hang-up's reason); empty while it runs. Set before its
  // clean-up starts, so the clean-up's parts read it.
  std::string EndReason() const;
  bool HelloSeen() const { return helloSeen_.load(); }
  bool Relayed() const { return relayed_.load(); }
  int64_t Deadline() const { return watch_->Deadline(); }
  std::shared_ptr<WebExtras> Extras();
  std::shared_ptr<Desk> DeskPart();
  // A video frame for the send thread; false when the output queue is full or completed.
  bool QueueFrame(SendItem item) { return outbox_->Put(std::move(item)); }
  void SetRelayed(bool relayed) { relayed_ = relayed; }
  // The deadline moves only earlier.
  void ShortenDeadline(int64_t tickMs) { watch_->ShortenDeadline(tickMs); }
  const Pipe& ControlPipe() const { return pipe_; }
  const std::string& SessionId() const { return sessionId_; }
  const std::string& OriginId() const { return originId_; }
  const std::string& Name() const { return name_; }
  bool Grant() const { return grant_; }
  // This PC's clipboard goes to the browser (the watcher, and answers to its requests).
  bool SharesClipboard() const { return WebRemote::SharesClipboard(grant_, friendSession); }
  Link::RtcPeer& Peer() { return *peer_; }

  // Set by the starter before Run.
  bool offerKind = false;
  std::string mode = DesktopMode;
  bool support = false;
  bool friendSession = false;
  // Where a play session's frames go among the game datagrams.
  struct Datagrams {
    uint32_t number = 0;
    uint8_t epoch = 0, flags = 0;
  };
  // A play session's side: a friend session's (the friends' hosting sets it all) or a desktop
  // session of the owner's browser readied for the friends it invites (the hand-over, the
  // messages it takes first, its frames and the friends' end). Set by its starter before Run;
  // unset hooks do nothing, and friends may neither point nor reach a window.
  struct Friends {
    // The question to the person at this PC whether a friend may press a key (the friend's
    // name, the key).
    std::function<void(const std::string& who, const std::string& key)> askOwner;
    // The friends, ended in the clean-up before the peer closes.
    std::function<void(Session&)> end;
    // The guards asked for each friend message on the channel's thread.
    std::function<bool()> mayPoint;
    std::function<bool()> windowFront;
    // The shared window went away (true) or came back (false), on the window follower's thread.
    std::function<void(bool away)> windowAway;
    // The browser friends: every frame the send thread writes (true: a friend waits for a key
    // frame), with its place among the game datagrams when it is a game frame (none
    // otherwise); every stream information message (size, codec) that goes to the session's
    // own browser; and whether every friend who takes game datagrams holds (has decoded) the
    // long-term reference `frame` in `slot`.
    std::function<bool(const SendItem&, const Datagrams*)> frames;
    std::function<void(const Json&)> info;
    std::function<bool(int slot, int64_t frame)> hold;
    // Whether browser friends take the session's frames now; unset: whenever `frames` is set.
    std::function<bool()> watching;
    // The browser friends' codec words, one list per friend (empty until the friend told its
    // own), which the codecs of the one encode must be among.
    std::function<std::vector<std::vector<std::string>>()> codecs;
    // Asked when the session's own browser leaves (its bye or its channel closing, with that
    // reason): true when friends stay and carry the session on without it.
    std::function<bool(const std::string& reason)> primaryLeaving;
    // The messages of the session's own browser that the friends' side takes first (its voice,
    // which runs with the friends', and its invites), before a friend session's filter or the
    // desk; true when taken.
    std::function<bool(const Json&)> primaryMessage;
  };
  Friends friends;
  // The session's own browser has left and friends carry the session on: nothing more goes to
  // it, and its channel closing ends nothing.
  bool PrimaryGone() const { return outbox_->Gone(); }
  void MarkPrimaryGone() { outbox_->MarkGone(); }
  // The session's own parts, set by its starter before Run (a support session's, a test's): the
  // extras it makes, its start on the UI thread, its end as it begins (on the thread that ends
  // it, before the clean-up), and its end after clean-up.
  std::function<std::shared_ptr<WebExtras>(Session&)> makeExtras;
  std::function<void()> startUi;
  std::function<void(const std::string& reason)> onEnding;
  std::function<void(const std::string& reason, bool notify)> onHangup;
  // The relay renewal in place of the account's ({iceServers, ttl, error}; blocks, on a worker).
  std::function<Json()> relayRenewal;
  // A support session's side, filled by its starter and handed over once before Run; unset
  // hooks do nothing.
  struct SupportHooks {
    // The kinds of the helper's messages that `message` takes: they skip the desk and wait in
    // the input queue with the rest, so each acts after the hello and whatever came before it.
    std::function<bool(const std::string& kind)> takes;
    // The helper's messages on the input thread, before the session's own handling (true:
    // handled); the hello comes here before the session reads it.
    std::function<bool(const Json&)> message;
    // Whether the helper's input may act now (unset: never).
    std::function<bool()> input;
    // The members of this PC's hello to the helper (its name and permissions).
    std::function<Json()> hello;
    // Whether the helper may draw its pointer dots and marks on this PC's screen now (unset:
    // never); clearing them always goes through.
    std::function<bool()> marks;
  };
  SupportHooks supportHooks;
  // The share scope the desk captures first (empty: the whole screen): a support session's, or a
  // play session's shared window or monitor.
  std::string supportScope;

 private:
  void Execute(const Json& message);
  // Execute, with a failure logged.
  void ExecuteLogged(const Json& message);
  void Hello(const Json& message);
  // Writes one item of the output queue that carries no action: false ends the send thread.
  bool WriteFrame(const SendItem& item);
  void Cleanup(const std::string& reason, bool notify);
  // The session's own browser leaves: true when its friends carry the session on.
  bool HandOver(const std::string& reason);

  const std::shared_ptr<WebRemote::State> service_;
  std::shared_ptr<Link::RtcPeer> peer_;
  Pipe pipe_;
  const std::string sessionId_, originId_, name_;
  const bool grant_;
  std::atomic<int32_t> ended_{0};
  mutable std::mutex endMu_;
  std::string endReason_;
  std::atomic<bool> helloSeen_{false};
  std::atomic<bool> relayed_{false};
  SessionInbox inbox_;
  const std::shared_ptr<SessionOutbox> outbox_;
  const std::shared_ptr<SessionWatch> watch_;
  SessionExtras extras_;
  std::mutex deskMu_;
  std::shared_ptr<Desk> desk_;
  std::vector<boost::signals2::scoped_connection> connections_;
};

struct WebRemote::Neighbours {
  std::shared_ptr<WebCloud> cloud;
  WebRemoteUi ui;
  // The account's companion access is switched off: offers are refused before the cloud
  // is asked. Unset: never.
  std::function<bool()> accessRefused;
  // Cleans a peer-given display name before it is shown. Unset: kept as given.
  std::function<std::string(const std::string&)> cleanName;
  // The desktop side of desktop sessions, made once per session when it runs. Unset: a
  // session shows no desktop and drops the control messages it does not execute itself.
  std::function<std::shared_ptr<Session::Desk>(Session&)> makeDesk;
  // The gateway of gateway sessions: the browser's JSON messages (its hello first) and binary
  // frames, and the session's clean-up where the gateway ends. Unset: no gateway.
  std::function<void(Session&, const Json&)> gatewayJson;
  std::function<void(Session&, const std::vector<uint8_t>&)> gatewayBinary;
  std::function<void(Session&)> gatewayEnded;
};

}  // namespace Pylonar::Web
