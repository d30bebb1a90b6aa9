#include "main/service_link/secure_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "main/base/platform_hooks.h"
#include "main/network/vpn_keep.h"
#include "main/service_link/console_session.h"
#include "main/service_link/secure_service.h"
#include "platform/clock.h"
#include "platform/utf.h"

namespace Pylonar::ServiceLink {

namespace {

void Log(const std::string& line) { Base::Platform::Log("SecureSource: " + line); }

void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

std::string FromUtf16(const std::vector<uint8_t>& raw) {
  return Sys::Utf16BytesToUtf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), false);
}

struct LiveSet {
  std::mutex mu;
  std::vector<std::weak_ptr<SecureSource>> items;
};
LiveSet& TheLive() {
  static LiveSet s;
  return s;
}

std::atomic<uint32_t> gMoveGeneration{0};
std::atomic<int> gLockLoopRunning{0};

// Reads one byte within `ms`: 1 with the byte, 0 at the end of the stream or an error,
// -1 when the time ran out.
int ReadByte(Sys::UnixStream& s, int64_t ms, uint8_t& b) {
  if (s.ReadExact(&b, 1, ms)) return 1;
  return errno == ETIMEDOUT ? -1 : 0;
}

}  // namespace

bool ServerAccepted(uid_t serverUid, bool trustUserHelper, uid_t ownUid) {
  return serverUid == 0 || (trustUserHelper && serverUid == ownUid);
}

std::shared_ptr<SecureSource> SecureSource::Create(std::function<bool()> alive, bool trustUserHelper) {
  return std::shared_ptr<SecureSource>(new SecureSource(std::move(alive), trustUserHelper));
}

SecureSource::SecureSource(std::function<bool()> alive, bool trustUserHelper)
    : alive_(alive ? std::move(alive) : [] { return true; }), trustUserHelper_(trustUserHelper) {}

SecureSource::~SecureSource() { Dispose(); }

std::string SecureSource::PipePath() { return Network::VpnKeep::ServiceRoot() + "run/pylonar/" + Service::SecurePipeName; }

std::string SecureSource::UserPipePath() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run == nullptr || run[0] != '/') return {};
  return std::string(run) + "/pylonar/" + Service::SecurePipeName;
}

Sys::UnixStream SecureSource::Open(int64_t timeoutMs, bool trustUserHelper, std::string* why, bool* refused) {
  if (refused != nullptr) *refused = false;
  std::vector<std::string> paths = {PipePath()};
  if (trustUserHelper && !UserPipePath().empty()) paths.push_back(UserPipePath());
  for (const std::string& path : paths) {
    int err = 0;
    Sys::UnixStream s = Sys::UnixStream::Connect(path, timeoutMs, &err);
    if (!s.Valid()) {
      *why = "connect " + path + ": " + std::strerror(err);
      continue;
    }
    // Checked before the first byte: a socket anyone else put there gets nothing.
    auto peer = s.Peer();
    if (!peer || !ServerAccepted(peer->uid, trustUserHelper, ::getuid())) {
      *why = peer ? "server of uid " + std::to_string(peer->uid) + " refused at " + path
                  : std::string("server without credentials refused at ") + path;
      if (refused != nullptr) *refused = true;
      return {};
    }
    return s;
  }
  return {};
}

void SecureSource::AddLive() {
  auto& live = TheLive();
  std::lock_guard lock(live.mu);
  std::erase_if(live.items, [&](const std::weak_ptr<SecureSource>& w) {
    auto p = w.lock();
    return !p || p.get() == this;
  });
  live.items.push_back(weak_from_this());
}

void SecureSource::RemoveLive() {
  auto& live = TheLive();
  std::lock_guard lock(live.mu);
  std::erase_if(live.items, [&](const std::weak_ptr<SecureSource>& w) {
    auto p = w.lock();
    return !p || p.get() == this;
  });
}

std::vector<std::shared_ptr<SecureSource>> SecureSource::Live() {
  auto& live = TheLive();
  std::lock_guard lock(live.mu);
  std::vector<std::shared_ptr<SecureSource>> out;
  for (auto& w : live.items) {
    if (auto p = w.lock()) out.push_back(std::move(p));
  }
  return out;
}

uint32_t SecureSource::MoveGeneration() { return gMoveGeneration.load(); }

bool SecureSource::Connect() {
  if (!alive_()) return false;
  std::string why;
  bool refused = false;
  Sys::UnixStream s = Open(ConnectMs, trustUserHelper_, &why, &refused);
  if (!s.Valid()) {
    Log(why);
    Dispose();
    return false;
  }
  {
    std::lock_guard lock(mu_);
    pipe_ = std::make_shared<Sys::UnixStream>(std::move(s));
    open_.store(true);
  }
  Arm();
  AddLive();
  return true;
}

bool SecureSource::IsOpen() { return open_.load(); }

bool SecureSource::WriteMain(const std::string& bytes) {
  if (!pipe_ || !pipe_->Valid()) return false;
  if (pipe_->WriteAll(bytes, WriteMs)) return true;
  return false;
}

void SecureSource::ArmLocked() {
  if (!alive_()) return;
  if (pipe_ && pipe_->Valid()) pipe_->WriteAll("A", WriteMs);
  lastArm_.store(Sys::TickMs());
}

void SecureSource::Arm() {
  if (!alive_()) return;
  std::lock_guard lock(mu_);
  ArmLocked();
}

void SecureSource::Inject(const SecureCmd& cmd) {
  if (!IsOpen()) {
    if (!failLogged_.exchange(true)) Log("input on a source that is not connected");
    return;
  }
  int64_t sinceArm = Sys::TickMs() - lastArm_.load();
  if (sinceArm > RearmMs) Arm();
  std::string message(1 + Service::InputEventBytes, 'I');
  cmd.Write(reinterpret_cast<uint8_t*>(message.data() + 1));
  bool side = false, ok = false;
  if (pumping_.load()) {
    std::lock_guard lock(sideLock_);
    if (Sys::UnixStream* s = SideConnection()) {
      side = true;
      ok = s->WriteAll(message, WriteMs);
      if (!ok) s->Close();
    }
  }
  if (!side) {
    std::lock_guard lock(mu_);
    ok = WriteMain(message);
  }
  if (!injectLogged_.exchange(true)) {
    Log("first input: kind " + std::to_string(cmd.kind) + ", " + std::to_string(sinceArm) + " ms after arming, alive " +
        (alive_() ? "yes" : "no") + (side ? ", side connection" : ", main connection"));
  }
  if (!ok && !failLogged_.exchange(true)) Log("input could not be written");
}

void SecureSource::MoveTo(double x, double y) {
  auto scale = [](double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, 0.0, 1.0) * 65535.0);
  };
  SecureCmd c;
  c.kind = 0;
  c.x = scale(x);
  c.y = scale(y);
  Inject(c);
}

void SecureSource::Button(int index, bool down) {
  SecureCmd c;
  c.kind = 1;
  c.down = down ? 1 : 0;
  c.subKind = static_cast<uint8_t>(index);
  Inject(c);
}

void SecureSource::Wheel(int notches, bool horizontal) {
  SecureCmd c;
  c.kind = 2;
  c.subKind = horizontal ? 1 : 0;
  c.x = notches * 120;
  Inject(c);
}

void SecureSource::Key(uint16_t vk, bool down, bool extended) {
  SecureCmd c;
  c.kind = 3;
  c.down = down ? 1 : 0;
  c.extended = extended ? 1 : 0;
  c.vk = vk;
  Inject(c);
}

void SecureSource::MoveBy(int32_t dx, int32_t dy) {
  SecureCmd c;
  c.kind = 4;
  c.x = dx;
  c.y = dy;
  Inject(c);
}

void SecureSource::ReleaseModifiers() {
  std::lock_guard lock(mu_);
  WriteMain("B");
}

Sys::UnixStream* SecureSource::SideConnection() {
  if (ended_.load()) return nullptr;
  const int64_t now = Sys::TickMs();
  if (sidePipe_) {
    if (sidePipe_->Valid()) {
      if (now - sideLastArm_ > RearmMs && alive_()) {
        sidePipe_->WriteAll("A", WriteMs);
        sideLastArm_ = now;
      }
      return sidePipe_.get();
    }
    sidePipe_.reset();
  }
  if (now - sideLastTry_ < SideRetryMs || !alive_()) return nullptr;
  sideLastTry_ = now;
  std::string why;
  Sys::UnixStream s = Open(SideConnectMs, trustUserHelper_, &why, nullptr);
  if (!s.Valid() || !s.WriteAll("A", WriteMs)) {
    Log("no side connection: " + (why.empty() ? std::string("write failed") : why));
    return nullptr;
  }
  sideLastArm_ = now;
  sidePipe_ = std::make_unique<Sys::UnixStream>(std::move(s));
  Log("side connection open");
  return sidePipe_.get();
}

void SecureSource::CloseSide() {
  std::lock_guard lock(sideLock_);
  if (!sidePipe_) return;
  if (sidePipe_->Valid()) sidePipe_->WriteAll("D", WriteMs);
  sidePipe_.reset();
}

char SecureSource::StartShadow(uint16_t port, bool udp) {
  std::lock_guard lock(mu_);
  if (!pipe_ || !pipe_->Valid()) return '-';
  ArmLocked();
  std::string req(1, udp ? 'u' : 'R');
  PutU16(req, port);
  uint8_t b = 0;
  if (!WriteMain(req) || !pipe_->ReadExact(&b, 1, ReplyMs)) return '-';
  return static_cast<char>(b);
}

void SecureSource::StopShadow() {
  std::lock_guard lock(mu_);
  uint8_t b = 0;
  if (WriteMain("r")) pipe_->ReadExact(&b, 1, ReplyMs);
}

char SecureSource::VddOn(uint16_t width, uint16_t height, uint16_t rate, std::string& name) {
  name.clear();
  std::lock_guard lock(mu_);
  if (!pipe_ || !pipe_->Valid()) return '-';
  std::string req = "V";
  PutU16(req, width);
  PutU16(req, height);
  PutU16(req, rate);
  uint8_t b = 0;
  if (!WriteMain(req) || !pipe_->ReadExact(&b, 1, ReplyMs)) return '-';
  if (b != 'Y') return static_cast<char>(b);
  uint8_t n2[2];
  if (!pipe_->ReadExact(n2, 2, ReplyMs)) return '-';
  auto raw = ReadExactly(static_cast<size_t>(U16(n2)) * 2);
  if (!raw) return '-';
  name = FromUtf16(*raw);
  return 'Y';
}

std::optional<std::string> SecureSource::VddShow(uint16_t width, uint16_t height, uint16_t refresh, int32_t& status) {
  status = -9;
  std::lock_guard lock(mu_);
  if (!pipe_ || !pipe_->Valid()) return std::nullopt;
  std::string req = "G";
  PutU16(req, width);
  PutU16(req, height);
  PutU16(req, refresh);
  uint8_t b = 0;
  if (!WriteMain(req) || !pipe_->ReadExact(&b, 1, ReplyMs)) return std::nullopt;
  if (b == 'Y') {
    uint8_t n2[2];
    if (!pipe_->ReadExact(n2, 2, ReplyMs)) return std::nullopt;
    auto raw = ReadExactly(static_cast<size_t>(U16(n2)) * 2);
    if (!raw) return std::nullopt;
    status = 1;
    return FromUtf16(*raw);
  }
  if (b == 'n') {
    uint8_t s4[4];
    if (pipe_->ReadExact(s4, 4, ReplyMs)) status = I32(s4);
  }
  return std::nullopt;
}

bool SecureSource::VddModes(const std::vector<std::pair<uint16_t, uint16_t>>& modes) {
  std::lock_guard lock(mu_);
  if (!pipe_ || !pipe_->Valid()) return false;
  size_t n = std::min<size_t>(modes.size(), 8);
  if (n == 0) return false;
  std::string req = "M";
  req += static_cast<char>(n);
  for (size_t i = 0; i < n; ++i) {
    PutU16(req, modes[i].first);
    PutU16(req, modes[i].second);
  }
  uint8_t b = 0;
  return WriteMain(req) && pipe_->ReadExact(&b, 1, ReplyMs) && b == 'k';
}

bool SecureSource::Send(uint8_t opcode, int64_t ms) {
  std::lock_guard lock(mu_);
  // Not connected: nothing to undo on the helper's side. A reply still outstanding keeps
  // the connection unusable.
  if (!pipe_ || !pipe_->Valid()) return true;
  if (replyPending_) return false;
  // A request that could not be written did not reach the helper: not done.
  if (!WriteMain(std::string(1, static_cast<char>(opcode)))) return false;
  auto pipe = pipe_;
  auto promise = std::make_shared<std::promise<int>>();
  std::shared_future<int> reply = promise->get_future().share();
  // The reader holds the connection; when the reply is late, the connection is closed only
  // once this read has ended.
  std::thread([pipe, promise] {
    uint8_t b = 0;
    promise->set_value(pipe->ReadExact(&b, 1, -1) ? b : -1);
  }).detach();
  if (reply.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) return true;
  replyPending_ = true;
  pendingReply_ = reply;
  return false;
}

std::shared_future<int> SecureSource::LateReply() {
  std::lock_guard lock(mu_);
  return replyPending_ ? pendingReply_ : std::shared_future<int>();
}

std::optional<std::string> SecureSource::Call(const Body& body, const SecureService::Place& place) {
  try {
    if (!SecureService::IsInstalled()) return std::nullopt;
    std::vector<std::shared_ptr<SecureSource>> candidates;
    if (!SecureService::IsOutdated(place)) candidates = Live();
    for (auto& c : candidates) {
      std::lock_guard lock(c->mu_);
      if (c->pipe_ && c->pipe_->Valid() && !c->replyPending_) {
        if (auto r = body(*c->pipe_)) return r;
      }
    }
    std::string why;
    Sys::UnixStream s = Open(LongConnectMs, false, &why, nullptr);
    if (!s.Valid()) {
      Log("call: " + why);
      return std::nullopt;
    }
    return body(s);
  } catch (const std::exception& e) {
    Log(std::string("call failed: ") + e.what());
    return std::nullopt;
  }
}

bool SecureSource::MarkLocked() {
  std::string why;
  bool refused = false;
  Sys::UnixStream s = Open(ConnectMs, false, &why, &refused);
  if (!s.Valid()) {
    // A refused server did not get the news either; the loop tries again.
    Log("lock hand-off: " + why);
    return false;
  }
  uint8_t b = 0;
  bool got = s.WriteAll("L", WriteMs) && ReadByte(s, LockReplyMs, b) == 1;
  Log(std::string("lock hand-off: ") + (got ? static_cast<char>(b) : '-'));
  return got;
}

void SecureSource::MarkLockedLater() {
  if (gLockLoopRunning.exchange(1) == 1) return;
  const uint32_t generation = gMoveGeneration.load();
  const int64_t start = Sys::TickMs();
  while (gMoveGeneration.load() == generation && !MarkLocked()) {
    if (Sys::TickMs() >= start + LockLoopLimitMs) break;
    Sys::GetClock().SleepMs(LockLoopStepMs);
  }
  gLockLoopRunning.store(0, std::memory_order_release);
}

int SecureSource::MoveToConsole(const ConsoleSession::Source& session) {
  gMoveGeneration.fetch_add(1);
  struct DisposeAtEnd {
    SecureSource* s;
    ~DisposeAtEnd() { s->Dispose(); }
  } atEnd{this};
  if (!alive_()) return StillDetached;
  int got = 0;
  uint8_t b = 0;
  try {
    std::string why;
    Sys::UnixStream s = Open(LongConnectMs, false, &why, nullptr);
    if (!s.Valid()) {
      Log("console move: " + why);
      return Failed;
    }
    std::lock_guard lock(mu_);
    pipe_ = std::make_shared<Sys::UnixStream>(std::move(s));
    open_.store(true);
    ArmLocked();
    if (!WriteMain("C")) {
      Log("console move: the request could not be written");
      return Failed;
    }
    got = ReadByte(*pipe_, ConsoleReplyMs, b);
  } catch (const std::exception& e) {
    Log(std::string("console move failed: ") + e.what());
    return Failed;
  }
  for (int i = 0; i < 20 && session.IsDisconnected(); ++i) Sys::GetClock().SleepMs(250);
  bool still = session.IsDisconnected();
  char reply = got == 1 ? static_cast<char>(b) : got == -1 ? '?' : '-';
  Log(std::string("console move: reply ") + reply + (still ? ", still detached" : ", attached"));
  if (!still) return Attached;
  return got == 0 ? NoReply : StillDetached;
}

void SecureSource::Dispose() {
  ended_.store(true);
  CloseSide();
  RemoveLive();
  std::lock_guard lock(mu_);
  open_.store(false);
  if (!pipe_) return;
  if (replyPending_ && pendingReply_.valid()) {
    // The late read keeps its own hold on the connection, which closes when that read ends;
    // no 'D' goes out on a connection that still owes a reply.
    pipe_.reset();
    return;
  }
  if (pipe_->Valid()) pipe_->WriteAll("D", WriteMs);
  pipe_.reset();
}

}  // namespace Pylonar::ServiceLink
