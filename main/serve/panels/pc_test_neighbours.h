// The PC panels' neighbours for tests: each call answers through the function a test set,
// else as the panels' defaults do. PcTestNeighbours holds one to hand to the panels.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar::Companion {

struct TestPcNeighbours final : PcNeighbours {
  std::function<std::string()> deviceName;
  std::function<bool()> locked;
  // Background work runs at once on the caller's thread.
  bool runAtOnce = false;
  std::function<std::optional<std::string>(const std::string&)> restoreDisplay;
  std::function<std::vector<PcProgram>()> programs;
  std::function<void(const std::string&)> launch;
  std::function<std::optional<std::string>(const std::string&, int)> fileIcon;
  std::function<bool(const std::string&, std::optional<int>)> monitorPower;
  std::function<void(const std::string&, const PcMonitorRect&)> showCover;
  std::function<void(const std::string&)> hideCover;
  std::function<std::optional<double>()> gpuLoad;
  std::function<std::optional<int64_t>()> gpuBytes;
  std::function<int(const std::string&, int)> echo;

  std::string DeviceName() override { return deviceName ? deviceName() : PcNeighbours::DeviceName(); }
  bool Locked() override { return locked ? locked() : PcNeighbours::Locked(); }
  void Background(std::function<void()> work) override {
    if (runAtOnce) work();
    else PcNeighbours::Background(std::move(work));
  }
  std::optional<std::string> RestoreDisplay(const std::string& reason) override {
    return restoreDisplay ? restoreDisplay(reason) : PcNeighbours::RestoreDisplay(reason);
  }
  std::vector<PcProgram> Programs() override { return programs ? programs() : PcNeighbours::Programs(); }
  void Launch(const std::string& target) override {
    if (launch) launch(target);
    else PcNeighbours::Launch(target);
  }
  std::optional<std::string> FileIcon(const std::string& file, int size) override {
    return fileIcon ? fileIcon(file, size) : PcNeighbours::FileIcon(file, size);
  }
  bool MonitorPower(const std::string& id, std::optional<int> value) override {
    return monitorPower ? monitorPower(id, value) : PcNeighbours::MonitorPower(id, value);
  }
  void ShowCover(const std::string& id, const PcMonitorRect& rect) override {
    if (showCover) showCover(id, rect);
  }
  void HideCover(const std::string& id) override {
    if (hideCover) hideCover(id);
  }
  std::optional<double> GpuLoad() override { return gpuLoad ? gpuLoad() : PcNeighbours::GpuLoad(); }
  std::optional<int64_t> GpuBytes() override { return gpuBytes ? gpuBytes() : PcNeighbours::GpuBytes(); }
  int Echo(const std::string& host, int timeoutMs) override {
    return echo ? echo(host, timeoutMs) : PcNeighbours::Echo(host, timeoutMs);
  }
};

// A test's neighbours: its answers are set through ->; the panels take it as it is (a shared
// pointer) or as *neighbours.
struct PcTestNeighbours {
  TestPcNeighbours* operator->() const { return neighbours.get(); }
  TestPcNeighbours& operator*() const { return *neighbours; }
  operator PcNeighboursPtr() const { return neighbours; }
  std::shared_ptr<TestPcNeighbours> neighbours = std::make_shared<TestPcNeighbours>();
};

}  // namespace Pylonar::Companion
