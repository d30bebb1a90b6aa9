#include "main/link/server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/link/bridge.h"
#include "main/link/game_requests.h"
#include "main/link/messages.h"
#include "main/link/net.h"
#include "main/link/rdp_peers.h"
#include "main/link/reach.h"
#include "main/link/requests.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Link {

PylonarLink::LocalServices IReceiver::ReachableServices() { return {RemoteDesktopPeers::RdpPort(), {}}; }

void ReleaseEvent::Set() {
  {
    std::lock_guard lock(m_);
    set_ = true;
  }
  cv_.notify_all();
}

bool ReleaseEvent::Wait(int64_t timeoutMs) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
}

void ReleaseEvent::Claim() {
  std::lock_guard lock(m_);
  claimed_ = true;
}

bool ReleaseEvent::ExpireUnclaimed() {
  {
    std::lock_guard lock(m_);
    if (claimed_ || set_) return false;
    set_ = true;
  }
  cv_.notify_all();
  return true;
}

namespace PylonarLink {
namespace {

namespace F = Base::JsonFields;

constexpr int64_t LaneParkMs = 2LL * 60 * 60 * 1000;
constexpr size_t MaxProbeTargets = 64;
constexpr int ProbeWorkers = 8;
constexpr int64_t ProbeTimeoutMs = 800;

// ---- lane registry: (peer id, group key) -> index -> (channel, release event) ----
// Keyed by the joining peer's id, so a lane only ever feeds a batch of the same peer.
struct LaneEntry {
  ChannelPtr Channel;
  ReleaseEventPtr Release;
};
std::mutex& LaneLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::map<int, LaneEntry>>& LaneRegistry() {
  static std::map<std::string, std::map<int, LaneEntry>> r;
  return r;
}
std::string LaneKey(const std::string& peerId, const std::string& group) { return peerId + '\n' + group; }

// Timers of cancelled batches that close their channel a little later.
std::mutex& TimerLock() {
  static std::mutex m;
  return m;
}
std::vector<std::unique_ptr<Sys::Timer>>& Timers() {
  static std::vector<std::unique_ptr<Sys::Timer>> t;
  return t;
}

void Log(const std::string& line) { Base::Platform::Log(line); }

void Reply(Channel& ch, const Json& j) { SendJson(ch, j); }
void ReplyOk(Channel& ch) { Reply(ch, Request(Msg::Ok)); }
void ReplyError(Channel& ch, const std::string& message, bool withCode = false) {
  Reply(ch, ErrorReply(message.empty() ? std::string(Msg::DefaultError) : message, withCode));
}

// The receiver's handler of the request's type: whether it took the request (a handler that
// throws did not).
bool CallHandler(IReceiver& r, const std::string& type, const ChannelPtr& ch, const Json& request, const char* what) {
  const RequestTable* table = r.Requests();
  auto fn = table ? table->Find(type) : RequestTable::Handler();
  if (!fn) return false;
  try {
    return fn(ch, request);
  } catch (const std::exception& e) {
    Log(std::string("Link: the ") + what + " handler failed: " + e.what());
    return false;
  }
}

std::string Join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// ---- picture ----

std::atomic<int64_t>& PicturesHeld() {
  static std::atomic<int64_t> held{0};
  return held;
}

// The announced size of one picture, held against PicturesHeldMax while it is received and
// handed on.
class PictureHold {
 public:
  explicit PictureHold(int64_t bytes) {
    int64_t now = PicturesHeld().load();
    while (now + bytes <= PicturesHeldMax)
      if (PicturesHeld().compare_exchange_weak(now, now + bytes)) {
        bytes_ = bytes;
        taken_ = true;
        return;
      }
  }
  ~PictureHold() {
    if (taken_) PicturesHeld() -= bytes_;
  }
  PictureHold(const PictureHold&) = delete;
  PictureHold& operator=(const PictureHold&) = delete;
  bool Taken() const { return taken_; }

 private:
  int64_t bytes_ = 0;
  bool taken_ = false;
};

bool ServePicture(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>& pending) {
  const int64_t size = std::clamp<int64_t>(F::Int64(msg, Msg::Size, 0), 0, MaxPicture);
  const PictureHold hold(size);
  Bytes picture;
  if (hold.Taken()) picture.reserve(static_cast<size_t>(std::min<int64_t>(size, MaxRawPayload)));
  // A picture that does not fit is read all the same (the link stays in step) and dropped.
  for (int64_t got = 0; got < size;) {
    auto [payload, kind] = ReceiveView(*ch);
    if (kind != KindRaw) {
      // The message that ended the picture early is the next request, not lost.
      if (kind == KindJson) {
        Json next = ParseJsonFrame(payload);
        if (!(next.is_object() || next.is_null())) throw IoError(BadMessage);
        pending = next.is_null() ? Json::object() : std::move(next);
      }
      break;
    }
    const size_t take = std::min(static_cast<size_t>(size - got), payload.size());
    if (hold.Taken()) picture.insert(picture.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(take));
    got += static_cast<int64_t>(take);
  }
  if (!hold.Taken()) {
    Log("Link: a picture of " + std::to_string(size) + " bytes from " + ch->PeerName() + " was dropped: " +
        std::to_string(PicturesHeld().load()) + " bytes of pictures are being received");
    ReplyError(*ch, PicturesBusy);
    return true;
  }
  try {
    r.OnPicture(picture, F::Text(msg, Msg::Name, Msg::DefaultPictureName), ch->PeerName());
    ReplyOk(*ch);
  } catch (const std::exception& e) {
    Log(std::string("Link: picture not taken: ") + e.what());
    ReplyError(*ch, e.what());
  }
  return true;
}

// ---- file batch ----

// One file batch as it is received: its lanes, its entry in the transfer list, and what came.
struct Batch {
  const ChannelPtr& ch;
  IReceiver& r;
  int64_t started = Sys::TickMs();
  int64_t total = 0;
  std::shared_ptr<TransferEntry> entry;
  int lanes = 1;
  std::string key;
  std::vector<ChannelPtr> laneChannels;
  std::vector<ReleaseEventPtr> events;
  std::string error;
  bool finished = false;
  int64_t k = 0;  // the raw frames taken so far, round the lanes
  int64_t receivedBytes = 0;
  std::vector<std::string> names;
};

// The batch's entry in the transfer list; cancelling it there tells the sender and closes the
// channel a little later.
void OpenEntry(Batch& b, int64_t count) {
  try {
    b.entry = b.r.StartTransfer(b.ch->PeerName(), count, b.total);
  } catch (const std::exception& e) {
    Log(std::string("Link: the transfer list did not take the batch: ") + e.what());
  }
  if (!b.entry) return;
  std::weak_ptr<Channel> weak = b.ch;
  b.entry->SetCancel([weak] {
    auto channel = weak.lock();
    if (!channel) return;
    try {
      Json cancel = Request(Msg::Cancel);
      cancel[Msg::Message] = Msg::ReceiveCancelled;
      SendJson(*channel, cancel);
    } catch (...) {
    }
    auto timer = Sys::GetClock().Schedule(2000, 0, [weak] {
      if (auto c = weak.lock()) c->Dispose();
    });
    std::lock_guard lock(TimerLock());
    Timers().push_back(std::move(timer));
  });
}

// The lanes the sender announced; a batch whose lanes did not all come ends at once.
void GatherBatchLanes(Batch& b, const Json& msg) {
  b.lanes = static_cast<int>(std::clamp<int64_t>(F::Int64(msg, Msg::Lanes, 1), 1, 16));
  b.key = F::Text(msg, Msg::Group);
  b.laneChannels = {b.ch};
  if (b.lanes < 2) return;
  Lanes got = GatherLanes(b.ch, b.key, b.lanes);
  if (got.Success) {
    b.laneChannels = got.Channels;
    b.events = got.Events;
    return;
  }
  b.error = Msg::LanesMissing;
  b.finished = true;
  b.lanes = 1;
}

// The bytes of one file from the lanes, round in turn; whether all `size - offset` came as
// bytes (a message in their place ends the file, and a cancel the batch).
bool ReceiveBody(Batch& b, IWriteStream* stream, const std::string& name, const std::string& shown, int64_t size,
                 int64_t offset) {
  int64_t remaining = size - offset;
  while (remaining >= 1) {
    auto [payload, kind] = ReceiveView(*b.laneChannels[static_cast<size_t>(b.k % b.lanes)]);
    ++b.k;
    if (kind != KindRaw) {
      Json j = F::Read(F::AsText(payload), nullptr, {MaxJsonMessage});
      if (j.is_object() && TypeOf(j) == Msg::Cancel) b.finished = true;
      return false;
    }
    const auto n = static_cast<int64_t>(payload.size());
    // Never more than the announced size reaches the file.
    if (stream) stream->Write(payload.data(), static_cast<size_t>(std::min(n, remaining)));
    remaining -= n;
    b.receivedBytes += n;
    b.r.Progress(name, b.receivedBytes, b.total, b.ch->PeerName());
    if (b.entry) b.entry->Report(shown, size - std::max<int64_t>(remaining, 0), size);
  }
  return remaining == 0;
}

// One file of the batch after its header; a failure closes the file as not completed.
void ReceiveFile(Batch& b, const Json& header) {
  const std::string name = SafeFileName(F::Text(header, Msg::Name));
  const int64_t size = std::max<int64_t>(0, F::Int64(header, Msg::Size, 0));
  const std::string folder = Join(SafeFolderNames(F::Text(header, Msg::Folder)), FolderSeparator);
  const std::string shown = folder.empty() ? name : folder + FolderSeparator + name;
  // Only an id in the sender's form names a partial copy; any other text is no id.
  std::string id = F::Text(header, Msg::Id);
  if (!IsTransferId(id)) id.clear();
  int64_t offset = 0;
  if (F::Flag(header, Msg::Resume)) {
    if (!id.empty()) offset = std::clamp<int64_t>(b.r.ResumeOffset(id, name, size), 0, size);
    Json reply = Request(Msg::Offset);
    reply[Msg::Offset] = offset;
    Reply(*b.ch, reply);
  }
  std::unique_ptr<IWriteStream> stream;
  bool completed = false;
  try {
    stream = b.r.OpenFile(name, size, folder, id, offset);
    b.receivedBytes += offset;
    if (b.entry) b.entry->Report(shown, offset, size);
    completed = ReceiveBody(b, stream.get(), name, shown, size, offset) && stream;
  } catch (...) {
    stream.reset();
    b.r.CloseFile(name, false);
    if (b.entry) b.entry->MarkNotCompleted(shown);
    throw;
  }
  stream.reset();
  b.r.CloseFile(name, completed);
  if (completed)
    b.names.push_back(name);
  else if (b.entry)
    b.entry->MarkNotCompleted(shown);
}

// Files until the end of the batch, a cancel, or a message that is neither.
void ReceiveFiles(Batch& b) {
  try {
    while (!b.finished) {
      auto m = ReceiveJson(*b.ch);
      const Json header = m ? *m : Json::object();
      const std::string type = TypeOf(header);
      if (type == Msg::EndOfBatch || type == Msg::Cancel) break;
      if (type != Msg::File) {
        b.error = Msg::UnexpectedMessage;
        break;
      }
      ReceiveFile(b, header);
    }
  } catch (const std::exception& e) {
    if (b.error.empty()) b.error = *e.what() ? e.what() : Msg::TransferFailed;
  }
  b.finished = true;
}

void LogBatch(const Batch& b) {
  const double seconds = std::max(0.1, static_cast<double>(Sys::TickMs() - b.started) / 1000.0);
  const double mb = static_cast<double>(b.receivedBytes) / 1048576.0;
  std::string line = fmt::format("Link: received {} file(s), {:.1f} MB in {:.1f} s ({:.1f} MB/s) over {}",
                                 b.names.size(), mb, seconds, mb / seconds, Route(*b.ch));
  if (b.lanes > 1) line += fmt::format(", {} lanes", b.lanes);
  line += " from " + b.ch->PeerName();
  if (!b.error.empty()) line += ": " + b.error;
  Log(line);
}

// Announces what came, ends the transfer list's entry and answers the sender.
void FinishBatch(const Batch& b) {
  if (b.error.empty() && !b.names.empty()) {
    try {
      b.r.BatchReceived(b.names, b.ch->PeerName());
    } catch (const std::exception& e) {
      Log(std::string("Link: received files not announced: ") + e.what());
    }
  }
  if (b.entry) {
    std::string location;
    try {
      location = b.r.DownloadFolder();
    } catch (...) {
    }
    b.entry->Finish(b.error, b.error.empty() ? location : std::string());
  }
  if (IsClosed(*b.ch)) return;
  if (!b.error.empty()) {
    ReplyError(*b.ch, b.error);
  } else {
    Json ok = Request(Msg::Ok);
    ok[Msg::Received] = b.names.size();
    Reply(*b.ch, ok);
  }
}

void ServeBatch(const ChannelPtr& ch, IReceiver& r, const Json& msg) {
  Batch b{ch, r};
  b.total = F::Int64(msg, Msg::Total, 0);
  OpenEntry(b, F::Int64(msg, Msg::Count, 0));
  GatherBatchLanes(b, msg);
  ReceiveFiles(b);
  if (!b.key.empty() || !b.events.empty()) ReleaseLanes(ch, b.key, b.events);
  LogBatch(b);
  FinishBatch(b);
}

// ---- TCP bridge ----

bool ServeTcpBridge(const ChannelPtr& ch, IReceiver& r, const Json& msg) {
  KeepOpen(*ch);
  const std::string host = F::Text(msg, Msg::Host);
  const int64_t port = F::Int64(msg, Msg::Port, 0);
  std::shared_ptr<TcpClient> client;
  const auto literal = ParseAddress(host);
  const LocalServices services = r.ReachableServices();
  const int32_t rdp = services.rdpPort;
  if (port >= 1 && port <= 65535 && (!literal || MayBridgeTo(*literal, static_cast<uint16_t>(port), services))) {
    try {
      client = r.OpenTcp(host, static_cast<int>(port));
    } catch (const std::exception& e) {
      Log(std::string("Link: the TCP bridge could not connect: ") + e.what());
    }
  }
  if (client) {
    // Whatever the receiver resolved, only a permitted end point is bridged.
    const auto remote = client->Remote();
    if (!remote || !MayBridgeTo(remote->address, remote->port, services)) {
      Log("Link: refused a TCP bridge to " + (remote ? remote->address.to_string() + ":" + std::to_string(remote->port)
                                                       : std::string("an unknown end point")));
      client->Dispose();
      client.reset();
    }
  }
  if (!client) {
    ReplyError(*ch, Msg::DefaultError);
    return false;
  }
  client->SetNoDelay();
  client->SetReceiveTimeoutMs(0);
  ReplyOk(*ch);
  // A bridge to this PC's own Remote Desktop listener counts the device as using it meanwhile.
  std::unique_ptr<RemoteDesktopPeers::Leave> inUse;
  if (RemoteDesktopPeers::IsRdpLoop(*client, rdp)) inUse = RemoteDesktopPeers::Enter(ch->PeerId());
  Bridge(ch, client);
  inUse.reset();
  return false;
}

// ---- dispatch ----

// One request type's step: answers the request; false when the loop ends.
using Step = bool (*)(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>& pending);

bool ServeText(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  try {
    const std::string text = F::Text(msg, Msg::Text);
    if (TypeOf(msg) == Msg::Text)
      r.OnText(text, ch->PeerName());
    else
      r.OnClip(text, ch->PeerName());
    ReplyOk(*ch);
  } catch (const std::exception& e) {
    Log(std::string("Link: text not taken: ") + e.what());
    ReplyError(*ch, e.what());
  }
  return true;
}

bool ServeFiles(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  ServeBatch(ch, r, msg);
  return !IsClosed(*ch);
}

bool ServeSignal(const ChannelPtr& ch, IReceiver& r, const Json&, std::optional<Json>&) {
  r.CompletePendingWait();
  ReplyOk(*ch);
  return true;
}

bool ServeWake(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  bool ok = false;
  try {
    ok = r.WakeDevice(F::Text(msg, Msg::Mac), static_cast<int>(F::Int64(msg, Msg::Port, 9)), F::Texts(msg, Msg::Targets));
  } catch (const std::exception& e) {
    Log(std::string("Link: wake failed: ") + e.what());
  }
  if (ok)
    ReplyOk(*ch);
  else
    ReplyError(*ch, Msg::DefaultError);
  return true;
}

bool ServeBridge(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  return ServeTcpBridge(ch, r, msg);
}

bool ServeDesktop(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  KeepOpen(*ch);
  // The device uses this PC's Remote Desktop while the RDP host's hook carries it.
  auto inUse = RemoteDesktopPeers::Enter(ch->PeerId());
  const bool handled = CallHandler(r, Msg::Desktop, ch, msg, "remote desktop");
  inUse->Dispose();
  if (!handled) {
    ReplyError(*ch, Msg::NotAvailable, true);
    ch->Dispose();
  }
  return false;
}

// A line kept open: pings are answered until the peer closes it.
bool ServeLine(const ChannelPtr& ch, IReceiver&, const Json&, std::optional<Json>&) {
  KeepOpen(*ch);
  ReplyOk(*ch);
  for (;;) {
    auto m = ReceiveJson(*ch);
    if (m && TypeOf(*m) == Msg::Ping) Reply(*ch, Request(Msg::Pong));
  }
}

bool ServeLaneJoin(const ChannelPtr& ch, IReceiver&, const Json& msg, std::optional<Json>&) {
  const std::string group = F::Text(msg, Msg::Group);
  const int64_t index = F::Int64(msg, Msg::Index, 0);
  if (group.empty() || !F::Has(msg, Msg::Index) || index < 1 || index > 15) {
    ReplyError(*ch, Msg::DefaultError);
    return true;
  }
  auto release = std::make_shared<ReleaseEvent>();
  {
    std::lock_guard lock(LaneLock());
    LaneRegistry()[LaneKey(ch->PeerId(), group)][static_cast<int>(index)] = {ch, release};
  }
  KeepOpen(*ch);
  ReplyOk(*ch);
  // Unclaimed, the lane waits a bounded time; claimed, it waits for its batch to end.
  // Batches claim lanes under the registry's lock, so expiring under it too leaves no lane
  // that a batch took after its loop ended.
  const std::string key = LaneKey(ch->PeerId(), group);
  auto dropLocked = [key, slot = static_cast<int>(index), release] {
    auto it = LaneRegistry().find(key);
    if (it == LaneRegistry().end()) return;
    auto entry = it->second.find(slot);
    if (entry != it->second.end() && entry->second.Release == release) it->second.erase(entry);
    if (it->second.empty()) LaneRegistry().erase(it);
  };
  auto unclaimed = Sys::GetClock().Schedule(LaneClaimMs, 0, [release, dropLocked] {
    std::lock_guard lock(LaneLock());
    if (release->ExpireUnclaimed()) dropLocked();
  });
  release->Wait(LaneParkMs);
  unclaimed->Cancel();
  std::lock_guard lock(LaneLock());
  dropLocked();
  return false;
}

bool ServeProbe(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  Reply(*ch, Probe(msg, r.ReachableServices()));
  return true;
}

bool ServeReverse(const ChannelPtr& ch, IReceiver&, const Json&, std::optional<Json>&) {
  KeepOpen(*ch);
  ch->Dispose();
  return false;
}

bool ServeRawUdp(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  if (!CallHandler(r, Msg::RawUdp, ch, msg, "raw UDP tunnel")) {
    ReplyError(*ch, Msg::NotAvailable, true);
    ch->Dispose();
  }
  return false;
}

bool ServeCompanion(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  KeepOpen(*ch);
  if (!CallHandler(r, Msg::Companion, ch, msg, "companion")) ReplyError(*ch, Msg::NotAvailable, true);
  ch->Dispose();
  return false;
}

// A stream or the gamepad relay keeps the channel once its handler took it.
bool ServeStream(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  const std::string type = TypeOf(msg);
  if (CallHandler(r, type, ch, msg, type.c_str())) return false;
  ReplyError(*ch, Msg::DefaultError);
  return true;
}

bool ServeWatch(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  if (CallHandler(r, Msg::Watch, ch, msg, "watch")) return false;
  Json na = Request(Msg::NotAvailableType);
  na[Msg::Code] = Msg::NotAvailable;
  Reply(*ch, na);
  return true;
}

bool ServePcPanel(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  if (!CallHandler(r, Msg::PcPanel, ch, msg, "PC panel")) ReplyError(*ch, Msg::NotAvailable, true);
  return true;
}

bool ServeRdpStatus(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  if (!CallHandler(r, Msg::RdpStatus, ch, msg, "remote desktop status")) ReplyError(*ch, Msg::UnknownRequest);
  return true;
}

bool ServeUsbShare(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  if (CallHandler(r, Msg::UsbShare, ch, msg, "USB sharing")) return false;
  ch->Dispose();
  return false;
}

bool ServeDrive(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  if (!CallHandler(r, Msg::DriveServe, ch, msg, "phone drive")) ReplyError(*ch, Msg::NotAvailable, true);
  return true;
}

bool ServeDriveOpen(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  if (!CallHandler(r, Msg::DriveOpen, ch, msg, "phone drive")) ch->Dispose();
  return false;
}

bool ServePhoneFiles(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  if (!r.Requests() || !r.Requests()->Has(Msg::PhoneFiles)) {
    ReplyError(*ch, Msg::NotAvailable, true);
    return true;
  }
  // A handler that failed left the channel somewhere inside an exchange: it ends.
  if (CallHandler(r, Msg::PhoneFiles, ch, msg, "phone files")) return !IsClosed(*ch);
  ch->Dispose();
  return false;
}

// The installed games are shared only while both settings allow it.
bool ServeGame(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>&) {
  const std::string type = TypeOf(msg);
  if (!Base::Prefs::GetBool(ServePeersSetting, true))
    ReplyError(*ch, Msg::NotAvailable, true);
  else if (!Base::Prefs::GetBool(ShareGamesSetting, false))
    ReplyError(*ch, Msg::GameLibrary, true);
  else if (!CallHandler(r, type, ch, msg, "games"))
    ReplyError(*ch, Msg::NotAvailable, true);
  return true;
}

struct RequestRoute {
  const char* type;
  Step step;
};

constexpr RequestRoute RequestRoutes[] = {
    {Msg::Text, ServeText},           {Msg::Clipboard, ServeText},       {Msg::Picture, ServePicture},
    {Msg::Files, ServeFiles},         {Msg::Signal, ServeSignal},        {Msg::Wake, ServeWake},
    {Msg::TcpBridge, ServeBridge},    {Msg::Desktop, ServeDesktop},      {Msg::Line, ServeLine},
    {Msg::LaneJoin, ServeLaneJoin},   {Msg::Probe, ServeProbe},          {Msg::Reverse, ServeReverse},
    {Msg::RawUdp, ServeRawUdp},       {Msg::Companion, ServeCompanion},  {Msg::Stream, ServeStream},
    {Msg::Gamepad, ServeStream},      {Msg::Watch, ServeWatch},          {Msg::PcPanel, ServePcPanel},
    {Msg::RdpStatus, ServeRdpStatus}, {Msg::UsbShare, ServeUsbShare},    {Msg::DriveServe, ServeDrive},
    {Msg::DriveOpen, ServeDriveOpen}, {Msg::PhoneFiles, ServePhoneFiles},
};

// Answers one request; false when the loop ends.
bool Dispatch(const ChannelPtr& ch, IReceiver& r, const Json& msg, std::optional<Json>& pending) {
  const std::string type = TypeOf(msg);
  for (const RequestRoute& route : RequestRoutes) {
    if (type == route.type) return route.step(ch, r, msg, pending);
  }
  if (IsGameRequest(type)) return ServeGame(ch, r, msg, pending);
  ReplyError(*ch, Msg::UnknownRequest);
  return true;
}

}  // namespace

void Serve(const ChannelPtr& channel, IReceiver& receiver) {
  std::optional<Json> pending;
  for (;;) {
    std::optional<Json> request;
    if (pending) {
      request = std::move(pending);
      pending.reset();
    } else {
      request = ReceiveJson(*channel);
    }
    // The request is handed on as it is: a copy would walk the whole tree once more.
    if (!request) request.emplace(Json::object());
    if (!Dispatch(channel, receiver, *request, pending)) return;
  }
}

int64_t PictureBytesHeld() { return PicturesHeld().load(); }

Lanes GatherLanes(const ChannelPtr& channel, const std::string& groupKey, int count) {
  Lanes out;
  if (count <= 1 || groupKey.empty()) return out;
  const std::string key = LaneKey(channel->PeerId(), groupKey);
  const int64_t deadline = Sys::TickMs() + LaneGatherMs.load();
  for (;;) {
    {
      std::lock_guard lock(LaneLock());
      auto it = LaneRegistry().find(key);
      if (it != LaneRegistry().end()) {
        bool all = true;
        for (int i = 1; i < count; ++i) all = all && it->second.count(i) > 0;
        if (all) {
          out.Success = true;
          out.Channels.push_back(channel);
          for (int i = 1; i < count; ++i) {
            out.Channels.push_back(it->second[i].Channel);
            out.Events.push_back(it->second[i].Release);
            it->second[i].Release->Claim();
          }
          return out;
        }
      }
    }
    if (Sys::TickMs() >= deadline) break;
    Sys::GetClock().SleepMs(50);
  }
  ReleaseLanes(channel, groupKey, {});
  return out;
}

void ReleaseLanes(const ChannelPtr& channel, const std::string& groupKey, const std::vector<ReleaseEventPtr>& events) {
  std::vector<ReleaseEventPtr> members;
  if (!groupKey.empty()) {
    std::lock_guard lock(LaneLock());
    auto it = LaneRegistry().find(LaneKey(channel->PeerId(), groupKey));
    if (it != LaneRegistry().end()) {
      for (auto& [index, entry] : it->second) members.push_back(entry.Release);
      LaneRegistry().erase(it);
    }
  }
  for (auto& e : members) e->Set();
  for (auto& e : events)
    if (e) e->Set();
}

Json Probe(const Json& request, const LocalServices& services) {
  if (!Base::Prefs::GetBool(ServePeersSetting, true)) return Json::object();
  std::vector<std::string> targets;
  for (const auto& t : F::Texts(request, Msg::Targets)) {
    if (targets.size() >= MaxProbeTargets) break;
    if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(t);
  }
  struct Check {
    std::string Text;
    IpAddress Address;
    uint16_t Port = 0;
  };
  std::vector<Check> checks;
  for (const auto& t : targets) {
    const auto colon = t.rfind(':');
    if (colon == std::string::npos) continue;
    const std::string portText = t.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int port = std::stoi(portText);
    if (port < 1 || port > 65535) continue;
    std::string host = t.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const auto address = ParseAddress(host);
    if (!address || !MayProbe(*address, static_cast<uint16_t>(port), services)) continue;
    checks.push_back({t, *address, static_cast<uint16_t>(port)});
  }
  std::vector<char> reachable(checks.size(), 0);
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < ProbeWorkers && static_cast<size_t>(w) < checks.size(); ++w)
    workers.emplace_back([&] {
      for (size_t i = next++; i < checks.size(); i = next++) {
        try {
          reachable[i] = TcpClient::Connect(checks[i].Address, checks[i].Port, ProbeTimeoutMs) ? 1 : 0;
        } catch (...) {
          reachable[i] = 0;
        }
      }
    });
  for (auto& t : workers) t.join();
  Json results = Json::object();
  size_t up = 0;
  for (size_t i = 0; i < checks.size(); ++i) {
    results[checks[i].Text] = reachable[i] != 0;
    up += reachable[i] ? 1 : 0;
  }
  Log(fmt::format("Link: probe of {} target(s), {} reachable", checks.size(), up));
  Json reply = Request(Msg::ProbeResult);
  reply[Msg::Results] = results;
  return reply;
}

std::string SafeFileName(const std::string& text) {
  std::string s = text;
  if (auto slash = s.rfind('/'); slash != std::string::npos) s = s.substr(slash + 1);
  if (auto back = s.rfind('\\'); back != std::string::npos) s = s.substr(back + 1);
  // Characters that Windows or Linux does not allow in a name, and control characters.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::strchr("<>:\"|?*", c)) c = '_';
  s = std::string(Sys::TrimAscii(s));
  s.erase(0, s.find_first_not_of('.') == std::string::npos ? s.size() : s.find_first_not_of('.'));
  if (s.empty()) s = Msg::File;
  // At most 200 characters and 255 bytes, cut at a character boundary.
  size_t chars = 0, cut = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (chars == 200 || i + len > 255) break;
    i += len;
    cut = std::min(i, s.size());
    ++chars;
  }
  s.resize(cut);
  return s;
}

std::vector<std::string> SafeFolderNames(const std::string& folder) {
  std::vector<std::string> parts;
  std::string cur;
  auto flush = [&] {
    if (!Sys::TrimAscii(cur).empty()) parts.push_back(SafeFileName(cur));
    cur.clear();
  };
  for (char c : folder) {
    if (c == '/' || c == '\\')
      flush();
    else
      cur.push_back(c);
  }
  flush();
  return parts;
}

}  // namespace PylonarLink
}  // namespace Pylonar::Link
