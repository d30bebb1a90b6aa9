/*
 * Turns the key texts into lists of codes before it opens the display, so a malformed key fails
 * the call with nothing typed, then queues all the strokes on one connection.
 */
#include "tests/together/programs/burst_typist.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <charconv>
#include <sstream>

namespace Pylonar::Tests {

bool TypeBurst(const std::string& display, const std::vector<std::string>& keys, std::string& error) {
  std::vector<std::vector<unsigned>> strokes;
  for (const std::string& key : keys) {
    std::vector<unsigned> codes;
    std::istringstream parts(key);
    for (std::string part; std::getline(parts, part, '+');) {
      unsigned code = 0;
      const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), code);
      // The end check refuses trailing characters, as in "24x", and 8 to 255 is the range X allows
      // for key codes.
      if (ec != std::errc() || end != part.data() + part.size() || code < 8 || code > 255) {
        error = "not a key code: " + key;
        return false;
      }
      codes.push_back(code);
    }
    strokes.push_back(std::move(codes));
  }
  Display* d = XOpenDisplay(display.c_str());
  if (!d) {
    error = "the display " + display + " does not open";
    return false;
  }
  int event = 0, base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &base, &major, &minor)) {
    XCloseDisplay(d);
    error = "the display has no XTest";
    return false;
  }
  for (const std::vector<unsigned>& codes : strokes) {
    for (const unsigned c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    // Released in reverse: "50+24" gives 50 down, 24 down, 24 up, 50 up, so 50 is held throughout.
    for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(d, *c, False, CurrentTime);
  }
  // Sends what Xlib still buffers and waits until the server has processed it.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace Pylonar::Tests
