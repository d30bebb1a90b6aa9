// The sealed frames of a device link: sealing on the sender's thread and the channel's
// sealing thread beside the channel's writer thread, and opening on the receiver's thread
// beside the channel's reading thread, which reads into a ring that holds whole frames in one piece.
#include <sys/mman.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "main/link/link.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link::PylonarLink {

// A byte ring whose memory is mapped twice, one copy right after the other, so that the
// bytes held and the free space each read as one contiguous piece wherever they wrap.
class FrameRing {
 public:
  explicit FrameRing(size_t bytes) : cap_(bytes) {
    Sys::UniqueFd fd(::memfd_create("pylonar-link-frames", MFD_CLOEXEC));
    if (!fd) throw IoError("The link's receive buffer could not be made.");
    void* area = MAP_FAILED;
    if (::ftruncate(fd.get(), static_cast<off_t>(cap_)) == 0)
      area = ::mmap(nullptr, 2 * cap_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool ok = area != MAP_FAILED;
    for (size_t copy = 0; ok && copy < 2; ++copy)
      ok = ::mmap(static_cast<uint8_t*>(area) + copy * cap_, cap_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                  fd.get(), 0) != MAP_FAILED;
    fd.reset();  // the mappings keep the memory
    if (!ok) {
      if (area != MAP_FAILED) ::munmap(area, 2 * cap_);
      throw IoError("The link's receive buffer could not be made.");
    }
    base_ = static_cast<uint8_t*>(area);
  }
  ~FrameRing() { ::munmap(base_, 2 * cap_); }
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // The bytes held, Size() of them in one piece.
  uint8_t* Data() const { return base_ + head_; }
  size_t Size() const { return size_; }
  // The free space after them and after the bytes reserved, Free() bytes in one piece.
  uint8_t* Space() const { return base_ + (head_ + size_ + reserved_) % cap_; }
  size_t Free() const { return cap_ - size_ - reserved_; }
  // Bytes being filled behind the ones held: out of the free space, not yet held.
  void Reserve(size_t n) { reserved_ += n; }
  // The first n reserved bytes (or, with none reserved, n free bytes) are held.
  void Commit(size_t n) {
    size_ += n;
    reserved_ -= std::min(reserved_, n);
  }
  void Consume(size_t n) {
    head_ = (head_ + n) % cap_;
    size_ -= n;
  }

 private:
  size_t cap_;
  uint8_t* base_ = nullptr;
  size_t head_ = 0;
  size_t size_ = 0;
  size_t reserved_ = 0;
};

namespace {

// Room for four of the largest frames, so that one read takes several frames of 16 KiB, or
// the rest of a large frame and the start of the next.
constexpr size_t RingBytes = 1 << 20;
static_assert(RingBytes >= 5 + MaxFramePayload + 16);

void Nonce12(uint8_t out[12], uint8_t dir, int64_t counter) {
  out[0] = dir;
  out[1] = out[2] = out[3] = 0;
  const auto c = static_cast<uint64_t>(counter);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(c >> (56 - 8 * i));
}

}  // namespace

// ---- channel ----

Channel::Channel(std::shared_ptr<IPipe> pipe, const std::array<uint8_t, 32>& key, bool client,
                 const std::string& peerName, const std::string& peerId)
    : pipe_(std::move(pipe)),
      key_(key),
      peerName_(CleanText(peerName, 64)),
      peerId_(CleanText(peerId, 128)),
      sendDir_(client ? 1 : 2),
      receiveDir_(client ? 2 : 1) {
  try {
    seal_ = std::make_unique<Base::AesGcm>(key_.data());
    sealAside_ = std::make_unique<Base::AesGcm>(key_.data());
    open_ = std::make_unique<Base::AesGcm>(key_.data());
  } catch (const std::exception&) {
    OPENSSL_cleanse(key_.data(), key_.size());
    throw IoError("AES-GCM could not be set up.");
  }
}

Channel::~Channel() {
  bool stuck = false;
  {
    std::unique_lock lock(writeLock_);
    stuck = !Drain(lock);
    closing_ = true;
  }
  writeCv_.notify_all();
  sealCv_.notify_all();
  // A writer still blocked on a peer that reads nothing is woken by closing the pipe.
  if (stuck && pipe_) pipe_->Dispose();
  if (sealer_.joinable()) sealer_.join();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) {
    {
      std::lock_guard lock(readLock_);
      readStop_ = true;
    }
    readCv_.notify_all();
    if (pipe_) pipe_->Dispose();
    reader_.join();
  }
  OPENSSL_cleanse(key_.data(), key_.size());
}

void Channel::Dispose() {
  {
    std::unique_lock lock(writeLock_);
    if (!closing_) Drain(lock);
    closing_ = true;
  }
  writeCv_.notify_all();
  sealCv_.notify_all();
  if (pipe_) pipe_->Dispose();
}

bool Channel::Drain(std::unique_lock<std::mutex>& lock) {
  return writeCv_.wait_for(lock, std::chrono::milliseconds(DrainMs), [this] {
    return !sendRing_ || (sendRing_->Size() == 0 && reserved_.empty()) || writeError_;
  });
}

// ---- sending ----

namespace {

// A sealed frame's header: the length of what follows it, then the kind.
void PutHeader(uint8_t* frame, size_t size, uint8_t kind) {
  const auto len = static_cast<uint32_t>(size + 17);
  frame[0] = static_cast<uint8_t>(len >> 24);
  frame[1] = static_cast<uint8_t>(len >> 16);
  frame[2] = static_cast<uint8_t>(len >> 8);
  frame[3] = static_cast<uint8_t>(len);
  frame[4] = kind;
}

// The length of the sealed frame that starts at `frame`, its header included.
size_t FrameBytes(const uint8_t* frame) {
  return 4 + ((size_t{frame[0]} << 24) | (size_t{frame[1]} << 16) | (size_t{frame[2]} << 8) | frame[3]);
}

}  // namespace

void Channel::WriterLoop() {
  std::unique_lock lock(writeLock_);
  for (;;) {
    writeCv_.wait(lock, [this] { return sendRing_->Size() > 0 || closing_ || writeError_; });
    if (sendRing_->Size() == 0 || writeError_) return;
    // The frames held are the writer's until it consumes them; senders seal after them.
    const uint8_t* data = sendRing_->Data();
    const size_t held = sendRing_->Size();
    lock.unlock();
    size_t n = FrameBytes(data);
    while (n < held && n + FrameBytes(data + n) <= WriteBatchBytes) n += FrameBytes(data + n);
    std::exception_ptr failed;
    try {
      pipe_->Write(data, n);
      pipe_->Flush();
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed) {
      sendRing_->Consume(sendRing_->Size());
      EndSending(lock, failed);
      return;
    }
    sendRing_->Consume(n);
    writeCv_.notify_all();
  }
}

void Channel::Sealed(uint64_t seq) {
  reserved_[seq - sealBase_].sealed = true;
  size_t ready = 0;
  for (; !reserved_.empty() && reserved_.front().sealed; ++sealBase_) {
    ready += reserved_.front().bytes;
    reserved_.pop_front();
  }
  if (ready == 0) return;
  sendRing_->Commit(ready);
  writeCv_.notify_all();
}

void Channel::EndSending(std::unique_lock<std::mutex>& lock, std::exception_ptr error) {
  // The link is over: later sends throw the first failure, the reader meets the closed pipe.
  if (!writeError_) writeError_ = std::move(error);
  lock.unlock();
  writeCv_.notify_all();
  sealCv_.notify_all();
  try {
    pipe_->Dispose();
  } catch (...) {
  }
}

void Channel::SealFailed(std::unique_lock<std::mutex>& lock) {
  // The frames after the one that failed cannot be written (the peer would meet a gap in
  // the nonces): the link ends here as when a write fails.
  reserved_.clear();
  EndSending(lock, std::make_exception_ptr(IoError("AES-GCM sealing failed.")));
}

void Channel::SealerLoop() {
  std::unique_lock lock(writeLock_);
  for (;;) {
    sealCv_.wait(lock, [this] { return !sealJobs_.empty() || closing_ || writeError_; });
    if (sealJobs_.empty()) return;
    const SealJob job = sealJobs_.front();
    sealJobs_.pop_front();
    sealBusy_ = true;
    lock.unlock();
    uint8_t* body = job.frame + 5;
    const bool ok = sealAside_->Seal(job.nonce, &job.kind, 1, body, job.size, body, body + job.size);
    lock.lock();
    sealBusy_ = false;
    if (writeError_) {
      writeCv_.notify_all();
      continue;
    }
    if (!ok) {
      SealFailed(lock);
      lock.lock();
      continue;
    }
    Sealed(job.seq);
  }
}

void Send(Channel& channel, uint8_t kind, const uint8_t* data, size_t size) {
  if (size > MaxFramePayload) throw InvalidOperation(FrameTooLarge);
  const size_t frame = size + FrameOverhead;
  std::lock_guard sendLock(channel.sendLock_);
  uint8_t* buf = nullptr;
  uint64_t seq = 0;
  bool aside = false;
  {
    std::unique_lock lock(channel.writeLock_);
    if (!channel.sendRing_) channel.sendRing_ = std::make_unique<FrameRing>(Channel::SendRingBytes);
    channel.writeCv_.wait(lock, [&] {
      return channel.sendRing_->Free() >= frame || channel.writeError_ || channel.closing_;
    });
    if (channel.writeError_) std::rethrow_exception(channel.writeError_);
    if (channel.closing_) {
      // After Dispose the writer ends once it holds nothing: the frame meets the closed pipe
      // here, on the caller's thread, and fails as a write on it does (or as the frames still
      // held would have).
      if (channel.sendRing_->Size() > 0 || !channel.reserved_.empty()) throw IoError("The connection is closed.");
      lock.unlock();
      Bytes sealed(frame);
      uint8_t nonce[12];
      Nonce12(nonce, channel.sendDir_, channel.sendCounter_++);
      PutHeader(sealed.data(), size, kind);
      if (!channel.seal_->Seal(nonce, &kind, 1, data, size, sealed.data() + 5, sealed.data() + 5 + size))
        throw IoError("AES-GCM sealing failed.");
      channel.pipe_->Write(sealed.data(), frame);
      channel.pipe_->Flush();
      return;
    }
    // The reserved space is the sender's (or the sealing thread's) until the frame is
    // sealed; the writer consumes only the frames before it.
    buf = channel.sendRing_->Space();
    channel.sendRing_->Reserve(frame);
    seq = channel.sealBase_ + channel.reserved_.size();
    channel.reserved_.push_back({frame, false});
    aside = size >= Channel::SealAsideBytes &&
            channel.sealJobs_.size() + (channel.sealBusy_ ? 1 : 0) < Channel::SealAsideFrames;
    if (!channel.writer_.joinable()) channel.writer_ = std::thread([&channel] { channel.WriterLoop(); });
    if (aside && !channel.sealer_.joinable()) channel.sealer_ = std::thread([&channel] { channel.SealerLoop(); });
  }
  uint8_t nonce[12];
  Nonce12(nonce, channel.sendDir_, channel.sendCounter_++);
  PutHeader(buf, size, kind);
  if (aside) {
    // The caller's bytes are its own again when Send returns: the sealing thread seals a copy
    // in place while this thread goes on to the next frame.
    std::memcpy(buf + 5, data, size);
    Channel::SealJob job{seq, buf, size, kind, {}};
    std::memcpy(job.nonce, nonce, sizeof nonce);
    {
      std::lock_guard lock(channel.writeLock_);
      if (channel.writeError_) std::rethrow_exception(channel.writeError_);
      channel.sealJobs_.push_back(job);
    }
    channel.sealCv_.notify_one();
    return;
  }
  const bool ok = channel.seal_->Seal(nonce, &kind, 1, data, size, buf + 5, buf + 5 + size);
  std::unique_lock lock(channel.writeLock_);
  if (channel.writeError_) std::rethrow_exception(channel.writeError_);
  if (!ok) {
    channel.SealFailed(lock);
    throw IoError("AES-GCM sealing failed.");
  }
  channel.Sealed(seq);
}

void Flush(Channel& channel) {
  std::unique_lock lock(channel.writeLock_);
  channel.writeCv_.wait(lock, [&] {
    return !channel.sendRing_ || (channel.sendRing_->Size() == 0 && channel.reserved_.empty()) || channel.writeError_;
  });
  if (channel.writeError_) std::rethrow_exception(channel.writeError_);
}

// ---- receiving ----

void ReadExact(IPipe& pipe, uint8_t* into, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t r = pipe.Read(into + got, n - got);
    if (r == 0) throw EndOfStream();
    got += r;
  }
}

void Channel::StartReceive(std::unique_lock<std::mutex>&) {
  if (!receiveRing_) {
    receiveRing_ = std::make_unique<FrameRing>(RingBytes);
    reader_ = std::thread([this] { ReaderLoop(); });
  }
  if (consumed_ > 0) {
    receiveRing_->Consume(std::exchange(consumed_, 0));
    readCv_.notify_all();
  }
}

void Channel::ReaderLoop() {
  std::unique_lock lock(readLock_);
  for (;;) {
    readCv_.wait(lock, [this] { return readStop_ || (receiveRing_->Free() > 0 && (want_ > receiveRing_->Size() || flowing_)); });
    if (readStop_) return;
    uint8_t* space = receiveRing_->Space();
    const size_t room = receiveRing_->Free();
    const bool wanted = want_ > receiveRing_->Size();
    lock.unlock();
    size_t got = 0;
    std::exception_ptr failed;
    try {
      got = pipe_->Read(space, room);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed && !wanted) {
      // A read ahead that nobody waited for (a receive time-out while the receiver was busy,
      // say) is made again, with its full time-out, once a receive waits.
      flowing_ = false;
      continue;
    }
    if (failed || got == 0) {
      readError_ = failed;
      readEnded_ = true;
      readCv_.notify_all();
      return;
    }
    receiveRing_->Commit(got);
    flowing_ = true;
    readCv_.notify_all();
  }
}

void Channel::Fill(std::unique_lock<std::mutex>& lock, size_t n, bool frame) {
  while (receiveRing_->Size() < n) {
    if (frameLate_) {
      want_ = 0;
      throw IoError(FrameTimedOut);
    }
    if (frame && !frameTimer_ && receiveRing_->Size() > 0)
      frameTimer_ = Sys::GetClock().Schedule(FrameDeadlineMs, 0, [this] {
        {
          std::lock_guard late(readLock_);
          if (!frameTimer_) return;  // the frame's read has just ended
          frameLate_ = true;
        }
        readCv_.notify_all();
        // The peer is dropped: its pipe closes, and nothing more is read from it.
        pipe_->Dispose();
      });
    if (readEnded_) {
      want_ = 0;
      if (readError_) std::rethrow_exception(readError_);
      std::lock_guard writeLock(writeLock_);
      if (writeError_) std::rethrow_exception(writeError_);
      throw EndOfStream();
    }
    want_ = n;
    readCv_.notify_all();
    readCv_.wait(lock);
  }
  want_ = 0;
}

size_t Channel::ReadSealed(uint8_t*& body, uint8_t& kind) {
  std::unique_lock lock(readLock_);
  // The frame's deadline ends with the read, whole or failed; its timer is cancelled outside
  // the lock its callback takes.
  struct Deadline {
    Channel& channel;
    std::unique_lock<std::mutex>& lock;
    ~Deadline() {
      auto timer = std::move(channel.frameTimer_);
      if (!timer) return;
      if (lock.owns_lock()) lock.unlock();
      timer->Cancel();
    }
  } deadline{*this, lock};
  // The last frame's view ends here.
  StartReceive(lock);
  Fill(lock, 5, true);
  const uint8_t* head = receiveRing_->Data();
  const uint32_t len = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  kind = head[4];
  if (static_cast<uint32_t>(len - 17) > MaxFramePayload) throw IoError(FrameTooLarge);
  Fill(lock, size_t{len} + 4, true);
  body = receiveRing_->Data() + 5;
  consumed_ = size_t{len} + 4;
  return len - 17;
}

void Channel::OpenSealed(uint8_t kind, const uint8_t* body, size_t n, uint8_t* out) {
  uint8_t nonce[12];
  Nonce12(nonce, receiveDir_, receiveCounter_++);
  if (!open_->Open(nonce, &kind, 1, body, n, out, body + n)) throw AuthenticationFailed();
}

std::pair<Bytes, uint8_t> Receive(Channel& channel) {
  uint8_t* body = nullptr;
  uint8_t kind = 0;
  const size_t n = channel.ReadSealed(body, kind);
  Bytes plain(n);
  channel.OpenSealed(kind, body, n, plain.data());
  return {std::move(plain), kind};
}

std::pair<std::span<const uint8_t>, uint8_t> ReceiveView(Channel& channel) {
  uint8_t* body = nullptr;
  uint8_t kind = 0;
  const size_t n = channel.ReadSealed(body, kind);
  channel.OpenSealed(kind, body, n, body);
  return {std::span<const uint8_t>(body, n), kind};
}

}  // namespace Pylonar::Link::PylonarLink
