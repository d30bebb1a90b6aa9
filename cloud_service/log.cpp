/*
 * Turns a level and a text into one line on standard error, and hands the same entry to a watcher
 * if one is set. The minimum level is atomic and read before any locking; mu then keeps lines
 * whole and guards the watcher.
 */
#include "cloud_service/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Pylonar::CloudService::Log {
namespace {
std::atomic<int> minimum{static_cast<int>(Level::Info)};
std::mutex mu;
std::function<void(Level, const std::string&)> watcher;
}  // namespace

void SetLevel(const std::string& name) {
  // A name it does not know means info.
  Level l = name == "debug" ? Level::Debug : name == "warn" ? Level::Warn : name == "error" ? Level::Error : Level::Info;
  minimum = static_cast<int>(l);
}

void Write(Level level, const std::string& text) {
  if (static_cast<int>(level) < minimum.load()) return;
  static const char* const names[] = {"debug", "info", "warn", "error"};
  std::string line = std::string(names[static_cast<int>(level)]) + " ";
  // One line per entry: a newline inside the text would start a forged entry.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Runs under mu, which is not recursive, so a watcher must not call Write or Watch.
  if (watcher) watcher(level, text);
}

void Watch(std::function<void(Level, const std::string&)> watch) {
  std::lock_guard lock(mu);
  watcher = std::move(watch);
}

}  // namespace Pylonar::CloudService::Log
