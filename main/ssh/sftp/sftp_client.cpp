// The client of SFTP version 3 over a packet stream: the version exchange, the packets in and
// out, the calls that wait for their answers and the file operations of one request each.
#include "main/ssh/sftp/sftp_client.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "main/ssh/sftp/sftp_channel.h"
#include "main/ssh/sftp/sftp_wire.h"
#include "platform/clock.h"

namespace Pylonar::Sftp {

namespace {

// Stands in for the message when a status answer carries none, see ExpectOk. Codes without a text
// here keep their number: 9 gives "status 9".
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

// Only an SftpError carries a server status. For a lost connection the cast gives null and the
// answer is false, so a dead link is not taken for a missing file.
bool IsNotFound(const std::exception& e) {
  auto* s = dynamic_cast<const SftpError*>(&e);
  return s && s->Code() == Status::NoSuchFile;
}

bool IsPermissionDenied(const std::exception& e) {
  auto* s = dynamic_cast<const SftpError*>(&e);
  return s && s->Code() == Status::PermissionDenied;
}

// Seek stores a position unchecked, so it may lie past the end. That reads as the end of the data
// and keeps the subtraction below from wrapping. With 10 bytes held and the position at 8, a
// request for 5 copies 2.
size_t MemoryInStream::Read(char* out, size_t n) {
  if (pos_ >= bytes_.size()) return 0;
  size_t k = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(pos_));
  std::memcpy(out, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

SftpClient::SftpClient(std::unique_ptr<Ssh::SshClient> ssh) : ssh_(std::move(ssh)) {
  ssh_->Post([this](ssh_session s) {
    ssh_channel ch = ssh_channel_new(s);
    if (!ch) throw Ssh::SshError("sftp: no channel");
    if (ssh_channel_open_session(ch) != SSH_OK || ssh_channel_request_subsystem(ch, "sftp") != SSH_OK) {
      std::string why = std::string("sftp: the server refused the sftp subsystem: ") + ssh_get_error(s);
      // Until the stream below takes the channel over, this job owns it and has to free it on
      // failure.
      ssh_channel_free(ch);
      throw Ssh::SshError(why);
    }
    stream_ = ChannelPacketStream(*ssh_, s, ch);
    return 0;
  });
  Start();
}

SftpClient::SftpClient(std::unique_ptr<Ssh::SshClient> ssh, std::unique_ptr<PacketStream> stream)
    : ssh_(std::move(ssh)), stream_(std::move(stream)) {
  Start();
}

// The greeting and its answer share one posted job; the answer is parsed afterwards from a copy,
// outside that job.
void SftpClient::Start() {
  Reply v = ssh_->Post([this](ssh_session) {
    receiveSize_ = ReceiveBuffer;
    std::string init;
    // The length counts what follows it: one type byte and four bytes of version, so 9 bytes go
    // out in all. The exchange has no request id, which is why it reads with PeekPacket and
    // bypasses pending_ and WaitReply.
    Wire::PutU32(init, 5);
    init.push_back(static_cast<char>(FxpInit));
    Wire::PutU32(init, 3);
    SendRaw(init);
    Frame first = PeekPacket(Sys::TickMs() + ReplyTimeoutMs);
    if (first.Type != FxpVersion) Broken("sftp: the server sent no version");
    // The frame points into the receive buffer, so its body is copied before the packet is
    // dropped.
    Reply version{first.Type, std::string(first.Body, first.Size)};
    DropPacket(first);
    return version;
  });
  Wire::Reader r(v.Body);
  version_ = r.U32();
  while (!r.AtEnd()) {
    // The name gets a statement of its own because an assignment evaluates its right side first:
    // with both reads in one line, name and data would trade places.
    std::string name = r.String();
    extensions_[name] = r.String();
  }
}

SftpClient::~SftpClient() { Disconnect(); }

// Puts the session in its ended state, after which requests fail in Check. It clears pending_ and
// the buffer, so iterators and frames taken from them are void afterwards. A second call does no
// harm.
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
      // A link found dead is closed at once, so later requests fail in Check without waiting for
      // an answer.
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
      // The channel goes first, while the connection it belongs to still exists; disconnecting
      // would take the channel with it.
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

// The id is entered in pending_ before its packet is sent, since FileAnswer ends the session on an
// id it does not find there. After 4294967295 the count goes on at 1, so 0 is not handed out.
uint32_t SftpClient::TakeId() {
  Check();
  uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  pending_[id] = Pending{};
  return id;
}

uint32_t SftpClient::SendPacket(std::string& packet) {
  const uint32_t id = TakeId();
  // The id sits behind the four length bytes and the type byte, hence offset 5.
  PutU32At(packet, 5, id);
  SendRaw(packet);
  return id;
}

uint32_t SftpClient::SendRequest(uint8_t type, const std::string& payload) {
  std::string packet;
  // The 5 covers the type byte and the id. For the path "/a" the payload is 4 + 2 = 6 bytes, the
  // length 11 and the whole packet 15.
  Wire::PutU32(packet, static_cast<uint32_t>(payload.size() + 5));
  packet.push_back(static_cast<char>(type));
  Wire::PutU32(packet, 0);
  packet += payload;
  return SendPacket(packet);
}

// Bytes that arrive beyond `n` stay in the buffer for the next call. The buffer may be moved or
// reallocated here, so pointers into it from before the call are void.
void SftpClient::Fill(size_t n, int64_t deadline) {
  if (inEnd_ - inAt_ >= n) return;
  // The bytes held move to the front when what is missing does not fit behind them, or
  // when little room is left for the next read.
  if (inAt_ > 0 && (inAt_ + n > in_.size() || in_.size() - inEnd_ < ReadSize)) {
    std::memmove(in_.data(), in_.data() + inAt_, inEnd_ - inAt_);
    inEnd_ -= inAt_;
    inAt_ = 0;
  }
  // From here on `n` bytes fit behind inAt_, so the reads below have room as long as something is
  // missing.
  if (in_.size() < std::max(n, receiveSize_)) in_.resize(std::max(n, receiveSize_));
  while (inEnd_ - inAt_ < n) {
    const int64_t left = deadline - Sys::TickMs();
    if (left <= 0) Broken("sftp: the server did not answer in time");
    // One read waits a second at most, then the deadline is looked at again; a read that brought
    // nothing just goes round once more.
    int got = stream_->Read(in_.data() + inEnd_, in_.size() - inEnd_, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (got < 0) Broken("sftp: the connection was lost");
    inEnd_ += static_cast<size_t>(got);
  }
}

SftpClient::Frame SftpClient::PeekPacket(int64_t deadline) {
  Fill(4, deadline);
  const uint32_t len = BigEndian32(in_.data() + inAt_);
  // Checked before the second Fill, which would otherwise grow the buffer to whatever length the
  // server claims. A length of 0 would leave no type byte to read.
  if (len < 1 || len > MaxPacket) Broken("sftp: the server sent a packet of a bad length");
  Fill(4 + static_cast<size_t>(len), deadline);
  // Taken only now, as the Fill above may have moved the bytes.
  const char* p = in_.data() + inAt_ + 4;
  Frame f;
  f.Type = static_cast<uint8_t>(p[0]);
  f.Length = 4 + static_cast<size_t>(len);
  if (f.Type == FxpVersion) {
    f.Body = p + 1;
    f.Size = len - 1;
  } else {
    // Type and id need 5 bytes; with a length of 4 the id would run into the next packet and the
    // size below would wrap.
    if (len < 5) Broken("sftp: short packet from the server");
    f.Id = BigEndian32(p + 1);
    f.Body = p + 5;
    f.Size = len - 5;
  }
  return f;
}

// A larger size takes effect at the next Fill that has to read. A smaller one shrinks the buffer
// here, but only if the bytes held fit; otherwise the large buffer stays.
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
  // Starting over at the front when nothing is left spares Fill a move.
  if (inAt_ == inEnd_) inAt_ = inEnd_ = 0;
}

// Three kinds of packet end the session: a second version, an id not in flight, and a second
// answer to an id whose first is still held. Broken does not return, so `at` is valid below it.
void SftpClient::FileAnswer(const Frame& frame) {
  auto at = pending_.find(frame.Id);
  if (frame.Type == FxpVersion || at == pending_.end() || at->second.Answer)
    Broken("sftp: the server answered a request that was not asked");
  if (at->second.Wanted) at->second.Answer = Reply{frame.Type, std::string(frame.Body, frame.Size)};
  else pending_.erase(at);
  DropPacket(frame);
}

// Reads packets until the answer to `id` is there, filing those of other requests on the way. If 7
// is awaited and 8 comes first, 8 is kept in pending_ and a later wait for it returns without
// reading.
SftpClient::Reply SftpClient::WaitReply(uint32_t id) {
  // One deadline for the whole wait: answers to other requests do not move it.
  const int64_t deadline = Sys::TickMs() + ReplyTimeoutMs;
  for (;;) {
    // Comes before the lookup because a closed session has an empty pending_, and the caller
    // should see a connection error, not the logic error.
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

// An answer already here is thrown away. One still to come keeps its entry, so that FileAnswer
// recognizes it and drops it instead of ending the session.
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
  // The code alone decides the error, so a missing or cut message is no failure of its own. Code 2
  // without a text gives "stat /a: no such file".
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
    // An error status throws here. The line after it catches what passes: a status of Ok, which
    // brings no attributes.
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
  // Drops the file type bits: 0100644 becomes 0644. The other attributes stay absent.
  a.Permissions = mode & 07777;
  SetStat(path, a);
}

// The name is what follows the last slash: "/a/b.txt" gives "b.txt", and a path without a slash is
// its own name. Stat follows a symbolic link, so the attributes are those of its target.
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
    // The count comes first; only the first name is read, and what follows it is ignored.
    if (r.U32() < 1) throw Ssh::SshError("sftp: empty answer to realpath");
    return r.String();
  });
}

std::vector<Entry> SftpClient::ListDirectory(const std::string& path) {
  // The whole listing is one posted job, from opening the folder to closing it.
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
    // The slash is added only where it is missing, so "/" gives "/etc" and not "//etc". An empty
    // path leaves the names bare.
    std::string base = path.empty() || path.back() == '/' ? path : path + "/";
    for (;;) {
      Reply page = Call(FxpReadDir, h);
      if (page.Type == FxpStatus) {
        Wire::Reader s(page.Body);
        // Eof is the regular end of a listing, not an error.
        if (static_cast<Status>(s.U32()) == Status::Eof) break;
        Call(FxpClose, h);
        ExpectOk(page, "readdir " + path);
        break;
      }
      if (page.Type != FxpName) throw Ssh::SshError("sftp: unexpected answer to readdir");
      Wire::Reader r(page.Body);
      // The count is the server's claim and no memory is reserved for it; if it is too high, the
      // reader throws once the answer runs out.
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
    // The result is not checked: the entries are complete by now.
    Call(FxpClose, h);
    return out;
  });
}

// Version 3 treats an existing target as an error; PosixRename is the call that replaces one.
void SftpClient::Rename(const std::string& from, const std::string& to) {
  std::string p;
  Wire::PutString(p, from);
  Wire::PutString(p, to);
  Simple(FxpRename, p, "rename " + from);
}

void SftpClient::PosixRename(const std::string& from, const std::string& to) {
  // Fails before anything is sent, so a caller can fall back on another way.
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
  // The request has an attribute field even when nothing is set in it.
  Wire::PutAttrs(p, Attributes{});
  Simple(FxpMkDir, p, "mkdir " + path);
}

void SftpClient::RmDir(const std::string& path) {
  std::string p;
  Wire::PutString(p, path);
  Simple(FxpRmDir, p, "rmdir " + path);
}

// The handle is a byte string with meaning to the server alone. The caller has to give it to
// CloseHandle when done.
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

}  // namespace Pylonar::Sftp
