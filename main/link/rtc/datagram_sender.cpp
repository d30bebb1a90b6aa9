#include "main/link/rtc/datagram_sender.h"

#include <netinet/udp.h>
#include <pthread.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Pylonar::Link::Rtc {

void SendDirect(int fd, const sockaddr_storage& to, socklen_t toLen, const uint8_t* data, const size_t* ends,
                size_t count, std::atomic<bool>* segmenting) {
  constexpr size_t Chunk = 64;
  // What one segmented send may carry: the system's limit of segments, and what fits in one
  // IP packet's length field.
  constexpr size_t MaxSegments = 64;
  constexpr size_t MaxSegmentedBytes = 65000;
  iovec vectors[Chunk];
  mmsghdr messages[Chunk];
  alignas(cmsghdr) char control[Chunk][CMSG_SPACE(sizeof(uint16_t))];
  size_t datagrams[Chunk];  // how many datagrams message i carries
  for (size_t done = 0; done < count;) {
    const bool segment = segmenting && segmenting->load(std::memory_order_relaxed);
    size_t n = 0;
    for (size_t next = done; n < Chunk && next < count; ++n) {
      const size_t begin = next ? ends[next - 1] : 0;
      const size_t length = ends[next] - begin;
      // A run of datagrams of one length (the last may be shorter) goes as one message that
      // the system cuts into those same datagrams.
      size_t last = next + 1;
      if (segment) {
        auto fits = [&](size_t k) { return k - next < MaxSegments && ends[k] - begin <= MaxSegmentedBytes; };
        while (last < count && fits(last) && ends[last] - ends[last - 1] == length) ++last;
        if (last < count && fits(last) && ends[last] - ends[last - 1] < length) ++last;
      }
      vectors[n].iov_base = const_cast<uint8_t*>(data + begin);
      vectors[n].iov_len = ends[last - 1] - begin;
      messages[n] = mmsghdr{};
      messages[n].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&to);
      messages[n].msg_hdr.msg_namelen = toLen;
      messages[n].msg_hdr.msg_iov = &vectors[n];
      messages[n].msg_hdr.msg_iovlen = 1;
      if (last - next > 1) {
        messages[n].msg_hdr.msg_control = control[n];
        messages[n].msg_hdr.msg_controllen = sizeof control[n];
        cmsghdr* c = CMSG_FIRSTHDR(&messages[n].msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto size = static_cast<uint16_t>(length);
        std::memcpy(CMSG_DATA(c), &size, sizeof size);
      }
      datagrams[n] = last - next;
      next = last;
    }
    const int sent = ::sendmmsg(fd, messages, static_cast<unsigned>(n), MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    // SCTP sends lost datagrams again.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return;
    if (sent < 0) {
      // A route or device that cannot cut a segmented message gets the datagrams one by one
      // from now on, this run too. Any other datagram the system refuses (an earlier one's
      // port-unreachable report, say) is skipped so the rest still go.
      if (datagrams[0] > 1 && (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP || errno == EMSGSIZE)) {
        segmenting->store(false, std::memory_order_relaxed);
        continue;
      }
      done += datagrams[0];
      continue;
    }
    for (int i = 0; i < sent; ++i) done += datagrams[i];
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
  free_.wait(lock, [&] { return !free_list_.empty() || stop_ || !running_; });
  if (stop_ || !running_) {
    // Nothing sends any more: the batch is dropped and its buffer stays the current one.
    if (full->Socket) g_object_unref(full->Socket);
    full->Socket = nullptr;
    full->Data.clear();
    full->Ends.clear();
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
      if (b.Socket && !b.Ends.empty())
        SendDirect(g_socket_get_fd(b.Socket), b.To, b.ToLen, b.Data.data(), b.Ends.data(), b.Ends.size(), &segmenting_);
      if (b.Socket) g_object_unref(b.Socket);
      b.Socket = nullptr;
      b.Data.clear();
      b.Ends.clear();
      return;
    }
  }
  Submit();
}

void DatagramSender::Drain() {
  std::unique_lock lock(m_);
  free_.wait(lock, [&] { return (queue_.empty() && !sending_) || !running_; });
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
    if (b->Socket && !b->Ends.empty())
      SendDirect(g_socket_get_fd(b->Socket), b->To, b->ToLen, b->Data.data(), b->Ends.data(), b->Ends.size(),
                 &segmenting_);
    if (b->Socket) g_object_unref(b->Socket);
    b->Socket = nullptr;
    b->Data.clear();
    b->Ends.clear();
    lock.lock();
    sending_ = false;
    free_list_.push_back(b);
    free_.notify_all();
  }
}

}  // namespace Pylonar::Link::Rtc
