// The owner's browser messages, as its page sends them on the control channel of a desktop
// session: JSON objects (hello, keys, pointer, wheel, text, chords, monitor, quality, size,
// video, clipboard, file offers and ends) and binary file frames, fed to a session made as the
// service makes one, with its real desk and extras over a recording input and encoder. Each
// message is executed as the input thread would execute it. Checks that whatever the browser
// sends, every key and button it pressed is let go when the session ends, the wheel moves at
// most its bound, a received file lands only in the download folder (never through a link in
// it), and a restricted session never reads or sends this PC's clipboard.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/link/rtc_peer.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/web_extras.h"
#include "main/webremote/web_remote.h"
#include "platform/clock.h"

using namespace Pylonar;
using namespace Pylonar::Web;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using N = Companion::ScreenStreamNative;

class Encoder final : public ScreenEncoder {
 public:
  Handle Start(int32_t, Video::Size, int32_t, int32_t, int32_t, uint32_t, N::FrameFn, void*, std::string*) override {
    return reinterpret_cast<Handle>(this);
  }
  void Stop(Handle) override {}
  void SetBitrate(Handle, int32_t) override {}
  void SetFps(Handle, int32_t) override {}
  void KeyFrame(Handle) override {}
  void Resize(Handle, Video::Size) override {}
  Video::Size Encoded(Handle) override { return {1920, 1080}; }
  N::Rect Captured(Handle) override { return {0, 0, 1920, 1080}; }
  void OnPointer(Handle, N::PointerFn) override {}
  bool Hardware(Handle) override { return false; }
  std::string CaptureName(Handle) override { return "fuzz"; }
  bool CanHevc() override { return false; }
  int MonitorCount() override { return 2; }
  N::Rect MonitorRect(int index) override { return index >= 0 && index < 2 ? N::Rect{1920 * index, 0, 1920, 1080} : N::Rect{}; }
};

// What reached this PC's input: what is held down now.
class Input final : public Companion::LocalInput {
 public:
  std::mutex mu;
  std::set<int> keys;
  std::set<std::string> buttons;

  void Chord(int, bool, bool, bool, bool) override {}
  void SendKey(int vk, bool down) override {
    std::lock_guard lock(mu);
    if (down)
      keys.insert(vk);
    else
      keys.erase(vk);
  }
  void Type(const std::string& text) override { FUZZ_CHECK(!text.empty()); }
  void Open(const std::string&) override { FUZZ_CHECK(false); }
  void Mouse(const std::string& action, const std::string& button, int, int, int) override {
    std::lock_guard lock(mu);
    if (action == "down") buttons.insert(button);
    if (action == "up") buttons.erase(button);
  }
  void MouseRaw(int, int) override {}
  void Button(const std::string&, bool) override {}
  void Wheel(int notches, bool) override { FUZZ_CHECK(notches != 0 && notches >= -20 && notches <= 20); }
  void LockWorkStation() override {}
  std::string ForegroundName() override { return {}; }
};

// The session's clock: sleeps pass at once (the desk's stop waits out its stream's shortest
// run) and timers never fall due (a session fed by hand runs none of its own).
class JumpClock final : public Sys::Clock {
 public:
  int64_t TickMs() override { return now_.load(); }
  int64_t UnixMs() override { return 1'700'000'000'000 + now_.load(); }
  std::unique_ptr<Sys::Timer> Schedule(int64_t, int64_t, std::function<void()>) override {
    return std::make_unique<Inert>();
  }
  void SleepMs(int64_t ms) override { now_ += ms; }

 private:
  struct Inert final : Sys::Timer {
    void Cancel() override {}
  };
  std::atomic<int64_t> now_{1'000'000};
};

// What ends the session: the browser's bye, and a hello of the gateway's mode (a desktop
// session's hello of another mode hangs up). Their clean-up is the session's end, not its
// message handling, and takes its own time: the script leaves them out.
bool EndsTheSession(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes[0] != '{') return false;
  const Json m = Base::JsonFields::Read<Json>(Base::JsonFields::AsText(bytes));
  if (!m.is_object()) return false;
  const std::string type = Base::JsonFields::Text(m, WebRemote::Session::TypeKey);
  return type == WebRemote::Session::ByeType ||
         (type == WebRemote::Session::HelloType && Base::JsonFields::Text(m, WebRemote::ModeKey) == WebRemote::GatewayMode);
}

// This PC's clipboard, with the reads counted, and what the extras sent the browser.
struct Traffic {
  std::mutex mu;
  int clipboardReads = 0;
  std::set<std::string> kinds;
};

struct World {
  // A peer that never connects: the sessions' sends go nowhere (no session ends through its
  // clean-up, which would close it).
  std::shared_ptr<Link::RtcPeer> peer;
  std::shared_ptr<Input> input = std::make_shared<Input>();
  std::unique_ptr<WebRemote> service;
};

World& TheWorld() {
  static World w = [] {
    Fuzz::PrivateDataHome();
    Fuzz::OwnNetwork("fuzz_owner_messages");
    Base::Prefs::SetString(Link::RtcPeer::StunServer1Setting, "");
    Base::Prefs::SetString(Link::RtcPeer::StunServer2Setting, "");
    Base::Prefs::SetBool(WebRemote::DesktopSetting, true);
    static JumpClock clock;
    Sys::SetClock(&clock);
    World made;
    made.peer = Link::RtcPeer::Create({}, false);
    WebRemote::Neighbours n;
    AddBrowserDesk(n, DeskNeighbours{std::make_shared<Encoder>(), made.input, {}});
    made.service = std::make_unique<WebRemote>(std::move(n));
    return made;
  }();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  Fuzz::Reader in{data, size};
  const bool restricted = in.Byte() & 1;
  const auto places = Fuzz::FreshDownloads(Fuzz::PrivateDataHome() / "owner", {"secret.txt"});

  auto traffic = std::make_shared<Traffic>();
  auto pipe = std::make_shared<Link::RtcPeer::MessagePipe>(-1, w.peer);
  auto session = std::make_shared<WebRemote::Session>(*w.service, w.peer, pipe, "session", "origin", "Owner",
                                                      restricted, 0);
  session->makeExtras = [traffic, downloads = places.downloads](WebRemote::Session& s) {
    ClipboardShare::Desktop clip;
    clip.sequence = [] { return 1u; };
    clip.readText = [traffic]() -> std::optional<std::string> {
      std::lock_guard lock(traffic->mu);
      ++traffic->clipboardReads;
      return std::string("copied here");
    };
    clip.readFiles = [traffic]() -> std::optional<std::vector<std::string>> {
      std::lock_guard lock(traffic->mu);
      ++traffic->clipboardReads;
      return std::vector<std::string>{};
    };
    clip.writeText = [](const std::string&) {};
    auto extras = std::make_shared<WebExtras>(
        s.Name(),
        [traffic](const Json& m) {
          std::lock_guard lock(traffic->mu);
          traffic->kinds.insert(m.value(ExtrasWire::KindKey, ""));
          return true;
        },
        [](const uint8_t*, size_t) { return true; }, clip);
    extras->Receiving().DownloadFolderOverride = downloads;
    extras->Receiving().FreeBytes = [](const fs::path&) { return int64_t{1} << 40; };
    return extras;
  };
  session->MakeDesk();

  while (!in.Empty()) {
    auto bytes = in.Bytes(in.U16() % 8192);
    if (EndsTheSession(bytes)) continue;
    session->Received(std::move(bytes));
    session->ExecuteQueued();
  }
  FUZZ_CHECK(!session->Ended());

  // The session ends as its clean-up ends it: the desk lets go, the extras stop; the extras'
  // worker has written its last file once they are gone.
  std::weak_ptr<WebExtras> extrasGone = session->Extras();
  if (auto desk = session->DeskPart()) desk->End();
  if (auto extras = session->Extras()) extras->Stop();
  session.reset();
  FUZZ_CHECK(extrasGone.expired());
  {
    std::lock_guard lock(w.input->mu);
    FUZZ_CHECK(w.input->keys.empty());
    FUZZ_CHECK(w.input->buttons.empty());
  }
  if (restricted) {
    std::lock_guard lock(traffic->mu);
    FUZZ_CHECK(traffic->clipboardReads == 0);
    FUZZ_CHECK(!traffic->kinds.count(ExtrasWire::ClipboardKind) && !traffic->kinds.count(ExtrasWire::ClipboardFilesKind));
  }
  size_t outside = 0;
  FUZZ_CHECK(Fuzz::AllFilesHold(places.outside, "keep", outside) && outside == 1);
  return 0;
}
