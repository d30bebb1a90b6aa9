// The remote control's fixture: a desk over a recording main window with an RDP, an SSH and an
// idle SSH session view, on the UI thread of the caller.
#pragma once

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "main/base/sealing.h"
#include "main/serve/desk/device_desk.h"
#include "main/serve/input/quiet_input_double.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Tests {
namespace {


using namespace ::Pylonar::Companion;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

std::string Joined(const std::vector<std::string>& ids) {
  std::string s;
  for (const auto& id : ids) s += (s.empty() ? "" : ",") + id;
  return s;
}

// An RDP or SSH view that records what it is asked; an RDP view's picture is one colour.
struct FakeView : DeskView {
  Lines& c;
  Kind kind;
  bool connected = true;
  std::string name;
  FakeView(Lines& calls, Kind k, std::string n) : c(calls), kind(k), name(std::move(n)) {}
  Kind ViewKind() override { return kind; }
  bool Connected() override { return connected; }
  std::string Title() override { return name; }
  std::string DisplayName() override { return name; }
  void SendText(const std::string& t) override { c.push_back(name + ".SendText " + Json(t).dump()); }

  bool FitToDevice(int w, int h, int percent, bool native, std::function<void(DeskRect)> d) override {
    c.push_back(name + ".Fit " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(percent) +
                (native ? " native" : ""));
    if (!connected) return false;
    fit = {w, h};
    dirty = std::move(d);
    return true;
  }
  void EndDeviceFit() override {
    c.push_back(name + ".EndDeviceFit");
    fit.reset();
  }
  std::tuple<bool, int, int> DeviceSize() override { return {fit.has_value(), fit ? fit->first : 0, fit ? fit->second : 0}; }
  std::optional<std::vector<uint8_t>> CopyRegion(DeskRect a) override {
    copies.push_back(a);
    std::vector<uint8_t> px(static_cast<size_t>(a.width) * a.height * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 40, px[i + 2] = 10;  // blue, green, red
    return px;
  }
  void AddPointerShapeHandler(const void* owner, std::function<void(const DeskPointerShape&)> h) override {
    handlers[owner] = std::move(h);
  }
  void RemovePointerShapeHandler(const void* owner) override { handlers.erase(owner); }
  std::optional<DeskPointerShape> CurrentPointerShape() override { return shape; }

  bool HasMacroRunner() override { return kind == Kind::Rdp; }
  std::vector<std::string> MacroNames() override { return {"Login", "Report"}; }
  bool MacroPlaying() override { return playing; }
  void StopMacro() override {
    c.push_back(name + ".StopMacro");
    playing = false;
  }
  bool PlayMacro(const std::string& m) override {
    c.push_back(name + ".PlayMacro " + m);
    playing = m == "Login" || m == "Report";
    return playing;
  }

  std::optional<std::pair<int, int>> fit;
  std::function<void(DeskRect)> dirty;
  std::vector<DeskRect> copies;
  std::map<const void*, std::function<void(const DeskPointerShape&)>> handlers;
  std::optional<DeskPointerShape> shape;
  bool playing = false;
};

struct FakeWindow : DeskWindow {
  Lines& c;
  std::vector<Hosts::Host> saved;
  std::vector<std::pair<std::string, std::shared_ptr<DeskView>>> views;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures;
  std::vector<SessionRow> rows;
  explicit FakeWindow(Lines& calls) : c(calls) {
    for (const char* id : {"h1", "h2", "h3"}) {
      Hosts::Host h;
      h.Id = id;
      h.Name = std::string("Host ") + id;
      h.Address = std::string(id) + ".lan";
      h.Password = "secret";
      h.Group = "Office";
      h.Tags = {"a"};
      saved.push_back(h);
    }
  }
  bool SessionKey(const std::string& id, const std::string& key) override {
    c.push_back("SessionKey " + id + " " + key);
    return id == "s1";
  }
  std::vector<Hosts::Host> SavedHosts() override { return saved; }
  void Connect(const Hosts::Host& h) override { c.push_back("Connect " + h.Id); }
  void ConnectMany(const std::vector<Hosts::Host>& hs) override {
    std::vector<std::string> ids;
    for (const auto& h : hs) ids.push_back(h.Id);
    c.push_back("ConnectMany " + Joined(ids));
  }
  void CloseSession(const std::string& id) override { c.push_back("CloseSession " + id); }
  bool FocusSession(const std::string& id) override {
    c.push_back("FocusSession " + id);
    return id == "s1";
  }
  void Reconnect(const std::string& id) override { c.push_back("Reconnect " + id); }
  bool ShowSideBySide(const std::vector<std::string>& ids) override {
    c.push_back("ShowSideBySide " + Joined(ids));
    return ids.size() >= 2;
  }
  std::vector<std::pair<std::string, std::shared_ptr<DeskView>>> SessionViews() override { return views; }
  std::vector<SessionRow> SessionRows() override { return rows; }
  std::optional<Hosts::Host> SessionHost(const std::string& id) override {
    if (id != "s1") return std::nullopt;
    return saved[0];
  }
  void Notify(const std::string& text, const std::string&, int ms) override {
    c.push_back("Notify " + text + " " + std::to_string(ms));
  }
  void CloseSessionEverywhere(const std::string& id) override { c.push_back("CloseSessionEverywhere " + id); }
  void Activate() override { c.push_back("Activate"); }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Thumbnails(std::map<std::string, std::string>& d) override {
    c.push_back("Thumbnails " + std::to_string(d.size()));
    d["s1"] = "seen";
    return std::exchange(pictures, {});
  }
};

struct FakeInput : QuietInput {
  Lines& c;
  explicit FakeInput(Lines& calls) : c(calls) {}
  std::vector<Program> Programs() override { return {{"Editor", "editor", "icon", "Tools", "app"}}; }
  bool PlaySound(const std::vector<uint8_t>& file) override {
    c.push_back("PlaySound " + std::string(file.begin(), file.end()).substr(0, 8));
    return true;
  }
};

struct FakeObs : Obs {
  Lines& c;
  explicit FakeObs(Lines& calls) : c(calls) {}
  void Command(const std::string& name) override { c.push_back("Obs.Command " + name); }
  std::pair<std::vector<std::string>, std::vector<std::string>> State() override { return {{"Main", "Game"}, {"recording"}}; }
};

class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<FakeWindow>(calls);
    rdp = std::make_shared<FakeView>(calls, DeskView::Kind::Rdp, "rdp");
    ssh = std::make_shared<FakeView>(calls, DeskView::Kind::Ssh, "ssh");
    auto idle = std::make_shared<FakeView>(calls, DeskView::Kind::Ssh, "idle");
    idle->connected = false;
    window->views = {{"s1", rdp}, {"s2", ssh}, {"s3", idle}};
    n->window = window;
    n->post = [](std::function<void()> fn) { fn(); };
    n->findView = [this](const std::string& id) -> std::shared_ptr<DeskView> {
      for (const auto& [vid, v] : window->views)
        if (vid == id) return v;
      return nullptr;
    };
    desk = NewDesk();
  }
  void TearDown() override {
    if (desk) desk->Close();
  }
  std::shared_ptr<DeviceDesk> NewDesk() {
    return std::make_shared<DeviceDesk>(n, [this](const std::string& kind, Json body) {
      body["type"] = kind;
      sent.push_back(body);
    }, [this] { return budget; }, "Phone", "device-1");
  }
  // The calls and messages of one request, and whether it was acknowledged.
  std::tuple<Lines, std::vector<Json>, bool> Run(const Json& m) {
    calls.clear();
    sent.clear();
    bool acked = false;
    EXPECT_TRUE(desk->Handle(m, [&] { acked = true; })) << m.dump();
    return {calls, sent, acked};
  }
  Lines calls;
  std::vector<Json> sent;
  DeviceDesk::Budget budget{1'500'000, 72, 33};
  std::shared_ptr<FakeWindow> window;
  std::shared_ptr<FakeView> rdp, ssh;
  std::shared_ptr<DeviceDesk::Neighbours> n = std::make_shared<DeviceDesk::Neighbours>();
  std::shared_ptr<DeviceDesk> desk;
};

}  // namespace
}  // namespace Pylonar::Tests
