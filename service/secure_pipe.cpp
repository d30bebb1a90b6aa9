#include "service/secure_pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/utf.h"
#include "service/frame_capture.h"
#include "service/net_protect.h"
#include "service/parameters.h"
#include "service/service_log.h"
#include "service/service_paths.h"
#include "service/session_query.h"
#include "service/virtual_display.h"
#include "service/shadow_start.h"
#include "service/usb_bind.h"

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
  if (privileged) return (SystemRoot() / "run/pylonar" / SecurePipeName).string();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return {};
  return (fs::path(runtime) / "pylonar" / SecurePipeName).string();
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
  if (!f.usbAttach) f.usbAttach = [](uid_t, uint16_t, const std::string&) { return std::pair<char, uint32_t>{'f', 0}; };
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
  lockLater_ = [this](uint32_t session) { moves_.LockMovedSession(session, [this] { return stop_.load(); }); };
  isAdmin_ = [](uid_t uid) { return Sys::UserIsAdministrator(uid); };
}

SecurePipeServer::~SecurePipeServer() { Stop(); }

bool SecurePipeServer::Start(std::string* error) {
  if (!Listen(error)) return false;
  Serve();
  return true;
}

bool SecurePipeServer::Listen(std::string* error) {
  return listener_.Listen(config_.socketPath, config_.socketMode, config_.socketOwner, static_cast<gid_t>(-1), error);
}

void SecurePipeServer::Serve() {
  stop_.store(false);
  cleanup_ = std::thread([this] { CleanupWorker(); });
  for (int i = 1; i <= SecureInstances; ++i) threads_.emplace_back([this, i] { ServeInstance(i); });
}

void SecurePipeServer::Stop() {
  stop_.store(true);
  {
    std::lock_guard lock(cleanupMu_);
    cleanupCv_.notify_all();
  }
  Join();
  listener_.Close();
}

void SecurePipeServer::Join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  if (cleanup_.joinable()) cleanup_.join();
}

void SecurePipeServer::ServeInstance(int instance) {
  while (!stop_.load()) {
    Sys::UnixStream s = listener_.Accept(250);
    if (!s.Valid()) continue;
    Connection c;
    c.instance = instance;
    bool counted = false;
    try {
      if (CheckSecureClient(s, c)) {
        counted = true;
        SecurePipeSession(s, c);
      }
    } catch (...) {
      log_("pipe-exception", nullptr, static_cast<uint32_t>(instance));
    }
    if (counted) ReleaseUidSlot(c.peer.uid);
    // A refused client gets no byte: the socket is closed here.
  }
}

bool SecurePipeServer::TakeUidSlot(uid_t uid) {
  std::lock_guard lock(uidMu_);
  int& n = uidConnections_[uid];
  if (n >= SecureConnectionsPerUid) return false;
  ++n;
  return true;
}

void SecurePipeServer::ReleaseUidSlot(uid_t uid) {
  std::lock_guard lock(uidMu_);
  auto it = uidConnections_.find(uid);
  if (it != uidConnections_.end() && --it->second <= 0) uidConnections_.erase(it);
}

bool SecurePipeServer::CheckSecureClient(Sys::UnixStream& s, Connection& c) {
  // The process as the kernel recorded it when it connected, not whatever holds its id now.
  auto peer = s.PeerAtConnect(Sys::BootTicksNow());
  if (!peer) {
    log_("client-unknown", nullptr, static_cast<uint32_t>(errno));
    return false;
  }
  const Sys::PeerCred cred = peer->Cred();
  c.peer = cred;
  if (cred.uid != config_.sessionUid) {
    log_("client-other-user", nullptr, static_cast<uint32_t>(cred.uid));
    return false;
  }
  auto session = sessions_.ProcessSession(cred.pid);
  if (!session || *session != config_.appSession) {
    log_("client-other-session", nullptr, session.value_or(NoSession));
    return false;
  }
  if (!config_.appPath.empty()) {
    std::string exe = "/proc/" + std::to_string(cred.pid) + "/exe";
    struct stat st{};
    if (::stat(exe.c_str(), &st) != 0) {
      log_("client-open-fail", nullptr, static_cast<uint32_t>(errno));
      return false;
    }
    if (!SameFile(exe, config_.appPath)) {
      log_("client-not-pylonar", nullptr, static_cast<uint32_t>(cred.pid));
      return false;
    }
  }
  // What was read about the id above was about the process that connected.
  if (!peer->StillConnectedProcess()) {
    log_("client-unknown", nullptr, static_cast<uint32_t>(ESRCH));
    return false;
  }
  if (!TakeUidSlot(cred.uid)) {
    log_("client-too-many", nullptr, static_cast<uint32_t>(cred.uid));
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
  // The idle time counts from the connection's start or its last request's arrival.
  int64_t idleSince = Sys::TickMs();
  for (;;) {
    uint8_t op = 0;
    bool got = false;
    while (!stop_.load() && Sys::TickMs() - idleSince < config_.idleMs) {
      if (s.ReadExact(&op, 1, 250)) {
        got = true;
        break;
      }
      if (errno != ETIMEDOUT) break;
    }
    if (!got) break;
    idleSince = Sys::TickMs();
    Request r;
    if (!ReadRequest(op, s, r)) break;
    std::string reply;
    if (op == 'F') {
      std::lock_guard lock(frame_);
      reply = Execute(r, c);
    } else if (op == 'A' || op == 'B' || op == 'D' || op == 'I' || op == 'S') {
      reply = Execute(r, c);
    } else {
      std::lock_guard lock(shared_);
      reply = Execute(r, c);
    }
    // Written with no lock held; a failed write shows at the next read.
    if (!reply.empty()) s.WriteAll(reply, config_.ioTimeoutMs);
  }
  ClientGone(c);
}

bool SecurePipeServer::ReadRequest(uint8_t op, Sys::UnixStream& s, Request& r) {
  const int64_t io = config_.ioTimeoutMs;
  return ReadSecureRequest(op, [&](void* p, size_t n) { return s.ReadExact(p, n, io); }, r);
}

bool ReadSecureRequest(uint8_t op, const std::function<bool(void*, size_t)>& read, SecureRequest& r) {
  // A counted UTF-16 text of at most `limit` units.
  auto readText = [&](uint16_t limit) {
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
    r.text = Utf16ToUtf8(units);
    return true;
  };
  r.op = op;
  switch (op) {
    case 'A': case 'B': case 'C': case 'D': case 'F': case 'L': case 'S': case 'W': case 'Z':
    case 'p': case 'r': case 'v': case 'w':
      return true;
    case 'G': case 'V':
      return read(r.fixed, 6);
    case 'I':
      return read(r.fixed, InputEventBytes);
    case 'R': case 'u':
      return read(r.fixed, 2);
    case 'T':
      return read(r.fixed, 8);
    case 't':
      return read(r.fixed, 4);
    case 'K': case 'U':
      return readText(MaxAddressUnits);
    case 'X': case 'x':
      return readText(MaxBusIdUnits);
    case 'J':
      return read(r.fixed, 2) && readText(MaxBusIdUnits);
    case 'P':
      return read(&r.flag, 1) && readText(MaxAddressUnits);
    case 'M': {
      uint8_t n = 0;
      if (!read(&n, 1) || n > MaxExtraModes) return false;
      for (uint8_t i = 0; i < n; ++i) {
        uint8_t pair[4];
        if (!read(pair, 4)) return false;
        uint16_t w = U16(pair), h = U16(pair + 2);
        if (w >= MinModeSide && w <= MaxModeSide && h >= MinModeSide && h <= MaxModeSide) r.modes.emplace_back(w, h);
      }
      return true;
    }
    default:
      return false;  // not in the table: the connection ends without a reply
  }
}

std::string SecurePipeServer::Execute(const Request& r, Connection& c) {
  const uint8_t op = r.op;
  const uint8_t* buf = r.fixed;
  auto one = [](char b) { return std::string(1, b); };
  bool priv = config_.privileged;
  auto machine = [&] { return priv && MachineWideRequest(op) && MayChangeMachine(c); };

  switch (op) {
    case 'A':
      c.armDeadline = Sys::TickMs() + ArmMs;
      return {};
    case 'B':
      input_.ReleaseModifiers();
      return {};
    case 'C':
      return one(c.Armed() ? moves_.MoveSessionToConsole(config_.appSession) : 'a');
    case 'D':
      c.armDeadline = 0;
      return {};
    case 'F': {
      std::string frame = c.Armed() ? features_.frame() : std::string();
      if (frame.size() < 8) frame.assign(8, '\0');
      return frame;
    }
    case 'G': {
      NamedResult res{'n', {}, -3};
      if (priv && c.showed && !c.shownName.empty()) res = features_.vddMode(c.shownName, U16(buf), U16(buf + 2), U16(buf + 4));
      std::string out;
      if (res.reply == 'Y') {
        out += 'Y';
        PutText(out, res.name);
      } else {
        out += 'n';
        PutU32(out, static_cast<uint32_t>(res.status));
      }
      return out;
    }
    case 'I':
      if (c.Armed()) input_.Inject(InputEvent::Parse(buf));
      return {};
    case 'K':
    case 'U':
      return one(machine() && features_.protectRequest(static_cast<char>(op), r.text) ? 'k' : 'f');
    case 'L':
      moves_.MarkLocked(config_.appSession);
      return one('k');
    case 'M':
      c.extraModes = r.modes;
      return one('k');
    case 'P': {
      bool ok = machine() && features_.protectSwitch(r.flag != 0, r.text);
      if (ok) log_(r.flag != 0 ? "protect-switch on" : "protect-switch off", nullptr, 0);
      return one(ok ? 'k' : 'f');
    }
    case 'R':
    case 'u': {
      if (!c.Armed()) return one('a');
      if (!priv) return one('f');
      char res = features_.shadowStart(U16(buf), op == 'u');
      if (res == 'Y') shadowStarter_.store(c.instance);
      return one(res);
    }
    case 'S':
      if (c.Armed()) input_.SendSecureAttention();
      return {};
    case 'T':
      return one(machine() ? features_.usbXferOn(U16(buf), U16(buf + 2), U32(buf + 4)) : 'f');
    case 't':
      if (!machine()) return one('f');
      features_.usbXferRestore(U16(buf), U16(buf + 2));
      return one('k');
    case 'V': {
      NamedResult res{'n', {}, 0};
      if (priv) res = features_.vddShow(U16(buf), U16(buf + 2), U16(buf + 4), c.extraModes);
      if (res.reply != 'Y') return one(res.reply == 'x' ? 'x' : 'n');
      c.showed = true;
      c.shownName = res.name;
      shownBy_.store(c.instance);
      showCounter_.fetch_add(1);
      std::string out = "Y";
      PutText(out, res.name);
      return out;
    }
    case 'W':
      return one(machine() && features_.webClient() ? 'Y' : 'f');
    case 'X':
    case 'x': {
      std::pair<char, uint32_t> res{'f', 0};
      if (machine()) res = features_.usbBind(op == 'X', r.text);
      std::string out(1, res.first);
      PutU32(out, res.second);
      return out;
    }
    case 'J': {
      std::pair<char, uint32_t> res{'f', 0};
      if (priv) res = features_.usbAttach(c.peer.uid, U16(buf), r.text);
      std::string out(1, res.first);
      PutU32(out, res.second);
      return out;
    }
    case 'Z':
      return one(machine() && features_.usbUnbindAll() ? 'k' : 'f');
    case 'p': {
      std::string doc = features_.protectStatus();
      std::string out;
      PutU32(out, static_cast<uint32_t>(doc.size()));
      out += doc;
      return out;
    }
    case 'r':
      features_.shadowStop("asked");
      shadowStarter_.store(0);
      return one('k');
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
      return one('k');
    case 'w':
      if (priv && c.showed && shownBy_.load() == c.instance) {
        offCounter_.fetch_add(1);
        features_.vddHideRestoreOff();
        shownBy_.store(0);
      }
      c.showed = false;
      return one('k');
    default:
      return {};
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
    if (moved && *moved == config_.appSession) {
      // One worker does the lock for every disconnect; disconnects while it waits need no
      // second run.
      std::lock_guard pending(cleanupMu_);
      lockPending_ = true;
      cleanupCv_.notify_all();
    }
  }
  int expected = c.instance;
  if (shadowStarter_.compare_exchange_strong(expected, 0)) features_.shadowStop("client gone");
}

void SecurePipeServer::CleanupWorker() {
  for (;;) {
    {
      std::unique_lock lock(cleanupMu_);
      cleanupCv_.wait(lock, [this] { return lockPending_ || stop_.load(); });
      if (stop_.load()) return;
      lockPending_ = false;
    }
    try {
      lockLater_(config_.appSession);
    } catch (...) {
    }
  }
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
  auto capture = std::make_shared<FrameCapture>(std::string(), privileged, log);
  features.frame = [capture] { return capture->SendFrame(); };
  AddProtectFeatures(features);
  auto vdd = std::make_shared<VirtualDisplay>(MakeRandrVddDevice(log), RandrTopology(), log);
  AddVirtualDisplayFeatures(features, vdd);
  UsbBindConfig usb;
  usb.relayUid = config.sessionUid;  // the desktop user's program runs the relay
  AddUsbFeatures(features, std::make_shared<UsbBinder>(usb, log));
  ShadowStarter::Config shadow;
  shadow.user = [s = sessions.get(), session] { return ShadowUserOf(*s, session); };
  shadow.logFolder = ServiceFolder();
  AddShadowFeatures(features, std::make_shared<ShadowStarter>(std::move(shadow), log), log);
  FillMissingFeatures(features);

  SecurePipeServer server(config, *sessions, input, moves, features, log);
  vdd->Bind({[&server] { return server.OffCounter(); }, [&server] { return server.ShowCounter(); },
             [&server] { server.RaiseOffCounter(); },
             [session] {
               uint32_t console = ConsoleSession();
               return (console == UINT32_MAX ? 999u : console) * 1000u + session;
             },
             {}});
  if (privileged) features.clearLeftovers();
  for (;;) {
    std::string error;
    if (!config.socketPath.empty() && MakeSocketFolder(config.socketPath, privileged) && server.Start(&error)) break;
    log("pipe-fail", nullptr, static_cast<uint32_t>(errno != 0 ? errno : ENOENT));
    Sys::GetClock().SleepMs(1000);
  }
  server.Join();  // the instances do not end; the service ends the helper
  return 0;
}

void AddSecurePipeNeighbours(ServiceNeighbours& neighbours) { neighbours.helperMain = HelperMain; }

}  // namespace Pylonar::Service
