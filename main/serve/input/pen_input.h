// A viewer's stylus as one synthetic pen of this PC: hovering, contact with pressure and tilt,
// the barrel button and the eraser end; the last state is re-sent every 50 ms while the pen
// is in range. One pen at a time for the whole PC.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "main/serve/neighbours/desk_neighbours.h"
#include "main/serve/input/pointer_devices.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class SyntheticPen final : public PenInput {
 public:
  static constexpr int64_t KeepAliveMs = 50;

  struct Sample {
    char16_t kind = u'h';  // 'h' hover, 'd' down, 'm' move in contact, 'u' up, 'l' leave
    int32_t x = 0, y = 0;
    float pressure = 0.5f;
    int32_t tiltX = 0, tiltY = 0;
    bool barrel = false, eraser = false;
  };

  explicit SyntheticPen(std::shared_ptr<DeviceBackEnd> backEnd);
  ~SyntheticPen() override;

  bool SendSample(const Sample& s);
  void Reset();
  void Tick();

  // Phases 0 hover, 1 down, 3 up, 4 leave, anything else a move.
  bool Send(int phase, int x, int y, double pressure, int tiltX, int tiltY, bool barrel, bool eraser) override;
  void Release() override { Reset(); }

  static PenRecord RecordOf(const Sample& s, uint32_t flags);

 private:
  bool InjectLocked(const Sample& s, uint32_t flags);
  bool FailLocked();
  void KeepAliveLocked();

  std::shared_ptr<DeviceBackEnd> be_;
  std::mutex lock_;
  bool device_ = false, deviceFailed_ = false;
  std::optional<Sample> last_;
  bool pressed_ = false;
  int64_t lastSend_ = 0;
  std::unique_ptr<Sys::Timer> keepAlive_;
  int64_t events_ = 0, downs_ = 0, failures_ = 0;
};

}  // namespace Pylonar::Companion
