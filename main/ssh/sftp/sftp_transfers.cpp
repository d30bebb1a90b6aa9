// The pipelined transfers: uploads with their writes in flight, downloads and ranges read
// through a window of reads.
#include <libssh/libssh.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <utility>

#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/sftp/sftp_wire.h"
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

}  // namespace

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
