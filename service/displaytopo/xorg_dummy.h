// Tests: a private Xorg server with the dummy video driver. Unlike Xvfb, whose one output is
// fixed, it has sixteen RandR outputs DUMMY0..DUMMY15 that take added modes; DUMMY0 starts
// connected and lit, the others disconnected until they are first lit.
#pragma once

#include <string>

#include "testsupport/helpers.h"

namespace Pylonar::Tests {

class XorgDummyDisplay {
 public:
  // False, with the reason, when Xorg or the dummy driver is missing or it did not come up.
  bool Start(std::string* why = nullptr);
  void Stop();
  // ":N", or empty before a successful Start.
  const std::string& Name() const { return name_; }

  // Lights `output` once with a mode of its own (so the dummy driver reports it connected),
  // then turns it off again unless `keepOn`, placing it at `x`.
  bool Connect(const std::string& output, bool keepOn = false, int x = 0);
  // Gives `output` an EDID whose maker and product read as `maker` (three letters) and `product`.
  bool SetEdid(const std::string& output, const char* maker, unsigned product);
  // What `xrandr` would print as "name WxH+X+Y" for every lit output, joined by spaces.
  std::string Lit();

 private:
  ChildProcess server_;
  std::string name_;
};

}  // namespace Pylonar::Tests
