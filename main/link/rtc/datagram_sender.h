// Sealed datagrams leaving through the selected pair's own UDP socket on a thread of their own,
// so the system call of one batch overlaps the sealing of the next. OpenSSL writes the records
// straight into the batch being filled; full batches go to the thread in the order they were
// filled, and their buffers come back for reuse.
#pragma once

#include <gio/gio.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Pylonar::Link::Rtc {

// Datagrams lying one after another in Data, datagram i ending at Ends[i], and where they go.
struct SealedBatch {
  std::vector<uint8_t> Data;
  std::vector<size_t> Ends;
  GSocket* Socket = nullptr;  // a reference of the batch's own while it is in flight
  sockaddr_storage To{};
  socklen_t ToLen = 0;
  // Datagrams from this one on are records still to be sealed (by the sender's BatchSealer
  // before they leave); npos when the batch holds sealed datagrams only.
  size_t SealFrom = static_cast<size_t>(-1);
  // The last datagram holds acknowledgements and other records without user data only, still
  // to be sealed: another such record may join it.
  bool LastTakesControl = false;
  void Clear() {
    Data.clear();
    Ends.clear();
    SealFrom = static_cast<size_t>(-1);
    LastTakesControl = false;
  }
};

// Seals the records of a batch from its SealFrom on, in place, on the thread that sends it.
class BatchSealer {
 public:
  virtual ~BatchSealer() = default;
  virtual void Seal(SealedBatch& batch) = 0;
};

// Sends `count` datagrams of `data` (datagram i ending at ends[i]) to `to` through `fd`, up to
// 64 a system call. Datagrams the socket does not take are lost as on the network.
void SendDirect(int fd, const sockaddr_storage& to, socklen_t toLen, const uint8_t* data, const size_t* ends,
                size_t count);

class DatagramSender {
 public:
  // A batch of at most this many bytes goes out on the filling thread while the sending
  // thread is idle.
  static constexpr size_t InlineBytes = 4096;

  // `batches` buffers in all, each reserved for `reserve` bytes.
  explicit DatagramSender(size_t batches = 8, size_t reserve = 96 * 1024);
  ~DatagramSender();
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;

  // `name` (at most 15 characters) shows in the system's thread lists.
  void Start(const char* name);
  // Sends what was handed over already, then ends the thread; batches handed over later are
  // dropped.
  void Stop();

  // The batch being filled (one filling thread at a time: the caller serialises).
  SealedBatch& Current() { return *current_; }
  // Hands the current batch, its Socket referenced and To set, to the thread and takes a
  // free buffer as the current one, waiting while every buffer is in flight. Records still
  // to be sealed are sealed by the caller while the thread is busy with earlier batches,
  // else by the thread before it sends them.
  void Submit();
  // Sends the current batch on the caller's thread when it is small and the thread has
  // nothing to send (no wake-up for a few acknowledgements), else hands it over as Submit.
  void Send();
  // Waits until every batch handed over has been sent.
  void Drain();
  // Seals the records of later batches as they leave (set once, before such a batch is
  // filled; it outlives the sender's thread).
  void SetSealer(BatchSealer* sealer) { sealer_.store(sealer, std::memory_order_release); }
  // Seals what the batch holds unsealed, on the caller's thread.
  void SealNow(SealedBatch& b);

 private:
  void Run();
  void Transmit(SealedBatch& b);
  std::atomic<BatchSealer*> sealer_{nullptr};
  std::mutex m_;
  std::condition_variable work_;  // the thread: a batch came, or stop
  std::condition_variable free_;  // a filler or Drain: a buffer came back
  std::vector<std::unique_ptr<SealedBatch>> all_;
  std::vector<SealedBatch*> free_list_;
  std::deque<SealedBatch*> queue_;
  SealedBatch* current_ = nullptr;
  bool sending_ = false;  // the thread holds a batch
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace Pylonar::Link::Rtc
