/*
 * Runs this PC's end of the phone link. Start spawns one run, which waits for the account's
 * secret, opens the listener, spawns the accept loop and helper tasks, and then repeats a cycle of
 * announcing, refreshing lists, discovering phones and dialling them. Accepted and dialled
 * connections both go through a handshake and an account check before ServeLink serves them until
 * they end. The tasks of a run share its RunState, so they outlive Stop without touching a newer
 * run's socket or flag. Stop requests the end and closes the links but does not wait for the
 * tasks.
 */
#include "main/phone/link/phone_run.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/net.h"
#include "main/link/requests.h"
#include "main/network/vpn_keep.h"
#include "main/phone/link/phone_calls.h"
#include "main/phone/link/phone_link_prefs.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

// A TCP listener on every IPv4 address; the descriptor, or -errno.
int ListenOn(int port, int backlog) {
  // The wrapper closes the socket on the error returns. The negative errno is computed before that
  // close runs, so closing cannot change it.
  Sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return -errno;
  // Allows the fixed port to be bound again while connections of an earlier run are still in
  // TIME_WAIT.
  const int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), backlog) != 0) return -errno;
  return fd.release();
}

// Port 0 lets the kernel choose, so the real number has to be read back; 0 here means it could not
// be.
int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

// Held by shared pointer in each task of the run. The secret and link id are written before those
// tasks are spawned and only read afterwards, so they need no lock.
struct PhoneRun::RunState {
  Cloud::StopFlag stop;
  std::mutex mu;
  std::shared_ptr<Cloud::Gate<bool>> wake;  // under mu
  Sys::UniqueFd listenFd;                    // under mu; closed by the accept loop
  // Closes the gap in which Stop comes before the listener is stored: OpenListener tests it under
  // the same lock and then discards its socket.
  bool stopped = false;                      // under mu
  int64_t lastAnnounce = 0;                  // the run's thread only
  std::vector<uint8_t> secret;
  std::string linkId;

  // Wakes the accept loop (its socket is closed there).
  void StopListener() {
    // The shutdown makes a blocked accept4 return with an error on Linux. Closing the descriptor
    // here instead could let its number be reused while the accept loop still uses it.
    std::lock_guard lock(mu);
    stopped = true;
    if (listenFd) ::shutdown(listenFd.get(), SHUT_RDWR);
  }
  void CloseListener() {
    std::lock_guard lock(mu);
    listenFd.reset();
  }
};

PhoneRun::PhoneRun(Neighbours n, Parts parts) : n_(std::move(n)), p_(parts), rng_(std::random_device{}()) {}

double PhoneRun::Uniform() {
  if (n_.uniform) return n_.uniform();
  std::lock_guard lock(rngMu_);
  rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
  // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, which a double
  // holds exactly.
  return static_cast<double>(rng_ >> 11) / static_cast<double>(1ULL << 53);
}

// May be called repeatedly: with a run present it starts no second one and only wakes a wait for
// the secret. An account that cannot link turns the call into a Stop.
void PhoneRun::Start() {
  if (!n_.account || !n_.account->CanLink()) {
    Stop();
    return;
  }
  std::lock_guard lock(runMu_);
  if (run_) {
    // A run that waits for the link secret asks again (never sooner than 15 s after its last ask).
    std::lock_guard r(run_->mu);
    if (run_->wake) run_->wake->Open(true);
    return;
  }
  run_ = std::make_shared<RunState>();
  ++runsStarted_;
  p_.tasks.Spawn([this, run = run_] { Run(run); });
}

// The run is taken out under the lock, so Start can create a new one at once. The stop is
// requested before the links are closed and the roster ended, because ServeLink and
// PhoneRoster::Begin rely on that order. Without a run the rest still executes.
void PhoneRun::Stop() {
  std::shared_ptr<RunState> run;
  {
    std::lock_guard lock(runMu_);
    run = std::move(run_);
  }
  if (run) {
    run->stop.Request();
    run->StopListener();
  }
  p_.links.CloseAll();
  p_.roster.End();
  port_ = 0;
  fixedPort_ = false;
  // Nobody serves the mapped port any more: the router's mappings go too.
  p_.endpoint.Forget();
  p_.roster.Changed();
}

void PhoneRun::Restart() {
  Stop();
  Start();
}

bool PhoneRun::Running() {
  std::lock_guard lock(runMu_);
  return run_ != nullptr;
}

std::string PhoneRun::PortNotice() {
  if (!Running() || Port() == 0)
    return PhoneLinkPrefs::OutsideAccess() ? Base::Lang::Tr("외부 접속을 준비하는 중입니다.") : std::string();
  if (FixedPort()) return {};
  return Base::Lang::Tr("휴대폰 연결이 고정 포트가 아닌 다른 포트를 쓰고 있어 외부에서는 연결할 수 없습니다.");
}

bool PhoneRun::Admits(const IpAddress& address) {
  if (PL::IsLocalAddress(address)) return true;
  return FixedPort() && !p_.blocks.IsBlocked(Unmapped(address).to_string());
}

std::string PhoneRun::DialKey(const Peer& phone) {
  return phone.Id + "|" + (phone.Addresses.empty() ? std::string() : phone.Addresses.front()) + "|" +
         std::to_string(phone.Port);
}

// Returns a non-empty secret, or nothing once the run is stopped. A failed read is logged and
// retried like a missing secret.
std::optional<std::vector<uint8_t>> PhoneRun::WaitForSecret(RunState& run) {
  for (int attempt = 0;; ++attempt) {
    std::optional<std::vector<uint8_t>> secret;
    try {
      secret = n_.account->LinkSecret();
    } catch (const std::exception& e) {
      Log(std::string("the link secret could not be read: ") + e.what());
    }
    if (secret && !secret->empty()) return secret;
    if (run.stop.Requested()) return std::nullopt;
    const int64_t wait =
        static_cast<int64_t>(static_cast<double>(BackoffMs[std::min(attempt, 4)]) * (0.8 + 0.4 * Uniform()));
    if (attempt == 0 || attempt == 4) Log("no link secret yet, asking again in " + std::to_string(wait / 1000) + " s");
    const int64_t started = Sys::TickMs();
    // Each round needs a new gate, since one that Start has opened would not hold the next wait.
    auto wake = std::make_shared<Cloud::Gate<bool>>();
    {
      std::lock_guard lock(run.mu);
      run.wake = wake;
    }
    wake->Wait(wait, &run.stop);
    // Two questions are never closer than 15 s, even when woken.
    const int64_t rest = SecretGapMs - (Sys::TickMs() - started);
    if (rest > 0 && !run.stop.Requested()) Cloud::ClockSleep(rest, &run.stop);
    if (run.stop.Requested()) return std::nullopt;
  }
}

// False means the run was stopped; a listener that cannot be opened at all throws. Preferences are
// read again on each attempt, so a change made while the port is taken has effect.
bool PhoneRun::OpenListener(RunState& run) {
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (run.stop.Requested()) return false;
    const bool outside = PhoneLinkPrefs::OutsideAccess();
    const int port = outside ? Base::Prefs::LinkPort() : 0;
    fd = ListenOn(port, SOMAXCONN);
    if (fd >= 0) break;
    const std::string why = std::strerror(-fd);
    // Port 0 cannot be taken by another program, so a failure here is not worth repeating.
    if (!outside) throw std::runtime_error("the listener could not be opened: " + why);
    if (attempt < PortTries - 1) {
      if (attempt == 0) Log("port " + std::to_string(port) + " is taken (" + why + "), trying again");
      Sys::GetClock().SleepMs(PortTryGapMs);
      continue;
    }
    Log("port " + std::to_string(port) + " stays taken (" + why + "), listening on a free port");
    // The link still works on the local network with a free port. As that port is not the fixed
    // one, Admits turns outside addresses away.
    fd = ListenOn(0, SOMAXCONN);
    if (fd < 0) throw std::runtime_error(std::string("the listener could not be opened: ") + std::strerror(-fd));
  }
  Sys::UniqueFd listener(fd);
  {
    std::lock_guard lock(run.mu);
    if (run.stopped) return false;
    run.listenFd = std::move(listener);
  }
  // The descriptor now belongs to the run, but its number stays valid: only the accept loop closes
  // it, and that has not been spawned yet.
  port_ = LocalPort(fd);
  fixedPort_ = PhoneLinkPrefs::OutsideAccess() && port_ == Base::Prefs::LinkPort();
  Log("listening on port " + std::to_string(port_.load()) + (fixedPort_ ? " (outside access)" : ""));
  return true;
}

void PhoneRun::Run(std::shared_ptr<RunState> run) {
  auto secret = WaitForSecret(*run);
  {
    // The wait is over, so a later Start finds no gate to open.
    std::lock_guard lock(run->mu);
    run->wake.reset();
  }
  if (!secret || run->stop.Requested()) return;
  const std::string linkId = PL::DeriveHex(*secret);
  Log("serving with the account's link secret");
  run->secret = *secret;
  run->linkId = linkId;
  // Stopped meanwhile: a newer run owns the link.
  if (!p_.roster.Begin(linkId, *secret, run->stop)) return;
  try {
    if (!OpenListener(*run)) return;
  } catch (const std::exception& e) {
    Log(e.what());
    return;
  }
  p_.tasks.Spawn([this, run] { AcceptLoop(run); });
  if (p_.search.On()) {
    p_.tasks.Spawn([this, run] {
      p_.search.AnswerFor(
          run->secret,
          [this] {
            return LanDiscovery::Found{n_.account->DeviceId(), n_.account->DeviceName(), PhoneRoster::PcKind, "", Port()};
          },
          [run] { return !run->stop.Requested(); });
    });
  }
  if (n_.keepRelays) p_.tasks.Spawn([this, run] { p_.lines.KeepRelays(run->stop); });
  p_.tasks.Spawn([this, run] { p_.sends.WatchClipboard(run->stop); });
  p_.tasks.Spawn([this, run] { p_.mailbox.InboxLoop(run->stop); });
  run->lastAnnounce = 0;
  while (!run->stop.Requested()) {
    Cycle(*run);
    // Without an idle source the PC counts as in use and keeps the busy interval.
    const uint32_t idle = n_.idleMs ? n_.idleMs() : 0;
    Cloud::ClockSleep(idle < QuietInputMs ? BusyCycleMs : QuietCycleMs, &run->stop);
  }
}

void PhoneRun::Announce() {
  // Cycle and AnnounceAgain can get here on different threads; the lock keeps a slower
  // announcement from overtaking a newer one.
  std::lock_guard lock(announceMu_);
  Json link = Json::object();
  link["addresses"] = p_.roster.LocalAddresses();
  link["port"] = Port();
  link["reachable"] = true;
  // Outside access announces the end point other PCs reach this PC at.
  if (FixedPort()) {
    p_.endpoint.Find(Port());
    // Without a known end point the field is left out. PhoneRoster::PeerOfLink reads the same keys
    // from the account's entries.
    if (const std::string direct = p_.endpoint.Endpoint(); !direct.empty()) link["direct"] = direct;
  }
  try {
    n_.account->AnnounceLink(link);
  } catch (const std::exception& e) {
    Log(std::string("the link could not be announced: ") + e.what());
  }
}

void PhoneRun::AnnounceAgain() {
  if (!Running() || Port() == 0) return;
  Announce();
}

void PhoneRun::Cycle(RunState& run) {
  const int64_t now = Sys::UnixMs();
  if (now - run.lastAnnounce > AnnounceEveryMs) {
    // Set before the call, so a failed announcement is repeated after the normal interval. The
    // start value of 0 makes the first cycle announce.
    run.lastAnnounce = now;
    Announce();
  }
  if (now - p_.roster.RefreshedAt() > ListsEveryMs) p_.roster.RefreshLists(now);
  std::vector<Peer> found;
  for (auto& p : p_.search.Discover(run.secret, "", DiscoveryWindowMs)) {
    // PCs answer discovery too, as Run does for this one, but only phones are dialled.
    if (p.Kind != PhoneRoster::PhoneKind) continue;
    p.LinkKey = run.linkId;
    p.LastSeen = now;
    found.push_back(std::move(p));
  }
  // Found merges the account's records into this list, so the dialling below works with the merged
  // peers.
  const bool anyNew = p_.roster.Found(found);
  // A phone not seen in the last round brings the next reading of the lists forward, so its
  // account record is there soon.
  if (anyNew && now - p_.roster.RefreshedAt() > ListsSoonMs) p_.roster.RefreshLists(now);
  p_.roster.Changed();
  if (!PhoneLinkPrefs::DialPhones()) return;
  for (const auto& phone : found) {
    const std::string key = DialKey(phone);
    {
      std::lock_guard lock(dialMu_);
      // The key stays in the set until DialPhone returns, which is when the link ends. Later
      // cycles that find the same phone therefore do not dial it again meanwhile.
      if (!dialling_.insert(key).second) continue;
    }
    p_.tasks.Spawn([this, phone, key] {
      // The run is looked up when the task starts: after a Stop there is none and nothing is
      // dialled.
      std::shared_ptr<RunState> current;
      {
        std::lock_guard lock(runMu_);
        current = run_;
      }
      if (current) DialPhone(current, phone);
      std::lock_guard lock(dialMu_);
      dialling_.erase(key);
    });
  }
}

// The only place that closes the listening socket, so the copied descriptor stays valid for the
// whole loop.
void PhoneRun::AcceptLoop(std::shared_ptr<RunState> run) {
  int fd = -1;
  {
    std::lock_guard lock(run->mu);
    fd = run->listenFd.get();
  }
  while (!run->stop.Requested()) {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // A signal or a client that gave up before being accepted says nothing about the listener.
      // The error after StopListener's shutdown leaves the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    auto client = std::make_shared<TcpClient>(c);
    const auto remote = client->Remote();
    const IpAddress address = remote ? Unmapped(remote->address) : IpAddress(boost::asio::ip::address_v4::loopback());
    const bool outside = !PL::IsLocalAddress(address);
    if (!Admits(address) || handshaking_.load() >= MaxHandshakes) {
      // Closed at once: not a byte is read from an address that may not link, nor while too
      // many connections have not finished their handshake.
      client->Dispose();
      continue;
    }
    // Counted here and not in the task, so a burst of connections meets the limit even when the
    // tasks start late. ServeIncoming counts it down.
    ++handshaking_;
    p_.tasks.Spawn([this, run, client, address, outside] { ServeIncoming(run, client, address, outside); });
  }
  run->CloseListener();
}

// Blocks until the link ends. `reverse` marks a link this PC dialled.
void PhoneRun::ServeLink(RunState& run, const PL::ChannelPtr& link, bool reverse) {
  // A link the phone opened counts against its device's and the total cap; this PC's own
  // dials are counted, never refused.
  if (!reverse && !p_.links.Admit(link)) return;
  if (reverse) p_.links.Hold(link);
  struct Forget {
    OpenLinks& links;
    PL::ChannelPtr link;
    // Runs on each way out below, exceptions included, so an ended link neither stays open nor
    // keeps its place in the caps.
    ~Forget() {
      links.Forget(link);
      link->Dispose();
    }
  } forget{p_.links, link};
  // Has to come after the link is registered. Stop requests the stop and then closes the
  // registered links: one registered before that is closed there, one registered later sees the
  // request here.
  if (run.stop.Requested()) return;
  auto receiver = p_.notes.NewReceiver();
  if (reverse)
    PL::ServeReverse(link, *receiver);
  else
    PL::Serve(link, *receiver);
}

void PhoneRun::ServeIncoming(std::shared_ptr<RunState> run, std::shared_ptr<TcpClient> client, IpAddress address,
                                 bool outside) {
  client->SetNoDelay();
  // A client that connects and sends nothing would otherwise hold its handshake place for good.
  client->SetReceiveTimeoutMs(ReceiveTimeoutMs);
  auto pipe = std::make_shared<SocketPipe>(client, outside);
  const std::string text = address.to_string();
  // Gives the place back exactly once: early when the handshake succeeds, else in the destructor.
  // The flag keeps the second call from counting down again.
  struct Handshake {
    std::atomic<int>& count;
    bool done = false;
    void Done() {
      if (!done) --count;
      done = true;
    }
    ~Handshake() { Done(); }
  } handshake{handshaking_};
  try {
    auto link = PL::Accept(pipe, run->linkId, n_.account->DeviceId(), n_.account->DeviceName());
    // Done before the link is served, so long-lived links do not use up the places for new
    // handshakes.
    handshake.Done();
    // Knowing the link id is not enough; the device must also belong to the account. From outside,
    // a failed check counts towards a block.
    if (!p_.roster.IsAccountDevice(link->PeerId())) {
      Log("closed a link of " + link->PeerName() + ": no device of the account");
      link->Dispose();
      if (outside) p_.blocks.RecordFailure(text);
      return;
    }
    // The route to an outside address stays off a VPN's tunnel while its link lives (a
    // release handle keeps its registration until it is disposed).
    struct Kept {
      Network::VpnKeep::Release release;
      ~Kept() { release.Dispose(); }
    } keep;
    if (outside) {
      Log("a link from outside: " + link->PeerName());
      keep.release = Network::VpnKeep::Keep([text] { return std::vector<std::string>{text}; }, false);
    }
    ServeLink(*run, link, false);
  } catch (const PL::HandshakeFailed&) {
    pipe->Dispose();
    if (outside) p_.blocks.RecordFailure(text);
    p_.roster.FreshToken();
  } catch (const std::exception& e) {
    pipe->Dispose();
    if (outside) p_.blocks.RecordFailure(text);
    (void)e;
  }
}

void PhoneRun::DialPhone(std::shared_ptr<RunState> run, Peer phone) {
  // Declared before the try so the handlers can close it; it is still null when the dial itself
  // failed.
  std::shared_ptr<SocketPipe> pipe;
  try {
    std::shared_ptr<TcpClient> client = PL::Dial(phone, PhoneCalls::DialMs);
    pipe = std::make_shared<SocketPipe>(client, false);
    auto link = PL::Connect(pipe, run->linkId, n_.account->DeviceId(), n_.account->DeviceName());
    // Another device may meanwhile have the address that discovery reported, so the id from the
    // handshake is compared with the phone that was meant.
    if (!p_.roster.IsTheDeviceAsked(link, phone.Id)) {
      link->Dispose();
      return;
    }
    Log("linked with " + phone.Name);
    ServeLink(*run, link, true);
  } catch (const PL::HandshakeFailed& e) {
    if (pipe) pipe->Dispose();
    Log("the link with " + phone.Name + " ended: " + e.what());
    // A failed handshake can mean that the account's secret has changed, so it is loaded again, at
    // most once a minute for all callers.
    p_.roster.FreshToken();
  } catch (const std::exception& e) {
    if (pipe) pipe->Dispose();
    Log("the link with " + phone.Name + " ended: " + e.what());
  }
}

}  // namespace Pylonar::Link
