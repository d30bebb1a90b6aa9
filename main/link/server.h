// The request server: answers the requests of a device link on one channel, asking a
// receiver what to do with texts, pictures, files and connections, and handing the requests
// of features to the handlers of the receiver's request table.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/link/link.h"
#include "main/link/reach.h"
#include "main/link/request_table.h"
#include "main/link/streams.h"

namespace Pylonar::Link {

class UdpSocket;
class TransferEntry;
namespace PylonarLink {
class NamedChannels;
}

// What the server asks of the side that owns the link (the phone link's receiver).
class IReceiver {
 public:
  virtual ~IReceiver() = default;
  virtual void OnText(const std::string& text, const std::string& peerName) = 0;
  virtual void OnClip(const std::string& text, const std::string& peerName) = 0;
  virtual void OnPicture(const std::vector<uint8_t>& bytes, const std::string& name, const std::string& peerName) = 0;
  // A connected TCP client for the peer, or null to refuse.
  virtual std::unique_ptr<TcpClient> OpenTcp(const std::string& host, int port) = 0;
  // A UDP socket connected to a tunnel target the peer asked for (host text, port), or null to
  // refuse. The phone link decides which targets are allowed; without one, none is.
  virtual std::shared_ptr<UdpSocket> OpenUdp(const std::string& /*host*/, int /*port*/) { return nullptr; }
  virtual bool WakeDevice(const std::string& hardwareAddress, int port, const std::vector<std::string>& targets) = 0;
  // Bytes already held of an earlier partial copy of this file. `id` is always a transfer id
  // in the sender's form (IsTransferId).
  virtual int64_t ResumeOffset(const std::string& id, const std::string& name, int64_t size) = 0;
  // A stream positioned at offset, or null to discard the content. `folder` is the cleaned
  // relative folder, its parts joined with PylonarLink::FolderSeparator (never "." or "..").
  // `id` is empty or a transfer id in the sender's form; offset > 0 only with an id. A
  // receiver keeps partial copies with OpenPartialFile and creates other files with
  // CreateReceivedFile, so no received file replaces one that exists.
  virtual std::unique_ptr<IWriteStream> OpenFile(const std::string& name, int64_t size, const std::string& folder,
                                                 const std::string& id, int64_t offset) = 0;
  virtual void CloseFile(const std::string& name, bool completed) = 0;
  virtual void Progress(const std::string& name, int64_t receivedInBatch, int64_t total, const std::string& peerName) = 0;
  virtual void BatchReceived(const std::vector<std::string>& names, const std::string& peerName) = 0;
  // Where received files are put, shown when a batch finishes.
  virtual std::string DownloadFolder() = 0;
  // A signal request: completes the pending wait object (and, when it was already completed,
  // returns once that completion has settled).
  virtual void CompletePendingWait() {}
  // The handlers of the features' requests on this link; none: every such request is answered
  // as not available.
  virtual const PylonarLink::RequestTable* Requests() { return nullptr; }
  // The features that take the peer's data channels by key (ServeUdp); none: such a channel is
  // closed.
  virtual const PylonarLink::NamedChannels* Channels() { return nullptr; }
  // The transfer queue's entry of a received batch (title, file count, total bytes); by default
  // a batch of the core services' transfer queue (PylonarLink::QueueTransfer).
  virtual std::shared_ptr<TransferEntry> StartTransfer(const std::string& title, int64_t count, int64_t total);
  // The services of this PC that a bridge or a probe may reach on this PC itself; by default
  // the Remote Desktop port alone, the port of the program's RDP listener
  // (RemoteDesktopPeers::RdpPort). A bridge to the Remote Desktop port counts the peer as
  // using Remote Desktop.
  virtual PylonarLink::LocalServices ReachableServices();
};

// One entry of the transfer queue, as the request server reports a received batch into it.
// By default the entries are batches of the core services' transfer queue (Activity::Transfers);
// a receiver may give its own (IReceiver::StartTransfer).
class TransferEntry {
 public:
  virtual ~TransferEntry() = default;
  virtual void SetCancel(std::function<void()> cancel) = 0;
  // Progress of one file: `done` of `size` bytes.
  virtual void Report(const std::string& shownPath, int64_t done, int64_t size) = 0;
  virtual void MarkNotCompleted(const std::string& shownPath) = 0;
  // Either the error text, or (without error) where the files are.
  virtual void Finish(const std::string& errorText, const std::string& location) = 0;
};

// A release event of a parked lane.
class ReleaseEvent {
 public:
  void Set();
  // True when set within timeoutMs.
  bool Wait(int64_t timeoutMs);
  // A batch took the lane: from now on only Set ends its wait.
  void Claim();
  // Sets the event unless a batch claimed the lane; true when it did set it.
  bool ExpireUnclaimed();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
  bool claimed_ = false;
};
using ReleaseEventPtr = std::shared_ptr<ReleaseEvent>;

namespace PylonarLink {

// A received batch in the transfer queue of the core services.
std::shared_ptr<TransferEntry> QueueTransfer(const std::string& title, int64_t count, int64_t total);

// Setting keys the server reads.
inline constexpr const char* ServePeersSetting = "linkServePeers";       // default on
inline constexpr const char* ShareGamesSetting = "linkShareGameLibrary"; // default off

// Runs the loop on the calling thread until a request ends it; a failed read raises.
void Serve(const ChannelPtr& channel, IReceiver& receiver);

struct Lanes {
  bool Success = false;
  std::vector<ChannelPtr> Channels;  // index 0 is the batch's own channel
  std::vector<ReleaseEventPtr> Events;
};
// Waits (every 50 ms, at most 20 000 ms) until lanes 1..count-1 of the group joined from
// the same peer as `channel`.
Lanes GatherLanes(const ChannelPtr& channel, const std::string& groupKey, int count);
void ReleaseLanes(const ChannelPtr& channel, const std::string& groupKey, const std::vector<ReleaseEventPtr>& events);
// The largest picture taken, and the bytes of pictures being received on every link together:
// a picture whose announced size does not fit beside the others is read and dropped, and
// answered with an error.
inline constexpr int64_t MaxPicture = 0x4000000;  // 64 MiB
inline constexpr int64_t PicturesHeldMax = 2 * MaxPicture;
inline constexpr const char* PicturesBusy = "Other pictures are being received; send this one again in a moment.";
// The bytes that pictures being received now hold.
int64_t PictureBytesHeld();

// How long a batch waits for its lanes (tests shorten it).
inline std::atomic<int64_t> LaneGatherMs{20'000};
// How long a joined lane waits for a batch to claim it (on the process clock); then it is
// dropped from the registry and its loop ends.
inline constexpr int64_t LaneClaimMs = 60'000;

// The probe answer for a request with a target list ("host:port" texts), this PC's local
// services being `services`.
Json Probe(const Json& request, const LocalServices& services);

// A file name that is safe to create here: no folder parts, no characters that are
// invalid on Windows or Linux, no leading dots, never "." or "..", at most 200 characters and
// 255 bytes.
std::string SafeFileName(const std::string& text);
// The folder field split at '/' and '\', empty parts dropped, each part made safe.
std::vector<std::string> SafeFolderNames(const std::string& folder);

}  // namespace PylonarLink
}  // namespace Pylonar::Link
