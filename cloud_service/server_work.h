// What keeps the network threads free: the database work of requests and hub messages runs on
// workers of its own, behind a queue of bounded length, and connections over the service's
// limits are told why before they are let go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace Pylonar::CloudService {

// A job runs on the calling network thread while fewer than `inlineAtOnce` jobs do so (the
// hop to a worker and back costs more than a short statement), and only while few jobs wait or
// `inlineWhenBusy` (given how many wait) says the database answers at once now; else on a
// worker: however slow the database, the network threads beyond those keep serving.
class WorkQueue {
 public:
  // `workers` threads; at most `maxWaiting` jobs queued or running at once, `inlineAtOnce` of
  // them on the callers' own threads.
  WorkQueue(int workers, int64_t maxWaiting, int64_t inlineAtOnce = 0,
            std::function<bool(int64_t waiting)> inlineWhenBusy = {})
      : pool_(static_cast<size_t>(workers)),
        max_(maxWaiting),
        inline_(inlineAtOnce),
        inlineWhenBusy_(std::move(inlineWhenBusy)) {}
  ~WorkQueue() { Stop(); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Runs `job` on a worker and resumes the calling coroutine, on its own executor, with what
  // it returned; none, at once, when the queue is full.
  template <class F>
  auto Run(F job) -> boost::asio::awaitable<std::optional<decltype(job())>> {
    using R = decltype(job());
    if (waiting_.fetch_add(1) >= max_) {
      --waiting_;
      ++refused_;
      co_return std::nullopt;
    }
    struct Done {
      std::atomic<int64_t>& n;
      ~Done() { --n; }
    } done{waiting_};
    // Inline while the database is not busy, or, while it answers at once (a database in this
    // process, whose statements take CPU time alone, however many jobs wait; a server with a
    // connection free and quick answers of late while it has a connection for each job), on
    // all network threads but one: the hop to a worker and back costs more than its
    // statements. A job that would wait for a slow server or for a connection keeps the
    // workers busy instead of a network thread.
    if (const int64_t waiting = waiting_.load(); waiting <= inline_ || (inlineWhenBusy_ && inlineWhenBusy_(waiting))) {
      if (inlineNow_.fetch_add(1) < inline_) {
        Done here{inlineNow_};
        co_return std::optional<R>(job());
      }
      --inlineNow_;
    }
    R r = co_await boost::asio::co_spawn(
        pool_, [&job]() -> boost::asio::awaitable<R> { co_return job(); }, boost::asio::use_awaitable);
    co_return std::optional<R>(std::move(r));
  }

  // Waits for the jobs running now and ends the workers.
  void Stop() {
    pool_.stop();
    pool_.join();
  }
  int64_t Waiting() const { return waiting_.load(); }
  int64_t Refused() const { return refused_.load(); }

 private:
  boost::asio::thread_pool pool_;
  const int64_t max_, inline_;
  const std::function<bool(int64_t)> inlineWhenBusy_;
  std::atomic<int64_t> waiting_{0}, refused_{0}, inlineNow_{0};
};

// The open connections by peer address and in all, against the two limits (0: none). A
// connection over a limit is still answered (503 with why), unless so many are being answered
// already that answering would cost what the limit saves.
class ConnectionLimits {
 public:
  enum class Verdict { Admitted, OverAddress, OverTotal, Dropped };
  static constexpr int64_t MaxRefusing = 64;

  ConnectionLimits(int64_t perAddress, int64_t total) : perAddress_(perAddress), total_(total) {}

  // `bounded`: the address's own limit applies (not to a listed balancer's).
  Verdict Admit(const std::string& address, bool bounded = true) {
    Verdict v = Verdict::Admitted;
    {
      std::lock_guard lock(mu_);
      int64_t& n = byAddress_[address];
      if (bounded && perAddress_ > 0 && n >= perAddress_) {
        v = Verdict::OverAddress;
      } else if (total_ > 0 && open_.load() >= total_) {
        v = Verdict::OverTotal;
      } else {
        ++n;
        ++open_;
      }
      if (n == 0) byAddress_.erase(address);
    }
    if (v == Verdict::Admitted) return v;
    if (refusing_.fetch_add(1) >= MaxRefusing) {
      --refusing_;
      v = Verdict::Dropped;
    }
    ++refused_[Index(v)];
    return v;
  }
  // Ends what Admit began, whatever its verdict but Dropped.
  void Release(const std::string& address, Verdict verdict) {
    if (verdict != Verdict::Admitted) {
      --refusing_;
      return;
    }
    std::lock_guard lock(mu_);
    --open_;
    if (auto it = byAddress_.find(address); it != byAddress_.end() && --it->second <= 0) byAddress_.erase(it);
  }

  int64_t Open() const { return open_.load(); }
  int64_t Refused(Verdict v) const { return refused_[Index(v)].load(); }
  // A line for the log at most every 10 s per limit, with how many were refused since the last
  // one; none while quiet.
  std::optional<std::string> LogLine(Verdict v, int64_t nowMs) {
    std::lock_guard lock(mu_);
    const size_t i = Index(v);
    const int64_t total = refused_[i].load();
    if (total == logged_[i] || (loggedAt_[i] != 0 && nowMs - loggedAt_[i] < 10000)) return std::nullopt;
    const int64_t since = total - logged_[i];
    logged_[i] = total;
    loggedAt_[i] = nowMs;
    static const char* const why[] = {"", "the limit of connections per address", "the limit of connections in all",
                                      "both limits, with too many refusals in progress to answer"};
    return std::to_string(since) + (since == 1 ? " connection" : " connections") + " refused over " + why[i];
  }

 private:
  static size_t Index(Verdict v) { return static_cast<size_t>(v); }
  const int64_t perAddress_, total_;
  std::mutex mu_;
  std::map<std::string, int64_t> byAddress_;
  std::atomic<int64_t> open_{0}, refusing_{0};
  std::atomic<int64_t> refused_[4] = {};
  int64_t loggedAt_[4] = {}, logged_[4] = {};
};

}  // namespace Pylonar::CloudService

namespace Pylonar::CloudService {

// The connections that wait for a request (from their accept until a request's header is in,
// and again between requests), against the service's bound (0: none). At the bound a
// connection that would wait takes the place of the longest-waiting connection of the address
// with the most waiting, when its own address has at least two fewer; else it may not wait
// (a new one is refused, a kept-alive one closed after its answer). A stranger who holds the
// bound from many addresses so keeps out no one who holds fewer, and cannot take the place of
// another address's last connections with its own.
class IdleConnections {
 public:
  struct Slot {
    explicit Slot(std::string a) : address(std::move(a)) {}
    std::string address;  // under the lock
    // Ends the connection, on its own executor; set by the connection.
    std::function<void()> cut;
    bool waiting = false, letGo = false;  // under the lock
    uint64_t order = 0;
  };

  explicit IdleConnections(int64_t bound) : bound_(bound) {}

  // The connection waits from now on; false when it may not. The connection whose place it
  // took is cut.
  bool Wait(const std::shared_ptr<Slot>& slot) {
    std::shared_ptr<Slot> victim;
    {
      std::lock_guard lock(mu_);
      if (slot->letGo) return false;
      if (slot->waiting) return true;
      if (bound_ > 0 && waiting_ >= bound_) {
        if (counts_.empty()) return false;
        const auto [most, address] = *counts_.rbegin();
        const auto own = byAddress_.find(slot->address);
        const size_t mine = own == byAddress_.end() ? 0 : own->second.size();
        if (mine + 2 > most) return false;
        victim = byAddress_[address].begin()->second;
        Remove(*victim);
        victim->letGo = true;
        ++taken_;
      }
      slot->order = ++order_;
      Count(slot->address, +1);
      byAddress_[slot->address].emplace(slot->order, slot);
      slot->waiting = true;
      ++waiting_;
    }
    if (victim && victim->cut) victim->cut();
    return true;
  }
  // The connection's client is `address` (a balancer's connection names its client).
  void Move(const std::shared_ptr<Slot>& slot, const std::string& address) {
    std::lock_guard lock(mu_);
    if (!slot->waiting) {
      slot->address = address;
      return;
    }
    Remove(*slot);
    slot->address = address;
    Count(address, +1);
    byAddress_[address].emplace(slot->order, slot);
    slot->waiting = true;
    ++waiting_;
  }
  // A request began: false when the connection was let go meanwhile.
  bool Busy(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mu_);
    if (slot->waiting) Remove(*slot);
    return !slot->letGo;
  }
  // The connection ended.
  void End(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mu_);
    if (slot->waiting) Remove(*slot);
    slot->cut = nullptr;
  }
  int64_t Waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // Connections whose place another took.
  int64_t Taken() const {
    std::lock_guard lock(mu_);
    return taken_;
  }

 private:
  void Count(const std::string& address, int delta) {
    const auto it = byAddress_.find(address);
    const size_t before = it == byAddress_.end() ? 0 : it->second.size();
    if (before > 0) counts_.erase({before, address});
    if (before + delta > 0) counts_.insert({before + delta, address});
  }
  void Remove(Slot& slot) {
    Count(slot.address, -1);
    auto it = byAddress_.find(slot.address);
    it->second.erase(slot.order);
    if (it->second.empty()) byAddress_.erase(it);
    slot.waiting = false;
    --waiting_;
  }

  const int64_t bound_;
  mutable std::mutex mu_;
  std::map<std::string, std::map<uint64_t, std::shared_ptr<Slot>>> byAddress_;  // oldest first
  std::set<std::pair<size_t, std::string>> counts_;                             // waiting per address
  int64_t waiting_ = 0, taken_ = 0;
  uint64_t order_ = 0;
};

}  // namespace Pylonar::CloudService
