// A typing program's burst on an X display: every key of a list pressed and released through
// XTest and sent in one go, so that the program taking them reads them together, as a password
// manager's auto-type or a fast typist's keys come.
#pragma once

#include <string>
#include <vector>

namespace Pylonar::Tests {

// `keys`: key codes of the display, each alone or with the codes held for it joined by '+'
// ("50+24": Shift held around the key 24). False, with `error` set, where the display does not
// open or has no XTest, or a key is not such a code.
bool TypeBurst(const std::string& display, const std::vector<std::string>& keys, std::string& error);

}  // namespace Pylonar::Tests
