#include "stream/uia.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "stream/ocr.h"
#include "stream/x11_display.h"

namespace Pylonar::Stream {

namespace {

constexpr int MaxNodes = 20000;
constexpr int MaxDepth = 64;
// How long one query may take before its child is ended.
constexpr int64_t QueryLimitMs = 30'000;

std::string Lower(const std::string& s) { return Sys::AsciiLower(s); }

std::string Take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// A reference to an accessible, released with the holder.
struct Ref {
  AtspiAccessible* a = nullptr;
  Ref() = default;
  explicit Ref(AtspiAccessible* p) : a(p) {}
  Ref(const Ref& o) : a(o.a) {
    if (a) g_object_ref(a);
  }
  Ref& operator=(Ref o) {
    std::swap(a, o.a);
    return *this;
  }
  ~Ref() {
    if (a) g_object_unref(a);
  }
  explicit operator bool() const { return a != nullptr; }
};

std::string Name(AtspiAccessible* a) { return Take(atspi_accessible_get_name(a, nullptr)); }
std::string RoleText(AtspiAccessible* a) { return Take(atspi_accessible_get_localized_role_name(a, nullptr)); }
std::string IdText(AtspiAccessible* a) { return Take(atspi_accessible_get_accessible_id(a, nullptr)); }
int64_t Pid(AtspiAccessible* a) {
  GError* e = nullptr;
  guint pid = atspi_accessible_get_process_id(a, &e);
  if (e) {
    g_error_free(e);
    return 0;
  }
  return pid;
}

bool HasState(AtspiAccessible* a, AtspiStateType s) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  bool on = atspi_state_set_contains(set, s);
  g_object_unref(set);
  return on;
}

bool Extents(AtspiAccessible* a, AtspiRect* out) {
  AtspiComponent* c = atspi_accessible_get_component_iface(a);
  if (!c) return false;
  AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr);
  g_object_unref(c);
  if (!r) return false;
  *out = *r;
  g_free(r);
  return true;
}

std::vector<Ref> Children(AtspiAccessible* a) {
  std::vector<Ref> out;
  gint n = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < n && i < 4096; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (c) out.emplace_back(c);
  }
  return out;
}

bool Init() {
  int r = atspi_init();
  return r == 0 || r == 1;
}

// The process the reader answers for: its own elements are never touched. A query's child
// checks against the process that made it.
pid_t& OwnPid() {
  thread_local pid_t own = 0;
  return own;
}
bool OffLimitsHere(int64_t pid) {
  const pid_t own = OwnPid() ? OwnPid() : getpid();
  return pid == own || OffLimits(pid);
}

// Runs `work` in a child process made for this one query and returns what it wrote, or none
// when it failed or had not answered within `timeoutMs` (it is then killed). The accessibility
// library keeps one bus connection and one desktop for the whole process and cannot open them
// again for another session or display; a child made per query opens them afresh for what the
// environment names now, and this process never holds them.
std::optional<std::string> InChild(const std::function<std::string()>& work, int64_t timeoutMs) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  Sys::UniqueFd reader(fds[0]);
  Sys::UniqueFd writer(fds[1]);
  const pid_t parent = getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // The child leaves through _exit, so no owner closes anything here.
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(2);
    OwnPid() = parent;
    bool ok = false;
    try {
      ok = Sys::WriteAll(fds[1], work());
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  writer.reset();  // the child's end: its exit is then the end of the stream
  std::string out;
  bool ended = false;
  // The child's own time, not the program's clock: a child that hangs is ended either way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int64_t left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  reader.reset();
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Every top-level window: the children of each application on the desktop.
std::vector<Ref> TopWindows() {
  std::vector<Ref> out;
  Ref desktop(atspi_get_desktop(0));
  if (!desktop) return out;
  for (Ref& app : Children(desktop.a))
    for (Ref& w : Children(app.a)) out.push_back(w);
  return out;
}

std::vector<Ref> CandidateWindows(const std::string& window) {
  std::vector<Ref> all = TopWindows(), out;
  if (window.empty()) {
    for (Ref& w : all)
      if (HasState(w.a, ATSPI_STATE_ACTIVE)) {
        if (!OffLimitsHere(Pid(w.a))) out.push_back(w);
        break;
      }
    return out;
  }
  std::string want = Lower(window);
  std::vector<Ref> partial;
  for (Ref& w : all) {
    if (OffLimitsHere(Pid(w.a))) continue;
    std::string n = Lower(Name(w.a));
    if (n == want)
      out.push_back(w);
    else if (n.find(want) != std::string::npos)
      partial.push_back(w);
  }
  out.insert(out.end(), partial.begin(), partial.end());
  return out;
}

// The best match below `window` by the ranks of the query (lower wins; 0 ends at once).
Ref FindIn(AtspiAccessible* window, const UiaQuery& q) {
  Ref best;
  int bestRank = 99, nodes = 0;
  std::string role = Lower(q.role), name = Lower(q.name);
  std::function<bool(AtspiAccessible*, int)> walk = [&](AtspiAccessible* a, int depth) -> bool {
    for (Ref& c : Children(a)) {
      if (++nodes > MaxNodes) return true;
      int rank = -1;
      if (role.empty() || Lower(RoleText(c.a)) == role) {
        if (!q.id.empty() && IdText(c.a) == q.id) {
          rank = 0;
        } else if (!name.empty()) {
          std::string n = Lower(Name(c.a));
          if (n == name)
            rank = 1;
          else if (n.find(name) != std::string::npos)
            rank = 2;
        }
      }
      if (rank >= 0) {
        if (!HasState(c.a, ATSPI_STATE_SHOWING)) rank += 3;  // off screen
        if (rank < bestRank) {
          bestRank = rank;
          best = c;
          if (rank == 0) return true;
        }
      }
      if (depth < MaxDepth && walk(c.a, depth + 1)) return true;
    }
    return false;
  };
  walk(window, 0);
  return best;
}

// The deepest element at a screen point, over every top-level window.
Ref ElementAt(int x, int y) {
  for (Ref& w : TopWindows()) {
    AtspiRect r{};
    if (!Extents(w.a, &r) || x < r.x || y < r.y || x >= r.x + r.width || y >= r.y + r.height) continue;
    Ref cur = w;
    for (int i = 0; i < MaxDepth; ++i) {
      AtspiComponent* c = atspi_accessible_get_component_iface(cur.a);
      if (!c) break;
      AtspiAccessible* next = atspi_component_get_accessible_at_point(c, x, y, ATSPI_COORD_TYPE_SCREEN, nullptr);
      g_object_unref(c);
      if (!next) break;
      if (next == cur.a) {
        g_object_unref(next);
        break;
      }
      cur = Ref(next);
    }
    return cur;
  }
  return Ref();
}

std::string WindowOf(AtspiAccessible* a) {
  Ref cur(a);
  g_object_ref(a);
  for (int i = 0; i < 64; ++i) {
    Ref parent(atspi_accessible_get_parent(cur.a, nullptr));
    if (!parent) return "";
    // Windows are the children of an application, which is a child of the desktop.
    if (atspi_accessible_get_role(parent.a, nullptr) == ATSPI_ROLE_APPLICATION) return Name(cur.a);
    cur = parent;
  }
  return "";
}

std::string Refusal(const char* why) { return std::string("{\"ok\":false,\"why\":\"") + why + "\"}"; }

std::string AnswerFor(AtspiAccessible* a) {
  std::string out = "{\"ok\":true,\"win\":";
  AppendJsonString(out, WindowOf(a));
  out += ",\"n\":";
  AppendJsonString(out, Name(a));
  out += ",\"id\":";
  AppendJsonString(out, IdText(a));
  out += ",\"ct\":";
  AppendJsonString(out, RoleText(a));
  out += '}';
  return out;
}

// Runs the first action whose name is one of `names`.
bool DoNamedAction(AtspiAccessible* a, std::initializer_list<const char*> names) {
  AtspiAction* act = atspi_accessible_get_action_iface(a);
  if (!act) return false;
  bool done = false;
  gint n = atspi_action_get_n_actions(act, nullptr);
  for (gint i = 0; i < n && !done; ++i) {
    std::string an = Lower(Take(atspi_action_get_action_name(act, i, nullptr)));
    for (const char* want : names)
      if (an == want) {
        done = atspi_action_do_action(act, i, nullptr);
        break;
      }
  }
  g_object_unref(act);
  return done;
}

bool Select(AtspiAccessible* a) {
  Ref parent(atspi_accessible_get_parent(a, nullptr));
  if (!parent) return false;
  AtspiSelection* sel = atspi_accessible_get_selection_iface(parent.a);
  if (!sel) return false;
  gint index = atspi_accessible_get_index_in_parent(a, nullptr);
  bool ok = index >= 0 && atspi_selection_select_child(sel, index, nullptr);
  g_object_unref(sel);
  return ok;
}

bool ClickCentre(AtspiAccessible* a) {
  AtspiRect r{};
  if (!Extents(a, &r) || r.width <= 0) return false;
  int cx = (r.x + r.x + r.width) / 2, cy = (r.y + r.y + r.height) / 2;
  Ref at = ElementAt(cx, cy);
  int64_t pid = Pid(a);
  if (!at || Pid(at.a) != pid || OffLimitsHere(Pid(at.a))) return false;
  auto conn = X11::Connection::Open();
  if (!conn) return false;
  Display* d = conn->Dpy();
  int ev, er, major, minor;
  bool ok = XTestQueryExtension(d, &ev, &er, &major, &minor);
  if (ok) {
    X11::ErrorTrap trap(d);
    XTestFakeMotionEvent(d, -1, cx, cy, CurrentTime);
    bool down = XTestFakeButtonEvent(d, 1, True, CurrentTime);
    bool up = XTestFakeButtonEvent(d, 1, False, CurrentTime);
    ok = down && up && trap.End() == 0;
  }
  return ok;
}

bool Activate(AtspiAccessible* a) {
  if (DoNamedAction(a, {"click", "press", "activate", "invoke", "jump"})) return true;
  if (DoNamedAction(a, {"toggle"})) return true;
  if (Select(a)) return true;
  if (DoNamedAction(a, {"expand or contract", "expand"})) return true;
  return ClickCentre(a);
}

bool TypeInto(AtspiAccessible* a, const std::string& text) {
  AtspiEditableText* et = atspi_accessible_get_editable_text_iface(a);
  if (!et) return false;
  bool ok = HasState(a, ATSPI_STATE_EDITABLE) && atspi_editable_text_set_text_contents(et, text.c_str(), nullptr);
  g_object_unref(et);
  return ok;
}

Ref Focused() {
  for (Ref& w : TopWindows()) {
    if (!HasState(w.a, ATSPI_STATE_ACTIVE)) continue;
    Ref found;
    int nodes = 0;
    std::function<bool(AtspiAccessible*, int)> walk = [&](AtspiAccessible* a, int depth) -> bool {
      for (Ref& c : Children(a)) {
        if (++nodes > MaxNodes) return true;
        if (HasState(c.a, ATSPI_STATE_FOCUSED)) {
          found = c;
          return true;
        }
        if (depth < MaxDepth && walk(c.a, depth + 1)) return true;
      }
      return false;
    };
    walk(w.a, 0);
    if (found) return found;
  }
  return Ref();
}

}  // namespace

std::string ProcessFileName(int64_t pid) {
  if (pid < 1) return "";
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lld/exe", static_cast<long long>(pid));
  char buf[4096];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  std::string s(buf);
  const std::string deleted = " (deleted)";
  if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
    s.resize(s.size() - deleted.size());
  size_t slash = s.find_last_of("/\\");
  return Lower(slash == std::string::npos ? s : s.substr(slash + 1));
}

bool OffLimits(int64_t pid) {
  static const std::string self = ProcessFileName(getpid());
  if (pid < 1 || pid == getpid()) return true;
  std::string name = ProcessFileName(pid);
  return name.empty() || name == self || name.rfind("pylonar", 0) == 0;
}

namespace {

std::string RunUiaHere(const UiaQuery& q) {
  if (!Init()) return Refusal("failed");
  if (q.op == "at") {
    Ref e = ElementAt(q.x, q.y);
    if (!e) return Refusal("no-element");
    if (OffLimitsHere(Pid(e.a))) return Refusal("denied");
    return AnswerFor(e.a);
  }
  std::vector<Ref> windows = CandidateWindows(q.window);
  if (windows.empty()) return Refusal("no-window");
  Ref e;
  for (Ref& w : windows) {
    e = FindIn(w.a, q);
    if (e) break;
  }
  if (!e) return Refusal("no-element");
  if (OffLimitsHere(Pid(e.a))) return Refusal("denied");
  if (q.op == "exists") return AnswerFor(e.a);
  if (q.op == "type") return TypeInto(e.a, q.text) ? AnswerFor(e.a) : Refusal("failed");
  return Activate(e.a) ? AnswerFor(e.a) : Refusal("failed");
}

int UiaTextAtHere(int x, int y, int32_t* rect) {
  if (!Init()) return -1;
  Ref f = Focused();
  if (!f) return -1;
  AtspiRect r{};
  if (OffLimitsHere(Pid(f.a)) || !Extents(f.a, &r) || r.width <= 0 || r.height <= 0) return 0;
  if (x < r.x - 8 || y < r.y - 8 || x > r.x + r.width + 8 || y > r.y + r.height + 8) return 0;
  if (!HasState(f.a, ATSPI_STATE_ENABLED) && !HasState(f.a, ATSPI_STATE_SENSITIVE)) return 0;
  AtspiRole role = atspi_accessible_get_role(f.a, nullptr);
  AtspiEditableText* et = atspi_accessible_get_editable_text_iface(f.a);
  bool writable = et && HasState(f.a, ATSPI_STATE_EDITABLE);
  if (et) g_object_unref(et);
  if (HasState(f.a, ATSPI_STATE_READ_ONLY)) return 0;
  bool yes = false;
  if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
      (writable && (role == ATSPI_ROLE_DOCUMENT_TEXT || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_COMBO_BOX))) {
    yes = true;
  } else {
    AtspiText* text = atspi_accessible_get_text_iface(f.a);
    if (text) {
      bool caret = atspi_text_get_caret_offset(text, nullptr) >= 0;
      g_object_unref(text);
      if (caret && (writable || role == ATSPI_ROLE_DOCUMENT_TEXT)) yes = true;
      else if (writable && HasState(f.a, ATSPI_STATE_FOCUSABLE)) yes = true;
    }
  }
  if (!yes) return 0;
  if (rect) {
    rect[0] = r.x;
    rect[1] = r.y;
    rect[2] = r.x + r.width;
    rect[3] = r.y + r.height;
  }
  return 1;
}

}  // namespace

std::string RunUia(const UiaQuery& q) {
  return InChild([&] { return RunUiaHere(q); }, QueryLimitMs).value_or(Refusal("failed"));
}

int UiaTextAt(int x, int y, int32_t* rect) {
  auto answer = InChild(
      [&] {
        int32_t found[4] = {0, 0, 0, 0};
        const int r = UiaTextAtHere(x, y, found);
        return std::to_string(r) + ' ' + std::to_string(found[0]) + ' ' + std::to_string(found[1]) + ' ' +
               std::to_string(found[2]) + ' ' + std::to_string(found[3]);
      },
      QueryLimitMs);
  int r = -1;
  int32_t found[4] = {0, 0, 0, 0};
  if (!answer || std::sscanf(answer->c_str(), "%d %d %d %d %d", &r, &found[0], &found[1], &found[2], &found[3]) != 5)
    return -1;
  if (r == 1 && rect) std::copy(found, found + 4, rect);
  return r;
}

}  // namespace Pylonar::Stream
