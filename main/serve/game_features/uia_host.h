// Requests of the person's other devices to read or act on a control of a window on this PC
// (element at a point, element exists, type text, press), carried as cloud notes: the asking
// device writes the request note, this PC writes the answer into it. The host checks the
// setting and the asking device, asks the person at this PC for consent, runs the operation
// through pylonar-stream's qv_uia and tells the person what a remote device did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/cloud_device.h"
#include "main/cloud/cloud_notes.h"
#include "main/serve/game_features/side_tasks.h"

namespace Pylonar::Companion {

namespace UiaNote {
inline constexpr const char* KindText = "uia:";
inline constexpr const char* Kind = "kind";
inline constexpr const char* Target = "target";
inline constexpr const char* Asker = "asker";
inline constexpr const char* AskerName = "askerName";
inline constexpr const char* Op = "op";
inline constexpr const char* Window = "window";
inline constexpr const char* Name = "name";
inline constexpr const char* AutomationId = "automationId";
inline constexpr const char* ControlType = "controlType";
inline constexpr const char* Text = "text";
inline constexpr const char* X = "x";
inline constexpr const char* Y = "y";
inline constexpr const char* Subject = "subject";
inline constexpr const char* Marker = "asking";
inline constexpr const char* Answer = "answer";
inline constexpr const char* Time = "time";  // Unix ms, written by the asking device
// The device id of the note's authenticated writer, added by the note watcher from the cloud's
// own record (never taken from what the writer put in the note).
inline constexpr const char* Writer = "writer";
inline constexpr const char* MarkerText = "asking";
// Operations served.
inline constexpr const char* AtPoint = "at";
inline constexpr const char* Exists = "exists";
inline constexpr const char* SetValue = "type";
inline constexpr const char* Invoke = "press";
// Reasons.
inline constexpr const char* Refused = "refused";
inline constexpr const char* SettingOff = "off";
inline constexpr const char* Locked = "locked";
inline constexpr const char* NotServed = "op";
inline constexpr const char* NativeFailed = "failed";
inline constexpr const char* NoAnswer = "noAnswer";
}  // namespace UiaNote

// The consent dialog's choices.
enum class UiaChoice { Deny = 0, AllowHour = 1, AlwaysAllow = 2, AlwaysDeny = 3 };

class UiaHost {
 public:
  using Native = int32_t (*)(const char* op, const char* window, const char* name, const char* id, const char* role,
                             const char* text, int32_t x, int32_t y, char* out, int32_t outLength);
  using NativeTextAt = int32_t (*)(int32_t x, int32_t y, int32_t* rect);

  // What the host uses of the rest of the program; the application fills it at start.
  struct Parts {
    Cloud::CloudNotes* notes = nullptr;
    std::function<std::vector<Cloud::CloudDevice>()> devices;
    std::function<void()> refreshDevices;
    // Shows the consent dialog for the device name and waits for the choice (on the UI
    // thread; closing it otherwise is Deny).
    std::function<UiaChoice(const std::string& deviceName)> ask;
    std::function<bool()> appLocked;
    std::function<bool()> defaultDesktop;  // the input desktop is the person's own, unlocked
    std::function<std::string()> foregroundTitle;
    std::function<void(const std::string& title, const std::string& text)> notify;
    Native query = nullptr;
    NativeTextAt textAt = nullptr;
  };

  static constexpr const char* SettingKey = "RemoteUia";
  static constexpr int64_t AllowanceMs = 3'600'000;
  static constexpr int64_t StillAskedMs = 120'000;
  static constexpr int64_t TickMs = 5000;

  // Installs the parts and starts the 5 s check that drops allowances on a locked desktop.
  static void Start(Parts parts);
  // Ends the check and forgets the requests seen and the hour allowances.
  static void Stop();
  // Serves one request note (on the note watcher's task).
  static void Handle(const std::string& key, const nlohmann::json& fields);
  // (allowed, asked).
  static std::pair<bool, bool> Allowed(const std::string& device, const std::string& subject,
                                       const std::string& name, const std::string& key);
  static std::string Who(const std::string& device, const std::string& noteName);
  static bool StillAsked(const std::string& key);
  static bool IsAllowedFor(const std::string& allowanceKey);
  static bool TextAt(int32_t x, int32_t y, FieldRect& rect);
  static nlohmann::json Query(const std::string& op, const std::string& window, const std::string& name,
                              const std::string& id, const std::string& role, const std::string& text, int32_t x,
                              int32_t y);
  static void OnLock(bool engaged);
  static void OnTick();
  static void PruneLists();
  static nlohmann::json Fail(const std::string& reason);
};

}  // namespace Pylonar::Companion
