/*
 * Opens links to a phone, keeps one idle link per phone for the next short call, and moves whole
 * files in both directions. FilesOpen picks the route and returns a lease; the call paths then run
 * their operation on its link and either put the lease back through TrackCall or close it. The
 * pool is guarded by poolMu_, the route and failure memory by memoryMu_, and the count of running
 * race threads by attemptsMu_. Race threads use this object, so the destructor waits for that
 * count to reach zero before it empties the pool.
 */
#include "main/phone/link/phone_file_calls.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/base/app.h"
#include "main/cloud/hub/clock_wait.h"
#include "main/link/server.h"
#include "main/network/http_client.h"
#include "main/phone/files/phone_files.h"
#include "main/phone/link/phone_service.h"
#include "main/phone/scope_end.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
namespace fs = std::filesystem;
using Lease = PhoneFileCalls::FilesLease;

void Log(const std::string& line) { Base::App::Log("Phone files: " + line); }

// Gives an empty string for a null pointer, so a failure without a stored exception can still be
// logged.
std::string MessageOf(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
  return {};
}

// Copies of Close share one once_flag through the shared pointer, so the pool, an expiry timer and
// a caller may each close the lease and the link's own closing step still runs once.
std::shared_ptr<Lease> MakeLease(PL::ChannelPtr link, std::string route, bool warm, std::function<void()> close) {
  auto once = std::make_shared<std::once_flag>();
  auto lease = std::make_shared<Lease>();
  lease->Link = std::move(link);
  lease->Route = std::move(route);
  lease->WarmLine = warm;
  lease->Close = [once, close = std::move(close)] { std::call_once(*once, close); };
  return lease;
}

// When the interface list cannot be read the answer is true, so FailReason does not blame the
// network on the strength of a failed query.
bool AnyInterfaceUp() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return true;
  bool up = false;
  for (auto* i = list; i; i = i->ifa_next)
    if ((i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING) && !(i->ifa_flags & IFF_LOOPBACK)) up = true;
  ::freeifaddrs(list);
  return up;
}

// One attempt of the race, run on a thread of its own.
struct Attempt {
  std::shared_ptr<Lease> lease;
  std::exception_ptr error;
  bool ended = false;
};

// Shared by the opening thread and the attempt threads, with mu guarding the fields. It is held by
// shared_ptr because a slow attempt can finish after FilesOpen has returned.
struct Race {
  std::mutex mu;
  std::condition_variable cv;
  Attempt direct, relay;
  bool directStarted = false;
  // The race has its winner: a lease that ends later is closed.
  bool decided = false;
};

std::string NumberedName(const std::string& base, int n) {
  const auto dot = base.rfind('.');
  const bool ext = dot != std::string::npos && dot > 0;
  return (ext ? base.substr(0, dot) : base) + " (" + std::to_string(n) + ")" + (ext ? base.substr(dot) : std::string());
}

}  // namespace

PhoneFileCalls::PhoneFileCalls(Routes routes) : r_(std::move(routes)) {}

// The order matters: attempts still running write to the maps and raise the count, so they must
// end first. Clearing alive_ then turns later expiry callbacks away, and the pool is swapped out
// so that leases are closed without holding poolMu_. An attempt that hangs holds up destruction
// for as long as it hangs.
PhoneFileCalls::~PhoneFileCalls() {
  {
    std::unique_lock lock(attemptsMu_);
    attemptsCv_.wait(lock, [this] { return attempts_ == 0; });
  }
  alive_->store(false);
  std::map<std::string, Idle> pool;
  {
    std::lock_guard lock(poolMu_);
    pool.swap(pool_);
  }
  for (auto& [id, idle] : pool) {
    if (idle.expiry) idle.expiry->Cancel();
    idle.lease->Close();
  }
}

// The lambdas keep a reference to the service, so it must outlive the routes. networkUp stays
// unset here, which makes FailReason look at the interfaces itself.
PhoneFileCalls::Routes PhoneFileCalls::ForService(PhoneService& s) {
  Routes r;
  r.onLan = [&s](const std::string& id) {
    for (const auto& p : s.Roster().PhonePeers())
      if (p.Id == id) return s.Roster().IsNearby(p) && s.Roster().IsLinked(p);
    return false;
  };
  r.linkId = [&s] { return s.Roster().LinkId(); };
  r.warmLine = [&s](const std::string& id) { return s.Lines().HasLine(id); };
  r.channelHome = [&s](const Peer& p) { return s.Channels().ChannelHome(p, false); };
  r.reach = [&s](const Peer& p, const Call& call) { s.Calls().Reach(p, true, call, true); };
  r.relaysKnown = [&s] { return !s.Lines().Relays().empty(); };
  r.relayBytes = [&s](int64_t bytes) { s.Lines().ReportRelayUse(bytes); };
  return r;
}

// Tells an answer given by the phone from a broken link. After such an answer the link still
// works, so PhoneFilesCall pools the lease again and does not retry. The pointer must not be null,
// as rethrowing a null one is undefined.
bool PhoneFileCalls::PhoneSide(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const PhoneFilesClient::Failed&) {
    return true;
  } catch (const PhoneFilesClient::Outdated&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Called by the PhoneFilesCall template in the header, which cannot reach this file's local Log.
void PhoneFileCalls::LogRetry(std::exception_ptr e) { Log("the kept link broke, once more on a new one: " + MessageOf(e)); }

// Takes the lease out of the pool, so one short call has it to itself; a second call for the same
// phone meanwhile finds nothing and opens its own link.
std::shared_ptr<Lease> PhoneFileCalls::TakeIdle(const std::string& phoneId) {
  std::lock_guard lock(poolMu_);
  auto it = pool_.find(phoneId);
  if (it == pool_.end()) return nullptr;
  Idle idle = std::move(it->second);
  pool_.erase(it);
  if (idle.expiry) idle.expiry->Cancel();
  // The age is checked as well as the timer, since the timer may be due but not yet run. A lease
  // idle for 39,999 ms is reused; at 40,000 ms it is closed.
  if (Sys::TickMs() - idle.tick < IdleLeaseMs) return idle.lease;
  idle.lease->Close();
  return nullptr;
}

// Puts a lease into the pool after use and starts its idle time afresh, so regular calls can keep
// one link open far longer than a single idle period.
void PhoneFileCalls::TrackCall(const std::string& phoneId, const std::shared_ptr<Lease>& lease) {
  const int64_t tick = Sys::TickMs();
  std::shared_ptr<Lease> old;
  {
    std::lock_guard lock(poolMu_);
    auto it = pool_.find(phoneId);
    if (it != pool_.end()) {
      old = it->second.lease;
      if (it->second.expiry) it->second.expiry->Cancel();
      pool_.erase(it);
    }
    Idle idle{lease, tick, nullptr};
    auto alive = alive_;
    // The callback compares both lease and tick, because the same lease may have been taken and
    // returned since. A timer set at tick 1,000 must not close a lease pooled again at 30,000.
    // poolMu_ is held while scheduling, so a callback on another thread cannot look before the
    // entry is stored.
    idle.expiry = Sys::GetClock().Schedule(IdleLeaseMs, 0, [this, alive, phoneId, lease, tick] {
      if (!alive->load()) return;
      {
        std::lock_guard inner(poolMu_);
        auto found = pool_.find(phoneId);
        if (found == pool_.end() || found->second.lease != lease || found->second.tick != tick) return;
        // The handle of the timer that is running now; destroying it from its own callback is allowed.
        auto spent = std::move(found->second.expiry);
        pool_.erase(found);
      }
      lease->Close();
    });
    pool_[phoneId] = std::move(idle);
  }
  // Two calls at once may each have opened a link; the later return displaces the earlier one,
  // which is closed here after the lock is released. The same lease coming back must stay open.
  if (old && old != lease) old->Close();
}

size_t PhoneFileCalls::IdleLeases() {
  std::lock_guard lock(poolMu_);
  return pool_.size();
}

std::optional<std::string> PhoneFileCalls::RememberedRoute(const std::string& phoneId) {
  std::lock_guard lock(memoryMu_);
  auto it = routeMemory_.find(phoneId);
  return it == routeMemory_.end() ? std::nullopt : std::optional(it->second);
}

void PhoneFileCalls::Stage(const std::string& phoneId, const std::string& step, const std::string& route, int64_t ms,
                           const std::string& reason) {
  if (FilesStaged.empty()) return;
  FilesStaged(FilesStage{phoneId, step, route, ms, reason});
}

// The link id goes into a copy of the peer, leaving the caller's untouched. A standard exception
// stamps the failure time that FilesOpen reads to skip this path, then passes on to the race.
std::shared_ptr<Lease> PhoneFileCalls::FilesDirect(const Peer& phone, const std::string& linkId) {
  const bool warm = r_.warmLine && r_.warmLine(phone.Id);
  try {
    Peer copy = phone;
    copy.LinkKey = linkId;
    auto link = r_.channelHome(copy);
    if (!link) throw IoError("no link to the phone");
    // Every route other than the relayed one is labelled direct, because only a relayed result
    // changes how the next open treats the head start.
    const std::string route = PL::Route(*link) == std::string(RelayLabel) ? RelayLabel : DirectLabel;
    return MakeLease(link, route, warm, [link] { link->Dispose(); });
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(memoryMu_);
      directFailedAt_[phone.Id] = Sys::TickMs();
    }
    Log("the PC-to-phone path failed: " + std::string(e.what()));
    throw;
  }
}

// Turns a callback interface into a lease. The link lives only while the callback runs, so the
// callback hands it over by setting got and then sleeps until Close sets done.
std::shared_ptr<Lease> PhoneFileCalls::FilesRelay(const Peer& phone) {
  // The call keeps its own thread (not a shared pool's) until the lease is closed; the reach
  // then closes the link.
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    PL::ChannelPtr link;
    std::exception_ptr error;
    bool got = false, done = false;
  };
  auto hold = std::make_shared<Hold>();
  // Copied out of r_ because the detached thread must not touch this object: it runs until the
  // lease is closed and is not counted in attempts_.
  auto reach = r_.reach;
  std::thread([hold, reach, phone] {
    try {
      reach(phone, [hold](const PL::ChannelPtr& link) {
        std::unique_lock lock(hold->mu);
        hold->link = link;
        hold->got = true;
        hold->cv.notify_all();
        // Waiting releases the mutex, which lets the opener wake and read the link while this
        // callback stays inside reach.
        hold->cv.wait(lock, [&] { return hold->done; });
      });
      std::lock_guard lock(hold->mu);
      // If reach returns without ever calling back, an error is stored; otherwise the opener would
      // wait forever, as its wait has no time limit.
      if (!hold->got) {
        hold->error = std::make_exception_ptr(IoError("the phone was not reached"));
        hold->got = true;
        hold->cv.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(hold->mu);
      // Once the link has been handed over the opener no longer looks at error, so a later
      // exception is dropped here and not allowed to escape the thread, which would end the
      // process.
      if (!hold->got) {
        hold->error = std::current_exception();
        hold->got = true;
      }
      hold->cv.notify_all();
    }
  }).detach();
  std::unique_lock lock(hold->mu);
  hold->cv.wait(lock, [&] { return hold->got; });
  if (hold->error) std::rethrow_exception(hold->error);
  const std::string linkRoute = PL::Route(*hold->link);
  const std::string route = linkRoute == RelayLabel ? RelayLabel : linkRoute == PublicLabel ? PublicLabel : DirectLabel;
  return MakeLease(hold->link, route, false, [hold] {
    std::lock_guard inner(hold->mu);
    hold->done = true;
    hold->cv.notify_all();
  });
}

// The network is judged first: no interface up, or an HTTP error as the last failure, gives
// NetworkReason even when relays are known. Only then does the relay list decide, and an unset
// relaysKnown counts as no relays.
std::string PhoneFileCalls::FailReason(std::exception_ptr last) {
  bool http = false;
  try {
    if (last) std::rethrow_exception(last);
  } catch (const Network::HttpError&) {
    http = true;
  } catch (...) {
  }
  const bool up = r_.networkUp ? r_.networkUp() : AnyInterfaceUp();
  if (!up || http) return NetworkReason;
  return r_.relaysKnown && r_.relaysKnown() ? UnreachableReason : RelayLabel;
}

std::shared_ptr<Lease> PhoneFileCalls::FilesOpen(const Peer& phone) {
  const int64_t start = Sys::TickMs();
  const bool onLan = r_.onLan && r_.onLan(phone.Id);
  const std::string linkId = r_.linkId ? r_.linkId() : std::string();
  // No race is run here, so no route is remembered and a failure of FilesRelay reaches the caller
  // as it is, not as FilesLinkFailed.
  if (onLan || linkId.empty()) {
    Log(onLan ? phone.Name + " is on the LAN" : "the link is off: only the call path");
    if (onLan) Stage(phone.Id, ReadyStep, LanLabel, 0, "");
    return FilesRelay(phone);
  }

  auto race = std::make_shared<Race>();
  // This start value makes a phone without a recorded failure pass the skip test below even at
  // tick 0.
  int64_t failedAt = -DirectSkipMs;
  bool relayRemembered = false;
  {
    std::lock_guard lock(memoryMu_);
    if (auto it = directFailedAt_.find(phone.Id); it != directFailedAt_.end()) failedAt = it->second;
    auto memory = routeMemory_.find(phone.Id);
    relayRemembered = memory != routeMemory_.end() && memory->second == RelayLabel;
  }
  // With a failure at tick 1,000, the path is skipped up to 600,999 and tried again from 601,000.
  const bool tryDirect = Sys::TickMs() - failedAt > DirectSkipMs - 1;
  Stage(phone.Id, tryDirect ? DirectLabel : RelayLabel, "", 0, "");

  auto alive = alive_;
  // Stores an attempt's outcome in the slot that `which` selects. The decision flag is read under
  // the same lock, so a lease that arrives after the decision is known to have no taker and is
  // closed here.
  auto finish = [this, race, alive, phone, start](Attempt Race::*which, std::shared_ptr<Lease> lease, std::exception_ptr error) {
    bool closeIt = false;
    {
      std::lock_guard lock(race->mu);
      (race.get()->*which).lease = lease;
      (race.get()->*which).error = error;
      (race.get()->*which).ended = true;
      closeIt = lease && race->decided;
    }
    race->cv.notify_all();
    if (closeIt) {
      lease->Close();
      // The PC-to-phone path answered after the call path had won: the next open waits for it.
      if (which == &Race::direct && alive->load()) {
        std::lock_guard lock(memoryMu_);
        routeMemory_[phone.Id] = DirectLabel;
        Log(phone.Name + ": the PC-to-phone path answered after " + std::to_string(Sys::TickMs() - start) + " ms");
      }
    }
  };
  // `ended` runs once the attempt's outcome is in the race.
  auto run = [this, finish](Attempt Race::*which, std::function<std::shared_ptr<Lease>()> attempt,
                            std::function<void()> ended = {}) {
    {
      // Counted before the thread exists, so the destructor cannot see zero while an attempt is
      // about to start.
      std::lock_guard lock(attemptsMu_);
      ++attempts_;
    }
    std::thread([this, finish, which, attempt = std::move(attempt), ended = std::move(ended)] {
      try {
        finish(which, attempt(), nullptr);
      } catch (...) {
        finish(which, nullptr, std::current_exception());
      }
      if (ended) ended();
      // The lock is held through the notify, so the destructor cannot wake and destroy the
      // condition variable while it is still being used.
      std::lock_guard lock(attemptsMu_);
      --attempts_;
      attemptsCv_.notify_all();
    }).detach();
  };

  if (tryDirect) {
    {
      std::lock_guard lock(race->mu);
      // Lets the wait below tell an attempt still running from one never started; a relay failure
      // must wait for the first but not for the second.
      race->directStarted = true;
    }
    // The head start ends when the direct attempt's outcome is in the race (not merely when
    // its call returned), so a quick path that answered is never raced by the relay.
    Cloud::Gate<int> directEnded;
    run(&Race::direct, [this, phone, linkId] { return FilesDirect(phone, linkId); },
        [directEnded]() mutable { directEnded.Open(1); });
    // A direct link after 400 ms means the relay is never started, a failure after 200 ms starts
    // it at once, and silence starts it beside the direct attempt at 1,500 ms. With a remembered
    // relay both start together.
    if (!relayRemembered) directEnded.Wait(HeadStartMs);
  }

  std::shared_ptr<Lease> won;
  std::exception_ptr last;
  {
    std::unique_lock lock(race->mu);
    if (race->direct.ended && race->direct.lease) {
      won = race->direct.lease;
      race->decided = true;
    }
    if (race->direct.ended && race->direct.error) last = race->direct.error;
  }
  if (!won) {
    Stage(phone.Id, RelayLabel, "", 0, "");
    run(&Race::relay, [this, phone] { return FilesRelay(phone); });
    std::unique_lock lock(race->mu);
    auto directWon = [&] { return race->direct.ended && race->direct.lease; };
    auto relayWon = [&] { return race->relay.ended && race->relay.lease; };
    // A single failure does not end the race while the other side may still answer. If the relay
    // fails first, the wait goes on until the direct attempt ends; if the direct one fails first,
    // the relay's outcome decides.
    race->cv.wait(lock, [&] {
      const bool directPending = race->directStarted && !race->direct.ended;
      return directWon() || relayWon() || (race->relay.ended && !directPending);
    });
    // The direct link is preferred when both have answered by the time this thread wakes.
    won = directWon() ? race->direct.lease : relayWon() ? race->relay.lease : nullptr;
    race->decided = true;
    if (!won) last = race->relay.error ? race->relay.error : race->direct.error;
  }

  const int64_t elapsed = Sys::TickMs() - start;
  if (!won) {
    const std::string reason = FailReason(last);
    Log(phone.Name + ": no route after " + std::to_string(elapsed) + " ms (" + reason + "): " + MessageOf(last));
    Stage(phone.Id, FailedStep, "", 0, reason);
    throw FilesLinkFailed(reason, last);
  }
  {
    std::lock_guard lock(memoryMu_);
    // A relayed route stored here removes the head start from the next open of this phone.
    routeMemory_[phone.Id] = won->Route;
  }
  Log(phone.Name + ": " + won->Route + " in " + std::to_string(elapsed) + " ms" + (won->WarmLine ? " (line was open)" : ""));
  Stage(phone.Id, ReadyStep, won->Route, elapsed, "");
  return won;
}

// Runs as a transfer's scope ends, possibly while another exception is unwinding, so a failing
// report is logged and not thrown.
void PhoneFileCalls::ReportRelay(const std::string& route, int64_t bytes) {
  if (route != RelayLabel || bytes <= 0 || !r_.relayBytes) return;
  try {
    r_.relayBytes(bytes);
  } catch (const std::exception& e) {
    Log(std::string("the relay use was not reported: ") + e.what());
  }
}

// Files are stored one at a time, each written under a temporary name and renamed when complete. A
// failure or a stop removes the current temporary file and leaves the earlier files in place.
std::vector<std::string> PhoneFileCalls::PhoneFilesDownload(const Peer& phone, const std::vector<Item>& items,
                                                            const std::string& folder, const Progress& progress) {
  return FilesReach<std::vector<std::string>>(phone, [&](PL::Channel& link) {
    std::vector<std::string> saved;
    int64_t before = 0, received = 0;
    // Declared after the counters it reads, so it runs before they go away and also reports the
    // bytes of a transfer that stopped halfway.
    ScopeEnd report([&] { ReportRelay(PL::Route(link), received); });
    fs::create_directories(folder);
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string base = PL::SafeFileName(items[i].Name);
      // The temporary file is made exclusively under a free name, so a second download of the same
      // name at once takes the next one.
      std::string name = base;
      int n = 2;
      Sys::UniqueFd made;
      // n is always the next unused number: if "a.txt" exists, the loop leaves with "a (2).txt"
      // and n at 3. lstat makes a dangling symbolic link count as a taken name too.
      for (;; name = NumberedName(base, n++)) {
        struct stat st{};
        const std::string target = (fs::path(folder) / name).string();
        if (::lstat(target.c_str(), &st) == 0) continue;
        made.reset(::open((target + PhoneFiles::PartSuffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (made) break;
        if (errno != EEXIST) throw IoError("cannot create " + target + PhoneFiles::PartSuffix + ": " + std::strerror(errno));
      }
      made.reset();  // the name is held; a stream writes the file
      const std::string target = (fs::path(folder) / name).string();
      const std::string temp = target + PhoneFiles::PartSuffix;
      bool moved = false;
      try {
        {
          std::ofstream out(temp, std::ios::binary | std::ios::trunc);
          if (!out) throw IoError("cannot write " + temp);
          PhoneFilesClient::Download(link, items[i].Path, out, [&](int64_t done, int64_t) {
            received = before + done;
            return !progress || progress(static_cast<int32_t>(i), before + done);
          });
          // Buffered data may fail to reach the disk only at the flush, so the stream is checked
          // again before the file gets its final name.
          out.flush();
          if (!out) throw IoError("cannot write " + temp);
        }
        // Never replaces a file: a name taken meanwhile gives the next free one.
        std::string stored = target;
        // Numbering goes on from n: if "a (2).txt" was taken during the download, "a (3).txt" is
        // tried next. Errors other than an existing name end the download.
        for (int k = n; ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, stored.c_str(), RENAME_NOREPLACE) != 0; ++k) {
          if (errno != EEXIST) throw IoError("cannot store " + stored + ": " + std::strerror(errno));
          stored = (fs::path(folder) / NumberedName(base, k)).string();
        }
        name = fs::path(stored).filename().string();
        moved = true;
      } catch (...) {
        // After the rename the temporary name is free for another download to claim, so it must
        // not be deleted any more.
        if (!moved) ::unlink(temp.c_str());
        throw;
      }
      saved.push_back((fs::path(folder) / name).string());
      // The size on disk is used, not the size the item announced. After a first file of 5 bytes,
      // progress for the second starts from 5.
      before = received = before + static_cast<int64_t>(fs::file_size(saved.back()));
    }
    Log(std::to_string(saved.size()) + " files from " + phone.Name + " over " + PL::Route(link));
    return saved;
  });
}

// Paths that are not regular files are left out before sending, so the progress index counts the
// remaining files: with a missing path first and "a.txt" second, "a.txt" is reported as index 0.
std::vector<std::string> PhoneFileCalls::PhoneFilesUpload(const Peer& phone, const std::string& phoneFolder,
                                                          const std::vector<std::string>& paths, const Progress& progress) {
  return FilesReach<std::vector<std::string>>(phone, [&](PL::Channel& link) {
    std::vector<std::string> stored;
    int64_t before = 0, sent = 0;
    ScopeEnd report([&] { ReportRelay(PL::Route(link), sent); });
    std::vector<fs::path> files;
    for (const auto& p : paths) {
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) files.emplace_back(p);
    }
    for (size_t i = 0; i < files.size(); ++i) {
      std::ifstream in(files[i], std::ios::binary);
      std::error_code ec;
      const auto length = static_cast<int64_t>(fs::file_size(files[i], ec));
      // A file that passed the filter but cannot be opened or measured ends the whole call; files
      // already sent stay on the phone, but their names are not returned.
      if (!in || ec) throw IoError("cannot read " + files[i].string());
      stored.push_back(PhoneFilesClient::Upload(link, phoneFolder, files[i].filename().string(), length, in,
                                                [&](int64_t done, int64_t) {
                                                  sent = before + done;
                                                  return !progress || progress(static_cast<int32_t>(i), before + done);
                                                }));
      before = sent = before + length;
    }
    return stored;
  });
}

}  // namespace Pylonar::Link
