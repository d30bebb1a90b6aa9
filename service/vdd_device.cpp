#include "service/vdd_device.h"

#include <cstdio>

#include "service/displaytopo/display_topology.h"
#include "service/displaytopo/randr_backend.h"
#include "service/parameters.h"

namespace Pylonar::Service {

bool IsVddRunning(VddDevice& d) {
  VddStatus s = d.Status();
  return s.located && (s.flags & DnStarted) != 0 && (s.flags & DnHasProblem) == 0;
}

bool IsVddDisabled(VddDevice& d) {
  VddStatus s = d.Status();
  return s.located && (s.flags & DnHasProblem) != 0 && s.problem == ProblemDisabled;
}

void LogVddProblem(VddDevice& d, const char* prefix, const LogFn& log) {
  VddStatus s = d.Status();
  char word[96];
  std::snprintf(word, sizeof word, "%s-problem-%lu", prefix,
                static_cast<unsigned long>(s.located ? s.problem : ProblemUnknown));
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
      s.error = DeviceIdEmpty;
      return s;
    }
    if (DisplayTopo::Normalise(id).rfind("randr#", 0) != 0) {
      s.error = DeviceNotFound;
      return s;
    }
    s.located = true;
    if (ReadParamDword("VddState").value_or(DicsDisable) == DicsEnable) {
      s.flags = DnStarted;
    } else {
      s.flags = DnHasProblem;
      s.problem = ProblemDisabled;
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
    if (!WriteParamDword("VddState", state == DicsDisable ? DicsDisable : DicsEnable)) {
      log_("vdd-state-fail", nullptr, 5);
      return false;
    }
    if (state == DicsDisable) {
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
