/*
 * Reads the X11 clipboard through short-lived connections and writes it through a long-lived owner
 * thread, since a selection's content is served by its owner on request. A read goes through
 * Convert, which asks the owner for its targets, then for the one wanted, and collects the answer
 * from a property of its own window. A write hands target names and bytes to Owner::Set, which
 * starts the thread when needed and wakes it; the thread takes the selection and answers requests.
 * Both sides share the list of dead displays.
 */
#include "platform/x11clipboard/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace Pylonar::Sys {

namespace {

constexpr const char* Utf8 = "UTF8_STRING";
constexpr const char* TextPlain = "text/plain;charset=utf-8";
constexpr const char* Png = "image/png";
constexpr const char* UriList = "text/uri-list";

// Errors of one request (a window gone away) must not end the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A lost server connection must not end the process either: the display is marked dead
// and every later call on it fails fast.
std::mutex g_deadMu;
std::vector<Display*> g_dead;
void MarkDead(Display* d, void*) {
  std::lock_guard lock(g_deadMu);
  g_dead.push_back(d);
}
bool IsDead(Display* d) {
  std::lock_guard lock(g_deadMu);
  return std::find(g_dead.begin(), g_dead.end(), d) != g_dead.end();
}
void ForgetDead(Display* d) {
  std::lock_guard lock(g_deadMu);
  g_dead.erase(std::remove(g_dead.begin(), g_dead.end(), d), g_dead.end());
}

// Forgets the display after closing it: a later XOpenDisplay may get the same address, and a
// leftover entry would make the new connection count as dead.
struct DisplayCloser {
  void operator()(Display* d) const {
    XCloseDisplay(d);
    ForgetDead(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr OpenDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler([](Display*) { return 0; });  // the exit handler below takes over
  });
  Display* d = XOpenDisplay(nullptr);
  if (d) XSetIOErrorExitHandler(d, MarkDead, nullptr);
  return DisplayPtr(d);
}

// Waits for an event of `type` on `win` until the deadline (system clock).
bool WaitEvent(Display* d, Window win, int type, XEvent& ev, int64_t deadline) {
  // Events that do not match are taken from the queue and dropped. The queue is emptied before the
  // poll, as events Xlib has already read no longer make the socket readable.
  while (!IsDead(d)) {
    while (XPending(d) > 0 && !IsDead(d)) {
      XNextEvent(d, &ev);
      if (ev.type == type && ev.xany.window == win) return true;
    }
    int64_t left = deadline - SystemClock().TickMs();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return false;
}

// Reads and deletes the property; false when it is not there.
bool TakeProperty(Display* d, Window win, Atom prop, std::string& out, Atom& type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 4-byte units, hence the division. The server deletes the property only when
  // nothing is left after this read.
  if (XGetWindowProperty(d, win, prop, 0, static_cast<long>(X11Clipboard::MaxReadBytes / 4), True, AnyPropertyType,
                         &actual, &format, &count, &after, &data) != Success)
    return false;
  type = actual;
  if (actual == None) {
    if (data) XFree(data);
    return false;
  }
  // Xlib hands out format 32 as an array of long, so 3 atoms take 24 bytes where long has 8, not
  // 12.
  size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
  if (data) {
    out.append(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
  }
  return after == 0;
}

// The clipboard's content in one target, following incremental transfers.
std::optional<std::string> Convert(const char* target) {
  DisplayPtr d = OpenDisplay();
  if (!d) return std::nullopt;
  Display* dp = d.get();
  Window win = XCreateSimpleWindow(dp, DefaultRootWindow(dp), 0, 0, 1, 1, 0, 0, 0);
  // The chunks of an incremental transfer are noticed through PropertyNotify, which needs this
  // mask; it is selected before the first request so that no change is missed.
  XSelectInput(dp, win, PropertyChangeMask);
  Atom clipboard = XInternAtom(dp, "CLIPBOARD", False);
  Atom want = XInternAtom(dp, target, False);
  Atom prop = XInternAtom(dp, "PYLONAR_CLIP", False);
  Atom incr = XInternAtom(dp, "INCR", False);
  int64_t deadline = SystemClock().TickMs() + X11Clipboard::ReadTimeoutMs;
  std::optional<std::string> result;
  Atom targets = XInternAtom(dp, "TARGETS", False);
  bool offered = XGetSelectionOwner(dp, clipboard) != None;
  if (offered) {
    // Only a target that the owner lists is asked for (some owners answer any target with
    // whatever they hold).
    XConvertSelection(dp, clipboard, targets, prop, win, CurrentTime);
    XFlush(dp);
    XEvent ev;
    if (WaitEvent(dp, win, SelectionNotify, ev, deadline) && ev.xselection.property != None) {
      std::string list;
      Atom type = None;
      TakeProperty(dp, win, prop, list, type);
      // From here the list decides. An owner that refuses TARGETS with property None skips this
      // block, so `offered` stays true and the target is asked for directly.
      offered = false;
      for (size_t i = 0; i + sizeof(long) <= list.size(); i += sizeof(long)) {
        long a = 0;
        std::memcpy(&a, list.data() + i, sizeof a);
        if (static_cast<Atom>(a) == want) offered = true;
      }
    }
  }
  if (offered && !IsDead(dp)) {
    XConvertSelection(dp, clipboard, want, prop, win, CurrentTime);
    XFlush(dp);
    XEvent ev;
    if (WaitEvent(dp, win, SelectionNotify, ev, deadline) && ev.xselection.property != None) {
      std::string first;
      Atom type = None;
      bool whole = TakeProperty(dp, win, prop, first, type);
      XFlush(dp);
      if (type == incr) {
        // Incremental: each new value of the property is the next chunk; an empty one ends it.
        std::string all;
        bool ok = false;
        while (WaitEvent(dp, win, PropertyNotify, ev, deadline)) {
          // Our own deletions raise PropertyNotify too, with state PropertyDelete; reading on
          // those could find no value and end the transfer as if it were complete.
          if (ev.xproperty.atom != prop || ev.xproperty.state != PropertyNewValue) continue;
          std::string chunk;
          Atom t = None;
          TakeProperty(dp, win, prop, chunk, t);
          XFlush(dp);
          if (chunk.empty()) {
            ok = true;
            break;
          }
          all += chunk;
          if (all.size() > X11Clipboard::MaxReadBytes) break;
          // The time limit starts again with each chunk, so a long transfer goes on as long as its
          // gaps stay below ReadTimeoutMs.
          deadline = SystemClock().TickMs() + X11Clipboard::ReadTimeoutMs;
        }
        // A transfer that stalled or grew past MaxReadBytes leaves `result` empty instead of
        // returning a part.
        if (ok) result = std::move(all);
      } else if (whole && type != None) {
        result = std::move(first);
      }
    }
  }
  if (!IsDead(dp)) XDestroyWindow(dp, win);
  return result;
}

// The owner thread: holds what this program put on the clipboard and answers requests.
class Owner {
 public:
  static Owner& Get() {
    static auto* o = new Owner;  // never destroyed: the thread serves until the process ends
    return *o;
  }

  // True means that the content was handed to the thread, not that the selection is taken yet. A
  // second call before the thread wakes replaces the first one's content.
  bool Set(std::map<std::string, std::string> data) {
    std::lock_guard lock(mu_);
    if (!Start()) return false;
    pending_ = std::move(data);
    uint64_t one = 1;
    return ::write(wake_.get(), &one, sizeof one) == sizeof one;
  }

 private:
  // Runs with mu_ held by Set. A non-null display_ means that a thread was started for it; Serve
  // clears it when the connection is lost, and the next write starts anew.
  bool Start() {
    if (display_) return true;
    OpenDisplay();  // installs the error handler
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    XSetIOErrorExitHandler(display_, MarkDead, nullptr);
    win_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    long maxUnits = XExtendedMaxRequestSize(display_);
    if (maxUnits == 0) maxUnits = XMaxRequestSize(display_);
    // Request sizes come in 4-byte units, and 1024 bytes are held back from the content: 65535
    // units give 262140 - 1024 = 261116 bytes.
    maxBytes_ = static_cast<size_t>(maxUnits) * 4 - 1024;
    std::thread([this, d = display_] { Serve(d); }).detach();
    return true;
  }

  void Serve(Display* mine) {
    while (true) {
      {
        // The server went away: this thread ends; the next write opens a new connection.
        std::lock_guard lock(mu_);
        if (display_ != mine) return;
        if (IsDead(display_)) {
          XCloseDisplay(display_);  // frees the connection's memory; the lost server is not written to
          ForgetDead(display_);
          display_ = nullptr;
          data_.clear();
          wake_.reset();
          return;
        }
      }
      pollfd p[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      {
        // The lock ends with this block, before the poll, so that Set need not wait out the up to
        // 1000 ms of sleep.
        std::lock_guard lock(mu_);
        if (XPending(display_) == 0) XFlush(display_);
      }
      ::poll(p, 2, 1000);
      std::lock_guard lock(mu_);
      uint64_t n = 0;
      // Reading resets the eventfd's counter, so several writes since the last turn make one
      // update with the latest content.
      if (::read(wake_.get(), &n, sizeof n) == sizeof n && pending_) {
        data_.clear();
        // Names become atoms here, since requests name their target by atom. The data is in place
        // before the selection is taken.
        for (auto& [k, v] : *pending_) data_[XInternAtom(display_, k.c_str(), False)] = std::move(v);
        pending_.reset();
        XSetSelectionOwner(display_, clipboard_, win_, CurrentTime);
        XFlush(display_);
      }
      while (!IsDead(display_) && XPending(display_) > 0) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == SelectionClear) data_.clear();
        if (ev.type == SelectionRequest) Answer(ev.xselectionrequest);
      }
    }
  }

  // Each request gets a SelectionNotify, or the requestor would be left waiting. Property None in
  // it means refused: an unknown target, content above maxBytes_, or TARGETS while nothing is
  // held.
  void Answer(const XSelectionRequestEvent& rq) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = rq.display;
    reply.requestor = rq.requestor;
    reply.selection = rq.selection;
    reply.target = rq.target;
    reply.time = rq.time;
    reply.property = None;
    Atom prop = rq.property != None ? rq.property : rq.target;  // old clients name no property
    if (rq.target == targets_ && !data_.empty()) {
      std::vector<long> atoms{static_cast<long>(targets_)};
      for (auto& [a, v] : data_) atoms.push_back(static_cast<long>(a));
      XChangeProperty(display_, rq.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      reply.property = prop;
    } else if (auto it = data_.find(rq.target); it != data_.end() && it->second.size() <= maxBytes_) {
      XChangeProperty(display_, rq.requestor, prop, rq.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->second.data()), static_cast<int>(it->second.size()));
      reply.property = prop;
    }
    XSendEvent(display_, rq.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  std::mutex mu_;
  Display* display_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = None, targets_ = None;
  UniqueFd wake_;
  size_t maxBytes_ = 0;
  std::optional<std::map<std::string, std::string>> pending_;
  std::map<Atom, std::string> data_;
};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> X11Clipboard::ReadText() {
  auto t = Convert(Utf8);
  if (!t) t = Convert(TextPlain);
  if (!t) return std::nullopt;
  // Text ends at the first NUL: "ab\0cd" is returned as "ab".
  if (auto nul = t->find('\0'); nul != std::string::npos) t->resize(nul);
  return t;
}

std::optional<std::vector<uint8_t>> X11Clipboard::ReadImagePng() {
  auto png = Convert(Png);
  if (!png || png->size() < 40) return std::nullopt;
  return std::vector<uint8_t>(png->begin(), png->end());
}

std::optional<std::vector<std::string>> X11Clipboard::ReadFileDrop() {
  auto list = Convert(UriList);
  if (!list) return std::nullopt;
  return ParseUriList(*list);
}

bool X11Clipboard::WriteText(const std::string& text) {
  // The same bytes go under four targets, so that a requestor finds the text by whichever of these
  // names it asks for.
  return Owner::Get().Set({{Utf8, text}, {TextPlain, text}, {"STRING", text}, {"TEXT", text}});
}

bool X11Clipboard::WriteImagePng(const std::vector<uint8_t>& png) {
  return Owner::Get().Set({{Png, std::string(png.begin(), png.end())}});
}

bool X11Clipboard::WriteFiles(const std::vector<std::string>& paths) {
  return Owner::Get().Set({{UriList, MakeUriList(paths)}});
}

std::vector<std::string> X11Clipboard::ParseUriList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size() && out.size() < MaxFiles) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string rest;
    if (line.rfind("file:///", 0) == 0) rest = line.substr(7);
    else if (line.rfind("file://localhost/", 0) == 0) rest = line.substr(16);
    else continue;  // other hosts and schemes are not local files
    std::string path;
    bool ok = true;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%') {
        // Both digits must lie within the string: in "/a%4" the % is at 2, and 2 + 2 is not below
        // the size 4, so the line is dropped.
        int h = i + 2 < rest.size() ? Hex(rest[i + 1]) : -1, l = i + 2 < rest.size() ? Hex(rest[i + 2]) : -1;
        if (h < 0 || l < 0) {
          ok = false;
          break;
        }
        char c = static_cast<char>(h * 16 + l);
        if (c == '\0') {
          ok = false;
          break;
        }
        path += c;
        i += 2;
      } else {
        path += rest[i];
      }
    }
    if (ok) out.push_back(path);
  }
  return out;
}

std::string X11Clipboard::MakeUriList(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    out += "file://";
    for (unsigned char c : p) {
      if (std::isalnum(c) || std::strchr("/-._~", c)) out += static_cast<char>(c);
      else {
        out += '%';
        out += Sys::Hex(&c, 1, true);
      }
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace Pylonar::Sys
