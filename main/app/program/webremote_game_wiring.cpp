// Game mode's parts of browser sessions over this PC's services: the uinput gamepads, the game
// library with its covers, the virtual display driver with logind's lid, and the followed
// window of a launched game.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "main/app/program/webremote_wiring.h"
#include "main/base/app.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/serve/input/local_input.h"
#include "main/serve/input/pointer_devices.h"
#include "main/serve/input/virtual_pads.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/windows/stream_window.h"
#include "main/serve/windows/x_windows.h"
#include "main/webremote/game/browser_games.h"
#include "main/webremote/video/browser_desk.h"

namespace Pylonar {
namespace {

using Json = nlohmann::json;

class UinputPads final : public Web::Game::GamePads {
 public:
  explicit UinputPads(std::shared_ptr<Companion::ViewerPads> pads) : pads_(std::move(pads)) {}
  void Apply(const Json& state) override { pads_->Apply(state); }
  void Dispose() override { pads_->Dispose(); }

 private:
  std::shared_ptr<Companion::ViewerPads> pads_;
};

// The uinput devices are made on the first gamepad state of a browser.
class ViewerPadBus final : public Web::Game::PadBus {
 public:
  std::optional<std::string> Problem() override { return Devices()->PadProblem(); }
  std::shared_ptr<Web::Game::GamePads> Create(FeedbackFn feedback) override {
    return std::make_shared<UinputPads>(Companion::ViewerPads::Create(Devices(), std::move(feedback)));
  }

 private:
  std::shared_ptr<Companion::DeviceBackEnd> Devices() {
    std::call_once(made_, [this] {
      auto sink = Companion::MakeSessionSink();
      devices_ = Companion::MakeUinputBackEnd([sink] {
        const auto s = sink->Screen();
        return std::make_pair(std::max(s.width, 1), std::max(s.height, 1));
      });
    });
    return devices_;
  }
  std::once_flag made_;
  std::shared_ptr<Companion::DeviceBackEnd> devices_;
};

class LibraryGames final : public Web::Game::GameHost {
 public:
  static Web::Game::GameEntry EntryOf(const Games::GameLibrary::Game& g) { return {g.Id, g.Name, g.Folder}; }
  std::vector<Web::Game::GameEntry> All() override {
    std::vector<Web::Game::GameEntry> out;
    for (const auto& [g, hidden] : Games::GameLibrary::All()) out.push_back(EntryOf(g));
    return out;
  }
  std::optional<Web::Game::GameEntry> Find(const std::string& id) override {
    const auto g = Games::GameLibrary::Find(id);
    return g ? std::optional(EntryOf(*g)) : std::nullopt;
  }
  Json ListMessage() override { return Games::GameLibrary::ToJson(); }
  bool Launch(const Web::Game::GameEntry& game) override {
    const auto g = Games::GameLibrary::Find(game.id);
    return g && g->Start();
  }
  bool IsRunning(const std::string& folder) override { return Games::GameLibrary::IsRunning(folder); }
  std::set<std::string> RunningImagePaths() override { return Web::Game::BrowserGames::RunningImagePaths(); }
  bool StoreCover(const std::string& id, const std::string& picture) override {
    return Games::GameCovers::Store(id, picture, {});
  }
  bool ForgetCover(const std::string& id) override {
    Games::GameCovers::Forget(id);
    return true;
  }
  bool PickCover(const std::string& id, const std::string& address) override {
    return Games::GameCovers::Pick(id, address, {});
  }
  std::optional<std::string> CoverText(const std::string& id) override {
    const auto c = Games::GameCovers::Find(id);
    return c.found ? std::optional(c.version) : std::nullopt;
  }
  std::vector<Json> CoversFor(const std::vector<std::string>& ids) override { return Games::GameCovers::ForPhone(ids); }
  bool CoversEnabled() override { return Games::GameCovers::Enabled(); }
  void SearchCovers(const std::string& name, const std::function<void(const Found&)>& found) override {
    Games::GameCovers::Search(
        name, [&found](const Games::GameCovers::Found& f) { found({f.Name, f.Url, f.Preview}); }, {});
  }
};

class Display final : public Web::Game::VirtualDisplay {
 public:
  explicit Display(std::shared_ptr<Companion::Displays::VirtualMonitor> vm) : vm(std::move(vm)) {}
  void Dispose() override { vm->Dispose(); }
  std::shared_ptr<Companion::Displays::VirtualMonitor> vm;
};

// The virtual displays of `displays`.
class DriverDisplays final : public Web::Game::DisplayMaker {
 public:
  using VM = Companion::Displays::VirtualMonitor;
  using N = Companion::ScreenStreamNative;
  explicit DriverDisplays(std::shared_ptr<Companion::Displays::PcDisplays> displays) : displays_(std::move(displays)) {}
  bool IsWanted() override { return displays_->IsWanted(); }
  bool IsAvailable() override { return displays_->IsAvailable(); }
  std::shared_ptr<Web::Game::VirtualDisplay> TakeParked(int32_t w, int32_t h, int32_t hz, Keep keep) override {
    return Wrap(displays_->Start(w, h, hz, 0, std::move(keep), false));
  }
  std::shared_ptr<Web::Game::VirtualDisplay> Open(int32_t w, int32_t h, int32_t hz, Keep keep) override {
    return Wrap(displays_->Open(w, h, hz, std::move(keep), 0, false));
  }
  void Park(std::shared_ptr<Web::Game::VirtualDisplay> d) override {
    if (auto display = std::dynamic_pointer_cast<Display>(d)) display->vm->Watch();
  }
  int ActiveCount() override { return N::qvv_active_count(); }
  bool InternalOnly() override { return N::qvv_internal_only() == 1; }

 private:
  static std::shared_ptr<Web::Game::VirtualDisplay> Wrap(std::shared_ptr<VM> vm) {
    return vm ? std::make_shared<Display>(std::move(vm)) : nullptr;
  }

  const std::shared_ptr<Companion::Displays::PcDisplays> displays_;
};

// Logind's word on the lid, followed from the first time a session asks.
class LogindLid final : public Web::Game::LidState {
 public:
  std::optional<bool> Closed() override {
    std::call_once(started_, [] { Companion::LidState::Start(); });
    const int32_t v = Companion::LidState::Value();
    if (v < 0) return std::nullopt;
    return v == 0;
  }

 private:
  std::once_flag started_;
};

// A launched game's window, followed on a thread of its own until the follower is let go.
class WindowFollower final : public Web::Game::GameFollower, public Web::Game::FollowedWindow {
 public:
  WindowFollower(const Web::Game::GameEntry& game, Web::DeskNeighbours::WithStreamFn withStream,
                 std::function<void(const Json&)> send)
      : withStream_(withStream),
        window_(std::make_shared<Companion::StreamWindow>(game.folder, game.name, true, std::move(withStream),
                                                          std::move(send))) {
    auto window = window_;
    auto stop = stop_;
    thread_ = std::thread([window, stop] { window->Run([stop] { return stop->load(); }); });
  }
  ~WindowFollower() override {
    *stop_ = true;
    window_->Wake();
    if (thread_.joinable()) thread_.join();
  }
  void SetMode(bool on) override { window_->SetMode(on); }
  void Wake() override { window_->Wake(); }
  FollowedWindow* Window() override { return this; }
  bool HasWindow() override { return window_->IsBound(); }
  Web::Game::Rect View() override {
    Web::Game::Rect r;
    withStream_([&r](void* session) {
      const auto [x, y, w, h] = Companion::StreamWindow::ViewOf(session);
      r = {x, y, w, h};
      return 0;
    });
    return r;
  }
  std::pair<int32_t, int32_t> Clamp(int32_t x, int32_t y) override { return window_->ClampToWindow(x, y); }

 private:
  Web::DeskNeighbours::WithStreamFn withStream_;
  std::shared_ptr<Companion::StreamWindow> window_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

// The X desktop's windows for the window tests of a support session that shares one window:
// the client window under a point, the active window and the pointer, and which windows are
// this program's own.
class XWindowTests final : public Web::Game::WindowDesk {
 public:
  std::optional<std::pair<int32_t, int32_t>> Cursor() override { return Companion::XWindows::PointerPosition(); }
  Handle TopLevelAt(int32_t x, int32_t y) override { return Companion::XWindows::WindowAt(x, y); }
  // The windows asked about are top-level client windows already.
  Handle TopLevelOf(Handle w) override { return w; }
  Handle Foreground() override { return Companion::XWindows::Active(); }
  bool OwnWindow(Handle w) override { return Companion::XWindows::Pid(w) == static_cast<uint32_t>(::getpid()); }
};

}  // namespace

std::shared_ptr<Web::Game::PadBus> MakeWebPadBus() { return std::make_shared<ViewerPadBus>(); }

std::shared_ptr<Web::Game::WindowDesk> MakeWebWindowTests() { return std::make_shared<XWindowTests>(); }

void AddWebGameNeighbours(Web::DeskNeighbours& n, std::shared_ptr<Companion::Displays::PcDisplays> displays) {
  n.pads = MakeWebPadBus();
  n.games = std::make_shared<LibraryGames>();
  n.displays = std::make_shared<DriverDisplays>(std::move(displays));
  n.lid = std::make_shared<LogindLid>();
  n.windowExists = [](uint64_t window) { return Companion::XWindows::FrameRect(window).has_value(); };
  n.windowDesk = MakeWebWindowTests();
  n.followGame = [](const Web::Game::GameEntry& game, Web::DeskNeighbours::WithStreamFn withStream,
                    std::function<void(const Json&)> send) -> std::shared_ptr<Web::Game::GameFollower> {
    return std::make_shared<WindowFollower>(game, std::move(withStream), std::move(send));
  };
}

}  // namespace Pylonar
