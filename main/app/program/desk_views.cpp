#include "main/app/program/desk_views.h"

#include <mutex>

#include "main/macros/macro_store.h"
#include "main/rdp/session/rdp_view.h"

namespace Pylonar {

namespace {

using Companion::DeskPointerShape;
using Companion::DeskRect;

DeskPointerShape ShapeOf(const Rdp::PointerShape& s) { return {s.Pixels, s.Width, s.Height, s.HotX, s.HotY}; }

class RdpDeskView : public Companion::DeskView {
 public:
  explicit RdpDeskView(Rdp::RdpView* view) : guard_(std::make_shared<Guard>()) {
    guard_->view = view;
    QObject::connect(view, &QObject::destroyed, [guard = guard_] {
      std::lock_guard lock(guard->m);
      guard->view = nullptr;
    });
  }

  Kind ViewKind() override { return Kind::Rdp; }
  bool Connected() override { return On([](Rdp::RdpView& v) { return v.IsLive(); }); }
  std::string Title() override { return On([](Rdp::RdpView& v) { return v.Host().Title(); }); }
  std::string DisplayName() override { return On([](Rdp::RdpView& v) { return v.DisplayName(); }); }
  void SendCombo(int vk, bool ctrl, bool alt, bool shift, bool win) override {
    On([&](Rdp::RdpView& v) { v.SendCombo(vk, ctrl, alt, shift, win); });
  }
  void SendKey(int vk, bool down) override { On([&](Rdp::RdpView& v) { v.SendKey(vk, down); }); }
  void TypeText(const std::string& text) override { On([&](Rdp::RdpView& v) { v.TypeText(text); }); }
  void RunProgram(const std::string& text) override { On([&](Rdp::RdpView& v) { v.RunProgram(text); }); }
  void NextDesktop() override { SendCombo(0x127, true, false, false, true); }
  void PreviousDesktop() override { SendCombo(0x125, true, false, false, true); }
  void SendTabCombo() override { SendCombo(9, false, true, false, false); }
  void SendCtrlAltDel() override { On([](Rdp::RdpView& v) { v.SendCtrlAltDel(); }); }
  void Pointer(uint32_t flags, int x, int y) override {
    On([&](Rdp::RdpView& v) { v.Surface()->SendMouseClamped(static_cast<int32_t>(flags), x, y); });
  }
  void SendText(const std::string&) override {}

  bool FitToDevice(int width, int height, int percent, bool native, std::function<void(DeskRect)> dirty) override {
    return On([&](Rdp::RdpView& v) {
      return v.FitToDevice(width, height, percent, native, [dirty = std::move(dirty)](Rdp::PixelRect r) {
        dirty({r.X, r.Y, r.Width, r.Height});
      });
    });
  }
  void EndDeviceFit() override { On([](Rdp::RdpView& v) { v.EndDeviceFit(); }); }
  std::tuple<bool, int, int> DeviceSize() override {
    return On([](Rdp::RdpView& v) { return std::tuple<bool, int, int>(v.DeviceSize()); });
  }
  std::optional<std::vector<uint8_t>> CopyRegion(DeskRect a) override {
    return On([&](Rdp::RdpView& v) { return v.CopyRegion({a.x, a.y, a.width, a.height}); });
  }
  void AddPointerShapeHandler(const void* owner, std::function<void(const DeskPointerShape&)> handler) override {
    On([&](Rdp::RdpView& v) {
      v.AddPointerShapeHandler(owner, [handler = std::move(handler)](const Rdp::PointerShape& s) { handler(ShapeOf(s)); });
    });
  }
  void RemovePointerShapeHandler(const void* owner) override {
    On([&](Rdp::RdpView& v) { v.RemovePointerShapeHandler(owner); });
  }
  std::optional<DeskPointerShape> CurrentPointerShape() override {
    return On([](Rdp::RdpView& v) -> std::optional<DeskPointerShape> {
      auto s = v.CurrentPointerShape();
      if (!s) return std::nullopt;
      return ShapeOf(*s);
    });
  }

  bool HasMacroRunner() override { return On([](Rdp::RdpView& v) { return v.HasMacroRunner(); }); }
  std::vector<std::string> MacroNames() override {
    return On([](Rdp::RdpView& v) {
      std::vector<std::string> names;
      for (const auto& m : Macros::MacroStore::Instance().ForHost(v.Host().Id)) names.push_back(m.Name);
      return names;
    });
  }
  bool MacroPlaying() override { return On([](Rdp::RdpView& v) { return v.Macros().Playing(); }); }
  void StopMacro() override { On([](Rdp::RdpView& v) { v.Macros().Stop(); }); }
  bool PlayMacro(const std::string& name) override {
    return On([&](Rdp::RdpView& v) {
      for (const auto& m : Macros::MacroStore::Instance().ForHost(v.Host().Id))
        if (m.Name == name) {
          v.Macros().Play(m, Macros::MacroLog::Vias::DECK);
          return true;
        }
      return false;
    });
  }

 private:
  struct Guard {
    std::mutex m;
    Rdp::RdpView* view = nullptr;
  };
  // Runs `fn` on the view while it lives (under the guard, so that the view is not destroyed
  // meanwhile); the default result once it is gone.
  template <class F>
  auto On(F&& fn) -> decltype(fn(std::declval<Rdp::RdpView&>())) {
    using R = decltype(fn(std::declval<Rdp::RdpView&>()));
    std::lock_guard lock(guard_->m);
    if (!guard_->view) {
      if constexpr (std::is_void_v<R>) return;
      else return R{};
    }
    return fn(*guard_->view);
  }
  std::shared_ptr<Guard> guard_;
};

}  // namespace

std::shared_ptr<Companion::DeskView> DeskViewOf(Rdp::RdpView* view) {
  if (!view) return nullptr;
  return std::make_shared<RdpDeskView>(view);
}

}  // namespace Pylonar
