#include "service/console_move.h"

#include <strings.h>

#include <algorithm>

#include "platform/clock.h"
#include "service/parameters.h"
#include "service/service_log.h"

namespace Pylonar::Service {

namespace {

std::optional<uint64_t> ReadParamQword(const std::string& name) {
  ParamsDoc doc = LoadParams();
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<int32_t> ReadParamSigned(const std::string& name) {
  ParamsDoc doc = LoadParams();
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  int64_t v = it->get<int64_t>();
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

bool AppRunsIn(SessionSource& sessions, uint32_t session) {
  AppSessionList list = sessions.AppSessions();
  return std::find(list.sessions.begin(), list.sessions.end(), session) != list.sessions.end();
}

bool RestorePending() {
  auto until = ReadParamQword("VddRestoreUntil");
  return until && static_cast<int64_t>(*until) > Sys::UnixMs();
}

}  // namespace

void ClearMovedMarks() {
  UpdateParams([](ParamsDoc& doc) {
    for (const char* name : {"MovedSession", "MovedLogon", "MovedAt", "MovedDisplays"}) doc.erase(name);
  });
}

void WriteMovedDisplays(int32_t count) {
  UpdateParams([count](ParamsDoc& doc) { doc["MovedDisplays"] = count; });
}

ConsoleMoves::ConsoleMoves(SessionSource& sessions, LogFn log) : sessions_(sessions), log_(std::move(log)) {}

char ConsoleMoves::MoveSessionToConsole(uint32_t session) {
  uint32_t console = sessions_.ConsoleSession();
  if (console == NoSession || console == session || sessions_.SessionState(session) != SessionDisconnected) {
    log_("console-nothing", nullptr, console);
    return 'n';
  }
  std::string user = sessions_.SessionUser(session);
  std::string consoleUser = sessions_.SessionUser(console);
  if (user.empty() || (!consoleUser.empty() && ::strcasecmp(user.c_str(), consoleUser.c_str()) != 0)) {
    log_("console-other-user", nullptr, console);
    return 'u';
  }
  uint64_t logon = sessions_.LogonTime(session).value_or(0);
  auto at = static_cast<uint64_t>(Sys::UnixMs());
  bool marked = UpdateParams([&](ParamsDoc& doc) {
    doc["MovedLogon"] = logon;
    doc["MovedAt"] = at;
    doc["MovedSession"] = session;
    doc.erase("MovedDisplays");
  });
  if (!marked) log_("moved-mark-fail", nullptr, session);

  int err = sessions_.Activate(session);
  if (err == 0) {
    log_("console-moved", nullptr, session);
    return 'Y';
  }
  log_("console-connect-fail", nullptr, static_cast<uint32_t>(err));
  ToolRun run = sessions_.ActivateByTool(session, ToolWaitMs);
  if (!run.started) {
    log_("tscon-fail", nullptr, static_cast<uint32_t>(run.error));
    ClearMovedMarks();
    return 'f';
  }
  log_("tscon-exit", nullptr, static_cast<uint32_t>(run.exitCode));
  if (run.exitCode != 0 || sessions_.SessionState(session) == SessionDisconnected) {
    ClearMovedMarks();
    return 'f';
  }
  return 'Y';
}

void ConsoleMoves::MarkLocked(uint32_t appSession) {
  auto moved = ReadParamDword("MovedSession");
  if (moved && *moved == appSession) {
    log_("moved-locked", nullptr, appSession);
    ClearMovedMarks();
  }
}

void ConsoleMoves::LockMovedSession(uint32_t session, const std::function<bool()>& stopping) {
  auto stop = [&] { return stopping && stopping(); };
  for (int look = 1;; ++look) {
    if (stop()) return;
    if (!AppRunsIn(sessions_, session)) break;
    if (look >= LockLooks) return;
    Sys::GetClock().SleepMs(LockLookMs);
  }
  auto moved = ReadParamDword("MovedSession");
  if (!moved || *moved != session) return;
  for (int i = 0; i < RestoreWaits && RestorePending(); ++i) {
    if (stop()) return;
    Sys::GetClock().SleepMs(LockLookMs);
  }
  if (sessions_.ConsoleSession() != session) return;
  int err = sessions_.Lock(session);
  if (err == 0) {
    log_("moved-locked-by-helper", nullptr, session);
    ClearMovedMarks();
  } else {
    log_("moved-lock-fail", nullptr, static_cast<uint32_t>(err));
  }
}

void ConsoleMoves::CheckMovedSession() {
  auto moved = ReadParamDword("MovedSession");
  if (!moved) {
    appGoneSince_ = 0;
    return;
  }
  uint32_t session = *moved;
  uint64_t movedLogon = ReadParamQword("MovedLogon").value_or(0);
  auto movedAt = static_cast<int64_t>(ReadParamQword("MovedAt").value_or(0));
  uint64_t logon = sessions_.LogonTime(session).value_or(0);
  int64_t now = Sys::UnixMs();
  if (logon != movedLogon) {
    log_("moved-stale", nullptr, session);
    ClearMovedMarks();
    return;
  }
  if (sessions_.ConsoleSession() == session) {
    if (AppRunsIn(sessions_, session)) {
      appGoneSince_ = 0;
      return;
    }
    if (appGoneSince_ == 0) appGoneSince_ = now;
    if (now - appGoneSince_ < AppGoneLockMs) return;
    if (RestorePending()) {
      if (!waitRestoreLogged_) log_("moved-wait-restore", nullptr, session);
      waitRestoreLogged_ = true;
      return;
    }
    waitRestoreLogged_ = false;
    auto displays = ReadParamSigned("MovedDisplays");
    if (displays && *displays <= 0) {
      if (!noDisplayLogged_) log_("moved-no-display-kept", nullptr, session);
      noDisplayLogged_ = true;
      return;
    }
    noDisplayLogged_ = false;
    // Taken off the screen the only way this system has: locked.
    int err = sessions_.Lock(session);
    if (err != 0) {
      log_("moved-disconnect-fail", nullptr, static_cast<uint32_t>(err));
      return;
    }
    log_("moved-disconnected", nullptr, session);
    ClearMovedMarks();
    return;
  }
  if (now - movedAt <= NotConsoleMs) return;
  log_("moved-not-console", nullptr, session);
  ClearMovedMarks();
}

namespace {

ConsoleMoves& ServiceMoves() {
  static std::unique_ptr<SessionSource> sessions = MakeLogindSessions();
  static ConsoleMoves moves(*sessions, [](const char* w, const char* d, uint32_t n) { LogEvent(w, d, n); });
  return moves;
}

}  // namespace

void AddConsoleMoveNeighbours(ServiceNeighbours& neighbours) {
  neighbours.checkMovedSession = [] { ServiceMoves().CheckMovedSession(); };
}

}  // namespace Pylonar::Service
