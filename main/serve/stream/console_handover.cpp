// The console and the secure desktop around a viewer stream: a session that is not on the
// screen is brought there through the service (after the viewer agreed to end a remote
// desktop's connection), guarded while streaming, held for a minute after the viewer left and
// then locked; text typed while only the service's input reaches the desktop.
#include <dirent.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/service_link/console_guard.h"
#include "main/service_link/console_session.h"
#include "main/service_link/secure_source.h"
#include "platform/clock.h"
#include "platform/utf.h"

namespace Pylonar::Companion {

namespace {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
using ServiceLink::ConsoleSession;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Link stream: " + line); }

bool ServiceUsable(const StreamNeighbours& n) { return n.serviceUsable && n.serviceUsable(); }

// Locks this session (the guard's answer to a person at the PC, and the end of streaming).
bool LockSession(const ConsoleSession::Source& session) { return session.Disconnect(); }

// The virtual key of a character on a US layout, with 0x100 for Shift; -1 when none.
int32_t KeyOfChar(char16_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int32_t>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return 0x100 | static_cast<int32_t>(c);
  if (c >= '0' && c <= '9') return static_cast<int32_t>(c);
  if (c == ' ') return 0x20;
  if (c == '\n') return 0x0D;
  if (c == '\t') return 0x09;
  static constexpr char Plain[] = "`-=[]\\;',./";
  static constexpr char Shifted[] = "~_+{}|:\"<>?";
  static constexpr int32_t Keys[] = {0xC0, 0xBD, 0xBB, 0xDB, 0xDD, 0xDC, 0xBA, 0xDE, 0xBC, 0xBE, 0xBF};
  for (size_t i = 0; Plain[i] != 0; ++i) {
    if (c == static_cast<char16_t>(Plain[i])) return Keys[i];
    if (c == static_cast<char16_t>(Shifted[i])) return 0x100 | Keys[i];
  }
  static constexpr char DigitsShifted[] = ")!@#$%^&*(";
  for (int32_t i = 0; DigitsShifted[i] != 0; ++i)
    if (c == static_cast<char16_t>(DigitsShifted[i])) return 0x100 | ('0' + i);
  return -1;
}

}  // namespace

// In caps_lock.cpp, away from the X headers' macros.
bool XCapsLockOn();

const std::vector<std::string>& LinkStream::LockScreenPrograms() {
  static const std::vector<std::string> names = {"xsecurelock", "i3lock", "xscreensaver", "light-locker", "slock",
                                                 "xtrlock"};
  return names;
}

bool LinkStream::IsRemoteSessionActive(const StreamNeighbours& neighbours) {
  const auto& s = neighbours.session;
  return !s.IsDisconnected() && !s.IsConsole() && s.IsRemote();
}

bool LinkStream::CanEndRemoteSession(const StreamNeighbours& neighbours) {
  return ServiceUsable(neighbours) && IsRemoteSessionActive(neighbours);
}

bool LinkStream::AskEndRemoteSession(const ChannelPtr& channel) {
  Log("asking the viewer before the remote desktop session ends");
  PL::SendJson(*channel, Json{{P::Type, P::ConfirmNeeded}});
  auto answer = std::async(std::launch::async, [channel]() -> std::optional<Json> {
    try {
      return PL::ReceiveJson(*channel);
    } catch (const std::exception& e) {
      Log(std::string("no answer to the question: ") + e.what());
      return std::nullopt;
    }
  });
  const bool arrived = answer.wait_for(std::chrono::milliseconds(AskEndRemoteMs)) == std::future_status::ready;
  if (arrived) {
    const auto m = answer.get();
    if (m && m->is_object() && m->value(P::Type, "") == P::Confirm) {
      Log("the viewer agreed to end the remote desktop session");
      return true;
    }
  }
  Log(arrived ? "the viewer did not agree to end the remote desktop session"
              : "the viewer did not answer in time");
  channel->Dispose();
  return false;
}

bool LinkStream::MoveToConsole(const StreamNeighbours& neighbours, const std::function<bool()>& stillWanted,
                               const std::function<void()>& remoteEnded) {
  if (!ServiceUsable(neighbours)) return false;
  auto& clock = Sys::GetClock();
  const auto& session = neighbours.session;
  if (IsRemoteSessionActive(neighbours)) {
    if (session.Disconnect())
      for (int i = 0; i < DisconnectPolls && !session.IsDisconnected(); ++i) clock.SleepMs(DisconnectPollMs);
    const bool off = session.IsDisconnected();
    Log(off ? "the remote desktop session is disconnected" : "the remote desktop session stays connected");
    if (!off) return false;
    if (remoteEnded) remoteEnded();
  }
  if (!session.IsDisconnected()) return false;
  Log("moving this session to the console");
  const int64_t t0 = Sys::TickMs();
  int r = ServiceLink::SecureSource::Create(stillWanted)->MoveToConsole(session);
  for (int attempt = 1; attempt <= MoveRetries && (r == ServiceLink::SecureSource::StillDetached ||
                                                    r == ServiceLink::SecureSource::NoReply);
       ++attempt) {
    if (Sys::TickMs() - t0 > MoveGiveUpMs || !stillWanted() || !session.IsDisconnected()) break;
    clock.SleepMs(MoveRetryMs);
    Log("console move, try " + std::to_string(attempt + 1));
    r = ServiceLink::SecureSource::Create(stillWanted)->MoveToConsole(session);
  }
  if (r != ServiceLink::SecureSource::Attached) {
    Log("this session stays off the console (" + std::to_string(r) + ")");
    return false;
  }
  const auto& wanted = neighbours.virtualDisplayWanted;
  clock.SleepMs(wanted && wanted() ? SettleVirtualMs : SettleMs);
  const bool block = Base::Prefs::GetBool(GuardBlockSetting, true), hide = Base::Prefs::GetBool(GuardHideSetting, false);
  if (neighbours.guard)
    neighbours.guard->Begin(
        block, hide,
        [session] { Log(std::string("local input at the console: ") + (LockSession(session) ? "locked" : "the lock failed")); },
        session);
  Log(std::string("this session is on the console; guard on (block ") + (block ? "on" : "off") + ", hide " +
      (hide ? "on" : "off") + ")");
  return true;
}

void LinkStream::RestoreConsole(const StreamNeighbours& neighbours) {
  if (neighbours.guard) neighbours.guard->Stop();
  if (!neighbours.session.IsConsole()) {
    Log("console restore: this session is not on the console");
    return;
  }
  if (!LockSession(neighbours.session)) {
    Log("console restore: the lock failed");
    return;
  }
  Log("console restore: locked");
  // The service learns of the lock in the background (it retries while the helper is away).
  if (ServiceUsable(neighbours)) std::thread([] { ServiceLink::SecureSource::MarkLockedLater(); }).detach();
}

void LinkStream::HoldConsole(const StreamNeighbours& neighbours) {
  if (!neighbours.consoleHold) {
    Log("no console hold: the console is restored");
    RestoreConsole(neighbours);
    return;
  }
  ConsoleHold& h = *neighbours.consoleHold;
  uint64_t id;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    h.timer.reset();
    h.spent.reset();
    id = ++h.id;
    h.pending = true;
    h.timer = Sys::GetClock().Schedule(ConsoleHoldMs, 0, [id, neighbours] {
      ConsoleHold& held = *neighbours.consoleHold;
      {
        std::lock_guard<std::mutex> inner(held.lock);
        if (!held.pending || held.id != id) return;
        held.pending = false;
        held.spent = std::move(held.timer);
      }
      Log("no viewer came back: the console is restored");
      RestoreConsole(neighbours);
    });
  }
  if (neighbours.guard) neighbours.guard->Hold(true);
  Log("the console is held for " + std::to_string(ConsoleHoldMs / 1000) + " s");
}

bool LinkStream::CancelConsoleHold(const StreamNeighbours& neighbours) {
  if (!neighbours.consoleHold) return false;
  ConsoleHold& h = *neighbours.consoleHold;
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    if (!h.pending) return false;
    h.pending = false;
    timer = std::move(h.timer);
  }
  timer.reset();
  if (neighbours.guard) neighbours.guard->Hold(false);
  Log("the console hold is cancelled: the new session finds the console moved");
  return true;
}

void LinkStream::EndConsoleHold(const StreamNeighbours& neighbours) {
  if (!neighbours.consoleHold) return;
  ConsoleHold& h = *neighbours.consoleHold;
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    if (!h.pending) return;
    h.pending = false;
    timer = std::move(h.timer);
  }
  timer.reset();
  Log("the console hold ends now");
  RestoreConsole(neighbours);
}

bool LinkStream::SecureDesktopShown(const StreamNeighbours& neighbours) {
  if (!neighbours.input || neighbours.input->CanOpenInputDesktop()) return false;
  const auto& names = LockScreenPrograms();
  bool found = false;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
      std::string name;
      if (!std::getline(comm, name)) continue;
      for (const auto& program : names)
        if (name == program.substr(0, 15)) found = true;
      if (found) break;
    }
    closedir(d);
  }
  return found;
}

bool LinkStream::LidClosed() {
  bool closed = false;
  const std::string root = "/proc/acpi/button/lid";
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream state(root + "/" + e->d_name + "/state");
      std::string line;
      if (std::getline(state, line) && line.find("closed") != std::string::npos) closed = true;
    }
    closedir(d);
  }
  return closed;
}

bool LinkStream::InternalOnly() {
  try {
    return ScreenStreamNative::qvv_active_count() >= 1 && LidClosed() && ScreenStreamNative::qvv_internal_only() == 1;
  } catch (const std::exception& e) {
    Log(std::string("display topology: ") + e.what());
    return false;
  }
}

void LinkStream::TellServiceAtShutdown(const StreamNeighbours& neighbours) {
  if (!ServiceUsable(neighbours)) return;
  const int64_t start = Sys::TickMs();
  while (!ServiceLink::SecureSource::MarkLocked()) {
    if (Sys::TickMs() - start >= ShutdownLockTellMs) {
      Log("the service did not take the lock state at shutdown");
      return;
    }
    Sys::GetClock().SleepMs(ShutdownLockRetryMs);
  }
}

void LinkStream::TypeSecure(SecureRoute& source, const std::string& text, const std::function<bool()>& capsLockOn) {
  const bool caps = capsLockOn ? capsLockOn() : XCapsLockOn();
  constexpr uint16_t LeftShift = 160, LeftControl = 162, LeftAlt = 164;
  for (const char16_t c : Sys::Utf8ToUtf16(text)) {
    const int32_t k = KeyOfChar(c);
    if (k < 0 || (k & 0xf800) != 0) continue;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool shift = ((k & 0x100) != 0) != (caps && letter);
    const bool ctrl = (k & 0x200) != 0, alt = (k & 0x400) != 0;
    const auto vk = static_cast<uint16_t>(k & 0xff);
    if (ctrl) source.Key(LeftControl, true, false);
    if (alt) source.Key(LeftAlt, true, false);
    if (shift) source.Key(LeftShift, true, false);
    source.Key(vk, true, false);
    source.Key(vk, false, false);
    if (shift) source.Key(LeftShift, false, false);
    if (alt) source.Key(LeftAlt, false, false);
    if (ctrl) source.Key(LeftControl, false, false);
  }
}

}  // namespace Pylonar::Companion
