// The browsers the pages' tests drive the service's pages in: Firefox ESR for the cases of the
// browser column named "firefox", Chromium for the others, each driven from node.
#pragma once

#include <filesystem>
#include <string>

#include "testsupport/helpers.h"

namespace Pylonar::Tests {

// The browser of a case whose parameter is `param`.
inline std::string PageBrowser(const std::string& param) { return param == "firefox" ? "firefox" : "chromium"; }

// What the machine lacks to drive `browser` (PageBrowser's) at the pages, in words; empty when
// nothing. Firefox is driven over WebDriver BiDi through the tree's WebSocket package.
inline std::string PageBrowserLacks(const std::string& browser) {
  const char* program = browser == "firefox" ? "firefox-esr" : "chromium";
  for (const char* tool : {program, "node"})
    if (!FindTool(tool)) return std::string("needs ") + tool + ", which is not installed";
  if (browser == "firefox" &&
      !std::filesystem::exists(std::string(PYLONAR_SOURCE_DIR) + "/node_modules/ws/package.json"))
    return "needs the npm package ws (npm ci at the top of the tree) to drive Firefox";
  return {};
}

}  // namespace Pylonar::Tests
