// One viewer's virtual gamepads: up to four Xbox 360 or DualShock 4 pads on this PC, each made
// the first time a message for its slot arrives (on a background task, three attempts), fed
// one report per message, and the games' rumble sent back to the viewer (renewed every second
// while a motor runs). Also the bus's health and its install through the service, for the
// components list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/component_neighbours.h"
#include "main/serve/input/pointer_devices.h"
#include "main/serve/input/viewer_input.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class ViewerPads final : public PadSink, public std::enable_shared_from_this<ViewerPads> {
 public:
  using Json = nlohmann::json;
  using SendFn = std::function<void(const Json&)>;
  // Runs a creation task off the caller's thread.
  using TaskFn = std::function<void(std::function<void()>)>;

  // Message keys and values.
  static constexpr const char* PadKey = "pad";
  static constexpr const char* ReleaseKey = "release";
  static constexpr const char* KindKey = "kind";
  static constexpr const char* Ds4Kind = "ds4";
  static constexpr const char* ButtonsKey = "buttons";
  static constexpr const char* LeftTriggerKey = "lt";
  static constexpr const char* RightTriggerKey = "rt";
  static constexpr const char* LxKey = "lx";
  static constexpr const char* LyKey = "ly";
  static constexpr const char* RxKey = "rx";
  static constexpr const char* RyKey = "ry";
  static constexpr const char* TypeKey = "type";
  static constexpr const char* RumbleType = "rumble";
  static constexpr const char* LargeKey = "large";
  static constexpr const char* SmallKey = "small";
  static constexpr const char* DurationKey = "ms";
  static constexpr const char* FailedType = "pad-failed";
  static constexpr int64_t RumbleMs = 1500;
  static constexpr int64_t RenewMs = 1000;

  static std::shared_ptr<ViewerPads> Create(std::shared_ptr<DeviceBackEnd> bus, SendFn send, TaskFn task = {});
  ~ViewerPads() override;

  void Apply(const Json& message) override;
  void Dispose();

  // Lenient number reading: 32-bit, clamped 64-bit, or truncated finite floating point.
  static int32_t IntOf(const Json& message, const char* key, int32_t def);
  static PadReport ReportOf(const Json& message);
  static Ds4Report Ds4Of(const PadReport& r);
  static uint8_t Ds4Axis(int32_t v, bool invert);

  // Rumble of slot i as the game reported it (the device's feedback).
  void Rumble(int slot, uint8_t large, uint8_t small);
  void RenewRumble();

 private:
  ViewerPads(std::shared_ptr<DeviceBackEnd> bus, SendFn send, TaskFn task);
  bool SendTo(int slot, PadTarget& pad, const Json& m);
  void StartCreationLocked(int slot);
  void Create(int slot);
  void ReleasePad(int slot, std::unique_ptr<PadTarget> pad, bool quiet);
  void SendRumble(int slot, uint8_t large, uint8_t small, int64_t ms);
  void Send(const Json& message);

  std::shared_ptr<DeviceBackEnd> bus_;
  SendFn send_;
  TaskFn task_;
  std::mutex padsLock_, rumbleLock_;
  std::array<std::unique_ptr<PadTarget>, 4> pads_;
  std::array<bool, 4> ds4_{}, creating_{};
  std::array<std::optional<Json>, 4> pending_;
  std::array<std::pair<uint8_t, uint8_t>, 4> rumble_{};
  std::unique_ptr<Sys::Timer> timer_;
  bool failed_ = false;
  std::atomic<bool> disposed_{false};
};

// The gamepad bus on this PC (uinput) for the components list.
class UinputPadBus final : public VirtualPads {
 public:
  static constexpr int64_t ProbeLifeMs = 10000;
  // The bus's "installed but not started" problem code.
  static constexpr int NotStarted = 28;
  // `problem` says why no pad can be made (none when they can); the service program and its
  // expected digest install the bus.
  UinputPadBus(std::function<std::optional<std::string>()> problem, std::string serviceProgram, std::string serviceSha256);
  std::optional<int> Problem(bool refresh) override;
  std::optional<std::string> InstallBus() override;
  std::string RestartNeededText() override;
  // The problem as a text for the person (none when the bus works).
  std::optional<std::string> ProblemText(bool refresh);

 private:
  std::function<std::optional<std::string>()> problem_;
  std::string program_, sha_;
  std::mutex probeLock_;
  bool probed_ = false;
  int64_t lastProbe_ = 0;
  std::optional<std::string> cached_;
};

}  // namespace Pylonar::Companion
