#include "service/vdd_device.h"

#include <cstdio>

#include "service/displaytopo/display_topology.h"
#include "service/displaytopo/randr_backend.h"
#include "service/parameters.h"

namespace Pylonar::Service {

bool IsVddRunning(VddDevice& d) {
  VddStatus s = d.Status();
  return s.located && (s.flags & kDnStarted) != 0 && (s.flags & kDnHasProblem) == 0;
}

bool IsVddDisabled(VddDevice& d) {
  VddStatus s = d.Status();
  return s.located && (s.flags & kDnHasProblem) != 0 && s.problem == kProblemDisabled;
}

void LogVddProblem(VddDevice& d, const char* prefix, const LogFn& log) {
  VddStatus s = d.Status();
  char word[96];
  std::snprintf(word, sizeof word, "%s-problem-%lu", prefix,
                static_cast<unsigned long>(s.located ? s.problem : kProblemUnknown));
  log(word, nullptr, s.located ? s.flags : s.error);
}

namespace {

class RandrVddDevice final : public VddDevice {
 public:
  explicit RandrVddDevice(LogFn log) : log_(std::move(log)) {}

  std::string InstanceId() override { return ReadParam("VddInstance"); }

  VddStatus Status() override {
    VddStatus s;
    std::string id = InstanceId();
    if (id.empty()) {
      s.error = kDeviceIdEmpty;
      return s;
    }
    if (DisplayTopo::Normalise(id).rfind("randr#", 0) != 0) {
      s.error = kDeviceNotFound;
      return s;
    }
    s.located = true;
    if (ReadParamDword("VddState").value_or(kDicsDisable) == kDicsEnable) {
      s.flags = kDnStarted;
    } else {
      s.flags = kDnHasProblem;
      s.problem = kProblemDisabled;
    }
    return s;
  }

  bool SetState(int state) override {
    std::string id = InstanceId();
    if (id.empty()) return false;
    VddStatus s = Status();
    if (!s.located) {
      log_("vdd-open-fail", nullptr, s.error);
      return false;
    }
    if (!WriteParamDword("VddState", state == kDicsDisable ? kDicsDisable : kDicsEnable)) {
      log_("vdd-state-fail", nullptr, 5);
      return false;
    }
    if (state == kDicsDisable) {
      // A disabled device's monitor leaves the topology, as unplugged.
      if (auto b = DisplayTopo::RandrBackend::Open()) DisplayTopo::Hide(*b, id);
    }
    return true;
  }

 private:
  LogFn log_;
};

}  // namespace

std::unique_ptr<VddDevice> MakeRandrVddDevice(LogFn log) { return std::make_unique<RandrVddDevice>(std::move(log)); }

}  // namespace Pylonar::Service
