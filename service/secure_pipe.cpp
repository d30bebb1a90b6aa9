#include "service/secure_pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/utf.h"
#include "service/parameters.h"
#include "service/service_log.h"
#include "service/service_paths.h"
#include "service/session_query.h"

namespace Pylonar::Service {

namespace fs = std::filesystem;

namespace {

void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void PutText(std::string& out, const std::string& utf8) {
  std::u16string units = Utf8ToUtf16(utf8);
  if (units.size() > 0xffff) units.resize(0xffff);
  PutU16(out, static_cast<uint16_t>(units.size()));
  for (char16_t u : units) PutU16(out, static_cast<uint16_t>(u));
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

std::string Utf16ToUtf8(const std::u16string& in) { return Sys::Utf16ToUtf8(in); }

std::u16string Utf8ToUtf16(const std::string& in) { return Sys::Utf8ToUtf16(in); }

std::string SecurePipePath(bool privileged) {
  if (privileged) return (SystemRoot() / "run/pylonar" / kSecurePipeName).string();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return {};
  return (fs::path(runtime) / "pylonar" / kSecurePipeName).string();
}

bool MachineWideRequest(uint8_t op) {
  switch (op) {
    case 'K': case 'P': case 'U': case 'X': case 'x': case 'Z': case 'T': case 't': case 'W':
      return true;
    default:
      return false;
  }
}

void FillMissingFeatures(SecureFeatures& f) {
  if (!f.frame) f.frame = [] { return std::string(); };
  if (!f.vddShow) f.vddShow = [](uint16_t, uint16_t, uint16_t, const ModeList&) { return NamedResult{'x', {}, 0}; };
  if (!f.vddMode) f.vddMode = [](const std::string&, uint16_t, uint16_t, uint16_t) { return NamedResult{'n', {}, -3}; };
  if (!f.vddHide) f.vddHide = [] {};
  if (!f.vddOff) f.vddOff = [] {};
  if (!f.vddHideRestoreOff) f.vddHideRestoreOff = [] {};
  if (!f.shadowStart) f.shadowStart = [](uint16_t, bool) { return 'f'; };
  if (!f.shadowStop) f.shadowStop = [](const char*) {};
  if (!f.webClient) f.webClient = [] { return false; };
  if (!f.usbBind) f.usbBind = [](bool, const std::string&) { return std::pair<char, uint32_t>{'f', 0}; };
  if (!f.usbUnbindAll) f.usbUnbindAll = [] { return false; };
  if (!f.usbXferOn) f.usbXferOn = [](uint16_t, uint16_t, uint32_t) { return 'e'; };
  if (!f.usbXferRestore) f.usbXferRestore = [](uint16_t, uint16_t) {};
  if (!f.protectRequest) f.protectRequest = [](char, const std::string&) { return false; };
  if (!f.protectSwitch) f.protectSwitch = [](bool, const std::string&) { return false; };
  if (!f.protectStatus) f.protectStatus = [] { return std::string(); };
  if (!f.clearLeftovers) f.clearLeftovers = [] {};
}

struct SecurePipeServer::Connection {
  int instance = 0;
  Sys::PeerCred peer;
  int64_t armDeadline = 0;
  bool showed = false;
  std::string shownName;
  ModeList extraModes;
  std::optional<bool> mayChangeMachine;
  bool Armed() const { return Sys::TickMs() < armDeadline; }
};

SecurePipeServer::SecurePipeServer(SecurePipeConfig config, SessionSource& sessions, SecureInput& input,
                                   ConsoleMoves& moves, SecureFeatures features, LogFn log)
    : config_(std::move(config)),
      sessions_(sessions),
      input_(input),
      moves_(moves),
      features_(std::move(features)),
      log_(std::move(log)) {
  FillMissingFeatures(features_);
  lockLater_ = [this](uint32_t session) {
    ConsoleMoves* target = &moves_;
    std::thread([target, session] {
      try {
        target->LockMovedSession(session);
      } catch (...) {
      }
    }).detach();
  };
  isAdmin_ = [](uid_t uid) { return Sys::UserIsAdministrator(uid); };
}

SecurePipeServer::~SecurePipeServer() { Stop(); }

bool SecurePipeServer::Start(std::string* error) {
  if (!listener_.Listen(config_.socketPath, config_.socketMode, config_.socketOwner, static_cast<gid_t>(-1), error)) {
    return false;
  }
  stop_.store(false);
  for (int i = 1; i <= kSecureInstances; ++i) threads_.emplace_back([this, i] { ServeInstance(i); });
  return true;
}

void SecurePipeServer::Stop() {
  stop_.store(true);
  Join();
  listener_.Close();
}

void SecurePipeServer::Join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void SecurePipeServer::ServeInstance(int instance) {
  while (!stop_.load()) {
    Sys::UnixStream s = listener_.Accept(250);
    if (!s.Valid()) continue;
    Connection c;
    c.instance = instance;
    try {
      if (CheckSecureClient(s, c)) SecurePipeSession(s, c);
    } catch (...) {
      log_("pipe-exception", nullptr, static_cast<uint32_t>(instance));
    }
    // A refused client gets no byte: the socket is closed here.
  }
}

bool SecurePipeServer::CheckSecureClient(Sys::UnixStream& s, Connection& c) {
  uint64_t acceptedAt = Sys::BootTicksNow();
  auto peer = s.Peer();
  if (!peer) {
    log_("client-unknown", nullptr, static_cast<uint32_t>(errno));
    return false;
  }
  c.peer = *peer;
  auto startBefore = Sys::ProcessStartTicks(peer->pid);
  // A process that started after the connection was taken cannot be the one that made it.
  if (!startBefore || *startBefore > acceptedAt) {
    log_("client-unknown", nullptr, static_cast<uint32_t>(ESRCH));
    return false;
  }
  if (peer->uid != config_.sessionUid) {
    log_("client-other-user", nullptr, static_cast<uint32_t>(peer->uid));
    return false;
  }
  auto session = sessions_.ProcessSession(peer->pid);
  if (!session || *session != config_.appSession) {
    log_("client-other-session", nullptr, session.value_or(kNoSession));
    return false;
  }
  if (!config_.appPath.empty()) {
    std::string exe = "/proc/" + std::to_string(peer->pid) + "/exe";
    struct stat st{};
    if (::stat(exe.c_str(), &st) != 0) {
      log_("client-open-fail", nullptr, static_cast<uint32_t>(errno));
      return false;
    }
    if (!SameFile(exe, config_.appPath)) {
      log_("client-not-pylonar", nullptr, static_cast<uint32_t>(peer->pid));
      return false;
    }
  }
  auto startAfter = Sys::ProcessStartTicks(peer->pid);
  if (!startAfter || *startAfter != *startBefore) {
    log_("client-unknown", nullptr, static_cast<uint32_t>(ESRCH));
    return false;
  }
  return true;
}

bool SecurePipeServer::MayChangeMachine(Connection& c) {
  if (!c.mayChangeMachine) {
    uid_t uid = c.peer.uid;
    bool ok = uid == 0 || (config_.installingUid && *config_.installingUid == uid) || isAdmin_(uid);
    c.mayChangeMachine = ok;
    if (!ok) log_("client-not-admin", nullptr, static_cast<uint32_t>(uid));
  }
  return *c.mayChangeMachine;
}

void SecurePipeServer::SecurePipeSession(Sys::UnixStream& s, Connection& c) {
  for (;;) {
    uint8_t op = 0;
    bool got = false;
    while (!stop_.load()) {
      if (s.ReadExact(&op, 1, 250)) {
        got = true;
        break;
      }
      if (errno != ETIMEDOUT) break;
    }
    if (!got) break;
    bool goOn;
    if (op == 'F') {
      std::lock_guard lock(frame_);
      goOn = Handle(op, s, c);
    } else if (op == 'A' || op == 'B' || op == 'D' || op == 'I' || op == 'S') {
      goOn = Handle(op, s, c);
    } else {
      std::lock_guard lock(shared_);
      goOn = Handle(op, s, c);
    }
    if (!goOn) break;
  }
  ClientGone(c);
}

bool SecurePipeServer::Handle(uint8_t op, Sys::UnixStream& s, Connection& c) {
  const int64_t io = config_.ioTimeoutMs;
  uint8_t buf[16];
  auto read = [&](void* p, size_t n) { return s.ReadExact(p, n, io); };
  auto reply = [&](const std::string& bytes) {
    s.WriteAll(bytes, io);  // a failed write shows at the next read
    return true;
  };
  auto reply1 = [&](char b) { return reply(std::string(1, b)); };
  // A counted UTF-16 text of at most `limit` units; false ends the connection.
  auto readText = [&](uint16_t limit, std::string& out) {
    uint8_t n2[2];
    if (!read(n2, 2)) return false;
    uint16_t n = U16(n2);
    if (n > limit) return false;
    std::string raw(static_cast<size_t>(n) * 2, '\0');
    if (n > 0 && !read(raw.data(), raw.size())) return false;
    std::u16string units(n, u'\0');
    for (uint16_t i = 0; i < n; ++i) {
      units[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    }
    out = Utf16ToUtf8(units);
    return true;
  };
  bool priv = config_.privileged;
  auto machine = [&] { return priv && MachineWideRequest(op) && MayChangeMachine(c); };

  switch (op) {
    case 'A':
      c.armDeadline = Sys::TickMs() + kArmMs;
      return true;
    case 'B':
      input_.ReleaseModifiers();
      return true;
    case 'C':
      return reply1(c.Armed() ? moves_.MoveSessionToConsole(config_.appSession) : 'a');
    case 'D':
      c.armDeadline = 0;
      return true;
    case 'F': {
      std::string frame = c.Armed() ? features_.frame() : std::string();
      if (frame.size() < 8) frame.assign(8, '\0');
      return reply(frame);
    }
    case 'G': {
      if (!read(buf, 6)) return false;
      NamedResult r{'n', {}, -3};
      if (priv && c.showed && !c.shownName.empty()) r = features_.vddMode(c.shownName, U16(buf), U16(buf + 2), U16(buf + 4));
      std::string out;
      if (r.reply == 'Y') {
        out += 'Y';
        PutText(out, r.name);
      } else {
        out += 'n';
        PutU32(out, static_cast<uint32_t>(r.status));
      }
      return reply(out);
    }
    case 'I': {
      if (!read(buf, kInputEventBytes)) return false;
      if (c.Armed()) input_.Inject(InputEvent::Parse(buf));
      return true;
    }
    case 'K':
    case 'U': {
      std::string address;
      if (!readText(kMaxAddressUnits, address)) return false;
      bool ok = machine() && features_.protectRequest(static_cast<char>(op), address);
      return reply1(ok ? 'k' : 'f');
    }
    case 'L':
      moves_.MarkLocked(config_.appSession);
      return reply1('k');
    case 'M': {
      uint8_t n = 0;
      if (!read(&n, 1)) return false;
      if (n > kMaxExtraModes) return false;
      ModeList modes;
      for (uint8_t i = 0; i < n; ++i) {
        if (!read(buf, 4)) return false;
        uint16_t w = U16(buf), h = U16(buf + 2);
        if (w >= kMinModeSide && w <= kMaxModeSide && h >= kMinModeSide && h <= kMaxModeSide) modes.emplace_back(w, h);
      }
      c.extraModes = std::move(modes);
      return reply1('k');
    }
    case 'P': {
      uint8_t on = 0;
      if (!read(&on, 1)) return false;
      std::string addresses;
      if (!readText(kMaxAddressUnits, addresses)) return false;
      bool ok = machine() && features_.protectSwitch(on != 0, addresses);
      if (ok) log_(on != 0 ? "protect-switch on" : "protect-switch off", nullptr, 0);
      return reply1(ok ? 'k' : 'f');
    }
    case 'R':
    case 'u': {
      if (!read(buf, 2)) return false;
      if (!c.Armed()) return reply1('a');
      if (!priv) return reply1('f');
      char r = features_.shadowStart(U16(buf), op == 'u');
      if (r == 'Y') shadowStarter_.store(c.instance);
      return reply1(r);
    }
    case 'S':
      if (c.Armed()) input_.SendSecureAttention();
      return true;
    case 'T': {
      if (!read(buf, 8)) return false;
      return reply1(machine() ? features_.usbXferOn(U16(buf), U16(buf + 2), U32(buf + 4)) : 'f');
    }
    case 't': {
      if (!read(buf, 4)) return false;
      if (!machine()) return reply1('f');
      features_.usbXferRestore(U16(buf), U16(buf + 2));
      return reply1('k');
    }
    case 'V': {
      if (!read(buf, 6)) return false;
      NamedResult r{'n', {}, 0};
      if (priv) r = features_.vddShow(U16(buf), U16(buf + 2), U16(buf + 4), c.extraModes);
      if (r.reply != 'Y') return reply1(r.reply == 'x' ? 'x' : 'n');
      c.showed = true;
      c.shownName = r.name;
      shownBy_.store(c.instance);
      showCounter_.fetch_add(1);
      std::string out = "Y";
      PutText(out, r.name);
      return reply(out);
    }
    case 'W':
      return reply1(machine() && features_.webClient() ? 'Y' : 'f');
    case 'X':
    case 'x': {
      std::string busId;
      if (!readText(kMaxBusIdUnits, busId)) return false;
      std::pair<char, uint32_t> r{'f', 0};
      if (machine()) r = features_.usbBind(op == 'X', busId);
      std::string out(1, r.first);
      PutU32(out, r.second);
      return reply(out);
    }
    case 'Z':
      return reply1(machine() && features_.usbUnbindAll() ? 'k' : 'f');
    case 'p': {
      std::string doc = features_.protectStatus();
      std::string out;
      PutU32(out, static_cast<uint32_t>(doc.size()));
      out += doc;
      return reply(out);
    }
    case 'r':
      features_.shadowStop("asked");
      shadowStarter_.store(0);
      return reply1('k');
    case 'v':
      offCounter_.fetch_add(1);
      if (priv) {
        if (c.showed) {
          offCounter_.fetch_add(1);
          features_.vddHide();
        }
        features_.vddOff();
      }
      c.showed = false;
      return reply1('k');
    case 'w':
      if (priv && c.showed && shownBy_.load() == c.instance) {
        offCounter_.fetch_add(1);
        features_.vddHideRestoreOff();
        shownBy_.store(0);
      }
      c.showed = false;
      return reply1('k');
    default:
      return false;  // not in the table: the connection ends without a reply
  }
}

void SecurePipeServer::ClientGone(Connection& c) {
  std::lock_guard lock(shared_);
  if (shownBy_.load() == c.instance) {
    if (c.showed && config_.privileged) {
      offCounter_.fetch_add(1);
      features_.vddHideRestoreOff();
    }
    shownBy_.store(0);
  }
  if (config_.privileged) {
    auto moved = ReadParamDword("MovedSession");
    if (moved && *moved == config_.appSession) lockLater_(config_.appSession);
  }
  int expected = c.instance;
  if (shadowStarter_.compare_exchange_strong(expected, 0)) features_.shadowStop("client gone");
}

namespace {

LogFn ServiceLog() {
  return [](const char* w, const char* d, uint32_t n) { LogEvent(w, d, n); };
}

// The folder of the socket: root's <root>/run/pylonar (0755) or the user's own (0700).
bool MakeSocketFolder(const std::string& socketPath, bool privileged) {
  fs::path dir = fs::path(socketPath).parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return ::chmod(dir.c_str(), privileged ? 0755 : 0700) == 0;
}

}  // namespace

int HelperMain(uint32_t session) {
  SetLogSession(session);
  LogFn log = ServiceLog();
  bool privileged = IsLocalSystem();
  log("helper-run for session", nullptr, session);

  auto sessions = MakeLogindSessions();
  SecurePipeConfig config;
  config.appSession = session;
  config.privileged = privileged;
  for (int attempt = 0;; ++attempt) {
    std::optional<uid_t> uid;
    if (privileged) {
      uid = sessions->SessionUid(session);
      config.appPath = TrustedAppPath();
    } else {
      uid = ::getuid();
    }
    if (uid && (!privileged || !config.appPath.empty())) {
      config.sessionUid = *uid;
      break;
    }
    int err = errno;
    if (attempt == 0) log("helper-waiting", nullptr, static_cast<uint32_t>(err));
    if (attempt == 30) log("helper-still-waiting", nullptr, static_cast<uint32_t>(err));
    Sys::GetClock().SleepMs(2000);
  }
  if (auto app = ReadParamDword("AppUid")) config.installingUid = static_cast<uid_t>(*app);
  config.socketPath = SecurePipePath(privileged);
  config.socketMode = 0600;
  config.socketOwner = privileged ? config.sessionUid : static_cast<uid_t>(-1);

  auto target = MakeXTestTarget();
  SecureInput input(*target, log);
  ConsoleMoves moves(*sessions, log);
  SecureFeatures features;
  FillMissingFeatures(features);
  if (privileged) features.clearLeftovers();

  SecurePipeServer server(config, *sessions, input, moves, features, log);
  for (;;) {
    std::string error;
    if (!config.socketPath.empty() && MakeSocketFolder(config.socketPath, privileged) && server.Start(&error)) break;
    log("pipe-fail", nullptr, static_cast<uint32_t>(errno != 0 ? errno : ENOENT));
    Sys::GetClock().SleepMs(1000);
  }
  server.Join();  // the instances do not end; the service ends the helper
  return 0;
}

void AddSecurePipeHooks(ServiceHooks& hooks) { hooks.helperMain = HelperMain; }

}  // namespace Pylonar::Service
