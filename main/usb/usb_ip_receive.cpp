// The receiving side's attach: request checks, the loopback listener, the client tool and
// the relay (UsbIpHost in usb_ip_host.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/json_fields.h"
#include "main/base/platform_hooks.h"
#include "platform/usbip/tcp_table.h"
#include "main/usb/usb_ip_fast.h"
#include "main/usb/usb_ip_host.h"
#include "main/usb/usb_ip_share.h"
#include "main/usb/usb_recv_rules.h"
#include "main/usb/usb_share_service.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "platform/usbip/usbip_tool.h"
#include "platform/write_all.h"

extern char** environ;

namespace Pylonar::Usb {

namespace PL = Link::PylonarLink;
using Base::Platform;
using Json = nlohmann::json;

namespace {

namespace JsonFields = ::Pylonar::Base::JsonFields;


bool EnvOff(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string(v) == UsbIpHost::Off;
}

void Refuse(UsbIpHost::Channel& ch, const std::string& reason, const std::string& text = {}) {
  try {
    PL::SendJson(ch, {{"type", UsbMsg::RefuseType}, {UsbMsg::Reason, reason}, {UsbMsg::Text, text.empty() ? reason : text}});
  } catch (const std::exception&) {
  }
}

std::string Flat(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// A started program with its output read on a thread of its own.
struct Child {
  pid_t pid = 0;
  Sys::UniqueFd fd;  // closed after the reader has ended
  std::mutex mu;
  std::string out;
  std::thread reader;
  bool reaped = false;
  int code = -1;
  ~Child() {
    Kill();
    if (reader.joinable()) reader.join();
  }
  bool Ended() {
    std::lock_guard lock(mu);
    if (reaped) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return reaped;
  }
  void Kill() {
    if (!Ended()) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      std::lock_guard lock(mu);
      reaped = true;
      code = 128 + SIGKILL;
    }
  }
  std::string Output() {
    std::lock_guard lock(mu);
    return out;
  }
};

}  // namespace

UsbIpHost::ClientRun UsbIpHost::ServiceClient(UsbShareService& service, uint16_t port, const std::string& busId) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<UsbShareService::Answer> answer;
  };
  auto state = std::make_shared<State>();
  std::thread([state, &service, port, busId] {
    UsbShareService::Answer a = service.Attach(port, busId);
    std::lock_guard lock(state->mu);
    state->answer = a;
    state->cv.notify_all();
  }).detach();
  auto text = [state]() -> std::string {
    std::lock_guard lock(state->mu);
    if (!state->answer || state->answer->Ok()) return {};
    switch (state->answer->Code) {
      case 'p': return "the service refused the relay's port";
      case 'm': return "vhci-hcd is not available";
      case 'n': return "the service found no usbip";
      case '-': return "the service did not answer";
      default: return "usbip attach failed (" + std::to_string(state->answer->Value) + ")";
    }
  };
  UsbIpHost::ClientRun run;
  run.pid = 0;
  run.ended = [state] {
    std::lock_guard lock(state->mu);
    return state->answer.has_value();
  };
  run.errorText = text;
  run.kill = [] {};
  run.wait = [state, text](int64_t ms) -> std::optional<std::pair<int, std::string>> {
    std::unique_lock lock(state->mu);
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->answer.has_value(); }))
      return std::nullopt;
    const int code = state->answer->Ok() ? 0 : std::max(1, state->answer->Value);
    lock.unlock();
    return std::pair<int, std::string>{code, text()};
  };
  return run;
}

namespace {

std::optional<UsbIpHost::ClientRun> SpawnClient(const std::vector<std::string>& args) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
  Sys::UniqueFd readEnd(p[0]), writeEnd(p[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Sys::UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Sys::SpawnSetup setup;
  setup.stdinFd = devnull.get();
  setup.stdoutFd = writeEnd.get();
  setup.stderrFd = writeEnd.get();
  setup.workDir = "/";
  auto child = std::make_shared<Child>();
  int err = Sys::SpawnProgram(child->pid, args[0], argv.data(), environ, setup);
  writeEnd.reset();  // the child's copy alone holds the pipe open: its exit is the reader's end
  devnull.reset();
  if (err != 0) return std::nullopt;
  child->fd = std::move(readEnd);
  child->reader = std::thread([c = child.get()] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(c->fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(c->mu);
      if (c->out.size() < 65536) c->out.append(buf, static_cast<size_t>(n));
    }
  });
  UsbIpHost::ClientRun run;
  run.pid = child->pid;
  run.ended = [child] { return child->Ended(); };
  run.errorText = [child] { return child->Output(); };
  run.kill = [child] { child->Kill(); };
  run.wait = [child](int64_t ms) -> std::optional<std::pair<int, std::string>> {
    for (int64_t waited = 0; !child->Ended(); waited += 50) {
      if (waited >= ms) return std::nullopt;
      ::usleep(50000);
    }
    if (child->reader.joinable()) child->reader.join();
    return std::pair{child->code, child->Output()};
  };
  return run;
}

}  // namespace

void UsbIpHost::SetPolicy(Policy policy) {
  std::lock_guard lock(mu_);
  policy_ = std::move(policy);
}

UsbIpHost::Policy UsbIpHost::CurrentPolicy() const {
  std::lock_guard lock(mu_);
  return policy_;
}

bool UsbIpHost::HasPolicy() const {
  std::lock_guard lock(mu_);
  return policy_.check && policy_.tune;
}

bool UsbIpHost::Tune(int vendor, int product, bool on) const {
  auto tune = CurrentPolicy().tune;
  return tune && tune(vendor, product, on);
}

bool UsbIpHost::IsReceiving() const {
  std::lock_guard lock(mu_);
  return !relays_.empty();
}

void UsbIpHost::DropSender(const std::string& senderId) {
  std::vector<ChannelPtr> channels;
  {
    std::lock_guard lock(mu_);
    auto it = relays_.find(senderId);
    if (it != relays_.end()) channels = it->second;
  }
  if (!channels.empty()) ++relayChanges_;
  for (auto& c : channels) c->Dispose();
  Platform::Log("USB: dropped " + std::to_string(channels.size()) + " device(s) of " + senderId);
}

std::pair<bool, pid_t> UsbIpHost::ConnOwner(uint16_t remotePort, uint16_t listenerPort) {
  auto socket = Sys::TcpConnection(remotePort, listenerPort);
  if (!socket) return {false, 0};
  auto holders = Sys::SocketHolders(socket->inode);
  if (!holders.empty()) return {true, holders.front()};
  // Held by no process this one can see: taken only when root made it.
  if (socket->uid == 0) return {true, 0};
  return {false, 0};
}

bool UsbIpHost::Handle(const ChannelPtr& channel, const Json& request) {
  std::string busId = JsonFields::Text(request, UsbMsg::BusId);
  std::string name = JsonFields::Text(request, UsbMsg::Name);
  if (name.empty()) name = UsbRecvRules::DefaultName();
  name = FirstChars(name, UsbMsg::NameChars);

  const Policy policy = CurrentPolicy();
  const auto& check = policy.check;
  std::optional<std::string> reason = check ? check(channel) : std::optional<std::string>(UsbMsg::NotAllowed);
  if (reason) {
    // The code tells the sender it was the policy; the policy's own words go as the text.
    if (reason->empty()) reason = UsbMsg::NotAllowed;
    Platform::Log("USB: refused " + name + " from " + channel->PeerName() + ": " + *reason);
    Refuse(*channel, UsbMsg::NotAllowed, *reason);
    return false;
  }
  auto vendor = Base::JsonFields::Whole(request, UsbMsg::Vendor), product = Base::JsonFields::Whole(request, UsbMsg::Product);
  std::string key = UsbRecvRules::DeviceKey(vendor, product, name);
  const std::string sender = channel->PeerId();
  UsbRecvRules::Record(key, name, sender, channel->PeerName());
  if (UsbRecvRules::DeviceBlocked(key)) {
    Platform::Log("USB: " + name + " from " + channel->PeerName() + " is blocked");
    Refuse(*channel, UsbMsg::DeviceBlocked);
    return false;
  }
  auto tool = n_.findClientTool ? n_.findClientTool() : FindUsbip();
  if (!tool) {
    Refuse(*channel, UsbMsg::ClientMissing);
    return false;
  }
  if (!Sys::ValidBusId(busId)) {
    Refuse(*channel, UsbMsg::Malformed);
    return false;
  }
  bool added = false;
  {
    std::lock_guard lock(mu_);
    auto& list = relays_[sender];
    if (list.size() < MaxPerSender) {
      list.push_back(channel);
      added = true;
      ++relayChanges_;
    }
  }
  if (!added) {
    Platform::Log("USB: too many devices from " + channel->PeerName());
    Refuse(*channel, UsbMsg::TooMany);
    return false;
  }
  bool ran = false;
  try {
    bool fast = Base::JsonFields::Whole(request, UsbMsg::Fast, 0) > 0 && !EnvOff(FastEnv);
    const auto& tune = policy.tune;
    if (fast && !EnvOff(TuneEnv) && tune && vendor && product && *vendor >= 1 && *vendor <= 65535 && *product >= 0 &&
        *product <= 65535) {
      tune(static_cast<int>(*vendor), static_cast<int>(*product), true);
    }
    UsbRecvRules::MarkInUse(key, sender);
    ran = Attach(channel, busId, name, *tool, fast,
                 [key, sender, busId](const std::string& listing) { UsbRecvRules::NoteNames(key, sender, busId, listing); });
  } catch (const std::exception& e) {
    Platform::Log(std::string("USB: the relay failed: ") + e.what());
  }
  {
    std::lock_guard lock(mu_);
    auto it = relays_.find(sender);
    if (it != relays_.end()) {
      auto& list = it->second;
      list.erase(std::remove(list.begin(), list.end(), channel), list.end());
      if (list.empty()) relays_.erase(it);
      ++relayChanges_;
    }
  }
  UsbRecvRules::Forget(key, sender);
  return ran;
}

bool UsbIpHost::Attach(const ChannelPtr& channel, const std::string& busId, const std::string& name,
                       const std::string& tool, bool fast, const std::function<void(const std::string&)>& listing) {
  PL::KeepOpen(*channel);
  Sys::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    listener.reset();
    Refuse(*channel, UsbMsg::AttachFailed);
    return false;
  }
  const uint16_t port = ntohs(a.sin_port);
  const auto& start = n_.startClient;
  std::optional<ClientRun> run =
      start              ? start(tool, port, busId)
      : ::geteuid() == 0 ? SpawnClient({tool, "--tcp-port", std::to_string(port), "attach", "-r", "127.0.0.1", "-b", busId})
      : service_         ? std::optional<ClientRun>(ServiceClient(*service_, port, busId))
                         : std::nullopt;
  Platform::Log("USB: attaching " + busId + " from port " + std::to_string(port));
  if (!run) {
    listener.reset();
    Refuse(*channel, UsbMsg::AttachFailed);
    return false;
  }

  Sys::UniqueFd conn;
  pollfd p{listener.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(AcceptMs)) == 1) {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    conn.reset(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC));
    if (conn) {
      int one = 1;
      ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto [found, owner] = ConnOwner(ntohs(peer.sin_port), port);
      if (!found || !(owner == 0 || owner == run->pid)) {
        Platform::Log("USB: a connection of process " + std::to_string(owner) + " (client " + std::to_string(run->pid) +
                      ") was refused");
        conn.reset();
        listener.reset();
        Refuse(*channel, UsbMsg::AttachFailed);
        run->kill();
        return false;
      }
    }
  }
  listener.reset();
  if (!conn) {
    std::string text = run->ended() ? Flat(run->errorText()) : std::string();
    if (!text.empty()) Platform::Log("USB: the client tool said: " + text);
    Refuse(*channel, UsbMsg::AttachFailed, text);
    run->kill();
    return false;
  }
  Platform::Log("USB: the client tool connected for " + busId);
  try {
    PL::SendJson(*channel, {{"type", UsbMsg::AcceptType}});
  } catch (const std::exception&) {
    conn.reset();
    run->kill();
    return false;
  }
  Platform::Log("USB: receiving " + name + " (" + busId + ") from " + channel->PeerName());

  std::atomic<bool> stop{false};
  std::thread watcher;
  if (run->wait) {
    watcher = std::thread([this, &stop, run = *run, tool, listing] {
      std::optional<std::pair<int, std::string>> ended;
      for (int64_t waited = 0; !stop.load() && waited < AttachEndMs && !(ended = run.wait(200)); waited += 200) {
      }
      if (!ended) {
        if (!stop.load()) Platform::Log("USB: the attach did not end in time");
        return;
      }
      Platform::Log("USB: attach ended (" + std::to_string(ended->first) + "): " + Flat(ended->second));
      for (int64_t waited = 0; !stop.load() && waited < ListingDelayMs; waited += 100) ::usleep(100000);
      if (stop.load()) return;
      const auto& ports = n_.portListing;
      std::optional<std::string> out;
      if (ports) {
        out = ports(tool);
      } else {
        Sys::ProcessOptions o;
        o.timeoutMs = ListingMs;
        auto r = Sys::RunProcess({tool, "port"}, o);
        if (r.started && !r.timedOut) out = r.out;
      }
      if (out) {
        Platform::Log("USB: ports: " + Flat(*out));
        if (listing) listing(*out);
      }
    });
  }
  Pump(channel, conn.release(), name, busId, fast);
  stop.store(true);
  if (watcher.joinable()) watcher.join();
  return true;
}

void UsbIpHost::Pump(const ChannelPtr& channel, int tcp, const std::string& name, const std::string& busId, bool fast) {
  Sys::UniqueFd owned(tcp);
  UsbIpFast relay(fast);
  relay.Log = [](const std::string& line) { Platform::Log(line); };
  Platform::Log("USB: relay of " + name + " (" + busId + "), fast path " +
                (fast ? "on" : EnvOff(FastEnv) ? "off (switched off)" : "off"));
  std::mutex lock;
  int64_t statsAt = Sys::TickMs();
  uint64_t statsBytes = 0;
  auto flush = [&](std::vector<Bytes>& toLink, std::vector<Bytes>& toClient) {
    if (toLink.size() == 1) {
      for (size_t off = 0; off < toLink[0].size(); off += UsbMsg::ChunkBytes) {
        PL::Send(*channel, UsbMsg::StreamKind, toLink[0].data() + off, std::min(UsbMsg::ChunkBytes, toLink[0].size() - off));
      }
    } else if (!toLink.empty()) {
      Bytes joined;
      for (auto& b : toLink) joined.insert(joined.end(), b.begin(), b.end());
      for (size_t off = 0; off < joined.size(); off += UsbMsg::ChunkBytes) {
        PL::Send(*channel, UsbMsg::StreamKind, joined.data() + off, std::min(UsbMsg::ChunkBytes, joined.size() - off));
      }
    }
    for (auto& b : toClient) {
      if (!Sys::SendAll(tcp, b.data(), b.size())) throw std::runtime_error("client write failed");
    }
    int64_t now = Sys::TickMs();
    if (now - statsAt >= StatsEveryMs) {
      uint64_t bytes = relay.BytesFromClient() + relay.BytesFromServer();
      if (bytes != statsBytes) Platform::Log("USB: " + name + " " + relay.Stats());
      statsBytes = bytes;
      statsAt = now;
    }
  };
  std::thread up([&] {
    std::vector<uint8_t> buf(ReadChunk);
    try {
      for (;;) {
        ssize_t n = ::recv(tcp, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::vector<Bytes> toLink, toClient;
        std::lock_guard g(lock);
        relay.FromClient(buf.data(), static_cast<size_t>(n), toLink, toClient);
        flush(toLink, toClient);
      }
      PL::SendJson(*channel, {{"type", UsbMsg::EndType}});
    } catch (const std::exception& e) {
      Platform::Log(std::string("USB: the client side ended: ") + e.what());
    }
    channel->Dispose();
  });
  try {
    for (;;) {
      auto [payload, kind] = PL::Receive(*channel);
      if (kind != UsbMsg::StreamKind) break;
      std::vector<Bytes> toLink, toClient;
      std::lock_guard g(lock);
      relay.FromServer(payload.data(), payload.size(), toLink, toClient);
      flush(toLink, toClient);
    }
  } catch (const std::exception&) {
    // The end of the link ends the relay.
  }
  ::shutdown(tcp, SHUT_RDWR);
  channel->Dispose();
  up.join();
  owned.reset();
  std::lock_guard g(lock);
  Platform::Log("USB: relay of " + name + " (" + busId + ") ended: " + relay.Stats());
}

}  // namespace Pylonar::Usb
