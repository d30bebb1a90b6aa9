// One WebRTC peer connection whose data channels become byte pipes. One side offers, the
// other answers; each description is one text that already holds every gathered candidate, and
// the users carry it to the other device over a channel of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/link/pipe.h"

namespace Pylonar::Link {

// What the peer uses of route keeping around an active VPN (core services); an empty member
// leaves that step out, and with no bind address route keeping is off.
class RtcRouteHandle {
 public:
  virtual ~RtcRouteHandle() = default;
};
struct RtcRoutes {
  // The physical interface's address while route keeping sends traffic around a VPN, else "".
  std::function<std::string()> bindAddress;
  // (server URL) -> (the URL with its host replaced by its first address, that address);
  // throws when the host resolves to nothing.
  std::function<std::pair<std::string, std::string>(const std::string&)> pinStunUrl, pinTurnUrl;
  // (address provider, refresh now) -> release handle.
  std::function<std::unique_ptr<RtcRouteHandle>(std::function<std::vector<std::string>()>, bool)> keep;
  std::function<void()> refreshNow;
  // The lookup of the ICE servers' host names (unset: the system's).
  std::function<std::optional<std::string>(const std::string& host)> resolve;
};

class RtcPeer : public std::enable_shared_from_this<RtcPeer> {
 public:
  class MessagePipe;
  using PipePtr = std::shared_ptr<MessagePipe>;

  // Settings with STUN servers a person chose (unset or empty: none). Without them the peer
  // asks no outside server: the relays the account's service hands out answer STUN as well,
  // on the same address (StunOfRelays).
  static constexpr const char* StunServer1Setting = "rtcStunServer1";
  static constexpr const char* StunServer2Setting = "rtcStunServer2";
  // The STUN servers of the settings, as "stun:" URLs.
  static std::vector<std::string> ChosenStunServers();
  // "stun:host:port" of each UDP relay among `relayUrls` ("turn:user:cred@host:port[?transport=udp]").
  static std::vector<std::string> StunOfRelays(const std::vector<std::string>& relayUrls);
  static constexpr const char* MainLabel = "pylonar-link";
  // Labels of the home tunnel's channels begin with this text.
  static constexpr const char* TunnelPrefix = "tunnel";
  static constexpr const char* PairSeparator = " <-> ";
  static constexpr const char* NoPair = "(no selected pair)";
  static constexpr int64_t MaxMessageSize = 262144;

  // Which local candidates the connection gathers and pairs: every kind, or relayed ones alone
  // (the data then always goes through one of the given relays; no STUN server is asked).
  enum class Candidates { All, RelayOnly };

  // Throws IoError when the connection cannot be made (also for RelayOnly without a relay).
  static std::shared_ptr<RtcPeer> Create(const std::vector<std::string>& relayUrls, bool keepRoutes,
                                         RtcRoutes routes = {}, Candidates candidates = Candidates::All);
  ~RtcPeer();
  RtcPeer(const RtcPeer&) = delete;
  RtcPeer& operator=(const RtcPeer&) = delete;

  // Relay server URLs ("turn:user:cred@host:port...") from the cloud service's answer.
  static std::vector<std::string> ReadIceServers(const nlohmann::json& response);

  // These block the calling thread (at most about 6 s for a description).
  std::string Offer();
  std::string Answer(const std::string& offer);
  void SetRemote(const std::string& answer);
  PipePtr AwaitPipe(int64_t timeoutMs);
  PipePtr OpenPipe(int64_t timeoutMs);
  PipePtr OpenDatagram(const std::string& label, int64_t timeoutMs);

  std::string SelectedPair();
  // Whether the selected pair goes through a relay at either end: this side's own
  // allocation or the other side's. False while no pair is selected; known once one is.
  bool IsRelayed();
  static bool PairIsRelayed(const std::string& pair);
  std::optional<IpAddress> RemoteAddress();

  // Channels the other side opened, other than the first (raised on the library's thread).
  boost::signals2::signal<void(std::shared_ptr<IPipe>)> PipeOpened;
  // The channels that opened while nobody listened to PipeOpened (the other side may open them
  // with its first one, before this side's user has connected): a user takes them once, right
  // after connecting, and hears of every later one through the signal.
  std::vector<PipePtr> TakeUnheard();
  // Tells of a channel taken aside before its user connected: through PipeOpened where someone
  // listens, else kept among the unheard ones.
  void TellOpened(const PipePtr& pipe);
  boost::signals2::signal<void(PipePtr)> TunnelOpened;

  static void CloseAll();
  void Dispose();

  // How long the local description step waits (tests may shorten nothing: these are the rules).
  static constexpr int64_t HostOnlyWaitMs = 1000;
  static constexpr int64_t MaxDescriptionWaitMs = 6000;
  // After the relay's candidate, the longest wait for a server-reflexive one: the relay's own
  // STUN answer comes before its allocation, so only another STUN server may still answer.
  static constexpr int64_t ReflexiveAfterRelayMs = 150;
  // What the local description holds so far, and since when.
  struct Gathered {
    bool host = false, srflx = false, relay = false, complete = false;
    bool relayGiven = false, relayOnly = false;
    int64_t elapsed = 0;
    int64_t relayAt = -1;  // ms from the start when the relay's candidate came, -1 before
  };
  // Whether the description may go out: once gathering is complete, or as soon as the other
  // side can try a pair over every kind of path it may need (a relayed one when a relay was
  // given, a server-reflexive one when it may still come), whatever still gathers on.
  static bool DescriptionReady(const Gathered& g);

  // Noted from a remote description while route keeping is held.
  std::vector<std::string> RemoteAddresses();
  std::string RemoteSummary();

 private:
  RtcPeer() = default;
  friend class MessagePipe;
  friend struct RtcCallbacks;
  PipePtr Adopt(int dc, bool local);
  void Opened(const PipePtr& pipe);
  void NoteRemote(const std::string& description);
  std::string Local();
  PipePtr WaitOpen(const PipePtr& pipe, int64_t timeoutMs, const char* failText);

  std::mutex m_;
  std::condition_variable cv_;
  bool gatheringDone_ = false;
  PipePtr firstOpened_;
  std::vector<PipePtr> pipes_;
  PipePtr first_;
  std::vector<PipePtr> unheard_;
  RtcRoutes routes_;
  std::unique_ptr<RtcRouteHandle> kept_;
  std::vector<std::string> remoteAddresses_;
  std::string remoteSummary_;
  int pc_ = -1;
  std::atomic<bool> disposed_{false};
  bool relayGiven_ = false;
  bool relayOnly_ = false;
  uintptr_t handle_ = 0;
  std::atomic<int> relayed_{-1};  // -1 unknown, 0 no, 1 yes
};

class RtcPeer::MessagePipe final : public IPipe, public std::enable_shared_from_this<MessagePipe> {
 public:
  class PipeStream;
  static constexpr int64_t DefaultSendLimit = 4194304;
  static constexpr int64_t LowSendLimit = 196608;
  static constexpr size_t StreamMessage = 65536;
  static constexpr int64_t ReadTimeoutMs = 600000;

  MessagePipe(int dc, std::shared_ptr<RtcPeer> peer);
  ~MessagePipe() override;

  // Sends one message, binary unless `text`.
  bool Send(const uint8_t* data, size_t length, bool text = false);
  bool Send(const std::vector<uint8_t>& data) { return Send(data.data(), data.size()); }
  int64_t BufferedAmount();
  // Switches to push delivery: queued messages first, then every new one (under the pipe's
  // lock, on the library's thread).
  void SetHandler(std::function<void(std::vector<uint8_t>)> handler);
  // What the pipe does not hand on: it carries binary messages with bytes, so a text message
  // and an empty one are dropped, and a message above the largest one closes the channel.
  enum class Refusal { Text, Empty, TooLarge };
  // Told of each dropped message, and of the too large one before the channel closes (it may
  // still send then). On the library's thread, under the pipe's lock; unset, nobody is told.
  void SetRefusalHandler(std::function<void(Refusal)> handler);
  PipeStream& Stream();

  const std::string& Label() const { return label_; }
  bool Local() const { return local_; }
  std::atomic<int64_t> SendLimit{DefaultSendLimit};
  std::atomic<bool> KeepOpenFlag{false};
  // Called once when the pipe becomes closed.
  std::function<void()> Closed;
  bool WaitOpened(int64_t timeoutMs);

  // IPipe
  size_t Read(void* buf, size_t n) override;
  void Write(const void* buf, size_t n) override;
  void Flush() override;
  void KeepOpen() override { KeepOpenFlag = true; }
  bool IsClosed() override { return closed_.load(); }
  void Dispose() override;
  bool IsDataChannel() const override { return true; }
  bool IsRelayed() override;
  void SetSendLimit(int64_t limit) override { SendLimit = limit; }
  RtcPeer* Rtc() override { return peer_.get(); }

  // Called by the owning peer.
  bool MarkOpen();
  void MarkClosed();
  void Deliver(std::vector<uint8_t> message, bool text);
  void Refuse(Refusal why);
  void Release();
  int ChannelId() const { return dc_; }

 private:
  friend class RtcPeer;
  friend struct RtcCallbacks;
  std::optional<std::vector<uint8_t>> Take(int64_t timeoutMs, bool& end);

  int dc_;
  std::shared_ptr<RtcPeer> peer_;
  std::string label_ = "(channel)";
  bool local_ = false;
  std::mutex m_;  // the queue, the handler, the opened signal
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> queue_;
  bool endQueued_ = false;
  std::function<void(std::vector<uint8_t>)> handler_;
  std::function<void(Refusal)> refusalHandler_;
  bool openedSignal_ = false;
  std::atomic<int> opened_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> released_{false};
  std::unique_ptr<PipeStream> stream_;
  uintptr_t handle_ = 0;
};

class RtcPeer::MessagePipe::PipeStream {
 public:
  explicit PipeStream(MessagePipe& pipe) : pipe_(pipe) {}
  // Bytes of one message at most; 0 at the end.
  size_t Read(uint8_t* buffer, size_t count);
  // Packs bytes into messages of at most 65 536 bytes; nothing is sent below that until Flush.
  void Write(const uint8_t* buffer, size_t count);
  void Flush();
  size_t Buffered() const { return write_.size(); }

 private:
  MessagePipe& pipe_;
  std::vector<uint8_t> current_;
  size_t position_ = 0;
  std::vector<uint8_t> write_;
};

// The diagnostic line written when a peer's first pipe does not open in time.
struct RtcFailNote {
  static std::string Candidates(const std::string& description);
  static void Note(int64_t waitedMs, const std::string& summary, bool keeping, const std::vector<std::string>& addresses);
  static std::string Mask(const std::string& host);
  static constexpr const char* NoCandidates = "(no candidates)";
};

// A public IPv4 address: not private, loopback, link-local, shared address space, the protocol
// assignments block (192.0.0.0/24), multicast or reserved.
bool IsPublicV4(const IpAddress& address);

}  // namespace Pylonar::Link
