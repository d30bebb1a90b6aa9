// The desk's fixture: a desk over a recording local input, a pen that takes nothing and two
// recording session views, with what it sends and acknowledges kept in order.
#pragma once

#include <gtest/gtest.h>

#include "main/serve/desk/device_desk.h"

namespace Pylonar::Tests {
namespace {

using namespace ::Pylonar::Companion;
using Json = nlohmann::json;

// Records every call of the neighbours as one line.
struct Calls {
  std::vector<std::string> lines;
  void operator()(std::string s) { lines.push_back(std::move(s)); }
};

struct RecordingInput : LocalInput {
  Calls& c;
  explicit RecordingInput(Calls& calls) : c(calls) {}
  void Chord(int vk, bool ctrl, bool alt, bool shift, bool win) override {
    c("Chord " + std::to_string(vk) + (ctrl ? " ctrl" : "") + (alt ? " alt" : "") + (shift ? " shift" : "") + (win ? " win" : ""));
  }
  void SendKey(int vk, bool down) override { c("SendKey " + std::to_string(vk) + (down ? " down" : " up")); }
  void Type(const std::string& t) override { c("Type " + Json(t).dump()); }
  void Open(const std::string& t) override { c("Open " + Json(t).dump()); }
  void Mouse(const std::string& a, const std::string& b, int x, int y, int e) override {
    c("Mouse " + a + " " + b + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(e));
  }
  void MouseRaw(int dx, int dy) override { c("MouseRaw " + std::to_string(dx) + "," + std::to_string(dy)); }
  void Button(const std::string& b, bool down) override { c("Button " + b + (down ? " down" : " up")); }
  void Wheel(int n, bool h) override { c("Wheel " + std::to_string(n) + (h ? " horizontal" : "")); }
  void LockWorkStation() override { c("Lock"); }
  std::string ForegroundName() override { return ""; }
};

struct NoPen : PenInput {
  bool Send(int, int, int, double, int, int, bool, bool) override { return false; }
  void Release() override {}
};

struct RecordingView : DeskView {
  Calls& c;
  Kind kind;
  RecordingView(Calls& calls, Kind k) : c(calls), kind(k) {}
  Kind ViewKind() override { return kind; }
  bool Connected() override { return true; }
  std::string Title() override { return "Office"; }
  std::string DisplayName() override { return "office.lan"; }
  void SendCombo(int vk, bool, bool, bool shift, bool win) override {
    c("View.SendCombo " + std::to_string(vk) + (shift ? " shift" : "") + (win ? " win" : ""));
  }
  void SendKey(int vk, bool down) override { c("View.SendKey " + std::to_string(vk) + (down ? " down" : " up")); }
  void TypeText(const std::string& t) override { c("View.TypeText " + Json(t).dump()); }
  void RunProgram(const std::string& t) override { c("View.RunProgram " + Json(t).dump()); }
  void NextDesktop() override { c("View.NextDesktop"); }
  void PreviousDesktop() override { c("View.PreviousDesktop"); }
  void SendTabCombo() override { c("View.SendTabCombo"); }
  void SendCtrlAltDel() override { c("View.SendCtrlAltDel"); }
  void Pointer(uint32_t flags, int x, int y) override {
    char b[64];
    std::snprintf(b, sizeof b, "View.Pointer 0x%04x %d,%d", flags, x, y);
    c(b);
  }
  void SendText(const std::string& t) override { c("View.SendText " + Json(t).dump()); }
};


class DeskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    n->input = std::make_shared<RecordingInput>(calls);
    n->pen = std::make_shared<NoPen>();
    n->post = [](std::function<void()> fn) { fn(); };
    n->runCommand = [this](const std::string& n) { calls("RunCommand " + n); };
    n->findView = [this](const std::string& id) -> std::shared_ptr<DeskView> {
      if (id == "rdp-1") return std::make_shared<RecordingView>(calls, DeskView::Kind::Rdp);
      if (id == "ssh-1") return std::make_shared<RecordingView>(calls, DeskView::Kind::Ssh);
      return nullptr;
    };
    desk = std::make_shared<DeviceDesk>(n, [this](const std::string& kind, Json body) {
      body["type"] = kind;
      sent.push_back(body);
    }, [this] { return budget; }, "Phone");
  }
  void TearDown() override {
    desk->Close();
  }
  void Do(const Json& m) {
    ASSERT_TRUE(desk->Handle(m, [this] { ++acks; })) << m.dump();
  }
  Calls calls;
  std::vector<Json> sent;
  int acks = 0;
  DeviceDesk::Budget budget{1'500'000, 72, 33};
  std::shared_ptr<DeviceDesk::Neighbours> n = std::make_shared<DeviceDesk::Neighbours>();
  std::shared_ptr<DeviceDesk> desk;
};

}  // namespace
}  // namespace Pylonar::Tests
