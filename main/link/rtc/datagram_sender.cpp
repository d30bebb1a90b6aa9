#include "main/link/rtc/datagram_sender.h"

#include <pthread.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace Pylonar::Link::Rtc {

void SendDirect(int fd, const sockaddr_storage& to, socklen_t toLen, const uint8_t* data, const size_t* ends,
                size_t count) {
  constexpr size_t Chunk = 64;
  iovec vectors[Chunk];
  mmsghdr messages[Chunk];
  size_t begin = 0;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(Chunk, count - done);
    size_t at = begin;
    for (size_t i = 0; i < n; ++i) {
      const size_t end = ends[done + i];
      vectors[i].iov_base = const_cast<uint8_t*>(data + at);
      vectors[i].iov_len = end - at;
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&to);
      messages[i].msg_hdr.msg_namelen = toLen;
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      at = end;
    }
    int sent = ::sendmmsg(fd, messages, static_cast<unsigned>(n), MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    // SCTP sends lost datagrams again. A datagram the system refuses (an earlier one's
    // port-unreachable report, say) is skipped so the rest still go.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return;
    const size_t took = sent > 0 ? static_cast<size_t>(sent) : 1;
    done += took;
    begin = ends[done - 1];
  }
}

DatagramSender::DatagramSender(size_t batches, size_t reserve) {
  for (size_t i = 0; i < std::max<size_t>(batches, 2); ++i) {
    auto b = std::make_unique<SealedBatch>();
    b->Data.reserve(reserve);
    b->Ends.reserve(128);
    free_list_.push_back(b.get());
    all_.push_back(std::move(b));
  }
  current_ = free_list_.back();
  free_list_.pop_back();
}

DatagramSender::~DatagramSender() {
  Stop();
  for (auto& b : all_)
    if (b->Socket) g_object_unref(b->Socket);
}

void DatagramSender::Start(const char* name) {
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), name);
}

void DatagramSender::Stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  work_.notify_one();
  free_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(m_);
  running_ = false;
}

void DatagramSender::Submit() {
  std::unique_lock lock(m_);
  SealedBatch* full = current_;
  if (full->SealFrom < full->Ends.size() && (sending_ || !queue_.empty())) {
    // The thread is still sending earlier batches: the filler seals this one itself, so the
    // thread is left its system calls alone, and sealing overlaps them all the same.
    lock.unlock();
    SealNow(*full);
    lock.lock();
  }
  free_.wait(lock, [&] { return !free_list_.empty() || stop_ || !running_; });
  if (stop_ || !running_) {
    // Nothing sends any more: the batch is dropped and its buffer stays the current one.
    if (full->Socket) g_object_unref(full->Socket);
    full->Socket = nullptr;
    full->Clear();
    return;
  }
  current_ = free_list_.back();
  free_list_.pop_back();
  // The thread sleeps only with nothing queued, so only the batch that finds the queue empty
  // wakes it.
  const bool wake = queue_.empty() && !sending_;
  queue_.push_back(full);
  lock.unlock();
  if (wake) work_.notify_one();
}

void DatagramSender::Send() {
  SealedBatch& b = *current_;
  if (b.Data.size() <= InlineBytes) {
    bool idle;
    {
      std::lock_guard lock(m_);
      idle = running_ && !stop_ && queue_.empty() && !sending_;
    }
    // Only fillers give the thread work, and they take turns: it stays idle meanwhile, so
    // nothing handed over earlier can leave after this batch.
    if (idle) {
      Transmit(b);
      return;
    }
  }
  Submit();
}

void DatagramSender::Drain() {
  std::unique_lock lock(m_);
  free_.wait(lock, [&] { return (queue_.empty() && !sending_) || !running_; });
}

void DatagramSender::SealNow(SealedBatch& b) {
  if (b.SealFrom >= b.Ends.size()) return;
  if (BatchSealer* sealer = sealer_.load(std::memory_order_acquire)) {
    sealer->Seal(b);
  } else {
    // Nothing to seal them with: they never leave unsealed.
    b.Ends.resize(b.SealFrom);
    b.Data.resize(b.Ends.empty() ? 0 : b.Ends.back());
  }
  b.SealFrom = static_cast<size_t>(-1);
}

// Seals what is left to seal, sends the batch and empties it.
void DatagramSender::Transmit(SealedBatch& b) {
  if (b.Socket && !b.Ends.empty()) {
    SealNow(b);
    SendDirect(g_socket_get_fd(b.Socket), b.To, b.ToLen, b.Data.data(), b.Ends.data(), b.Ends.size());
  }
  if (b.Socket) g_object_unref(b.Socket);
  b.Socket = nullptr;
  b.Clear();
}

void DatagramSender::Run() {
  std::unique_lock lock(m_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything handed over has gone
    SealedBatch* b = queue_.front();
    queue_.pop_front();
    sending_ = true;
    lock.unlock();
    Transmit(*b);
    lock.lock();
    sending_ = false;
    free_list_.push_back(b);
    free_.notify_all();
  }
}

}  // namespace Pylonar::Link::Rtc
