#include "main/ssh/sftp/sftp_client.h"

#include <libssh/libssh.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <utility>

#include "main/ssh/sftp/sink_writer.h"
#include "platform/clock.h"

namespace Pylonar::Sftp {

namespace {

// Closes an open handle when its scope is left by an error: the close's own failure is
// swallowed there, so the first error goes on. A scope that ends well calls Done, whose
// failed close is reported.
template <typename Close>
class ClosedOnError {
 public:
  explicit ClosedOnError(Close close) : close_(std::move(close)) {}
  ClosedOnError(const ClosedOnError&) = delete;
  ClosedOnError& operator=(const ClosedOnError&) = delete;
  ~ClosedOnError() {
    if (!armed_) return;
    try {
      close_();
    } catch (...) {
    }
  }
  void Done() {
    armed_ = false;
    close_();
  }

 private:
  Close close_;
  bool armed_ = true;
};

enum : uint8_t {
  FxpInit = 1,
  FxpVersion = 2,
  FxpOpen = 3,
  FxpClose = 4,
  FxpRead = 5,
  FxpWrite = 6,
  FxpLStat = 7,
  FxpFStat = 8,
  FxpSetStat = 9,
  FxpOpenDir = 11,
  FxpReadDir = 12,
  FxpRemove = 13,
  FxpMkDir = 14,
  FxpRmDir = 15,
  FxpRealPath = 16,
  FxpStat = 17,
  FxpRename = 18,
  FxpStatus = 101,
  FxpHandle = 102,
  FxpData = 103,
  FxpName = 104,
  FxpAttrs = 105,
  FxpExtended = 200,
};

constexpr uint32_t AttrSize = 0x1;
constexpr uint32_t AttrUidGid = 0x2;
constexpr uint32_t AttrPermissions = 0x4;
constexpr uint32_t AttrTimes = 0x8;
constexpr uint32_t AttrExtended = 0x80000000u;

// The largest packet accepted from the server (OpenSSH's own limit).
constexpr uint32_t MaxPacket = 256 * 1024 + 1024;
// The receive buffer holds a few whole packets; each read from the stream asks for at least
// ReadSize bytes. While a file is read it holds four times the answers of a full window: a
// read from the channel that asks for that much opens the channel's window that far, so the
// server never waits for room while the window's answers are on their way.
constexpr size_t ReadSize = 65536;
constexpr size_t ReceiveBuffer = 4 + MaxPacket + ReadSize;
constexpr size_t WindowReceiveBuffer = 4 * SftpClient::Window * (SftpClient::ChunkSize + 64);

void PutU32At(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

uint32_t BigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

std::string StatusText(Status code) {
  switch (code) {
    case Status::Eof: return "end of file";
    case Status::NoSuchFile: return "no such file";
    case Status::PermissionDenied: return "permission denied";
    case Status::Failure: return "failure";
    case Status::BadMessage: return "bad message";
    case Status::NoConnection: return "no connection";
    case Status::ConnectionLost: return "connection lost";
    case Status::OpUnsupported: return "operation unsupported";
    default: return "status " + std::to_string(static_cast<uint32_t>(code));
  }
}

}  // namespace

bool IsNotFound(const std::exception& e) {
  auto* s = dynamic_cast<const SftpError*>(&e);
  return s && s->Code() == Status::NoSuchFile;
}

bool IsPermissionDenied(const std::exception& e) {
  auto* s = dynamic_cast<const SftpError*>(&e);
  return s && s->Code() == Status::PermissionDenied;
}

bool Attributes::IsRegular() const { return Permissions && S_ISREG(*Permissions); }
bool Attributes::IsDirectory() const { return Permissions && S_ISDIR(*Permissions); }
bool Attributes::IsSymlink() const { return Permissions && S_ISLNK(*Permissions); }

size_t MemoryInStream::Read(char* out, size_t n) {
  if (pos_ >= bytes_.size()) return 0;
  size_t k = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(pos_));
  std::memcpy(out, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

namespace Wire {

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutU64(std::string& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v >> 32));
  PutU32(out, static_cast<uint32_t>(v));
}

void PutString(std::string& out, const std::string& s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

void PutAttrs(std::string& out, const Attributes& a) {
  uint32_t flags = 0;
  if (a.Size) flags |= AttrSize;
  if (a.Uid && a.Gid) flags |= AttrUidGid;
  if (a.Permissions) flags |= AttrPermissions;
  if (a.ATime && a.MTime) flags |= AttrTimes;
  PutU32(out, flags);
  if (flags & AttrSize) PutU64(out, *a.Size);
  if (flags & AttrUidGid) {
    PutU32(out, *a.Uid);
    PutU32(out, *a.Gid);
  }
  if (flags & AttrPermissions) PutU32(out, *a.Permissions);
  if (flags & AttrTimes) {
    PutU32(out, *a.ATime);
    PutU32(out, *a.MTime);
  }
}

uint8_t Reader::U8() {
  if (pos_ + 1 > s_.size()) throw Ssh::SshError("sftp: short packet from the server");
  return static_cast<uint8_t>(s_[pos_++]);
}

uint32_t Reader::U32() {
  if (pos_ + 4 > s_.size()) throw Ssh::SshError("sftp: short packet from the server");
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s_[pos_++]);
  return v;
}

uint64_t Reader::U64() {
  uint64_t hi = U32();
  return (hi << 32) | U32();
}

std::string Reader::String() {
  uint32_t n = U32();
  if (n > s_.size() - pos_) throw Ssh::SshError("sftp: short packet from the server");
  std::string out = s_.substr(pos_, n);
  pos_ += n;
  return out;
}

Attributes Reader::Attrs() {
  Attributes a;
  uint32_t flags = U32();
  if (flags & AttrSize) a.Size = U64();
  if (flags & AttrUidGid) {
    a.Uid = U32();
    a.Gid = U32();
  }
  if (flags & AttrPermissions) a.Permissions = U32();
  if (flags & AttrTimes) {
    a.ATime = U32();
    a.MTime = U32();
  }
  if (flags & AttrExtended) {
    uint32_t n = U32();
    for (uint32_t i = 0; i < n; ++i) {
      String();
      String();
    }
  }
  return a;
}

}  // namespace Wire

namespace {

// The "sftp" subsystem on a session channel of its own. A channel of a connection that was
// ended since is gone (libssh freed it) and is not touched again.
class ChannelStream final : public PacketStream {
 public:
  ChannelStream(Ssh::SshClient& client, ssh_session session, ssh_channel channel)
      : client_(client), ends_(client.Ends()), session_(session), channel_(channel) {}
  ~ChannelStream() override {
    if (!Channel()) return;
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }

  bool Write(const std::string& bytes) override {
    if (!Channel()) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      int n = ssh_channel_write(channel_, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done));
      if (n == SSH_ERROR) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int Read(char* out, size_t n, int timeoutMs) override {
    if (!Channel()) return -1;
    int got = ssh_channel_read_timeout(channel_, out, static_cast<uint32_t>(n), 0, timeoutMs);
    if (got == SSH_ERROR || (got == 0 && (ssh_channel_is_eof(channel_) || !ssh_channel_is_open(channel_)))) return -1;
    return got;
  }

  bool Alive() override {
    if (!Channel() || !ssh_is_connected(session_) || !ssh_channel_is_open(channel_) || ssh_channel_is_eof(channel_))
      return false;
    // A look at the socket without waiting notices a link that went away.
    int rc = ssh_channel_poll_timeout(channel_, 0, 0);
    return rc != SSH_ERROR && rc != SSH_EOF && ssh_is_connected(session_);
  }

 private:
  ssh_channel Channel() {
    if (channel_ && client_.Ends() != ends_) channel_ = nullptr;
    return channel_;
  }

  Ssh::SshClient& client_;
  uint64_t ends_;
  ssh_session session_;
  ssh_channel channel_;
};

}  // namespace

SftpClient::SftpClient(std::unique_ptr<Ssh::SshClient> ssh) : ssh_(std::move(ssh)) {
  ssh_->Post([this](ssh_session s) {
    ssh_channel ch = ssh_channel_new(s);
    if (!ch) throw Ssh::SshError("sftp: no channel");
    if (ssh_channel_open_session(ch) != SSH_OK || ssh_channel_request_subsystem(ch, "sftp") != SSH_OK) {
      std::string why = std::string("sftp: the server refused the sftp subsystem: ") + ssh_get_error(s);
      ssh_channel_free(ch);
      throw Ssh::SshError(why);
    }
    stream_ = std::make_unique<ChannelStream>(*ssh_, s, ch);
    return 0;
  });
  Start();
}

SftpClient::SftpClient(std::unique_ptr<Ssh::SshClient> ssh, std::unique_ptr<PacketStream> stream)
    : ssh_(std::move(ssh)), stream_(std::move(stream)) {
  Start();
}

void SftpClient::Start() {
  Reply v = ssh_->Post([this](ssh_session) {
    receiveSize_ = ReceiveBuffer;
    std::string init;
    Wire::PutU32(init, 5);
    init.push_back(static_cast<char>(FxpInit));
    Wire::PutU32(init, 3);
    SendRaw(init);
    Frame first = PeekPacket(Sys::TickMs() + ReplyTimeoutMs);
    if (first.Type != FxpVersion) Broken("sftp: the server sent no version");
    Reply version{first.Type, std::string(first.Body, first.Size)};
    DropPacket(first);
    return version;
  });
  Wire::Reader r(v.Body);
  version_ = r.U32();
  while (!r.AtEnd()) {
    std::string name = r.String();
    extensions_[name] = r.String();
  }
}

SftpClient::~SftpClient() { Disconnect(); }

void SftpClient::CloseChannel() {
  stream_.reset();
  pending_.clear();
  in_.clear();
  inAt_ = inEnd_ = 0;
  broken_ = true;
}

void SftpClient::Broken(const std::string& why) {
  CloseChannel();
  throw Ssh::SshError(why);
}

bool SftpClient::IsConnected() {
  try {
    return ssh_->Post([this](ssh_session) {
      if (broken_ || !stream_) return false;
      if (!stream_->Alive()) {
        CloseChannel();
        return false;
      }
      return true;
    });
  } catch (...) {
    return false;
  }
}

void SftpClient::Disconnect() {
  try {
    ssh_->Post([this](ssh_session s) {
      CloseChannel();
      if (ssh_is_connected(s)) ssh_disconnect(s);
      return 0;
    });
  } catch (...) {
  }
}

void SftpClient::Check() {
  if (broken_ || !stream_) throw Ssh::SshError("sftp: the connection is closed");
}

void SftpClient::SendRaw(const std::string& bytes) {
  if (!stream_->Write(bytes)) Broken("sftp: the connection failed while sending");
}

uint32_t SftpClient::TakeId() {
  Check();
  uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  pending_[id] = Pending{};
  return id;
}

uint32_t SftpClient::SendPacket(std::string& packet) {
  const uint32_t id = TakeId();
  PutU32At(packet, 5, id);
  SendRaw(packet);
  return id;
}

uint32_t SftpClient::SendRequest(uint8_t type, const std::string& payload) {
  std::string packet;
  Wire::PutU32(packet, static_cast<uint32_t>(payload.size() + 5));
  packet.push_back(static_cast<char>(type));
  Wire::PutU32(packet, 0);
  packet += payload;
  return SendPacket(packet);
}

void SftpClient::Fill(size_t n, int64_t deadline) {
  if (inEnd_ - inAt_ >= n) return;
  // The bytes held move to the front when what is missing does not fit behind them, or
  // when little room is left for the next read.
  if (inAt_ > 0 && (inAt_ + n > in_.size() || in_.size() - inEnd_ < ReadSize)) {
    std::memmove(in_.data(), in_.data() + inAt_, inEnd_ - inAt_);
    inEnd_ -= inAt_;
    inAt_ = 0;
  }
  if (in_.size() < std::max(n, receiveSize_)) in_.resize(std::max(n, receiveSize_));
  while (inEnd_ - inAt_ < n) {
    const int64_t left = deadline - Sys::TickMs();
    if (left <= 0) Broken("sftp: the server did not answer in time");
    int got = stream_->Read(in_.data() + inEnd_, in_.size() - inEnd_, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (got < 0) Broken("sftp: the connection was lost");
    inEnd_ += static_cast<size_t>(got);
  }
}

SftpClient::Frame SftpClient::PeekPacket(int64_t deadline) {
  Fill(4, deadline);
  const uint32_t len = BigEndian32(in_.data() + inAt_);
  if (len < 1 || len > MaxPacket) Broken("sftp: the server sent a packet of a bad length");
  Fill(4 + static_cast<size_t>(len), deadline);
  const char* p = in_.data() + inAt_ + 4;
  Frame f;
  f.Type = static_cast<uint8_t>(p[0]);
  f.Length = 4 + static_cast<size_t>(len);
  if (f.Type == FxpVersion) {
    f.Body = p + 1;
    f.Size = len - 1;
  } else {
    if (len < 5) Broken("sftp: short packet from the server");
    f.Id = BigEndian32(p + 1);
    f.Body = p + 5;
    f.Size = len - 5;
  }
  return f;
}

void SftpClient::SizeReceiveBuffer(size_t bytes) {
  receiveSize_ = bytes;
  // The bytes held move into a buffer of the usual size once a read no longer needs more.
  if (in_.size() > bytes && inEnd_ - inAt_ <= bytes) {
    std::vector<char> smaller(bytes);
    std::memcpy(smaller.data(), in_.data() + inAt_, inEnd_ - inAt_);
    inEnd_ -= inAt_;
    inAt_ = 0;
    in_.swap(smaller);
  }
}

void SftpClient::DropPacket(const Frame& frame) {
  inAt_ += frame.Length;
  if (inAt_ == inEnd_) inAt_ = inEnd_ = 0;
}

void SftpClient::FileAnswer(const Frame& frame) {
  auto at = pending_.find(frame.Id);
  if (frame.Type == FxpVersion || at == pending_.end() || at->second.Answer)
    Broken("sftp: the server answered a request that was not asked");
  if (at->second.Wanted) at->second.Answer = Reply{frame.Type, std::string(frame.Body, frame.Size)};
  else pending_.erase(at);
  DropPacket(frame);
}

SftpClient::Reply SftpClient::WaitReply(uint32_t id) {
  // One deadline for the whole wait: answers to other requests do not move it.
  const int64_t deadline = Sys::TickMs() + ReplyTimeoutMs;
  for (;;) {
    Check();
    auto it = pending_.find(id);
    if (it == pending_.end()) throw std::logic_error("sftp: waiting for a request not in flight");
    if (it->second.Answer) {
      Reply r = std::move(*it->second.Answer);
      pending_.erase(it);
      return r;
    }
    FileAnswer(PeekPacket(deadline));
  }
}

void SftpClient::Forget(uint32_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  if (it->second.Answer) pending_.erase(it);
  else it->second.Wanted = false;
}

SftpClient::Reply SftpClient::Call(uint8_t type, const std::string& payload) {
  return WaitReply(SendRequest(type, payload));
}

void SftpClient::ExpectOk(const Reply& reply, const std::string& what) {
  if (reply.Type != FxpStatus) throw Ssh::SshError("sftp: unexpected answer to " + what);
  Wire::Reader r(reply.Body);
  auto code = static_cast<Status>(r.U32());
  if (code == Status::Ok) return;
  std::string message;
  try {
    message = r.String();
  } catch (const Ssh::SshError&) {
  }
  throw SftpError(code, what + ": " + (message.empty() ? StatusText(code) : message));
}

void SftpClient::Simple(uint8_t type, const std::string& payload, const std::string& what) {
  ssh_->Post([&](ssh_session) {
    ExpectOk(Call(type, payload), what);
    return 0;
  });
}

Attributes SftpClient::StatOf(uint8_t type, const std::string& path) {
  return ssh_->Post([&](ssh_session) {
    std::string p;
    Wire::PutString(p, path);
    Reply reply = Call(type, p);
    if (reply.Type == FxpAttrs) {
      Wire::Reader r(reply.Body);
      return r.Attrs();
    }
    ExpectOk(reply, "stat " + path);
    throw Ssh::SshError("sftp: unexpected answer to stat");
  });
}

Attributes SftpClient::LStat(const std::string& path) { return StatOf(FxpLStat, path); }
Attributes SftpClient::Stat(const std::string& path) { return StatOf(FxpStat, path); }

void SftpClient::SetStat(const std::string& path, const Attributes& attrs) {
  std::string p;
  Wire::PutString(p, path);
  Wire::PutAttrs(p, attrs);
  Simple(FxpSetStat, p, "setstat " + path);
}

void SftpClient::SetPermissions(const std::string& path, uint32_t mode) {
  Attributes a;
  a.Permissions = mode & 07777;
  SetStat(path, a);
}

Entry SftpClient::Get(const std::string& path) {
  Entry e;
  e.FullName = path;
  auto slash = path.find_last_of('/');
  e.Name = slash == std::string::npos ? path : path.substr(slash + 1);
  e.Attrs = Stat(path);
  return e;
}

std::string SftpClient::RealPath(const std::string& path) {
  return ssh_->Post([&](ssh_session) {
    std::string p;
    Wire::PutString(p, path);
    Reply reply = Call(FxpRealPath, p);
    if (reply.Type != FxpName) {
      ExpectOk(reply, "realpath " + path);
      throw Ssh::SshError("sftp: unexpected answer to realpath");
    }
    Wire::Reader r(reply.Body);
    if (r.U32() < 1) throw Ssh::SshError("sftp: empty answer to realpath");
    return r.String();
  });
}

std::vector<Entry> SftpClient::ListDirectory(const std::string& path) {
  return ssh_->Post([&](ssh_session) {
    std::string p;
    Wire::PutString(p, path);
    Reply reply = Call(FxpOpenDir, p);
    if (reply.Type != FxpHandle) {
      ExpectOk(reply, "opendir " + path);
      throw Ssh::SshError("sftp: unexpected answer to opendir");
    }
    std::string handle = Wire::Reader(reply.Body).String();
    std::string h;
    Wire::PutString(h, handle);
    std::vector<Entry> out;
    std::string base = path.empty() || path.back() == '/' ? path : path + "/";
    for (;;) {
      Reply page = Call(FxpReadDir, h);
      if (page.Type == FxpStatus) {
        Wire::Reader s(page.Body);
        if (static_cast<Status>(s.U32()) == Status::Eof) break;
        Call(FxpClose, h);
        ExpectOk(page, "readdir " + path);
        break;
      }
      if (page.Type != FxpName) throw Ssh::SshError("sftp: unexpected answer to readdir");
      Wire::Reader r(page.Body);
      uint32_t n = r.U32();
      for (uint32_t i = 0; i < n; ++i) {
        Entry e;
        e.Name = r.String();
        r.String();  // the long name
        e.Attrs = r.Attrs();
        e.FullName = base + e.Name;
        out.push_back(std::move(e));
      }
    }
    Call(FxpClose, h);
    return out;
  });
}

void SftpClient::Rename(const std::string& from, const std::string& to) {
  std::string p;
  Wire::PutString(p, from);
  Wire::PutString(p, to);
  Simple(FxpRename, p, "rename " + from);
}

void SftpClient::PosixRename(const std::string& from, const std::string& to) {
  if (!Supports(PosixRenameExtension)) throw SftpError(Status::OpUnsupported, "the server offers no posix-rename");
  std::string p;
  Wire::PutString(p, PosixRenameExtension);
  Wire::PutString(p, from);
  Wire::PutString(p, to);
  Simple(FxpExtended, p, "posix-rename " + from);
}

void SftpClient::Remove(const std::string& path) {
  std::string p;
  Wire::PutString(p, path);
  Simple(FxpRemove, p, "remove " + path);
}

void SftpClient::MkDir(const std::string& path) {
  std::string p;
  Wire::PutString(p, path);
  Wire::PutAttrs(p, Attributes{});
  Simple(FxpMkDir, p, "mkdir " + path);
}

void SftpClient::RmDir(const std::string& path) {
  std::string p;
  Wire::PutString(p, path);
  Simple(FxpRmDir, p, "rmdir " + path);
}

std::string SftpClient::OpenHandle(const std::string& path, uint32_t flags, const Attributes& attrs) {
  return ssh_->Post([&](ssh_session) {
    std::string p;
    Wire::PutString(p, path);
    Wire::PutU32(p, flags);
    Wire::PutAttrs(p, attrs);
    Reply reply = Call(FxpOpen, p);
    if (reply.Type != FxpHandle) {
      ExpectOk(reply, "open " + path);
      throw Ssh::SshError("sftp: unexpected answer to open");
    }
    return Wire::Reader(reply.Body).String();
  });
}

void SftpClient::CloseHandle(const std::string& handle) {
  std::string h;
  Wire::PutString(h, handle);
  Simple(FxpClose, h, "close");
}

void SftpClient::Upload(InStream& in, const std::string& path, bool overwrite, std::optional<uint32_t> createMode,
                        const Progress& progress) {
  Attributes attrs;
  if (createMode) attrs.Permissions = *createMode & 07777;
  uint32_t flags = OpenWrite | OpenCreate | OpenTruncate | (overwrite ? 0 : OpenExclusive);
  std::string handle = OpenHandle(path, flags, attrs);
  ClosedOnError closing([&] { CloseHandle(handle); });
  // The writes in flight: their ids and lengths, oldest first. Each batch is read from `in`
  // while the batch before it is on its way, and a batch waits only for the answers that
  // leave room for the next one.
  std::deque<std::pair<uint32_t, size_t>> inFlight;
  uint64_t acked = 0;
  auto waitOldest = [&] {
    auto [id, length] = inFlight.front();
    inFlight.pop_front();
    ExpectOk(WaitReply(id), "write " + path);
    acked += length;
  };
  auto settle = [&](size_t keep) {
    try {
      while (inFlight.size() > keep) waitOldest();
    } catch (...) {
      for (const auto& w : inFlight) Forget(w.first);
      inFlight.clear();
      throw;
    }
  };
  // The batch on its way: sent, and the answers that leave room for the next one collected,
  // by a job of the I/O thread while the next batch is read from `in` here, so that reading the
  // file overlaps with sealing and sending it. Nothing leaves this function while that job may
  // still run: it works on the queue of writes in flight above.
  std::future<void> sending;
  struct Joined {
    std::future<void>& job;
    ~Joined() { job.valid() ? job.wait() : void(); }
  } joined{sending};
  // Waits for the batch on its way; what it threw comes out here.
  auto sent = [&] { sending.valid() ? sending.get() : void(); };
  try {
    uint64_t offset = 0;
    bool end = false;
    while (!end) {
      // One batch: up to Pipeline whole write requests one after the other in one buffer,
      // the bytes read straight into them, and where each starts with the bytes of the file
      // it carries. It goes out in one write, so the connection's packets are full ones.
      struct Batch {
        std::string bytes;
        std::vector<std::pair<size_t, size_t>> parts;
      };
      auto batch = std::make_shared<Batch>();
      batch->bytes.reserve(static_cast<size_t>(Pipeline) * (ChunkSize + 64 + handle.size()));
      while (static_cast<int>(batch->parts.size()) < Pipeline) {
        std::string& p = batch->bytes;
        const size_t at = p.size();
        p.append(4 + 1 + 4, '\0');
        p[at + 4] = static_cast<char>(FxpWrite);
        Wire::PutString(p, handle);
        Wire::PutU64(p, offset);
        const size_t head = p.size() + 4;
        p.resize(head + ChunkSize);
        size_t got = 0;
        while (got < ChunkSize) {
          size_t n = in.Read(p.data() + head + got, ChunkSize - got);
          if (n == 0) break;
          got += n;
        }
        if (got == 0) {
          p.resize(at);
          end = true;
          break;
        }
        p.resize(head + got);
        PutU32At(p, head - 4, static_cast<uint32_t>(got));
        PutU32At(p, at, static_cast<uint32_t>(p.size() - at - 4));
        batch->parts.emplace_back(at, got);
        offset += got;
        if (got < ChunkSize) {
          end = true;
          break;
        }
      }
      sent();
      if (progress) progress(acked);
      if (batch->parts.empty()) break;
      auto done = std::make_shared<std::promise<void>>();
      sending = done->get_future();
      ssh_->PostDetached([&, batch, done](ssh_session) {
        try {
          for (const auto& [at, length] : batch->parts) {
            const uint32_t id = TakeId();
            PutU32At(batch->bytes, at + 5, id);
            inFlight.emplace_back(id, length);
          }
          SendRaw(batch->bytes);
          settle(static_cast<size_t>(Window - Pipeline));
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      });
    }
    sent();
    ssh_->Post([&](ssh_session) {
      settle(0);
      return 0;
    });
    if (progress) progress(acked);
  } catch (...) {
    // A failed read of `in` leaves the batch before it on its way.
    if (sending.valid()) sending.wait();
    if (!inFlight.empty()) {
      try {
        ssh_->Post([&](ssh_session) {
          for (const auto& w : inFlight) Forget(w.first);
          return 0;
        });
      } catch (...) {
      }
    }
    throw;
  }
  closing.Done();
}

void SftpClient::ReadHandle(const std::string& handle, uint64_t offset, uint64_t limit,
                            const std::function<void(const char*, size_t)>& take, const Progress& progress,
                            const std::string& path) {
  // The reads in flight, in the order of their offsets; only the first one's answer is handed
  // out, so the bytes go out in order. An answer that comes early waits in pending_.
  struct Piece {
    uint32_t Id;
    uint64_t At;
    uint32_t Length;
  };
  std::deque<Piece> window;
  const uint64_t end = limit > UINT64_MAX - offset ? UINT64_MAX : offset + limit;
  uint64_t next = offset;  // the first byte not asked for yet
  uint64_t done = 0;       // bytes handed out
  bool atEnd = false;
  auto ask = [&](uint64_t at, uint32_t length) {
    std::string p;
    Wire::PutString(p, handle);
    Wire::PutU64(p, at);
    Wire::PutU32(p, length);
    return Piece{SendRequest(FxpRead, p), at, length};
  };
  // Adds a read to `out`, sent later with others.
  auto askLater = [&](uint64_t at, uint32_t length, std::string& out) {
    const size_t start = out.size();
    Wire::PutU32(out, 0);
    out.push_back(static_cast<char>(FxpRead));
    const uint32_t id = TakeId();
    Wire::PutU32(out, id);
    Wire::PutString(out, handle);
    Wire::PutU64(out, at);
    Wire::PutU32(out, length);
    PutU32At(out, start, static_cast<uint32_t>(out.size() - start - 4));
    return Piece{id, at, length};
  };
  // Whatever is still in flight after the end or a failure is forgotten: its answers are
  // dropped as they come.
  auto forgetWindow = [&] {
    for (const Piece& p : window) Forget(p.Id);
    window.clear();
  };
  // The length of the bytes of a DATA answer to `piece`.
  auto dataLength = [&](const Piece& piece, const char* body, size_t size) {
    if (size < 4) Broken("sftp: short packet from the server");
    const uint32_t n = BigEndian32(body);
    if (n > size - 4) Broken("sftp: short packet from the server");
    if (n > piece.Length) Broken("sftp: the server sent more than asked");
    // The end of the file is a status; an empty piece would be asked again for ever.
    if (n == 0) Broken("sftp: the server sent an empty piece of the file");
    return n;
  };
  // After `n` bytes of `piece` went out: a short piece has the rest of its range asked for
  // again, ahead of the reads behind it.
  auto handedOut = [&](const Piece& piece, uint32_t n) {
    done += n;
    if (n < piece.Length) window.push_front(ask(piece.At + n, piece.Length - n));
  };
  // Hands out the answer to the first read: straight from the receive buffer when it is the
  // next packet, as it is from a server that answers in order.
  auto takeFirst = [&](const int64_t deadline) {
    const Piece piece = window.front();
    window.pop_front();
    std::optional<Reply> answer;
    for (;;) {
      Check();
      auto held = pending_.find(piece.Id);
      if (held == pending_.end()) throw std::logic_error("sftp: waiting for a read not in flight");
      if (held->second.Answer) {
        answer = std::move(held->second.Answer);
        pending_.erase(held);
        break;
      }
      Frame f = PeekPacket(deadline);
      if (f.Id != piece.Id) {  // the version has id 0, which no request has
        FileAnswer(f);
        continue;
      }
      pending_.erase(held);
      if (f.Type == FxpData) {
        const uint32_t n = dataLength(piece, f.Body, f.Size);
        try {
          take(f.Body + 4, n);
        } catch (...) {
          DropPacket(f);
          throw;
        }
        DropPacket(f);
        handedOut(piece, n);
        return;
      }
      answer = Reply{f.Type, std::string(f.Body, f.Size)};
      DropPacket(f);
      break;
    }
    if (answer->Type == FxpData) {
      const uint32_t n = dataLength(piece, answer->Body.data(), answer->Body.size());
      take(answer->Body.data() + 4, n);
      handedOut(piece, n);
    } else if (answer->Type == FxpStatus && static_cast<Status>(Wire::Reader(answer->Body).U32()) == Status::Eof) {
      atEnd = true;
      forgetWindow();
    } else {
      forgetWindow();
      ExpectOk(*answer, "read " + path + " at byte " + std::to_string(piece.At));
      throw Ssh::SshError("sftp: unexpected answer to read");
    }
  };
  // The large buffer goes back to the usual size when the read ends.
  bool grown = false;
  struct Shrink {
    SftpClient& client;
    const bool& grown;
    ~Shrink() {
      if (!grown) return;
      try {
        client.ssh_->Post([this](ssh_session) {
          client.SizeReceiveBuffer(ReceiveBuffer);
          return 0;
        });
      } catch (...) {
      }
    }
  } shrink{*this, grown};
  try {
    while (!window.empty() || (!atEnd && next < end)) {
      ssh_->Post([&](ssh_session) {
        try {
          if (!grown && limit > ChunkSize) {
            SizeReceiveBuffer(WindowReceiveBuffer);
            grown = true;
          }
          for (int handed = 0; handed < Window; ++handed) {
            if (window.empty() || static_cast<int>(window.size()) + TopUp <= Window) {
              std::string reads;
              while (!atEnd && next < end && static_cast<int>(window.size()) < Window) {
                const auto length = static_cast<uint32_t>(std::min<uint64_t>(end - next, ChunkSize));
                window.push_back(askLater(next, length, reads));
                next += length;
              }
              if (!reads.empty()) SendRaw(reads);
            }
            if (window.empty()) break;
            // One deadline per wait for the first piece's answer.
            takeFirst(Sys::TickMs() + ReplyTimeoutMs);
          }
        } catch (...) {
          forgetWindow();
          throw;
        }
        return 0;
      });
      if (progress) progress(done);
    }
  } catch (...) {
    // A progress report that threw leaves reads in flight.
    if (!window.empty()) {
      try {
        ssh_->Post([&](ssh_session) {
          forgetWindow();
          return 0;
        });
      } catch (...) {
      }
    }
    throw;
  }
}

void SftpClient::WithReadHandle(const std::string& path, const std::function<void(const std::string&)>& work) {
  std::string handle = OpenHandle(path, OpenRead, Attributes{});
  ClosedOnError closing([&] { CloseHandle(handle); });
  work(handle);
  closing.Done();
}

void SftpClient::Download(const std::string& path, const std::function<void(const char*, size_t)>& sink,
                          const Progress& progress) {
  WithReadHandle(path, [&](const std::string& h) {
    // The download ends at the size the server gives for the open file (a file that grows is
    // the tail view's job). One byte more is asked for: a server that has it answers past the
    // size it gave, which is an error, and nothing past the size reaches the sink. A server
    // that gives no size (or refuses to) is read to its end of file.
    std::optional<uint64_t> size;
    try {
      size = StatOf(FxpFStat, h).Size;
    } catch (const SftpError&) {
    }
    // A large file's bytes reach the sink on a thread of their own (sink_writer.h): writing
    // them to the disk on the I/O thread held up the reads behind them.
    std::optional<SinkWriter> writer;
    if (!size || *size >= WriterFrom) writer.emplace(sink);
    const auto put = [&](const char* data, size_t n) {
      if (writer) writer->Put(data, n);
      else sink(data, n);
    };
    uint64_t handed = 0;
    const auto bounded = [&](const char* data, size_t n) {
      const uint64_t room = *size - handed;
      if (n > room) {
        if (room > 0) put(data, static_cast<size_t>(room));
        handed = *size;
        throw SftpError(Status::Failure, "sftp: " + path + " holds more than the " + std::to_string(*size) + " bytes its size gave");
      }
      put(data, n);
      handed += n;
    };
    if (!size || *size == UINT64_MAX) ReadHandle(h, 0, UINT64_MAX, put, progress, path);
    else ReadHandle(h, 0, *size + 1, bounded, progress, path);
    if (writer) writer->Finish();
  });
}

std::string SftpClient::ReadRange(const std::string& path, uint64_t offset, uint32_t count) {
  std::string out;
  WithReadHandle(path, [&](const std::string& h) {
    ReadHandle(h, offset, count, [&](const char* d, size_t n) { out.append(d, n); }, nullptr, path);
  });
  return out;
}

}  // namespace Pylonar::Sftp
