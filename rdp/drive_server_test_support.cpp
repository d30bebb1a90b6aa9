/*
 * Serves a loopback RDP listener on a thread of its own and walks the client's redirected drive
 * through a chain of callbacks. The first announced drive starts a directory query, the end of
 * that listing opens the named file, and a successful open issues one read. The callbacks reach
 * their DriveServer through the context's data pointer and store results through Record, which
 * changes the shared Seen under a mutex and then raises an event. The destructor ends the loop and
 * joins the thread.
 */
#include "rdp/drive_server_test_support.h"

#include <freerdp/channels/rdpdr.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/freerdp.h>
#include <freerdp/peer.h>
#include <freerdp/server/rdpdr.h>
#include <freerdp/settings.h>
#include <winpr/wtsapi.h>

namespace Pylonar::Tests {

namespace {

constexpr char ChannelName[] = "rdpdr";
constexpr uint32_t NoMoreFiles = 0x80000006;  // STATUS_NO_MORE_FILES
constexpr uint32_t ReadData = 0x00000001;     // FILE_READ_DATA
constexpr uint32_t OpenExisting = 0x00000001;  // FILE_OPEN
constexpr uint32_t ReadLength = 4096;

DriveServer& Owner(RdpdrServerContext* c) { return *static_cast<DriveServer*>(c->data); }

// Record runs the change before it returns, so `first` is settled when it is tested, and the query
// starts outside the lock. A null name is kept as an empty string so that the drive still counts.
void OnDriveCreate(RdpdrServerContext* c, UINT32 deviceId, const char* name) {
  bool first = false;
  Owner(c).Record([&](DriveServer::Seen& s) {
    first = s.drives.empty();
    s.drives.emplace_back(name != nullptr ? name : "");
  });
  // The top folder of the first drive, as the client's path "" (its root).
  if (first) c->DriveQueryDirectory(c, reinterpret_cast<void*>(static_cast<uintptr_t>(deviceId)), deviceId, "");
}

// A call with status 0 and an entry adds a name; any other call ends the listing and opens the
// file, even after a failed listing. The device id arrives as the opaque data pointer because no
// parameter carries it.
void OnQueryDirectoryComplete(RdpdrServerContext* c, void* data, UINT32 status, FILE_DIRECTORY_INFORMATION* fdi) {
  const auto deviceId = static_cast<UINT32>(reinterpret_cast<uintptr_t>(data));
  if (status == 0 && fdi != nullptr) {
    const std::string name = fdi->FileName;
    if (name != "." && name != "..") Owner(c).Record([&](DriveServer::Seen& s) { s.names.push_back(name); });
    return;
  }
  Owner(c).Record([&](DriveServer::Seen& s) { s.listed = status == NoMoreFiles; });
  const std::string path = "\\" + Owner(c).file;
  c->DriveOpenFile(c, data, deviceId, path.c_str(), ReadData, OpenExisting);
}

void OnOpenFileComplete(RdpdrServerContext* c, void* data, UINT32 status, UINT32 deviceId, UINT32 fileId) {
  // A failed open also sets `read`: the flag means that an answer came, not that bytes did, so a
  // waiting test need not wait for a read that will not follow.
  if (status != 0) {
    Owner(c).Record([&](DriveServer::Seen& s) {
      s.fileStatus = status;
      s.read = true;
    });
    return;
  }
  // One read from offset 0: a file longer than 4096 bytes is recorded only up to that length.
  c->DriveReadFile(c, reinterpret_cast<void*>(static_cast<uintptr_t>(fileId)), deviceId, fileId, ReadLength, 0);
  (void)data;
}

void OnReadFileComplete(RdpdrServerContext* c, void* data, UINT32 status, const char* buffer, UINT32 length) {
  Owner(c).Record([&](DriveServer::Seen& s) {
    s.fileStatus = status;
    if (status == 0 && buffer != nullptr) s.file.assign(buffer, length);
    s.read = true;
  });
  (void)data;
}

}  // namespace

DriveServer::~DriveServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool DriveServer::Start(const std::string& fileName, std::string& why) {
  // Set before the thread starts, so the callbacks can read it without the lock.
  file = fileName;
  if (!listener_.Open("driveserver", why)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The event is raised after the lock is released, so a woken waiter can take a snapshot at once.
// `change` must not call Record or Snapshot, as the mutex is not recursive.
void DriveServer::Record(const std::function<void(Seen&)>& change) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    change(seen_);
  }
  heard.Add();
}

DriveServer::Seen DriveServer::Snapshot() {
  std::lock_guard<std::mutex> hold(mu_);
  return seen_;
}

void DriveServer::Run() {
  RdpdrServerContext* rdpdr = nullptr;
  TestRdpListener::Neighbours neighbours;
  neighbours.owner = this;
  neighbours.tick = [this, &rdpdr](freerdp_peer* client, void* vcm) {
    if (rdpdr != nullptr || !client->activated) return true;
    // The client names the static channels it wants before it is activated.
    const bool wanted = WTSVirtualChannelManagerIsChannelJoined(vcm, ChannelName);
    Record([&](Seen& s) {
      s.activated = true;
      s.channel = wanted;
    });
    if (!wanted) return true;
    rdpdr = rdpdr_server_context_new(vcm);
    if (rdpdr == nullptr) return false;
    // Must precede Start: the callbacks on the channel's thread dereference this pointer.
    rdpdr->data = this;
    rdpdr->rdpcontext = client->context;
    rdpdr->supportsDrives = TRUE;
    rdpdr->OnDriveCreate = OnDriveCreate;
    rdpdr->OnDriveQueryDirectoryComplete = OnQueryDirectoryComplete;
    rdpdr->OnDriveOpenFileComplete = OnOpenFileComplete;
    rdpdr->OnDriveReadFileComplete = OnReadFileComplete;
    // The channel's own thread sends the announce and reads the client's answers.
    if (rdpdr->Start(rdpdr) != CHANNEL_RC_OK) return false;
    return true;
  };
  neighbours.done = [&rdpdr] {
    if (rdpdr == nullptr) return;
    // The channel's thread uses the context, so it is stopped before the context is freed.
    // Clearing the pointer lets tick build a new one.
    rdpdr->Stop(rdpdr);
    rdpdr_server_context_free(rdpdr);
    rdpdr = nullptr;
  };
  listener_.Serve(stop_, neighbours);
}

}  // namespace Pylonar::Tests
