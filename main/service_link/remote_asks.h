// Machine-wide Remote Desktop settings that a paired device may ask for: the host tuning and
// the RemoteApp allow value. This PC's desktop has neither, so both report themselves
// unavailable; the ask itself keeps its rules (one question at a time, a device waits at most
// AskWaitMs, the value is set only with the person's consent) for a desktop that has them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::ServiceLink {

class RdpHostTuning {
 public:
  // The four host values and their elevated command have no counterpart on this desktop, so
  // nothing switches them.
  static bool Available() { return false; }
  static bool IsApplied() { return false; }
  static std::string UnavailableText();
};

class RemoteAppAllowAsk {
 public:
  static constexpr int64_t AskWaitMs = 45'000;
  static constexpr const char* TypeKey = "type";
  static constexpr const char* SuccessType = "ok";
  static constexpr const char* ErrorType = "error";
  static constexpr const char* AlreadyKey = "already";
  static constexpr const char* ErrorKey = "error";
  static constexpr const char* MessageKey = "message";

  struct Neighbours {
    std::function<bool()> unavailable;  // unset: unavailable (this desktop)
    std::function<bool()> isAllowed;
    std::function<bool(bool on)> setAllowed;
    // Puts the question on screen; `answer` takes (confirmed) or none when the question failed.
    std::function<void(const std::string& requester, std::function<void(std::optional<bool>)> answer)> ask;
    std::function<void(bool ok)> notify;  // the toast after a confirmed change
  };
  // The reply for a paired device's request, asked on the desktop of `neighbours` (blocks up
  // to AskWaitMs).
  static nlohmann::json Handle(const Neighbours& neighbours, const std::string& requester);
  static bool Asking() { return asking_.load(); }

 private:
  static nlohmann::json Error(const std::string& text);
  static inline std::atomic<bool> asking_{false};
};

}  // namespace Pylonar::ServiceLink
