// The virtual display device: the device node that VddInstance names, its state requests
// (enable, disable, restart) and its status.
//
// Linux form: the virtual display is an output of the session's X server that no monitor
// drives (the dummy driver's DUMMYn outputs, a driver's VIRTUALn), named by the instance id
// "RANDR\<output>\<screen>" that the display-topology calls match. Its enabled or disabled
// state is kept as VddState in the Parameters (1 enabled, 2 disabled; missing is disabled); a
// disable also takes the output out of the topology. Choosing the output and installing a
// driver for it are not part of this build: VddInstance is set by whoever provides one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/helper_supervise.h"  // LogFn

namespace Pylonar::Service {

inline constexpr int DicsEnable = 1, DicsDisable = 2, DicsPropChange = 3;
inline constexpr uint32_t DnStarted = 0x8, DnHasProblem = 0x400, ProblemDisabled = 22;
inline constexpr uint32_t ProblemUnknown = 9999, DeviceIdEmpty = 13, DeviceNotFound = 2;

struct VddStatus {
  bool located = false;
  uint32_t flags = 0;
  uint32_t problem = 0;
  uint32_t error = 0;  // why it was not located
};

class VddDevice {
 public:
  virtual ~VddDevice() = default;
  virtual std::string InstanceId() = 0;
  virtual VddStatus Status() = 0;
  // A state request (DicsEnable, DicsDisable, DicsPropChange); false with a log line.
  virtual bool SetState(int state) = 0;
};

bool IsVddRunning(VddDevice& d);
bool IsVddDisabled(VddDevice& d);
// "<prefix>-problem-<n>" with the status flags, or problem 9999 with the error.
void LogVddProblem(VddDevice& d, const char* prefix, const LogFn& log);

std::unique_ptr<VddDevice> MakeRandrVddDevice(LogFn log);

}  // namespace Pylonar::Service
