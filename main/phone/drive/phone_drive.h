// A phone's storage as a drive of this desktop. A phone in a screen session with this PC asks
// for it over its device link; the PC then serves a small WebDAV server on 127.0.0.1 (every
// request carries a random 128-bit token as its Basic password), mounts it for the person through
// the desktop's virtual file system (gvfs: `gio mount dav://...`, the password on gio's standard
// input, never on a command line), and turns every file operation into
// a request to the phone over that link. The drive lasts while the link is open, the phone keeps
// its session and the setting allows it; then it is unmounted, once, whatever ended it.
//
// One drive at a time: a newer request replaces the running drive. Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/link.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link {

class PhoneStorageDrive {
 public:
  // The messages between this PC and the phone (the phone speaks the same names).
  struct Wire {
    static constexpr const char* Kind = "kind";
    static constexpr const char* Id = "id";
    static constexpr const char* Name = "name";
    static constexpr const char* Message = "message";
    static constexpr const char* Code = "code";
    static constexpr const char* Ready = "driveReady";
    static constexpr const char* Mounted = "driveMounted";
    static constexpr const char* Failure = "driveError";
    static constexpr const char* Where = "where";
    static constexpr const char* DriveName = "driveName";
    static constexpr const char* RequestKind = "driveRequest";
    static constexpr const char* ReplyKind = "driveReply";
    static constexpr const char* CancelKind = "driveCancel";
    static constexpr const char* Ok = "ok";
    static constexpr const char* Error = "error";
    static constexpr const char* Path = "path";
    static constexpr const char* Entries = "entries";
    static constexpr const char* More = "more";
    static constexpr const char* Dir = "dir";
    static constexpr const char* Size = "size";
    static constexpr const char* Modified = "modified";
    static constexpr const char* Offset = "offset";
    static constexpr const char* Length = "length";
    static constexpr const char* Destination = "destination";
    static constexpr const char* Overwrite = "overwrite";
    // Operations.
    static constexpr const char* List = "list";
    static constexpr const char* Stat = "stat";
    static constexpr const char* Read = "read";
    static constexpr const char* Write = "write";
    static constexpr const char* MakeDir = "mkdir";
    static constexpr const char* Delete = "delete";
    static constexpr const char* Move = "move";
    static constexpr const char* Copy = "copy";
    // The phone's error codes.
    static constexpr const char* NotFound = "notFound";
    static constexpr const char* Exists = "exists";
    static constexpr const char* Denied = "denied";
    static constexpr const char* ReadOnly = "readOnly";
    static constexpr const char* Unsupported = "unsupported";

    // The user name of the drive's address; the token is its password.
    static constexpr const char* User = "pylonar-phone";

    static constexpr size_t WriteChunk = 131072;
    // A raw drive frame: the request id (big-endian), flags (bit 0: the last one), the data.
    static std::vector<uint8_t> Frame(int32_t id, bool last, std::span<const uint8_t> data);
    static bool IsValidName(const std::string& segment);
  };

  struct Entry {
    std::string Name;
    bool Dir = false;
    int64_t Size = 0;
    int64_t Modified = 0;  // Unix ms; 0 or less unknown
    bool operator==(const Entry&) const = default;
  };
  struct Msg {
    std::optional<nlohmann::json> Json;
    std::vector<uint8_t> Data;  // a whole raw frame, header included
    bool Last = false;
  };

  // Mounts the loopback address for the person: the place it shows at, or none with the reason.
  // `password` is what the server asks for; it goes on no command line and into no environment.
  class Mapper {
   public:
    virtual ~Mapper() = default;
    virtual std::optional<std::string> Map(const std::string& url, const std::string& password, const std::string& label,
                                           std::string& error) = 0;
    virtual void Unmap(const std::string& url) = 0;
  };

  struct Neighbours {
    // (phone device id) -> refusal, none = allowed; unset: always refused.
    std::function<std::optional<std::string>(const std::string&)> gate;
    std::function<void(const std::string&, const std::string&, const std::string&)> mounted;  // (phone, drive, where)
    std::function<void(const std::string&)> unmounted;                                        // (phone)
    std::function<void(const std::string&, const std::string&)> failed;                      // (phone, reason)
    std::shared_ptr<Mapper> mapper;
    int64_t watchMs = 2000;
  };

  class Drive;
  // Serves a drive request with `neighbours` until the drive ends; false when refused.
  static bool Start(const Neighbours& neighbours, const PylonarLink::ChannelPtr& link, const nlohmann::json& request);
  // Stops the running drive and unmounts it without a notice (the program's end).
  static void StopActive();
  static std::shared_ptr<Drive> Active();
};

// The gvfs form: `gio mount` of the dav address on the person's session bus. Every address it
// mounts is written to a list in the runtime folder until it is unmounted, so that only a start
// after a run that left a drive mounted asks gvfs anything.
class GioDriveMapper final : public PhoneStorageDrive::Mapper {
 public:
  std::optional<std::string> Map(const std::string& url, const std::string& password, const std::string& label,
                                 std::string& error) override;
  void Unmap(const std::string& url) override;
  // Where gvfs's FUSE side shows a dav address.
  static std::filesystem::path FuseFolder(const std::string& url);
  // The addresses of this program's drives in a mount list (`gio mount -l`): dav on 127.0.0.1
  // as the drive's user.
  static std::vector<std::string> OwnMounts(const std::string& mountList);
  // The list of addresses mounted and not yet unmounted (0600, in the runtime folder).
  static std::filesystem::path MountedList();
  // Unmounts what an earlier run left behind (a crash), unless a drive runs now. Runs no gio
  // at all when no earlier run left an address in the list.
  static void CleanupStale();
};

class PhoneStorageDrive::Drive {
 public:
  static constexpr size_t QueueSlots = 64;
  static constexpr int64_t HandOffMs = 30'000;
  static constexpr int64_t AnswerMs = 60'000;
  static constexpr int64_t WriteAnswerMs = 180'000;
  static constexpr int64_t CacheMs = 3000;
  static constexpr size_t MaxDriveName = 120;

  Drive(Neighbours neighbours, PylonarLink::ChannelPtr link, std::string driveName);
  ~Drive();

  // The run on the link's thread: listener, ready message, mounting, watch, receive loop.
  void Run();
  void Stop(const std::string& reason);
  void Unmap(const std::string& reason, bool notify);
  bool Stopped() const { return stopped_.load(); }
  int Port() const { return port_; }
  const std::string& Token() const { return token_; }
  const std::string& DriveName() const { return driveName_; }
  std::string StopReason();
  std::string Where();
  std::string Url() const;

  // The requests to the phone.
  struct Pending;
  std::pair<std::shared_ptr<Pending>, int32_t> Send(nlohmann::json request);
  std::optional<nlohmann::json> NextJson(Pending& q, int64_t timeoutMs);
  std::optional<Msg> Next(Pending& q, int64_t timeoutMs);
  void Forget(int32_t id);
  std::optional<nlohmann::json> Request(nlohmann::json request, int64_t timeoutMs = AnswerMs);
  static bool IsOk(const std::optional<nlohmann::json>& answer);
  static std::string ErrorText(const std::optional<nlohmann::json>& answer);
  std::optional<std::vector<Entry>> List(const std::string& path);
  std::optional<Entry> Stat(const std::string& path);
  void ClearCache();
  static std::pair<std::string, std::string> SplitPath(const std::string& path);
  void SendRaw(int32_t id, bool last, std::span<const uint8_t> data);
  void SendCancel(int32_t id);
  const PylonarLink::ChannelPtr& Link() const { return link_; }

  // The WebDAV side (phone_drive_http.cpp).
  // The drive path of a request target or Destination; none for a bad segment.
  std::optional<std::string> MapTarget(const std::string& target) const;
  // Whether an Authorization header carries the drive's user and token.
  bool Authorized(const std::string& authorization) const;
  std::string Href(const std::string& path, bool folder) const;
  std::string Label() const;

 private:
  void ReceiveLoop();
  void Accept();
  void ServeConnection(int fd);
  void Mount();
  void Watch();
  void Fail(const std::string& reason);
  void SendMessage(const nlohmann::json& message);

  const Neighbours neighbours_;
  PylonarLink::ChannelPtr link_;
  std::string driveName_, token_;
  Sys::UniqueFd listenFd_;
  int port_ = 0;
  std::atomic<bool> stopped_{false}, unmapped_{false};
  std::atomic<int32_t> nextId_{0};
  std::mutex mu_;
  std::condition_variable stopCv_;
  std::string reason_, where_;
  std::map<int32_t, std::shared_ptr<Pending>> pending_;
  std::map<std::string, std::pair<std::vector<Entry>, int64_t>> cache_;
  std::vector<std::thread> threads_;
  std::atomic<int> connections_{0};
  std::set<int> connectionFds_;  // under mu_
};

}  // namespace Pylonar::Link
