// The program's own SFTP version 3 client over one session channel of an SSH client.
//
// Every request runs on the SSH client's I/O thread (SshClient::Post). Downloads keep a window
// of reads in flight, topped up a few at a time as the answers come, and hand the answers out in
// order straight from the receive buffer (a large file's to a writer thread, sink_writer.h);
// uploads send their writes in pipelined batches, each read from the file while the one before
// it is sent. Either works in
// posted jobs of a bounded size, so a stop or another request slips in between them. An answer
// to no request in flight, or one that does not parse, ends the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/ssh/ssh_client.h"

namespace Pylonar::Sftp {

// Status codes of SFTP version 3.
enum class Status : uint32_t {
  Ok = 0,
  Eof = 1,
  NoSuchFile = 2,
  PermissionDenied = 3,
  Failure = 4,
  BadMessage = 5,
  NoConnection = 6,
  ConnectionLost = 7,
  OpUnsupported = 8,
};

// A status the server answered with (or, for OpUnsupported, an extension it does not offer).
// A lost or broken connection is an Ssh::SshError instead.
class SftpError : public std::runtime_error {
 public:
  SftpError(Status code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Status Code() const { return code_; }

 private:
  Status code_;
};

bool IsNotFound(const std::exception& e);
bool IsPermissionDenied(const std::exception& e);

// The attributes of an entry; members the server did not send are absent.
struct Attributes {
  std::optional<uint64_t> Size;
  std::optional<uint32_t> Uid;
  std::optional<uint32_t> Gid;
  std::optional<uint32_t> Permissions;  // the st_mode bits, file type included
  std::optional<uint32_t> ATime;        // Unix seconds
  std::optional<uint32_t> MTime;

  bool IsRegular() const;
  bool IsDirectory() const;
  bool IsSymlink() const;
};

// One entry of a folder listing, or the record of one path.
struct Entry {
  std::string Name;
  std::string FullName;
  Attributes Attrs;
};

// Something a stopper may dispose while a transfer step uses it.
class Disposable {
 public:
  virtual ~Disposable() = default;
  virtual void Dispose() = 0;
};

// The source of an upload.
class InStream {
 public:
  virtual ~InStream() = default;
  // Up to `n` bytes; 0 at the end.
  virtual size_t Read(char* out, size_t n) = 0;
  virtual bool CanSeek() const = 0;
  virtual uint64_t Position() const = 0;
  virtual void Seek(uint64_t position) = 0;
};

// A read-only stream over bytes it holds.
class MemoryInStream : public InStream {
 public:
  explicit MemoryInStream(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t Read(char* out, size_t n) override;
  bool CanSeek() const override { return true; }
  uint64_t Position() const override { return pos_; }
  void Seek(uint64_t position) override { pos_ = position; }

 private:
  std::string bytes_;
  uint64_t pos_ = 0;
};

// Bytes so far of a transfer.
using Progress = std::function<void(uint64_t)>;

// The byte stream the client speaks SFTP over: the "sftp" subsystem on a session channel of
// the SSH client, or a stand-in server in its place. Every call runs on the SSH client's I/O
// thread.
class PacketStream {
 public:
  virtual ~PacketStream() = default;
  // Sends all of `bytes`; false when the stream failed.
  virtual bool Write(const std::string& bytes) = 0;
  // Waits at most `timeoutMs` for bytes: how many were read (0 when none came in that time),
  // or -1 when the stream ended or failed.
  virtual int Read(char* out, size_t n, int timeoutMs) = 0;
  // Whether the stream is still open; a look at the link without waiting.
  virtual bool Alive() = 0;
};

class SftpClient : public Disposable {
 public:
  // Open flags of version 3.
  static constexpr uint32_t OpenRead = 0x01;
  static constexpr uint32_t OpenWrite = 0x02;
  static constexpr uint32_t OpenAppend = 0x04;
  static constexpr uint32_t OpenCreate = 0x08;
  static constexpr uint32_t OpenTruncate = 0x10;
  static constexpr uint32_t OpenExclusive = 0x20;

  static constexpr const char* PosixRenameExtension = "posix-rename@openssh.com";
  static constexpr const char* FsyncExtension = "fsync@openssh.com";

  // Bytes of one read or write request, and write requests per batch.
  static constexpr uint32_t ChunkSize = 32768;
  static constexpr int Pipeline = 32;
  // Requests in flight while a file is read or written; the pieces one posted job of a read
  // hands out at most.
  static constexpr int Window = 64;
  // A download tops its window up once this many reads have been answered, all of them in one
  // write: the connection then carries one packet for them, not one each.
  static constexpr int TopUp = 8;
  // Downloads of at least this size hand their bytes to the sink on a thread of their own.
  static constexpr uint64_t WriterFrom = uint64_t{1} << 20;
  // How long the wait for one answer may take, from the moment it starts, before the
  // connection counts as broken.
  static constexpr int ReplyTimeoutMs = 60000;

  // Takes a connected, logged-in SSH client and starts the "sftp" subsystem on a channel of
  // its own. Throws Ssh::SshError.
  explicit SftpClient(std::unique_ptr<Ssh::SshClient> ssh);
  // Speaks over `stream` instead; `ssh` only lends its I/O thread (for tests).
  SftpClient(std::unique_ptr<Ssh::SshClient> ssh, std::unique_ptr<PacketStream> stream);
  ~SftpClient() override;
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  Ssh::SshClient& Ssh() { return *ssh_; }
  bool IsConnected();
  // Closes the channel and the connection; later requests fail. Never throws.
  void Disconnect();
  void Dispose() override { Disconnect(); }

  uint32_t Version() const { return version_; }
  bool Supports(const std::string& extension) const { return extensions_.count(extension) != 0; }

  Attributes LStat(const std::string& path);
  Attributes Stat(const std::string& path);
  void SetStat(const std::string& path, const Attributes& attrs);
  // Sets the permission bits (the twelve lowest bits of `mode`).
  void SetPermissions(const std::string& path, uint32_t mode);
  Entry Get(const std::string& path);
  std::vector<Entry> ListDirectory(const std::string& path);
  std::string RealPath(const std::string& path);
  void Rename(const std::string& from, const std::string& to);
  // Replaces `to` in one step; SftpError(OpUnsupported) when the server does not offer it.
  void PosixRename(const std::string& from, const std::string& to);
  void Remove(const std::string& path);
  void MkDir(const std::string& path);
  void RmDir(const std::string& path);

  // Writes the rest of `in` to `path` (created, truncated; with `createMode` as the mode of a
  // file the server creates). Without `overwrite` an existing file fails the upload.
  void Upload(InStream& in, const std::string& path, bool overwrite, std::optional<uint32_t> createMode = std::nullopt,
              const Progress& progress = nullptr);
  // Reads the whole file into `sink`, in order.
  void Download(const std::string& path, const std::function<void(const char*, size_t)>& sink,
                const Progress& progress = nullptr);
  // Up to `count` bytes from `offset`; fewer at the end of the file.
  std::string ReadRange(const std::string& path, uint64_t offset, uint32_t count);

 private:
  struct Reply {
    uint8_t Type = 0;
    std::string Body;  // after the request id
  };
  // A request in flight.
  struct Pending {
    bool Wanted = true;  // false: its answer is dropped when it comes
    std::optional<Reply> Answer;
  };
  // A whole packet at the front of the receive buffer: its type, its id (0 for the version)
  // and the bytes after them, valid until it is dropped.
  struct Frame {
    uint8_t Type = 0;
    uint32_t Id = 0;
    const char* Body = nullptr;
    size_t Size = 0;
    size_t Length = 0;  // of the whole packet
  };
  // On the I/O thread.
  void Start();
  uint32_t SendRequest(uint8_t type, const std::string& payload);
  // Sends a whole request whose id is left blank; the id goes in first.
  uint32_t SendPacket(std::string& packet);
  // A new request id, in flight from now on; its packet goes out in a write of several.
  uint32_t TakeId();
  // Every id SendRequest gave is either waited for or forgotten.
  Reply WaitReply(uint32_t id);
  void Forget(uint32_t id);
  Reply Call(uint8_t type, const std::string& payload);
  // Waits until the receive buffer holds `n` bytes.
  // Deadlines are ticks of the program's clock (Sys::TickMs).
  void Fill(size_t n, int64_t deadline);
  Frame PeekPacket(int64_t deadline);
  // Sets how many bytes the receive buffer holds from now on.
  void SizeReceiveBuffer(size_t bytes);
  void DropPacket(const Frame& frame);
  // Keeps the answer of another request in flight (or drops it when that request was
  // forgotten) and drops the packet; any other packet ends the session.
  void FileAnswer(const Frame& frame);
  void SendRaw(const std::string& bytes);
  void Check();
  void CloseChannel();
  // Ends the session: the server broke the protocol or the link failed.
  [[noreturn]] void Broken(const std::string& why);

  std::string OpenHandle(const std::string& path, uint32_t flags, const Attributes& attrs);
  void CloseHandle(const std::string& handle);
  void ExpectOk(const Reply& reply, const std::string& what);
  void Simple(uint8_t type, const std::string& payload, const std::string& what);
  Attributes StatOf(uint8_t type, const std::string& path);
  void ReadHandle(const std::string& handle, uint64_t offset, uint64_t limit,
                  const std::function<void(const char*, size_t)>& take, const Progress& progress, const std::string& path);
  void WithReadHandle(const std::string& path, const std::function<void(const std::string&)>& work);

  std::unique_ptr<Ssh::SshClient> ssh_;
  std::unique_ptr<PacketStream> stream_;
  uint32_t version_ = 0;
  std::map<std::string, std::string> extensions_;
  // I/O thread only.
  uint32_t nextId_ = 1;
  // Bytes read from the stream and not yet taken: in_[inAt_, inEnd_).
  std::vector<char> in_;
  size_t inAt_ = 0;
  size_t inEnd_ = 0;
  size_t receiveSize_ = 0;
  // The requests in flight by id: an answer to an id not here ends the session, so what is
  // held never outgrows what was asked.
  std::map<uint32_t, Pending> pending_;
  bool broken_ = false;
};

// Encoding helpers of the SFTP wire format (also used by the tests).
namespace Wire {
void PutU32(std::string& out, uint32_t v);
void PutU64(std::string& out, uint64_t v);
void PutString(std::string& out, const std::string& s);
void PutAttrs(std::string& out, const Attributes& a);
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  uint8_t U8();
  uint32_t U32();
  uint64_t U64();
  std::string String();
  Attributes Attrs();
  bool AtEnd() const { return pos_ >= s_.size(); }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};
}  // namespace Wire

}  // namespace Pylonar::Sftp
