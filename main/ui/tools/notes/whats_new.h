// The notes of every version between the last one the person saw and the running one, shown
// once after an update. The check does its work once per run; its continuation (the server
// popups' check) runs exactly once per call: when the dialog closes, or at once when none is
// shown. A failed request leaves the last seen version, so the next start asks again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class QWidget;

namespace Pylonar::UI {

class Modal;

class WhatsNew {
 public:
  static constexpr const char* SettingKey = "lastSeenVersion";
  static constexpr const char* ServiceAddress = "https://releases.pylonar.app/pylonar/notes";
  static constexpr int64_t TimeoutMs = 10'000;
  static constexpr int MaxHeight = 420;
  static constexpr int DialogWidth = 520;

  struct Note {
    std::string Version, Text;
    bool operator==(const Note&) const = default;
  };
  struct Services {
    std::function<std::string()> version;
    // The answer's body; throws on a failure or time-out (blocking).
    std::function<std::string(const std::string& url)> fetch;
    std::function<void(std::function<void()>)> work, post;
    std::function<bool()> locked;
  };

  static void Check(QWidget* window, std::function<void()> continuation, Services services);
  static void ResetRun();
  static std::string Address(const std::string& last, const std::string& current);
  static std::vector<Note> Parse(const std::string& body, const std::string& language);
  static std::string NoteText(const nlohmann::json& note, const std::string& language);
  static Modal* Make(QWidget* owner, const std::string& version, const std::vector<Note>& notes);
};

}  // namespace Pylonar::UI
