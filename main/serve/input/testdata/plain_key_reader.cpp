// A plain Xlib program for the typed-text tests: a window that writes the text of each key
// pressed in it, UTF-8, to the file named by its argument (Return as a carriage return). It
// leaves the keyboard mapping to Xlib, which fetches its own copy anew when a key is turned
// into a character after a change, and never refreshes it on MappingNotify itself.
#include <fcntl.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <string>

namespace {

std::string Utf8(unsigned long cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The text of a key symbol: Latin-1 and Unicode symbols, the euro sign; none for the rest.
std::string TextOf(KeySym sym) {
  if (sym == XK_Return) return "\r";
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return Utf8(sym);
  if ((sym & 0xFF000000) == 0x01000000) return Utf8(sym & 0x00FFFFFF);
  if (sym == XK_EuroSign) return Utf8(0x20AC);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Display* d = XOpenDisplay(nullptr);
  if (out < 0 || d == nullptr) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 200, 0, 0, 0xFFFFFF);
  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(d, w, KeyPressMask);
  XMapWindow(d, w);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != KeyPress) continue;
    char bytes[32];
    KeySym sym = NoSymbol;
    XLookupString(&e.xkey, bytes, sizeof bytes, &sym, nullptr);
    const std::string text = TextOf(sym);
    if (!text.empty() && write(out, text.data(), text.size()) < 0) return 1;
  }
}
