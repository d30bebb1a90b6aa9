// Log lines on standard error (journald adds the time): "<level> <text>". Secrets never go
// into a line; callers log ids, never tokens, passwords or secrets.
#pragma once

#include <functional>
#include <string>

namespace Pylonar::CloudService::Log {

enum class Level { Debug, Info, Warn, Error };
void SetLevel(const std::string& name);
void Write(Level level, const std::string& text);
inline void Info(const std::string& text) { Write(Level::Info, text); }
inline void Warn(const std::string& text) { Write(Level::Warn, text); }
inline void Error(const std::string& text) { Write(Level::Error, text); }
inline void Debug(const std::string& text) { Write(Level::Debug, text); }
// Also hands every line written to `watch` (none: stops), as tests read what was said.
void Watch(std::function<void(Level, const std::string&)> watch);

}  // namespace Pylonar::CloudService::Log
