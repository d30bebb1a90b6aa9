/*
 * Decides which windows can be offered for picking and which one a follower should capture now.
 * Both answers start from the X server's top-level windows, and a window's pid leads through /proc
 * to the image path that gives the program's name and its match with the followed folder. The two
 * differ on purpose: the list keeps minimized windows and leaves out owned ones, while the choice
 * for capture does the opposite. Nothing is cached between calls, and the follower's own fields
 * are only read here.
 */
#include <unistd.h>

#include <climits>
#include <map>

#include "main/base/sealing.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/windows/stream_window.h"
#include "main/serve/windows/x_windows.h"
#include "platform/text.h"
#include "platform/wayland/portal.h"

namespace Pylonar::Companion {

namespace X = XWindows;

namespace {

// Shown: visible (mapped or minimized), no tool window, on the current desktop.
bool Shown(StreamWindow::Handle w) { return X::Visible(w) && !X::ToolWindow(w) && !X::Cloaked(w); }

// Both limits are inclusive and apply to the whole frame, borders included.
bool LargeEnough(const X::Rect& r) {
  return r.Width() >= StreamWindow::MinWidth && r.Height() >= StreamWindow::MinHeight;
}

uint32_t OwnPid() { return static_cast<uint32_t>(getpid()); }

}  // namespace

// Compares the whole class name, case included.
bool StreamWindow::SkippedClass(const std::string& name) {
  for (const char* c : {"Xfdesktop", "Conky", "Plank", "Tint2"})
    if (name == c) return true;
  return false;
}

std::string StreamWindow::ImagePath(uint32_t pid) {
  if (pid == 0) return {};
  char path[1024];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminating zero, so the length it returns sets the string's end. A process
  // that is gone or may not be read gives an empty path.
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

std::string StreamWindow::ProcessFileName(uint32_t pid) {
  const std::string p = ImagePath(pid);
  if (p.empty()) return UnknownProgram;
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string StreamWindow::WindowText(Handle w) {
  std::string t = X::Title(w);
  // 255 characters at most, cut at a character's start.
  size_t chars = 0, i = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The loop stops on
  // the first byte of character 256: 300 ASCII letters are cut to 255 bytes, 300 three-byte
  // characters to 765.
  for (; i < t.size(); ++i)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && ++chars > 255) break;
  t.resize(i);
  return t;
}

bool StreamWindow::IsCandidate(Handle w, int64_t* area) {
  if (!Shown(w) || X::Iconic(w)) return false;
  const auto r = X::FrameRect(w);
  if (!r || !LargeEnough(*r)) return false;
  // Widened before multiplying so that the product cannot overflow an int. `area` is written only
  // for a candidate and may be null.
  if (area) *area = static_cast<int64_t>(r->Width()) * r->Height();
  return true;
}

bool StreamWindow::CoversMonitor(Handle w) {
  const auto r = X::FrameRect(w);
  if (!r) return false;
  const auto m = X::NearestMonitor(*r);
  // A frame that reaches past the monitor's edges covers it too.
  return m && r->left <= m->left && r->top <= m->top && r->right >= m->right && r->bottom >= m->bottom;
}

StreamWindow::Json StreamWindow::ListWindows() {
  Json list = Json::array();
  // In a Wayland session the X server lists XWayland's windows alone, and the session's
  // screen sources (the portal, GNOME's own cast without its shell, the compositor's copies)
  // record no single window of this list: none is offered.
  if (Platform::Wayland::IsWaylandSession()) return list;
  std::map<std::string, std::string> icons;
  for (const Handle w : X::TopLevel()) {
    // Counts the windows taken, not those looked at, so skipped ones use up no place.
    if (list.size() >= MaxListed) break;
    if (!Shown(w) || X::Owner(w) != 0) continue;
    if (SkippedClass(X::ClassName(w))) continue;
    const std::string title = WindowText(w);
    if (title.empty()) continue;
    const bool minimized = X::Iconic(w);
    const auto r = X::FrameRect(w);
    // Size and frame matter only for a window that is not minimized.
    if (!minimized && !(r && LargeEnough(*r))) continue;
    const uint32_t pid = X::Pid(w);
    if (pid == OwnPid()) continue;
    const std::string path = ImagePath(pid);
    // The program's icon once per image path: the icon its window shows.
    auto it = icons.find(path);
    if (it == icons.end()) {
      std::string icon;
      if (!path.empty()) {
        // A failed conversion costs only the icon: the window is still listed, and the empty
        // result is kept for that path during this call.
        try {
          if (const auto pixels = X::Icon(w, 32)) {
            const auto png = LinkStream::ToPng(*pixels, 32, 32);
            icon = Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
          }
        } catch (const std::exception&) {
        }
      }
      it = icons.emplace(path, icon).first;
    }
    list.push_back(Json{{"window", w},
                        {"title", title},
                        {"program", ProcessFileName(pid)},
                        {"icon", it->second},
                        {"minimized", minimized},
                        {"path", path}});
  }
  return list;
}

bool StreamWindow::BelongsToProgram(uint32_t pid) const {
  if (pid == 0 || pid == OwnPid()) return false;
  // A process name, once set, decides alone; the folder is then not looked at.
  if (!process_.empty()) return Sys::AsciiIEquals(ProcessFileName(pid), process_);
  if (folder_.empty()) return false;
  const std::string p = ImagePath(pid);
  // A plain prefix test, so `folder_` has to end in a slash: without it Games/Her would also match
  // a program in Games/Hero.
  return p.size() >= folder_.size() && Sys::AsciiIEquals(p.substr(0, folder_.size()), folder_);
}

StreamWindow::Handle StreamWindow::PickWindow() {
  // A window picked by hand is never replaced by another: while it is no candidate, minimized for
  // instance, the answer is 0.
  if (const Handle t = target_.load()) return IsCandidate(t, nullptr) ? t : 0;
  // Remembers the answer per pid for this call, since several windows often share one process.
  std::map<uint32_t, bool> mine;
  auto belongs = [&](Handle w) {
    const uint32_t pid = X::Pid(w);
    auto it = mine.find(pid);
    if (it == mine.end()) it = mine.emplace(pid, BelongsToProgram(pid)).first;
    return it->second;
  };
  // Client windows are their own root ancestors.
  if (const Handle f = X::Active(); f != 0 && IsCandidate(f, nullptr) && belongs(f)) return f;
  // Asked before the search by size, so a larger window of the program does not take over while
  // the followed one is still usable.
  if (const Handle f = followed_.load(); f != 0 && IsCandidate(f, nullptr) && belongs(f)) return f;
  Handle best = 0;
  int64_t bestArea = -1;
  for (const Handle w : X::TopLevel()) {
    int64_t area = 0;
    // Only a strictly larger area wins, so among equals the first in the list's order stays.
    if (IsCandidate(w, &area) && belongs(w) && area > bestArea) {
      best = w;
      bestArea = area;
    }
  }
  return best;
}

}  // namespace Pylonar::Companion
