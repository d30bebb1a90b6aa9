// The fixture of the page tests whose PC shows its desk to the browser: a private X screen with
// the test's board over it, this process's web remote as the account's PC with the desk on that
// screen (the media library captures it, XTest injects the input), its mailbox, its download
// folder, its play-together side with the invite's reports, the steps a node driver asks of the
// PC's side, and the driver's run. A test's SetUp calls the parts in the order its network
// needs; a test whose service and PC live in network namespaces of their own says where their
// calls run by InService and AtPc.
#pragma once

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_service/test_support.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/input/local_input.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/webremote/friends/friend_hosting.h"
#include "main/webremote/game/recording_pads_double.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/video/screen_encoder.h"
#include "main/webremote/web_remote.h"
#include "tests/together/pages/page_board.h"
#include "tests/together/pages/page_pc.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"

namespace Pylonar::Tests {

class PageDeskFixture : public CloudFixture {
 protected:
  using Json = nlohmann::json;
  using Routes = std::map<std::string, std::pair<std::string, LoopbackHttp::Handler>>;
  static constexpr int ScreenWidth = 800, ScreenHeight = 600;

  // Where the fixture's calls to the service run (the service's network), and where the PC
  // takes a browser's offer (the PC's); here, on the calling thread.
  virtual void InService(const std::function<void()>& fn) { fn(); }
  virtual void AtPc(const std::function<void()>& fn) { fn(); }
  // `fn`'s result, run where the service's calls run.
  template <typename Fn>
  auto Served(Fn fn) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      InService(fn);
    } else {
      std::optional<R> result;
      InService([&] { result.emplace(fn()); });
      return result ? std::move(*result) : R{};
    }
  }

  // The private screen; false, with why, when it cannot start.
  bool StartScreen(std::string* why) {
    return xvfb_.Start(std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24", why);
  }
  // The board over the whole screen, which becomes this process's display, captured by the
  // media library.
  void ShowBoard() {
#ifdef PYLONAR_STREAM_LIBRARY
    std::string why;
    ASSERT_TRUE(board_.Open(xvfb_.Name(), ScreenWidth, ScreenHeight, &why)) << why;
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
#endif
  }

  // A download folder of the test's own, named from `prefix` and this process: what a test finds
  // there, it put there.
  void MakeDownloads(const std::string& prefix) {
    downloads_ = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(downloads_);
    std::filesystem::create_directories(downloads_);
    Base::Prefs::SetDownloadFolder(downloads_.string());
  }

  // The account `email` with its password, and the PC `id` registered to it, at the service.
  void AddPc(const std::string& email, const std::string& password, const std::string& id) {
    email_ = email;
    InService([&] {
      service_->AddAccount(email, password);
      pc_ = Register(email, id);
    });
  }

  // A call to the service as the PC's device, with a JSON body or none.
  HttpResult PcApi(const std::string& method, const std::string& path, const Json& body) {
    return Served([&] { return Api(method, path, body.is_null() ? std::string() : body.dump(), pc_.Headers()); });
  }

  // The PC's web remote with its desk on the screen under the name `deviceName`, calling the
  // service as the PC; the friends' pads are the fixture's when `pads`.
  void StartPc(const std::string& deviceName, bool pads) {
#ifdef PYLONAR_STREAM_LIBRARY
    Web::WebRemote::Neighbours wn;
    wn.cloud = std::make_shared<PagePcCloud>([this](const std::string& m, const std::string& p, const Json& b) { return PcApi(m, p, b); });
    Companion::XLocalInput::Neighbours input;
    input.sink = Companion::MakeXTestSink(xvfb_.Name());
    Web::DeskNeighbours dn;
    dn.encoder = Web::LibraryEncoder();
    dn.input = std::make_shared<Companion::XLocalInput>(input);
    dn.deviceName = [deviceName] { return deviceName; };
    if (pads) dn.pads = pads_;
    Web::AddBrowserDesk(wn, std::move(dn));
    web_ = std::make_shared<Web::WebRemote>(std::move(wn));
#endif
  }

  // The PC's mailbox on its hub, reading the notes addressed to it where the service's calls run
  // and handing the offers to the web remote where the PC takes them; with `signsOut`, the PC
  // signs out when the service closes its hub as a removed caller's, as the program does.
  void StartMailbox(bool signsOut) {
    auto hub = Served([this] { return Hub(pc_); });
    mailbox_ = std::make_unique<PagePcMailbox>(
        std::move(hub), [this] { return PcApi("GET", "/notes?owner=" + pc_.id, nullptr).Json(); }, web_,
        [this](const Json& note, const std::string& key) { AtPc([&] { web_->Offer(note, key); }); }, signsOut);
  }

  // The PC's side gone, first its mailbox and the offers it handed on, then what its web
  // remote carries and its play-together side.
  void StopPc() {
    mailbox_.reset();
    if (web_) {
      if (auto s = web_->Current()) s->Hangup(Web::WebRemote::EndedByHost, false);
      EXPECT_TRUE(web_->WaitCleanup(Tests::Scaled(10'000)));
    }
    if (hosting_) hosting_->Quit();
    hosting_.reset();
    web_.reset();
    std::error_code ec;
    if (!downloads_.empty()) std::filesystem::remove_all(downloads_, ec);
  }

  // The play-together side of the PC, installed, giving friends the keys `keys`.
  void HostFriendsWith(const std::set<std::string>& keys) {
    hosting_ = HostFriends(web_, [this](const auto&... call) { return Api(call...); }, pc_, pads_, keys);
  }

  // What the PC's invites report, for the test to hear: each report kept, in order.
  std::function<void(const Json&)> Heard() {
    return [this](const Json& m) {
      {
        std::lock_guard lock(inviteMu_);
        invite_.push_back(m);
      }
      invited_.Add();
    };
  }
  // The latest report in the state `state`, waited for at most 60 s; none when it did not come.
  std::optional<Json> InviteSaid(const char* state) {
    std::optional<Json> found;
    invited_.WaitUntil(
        [&] {
          std::lock_guard lock(inviteMu_);
          for (const Json& m : invite_)
            if (m.value(Web::FriendInvite::StateKey, "") == state) found = m;
          return found.has_value();
        },
        60'000);
    return found;
  }
  std::string Reports() {
    std::lock_guard lock(inviteMu_);
    return Json(invite_).dump();
  }
  // The next invite's reports are read from its start.
  void ForgetReports() {
    std::lock_guard lock(inviteMu_);
    invite_.clear();
  }

  static std::string Sha256Hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += "0123456789abcdef"[md[i] >> 4], hex += "0123456789abcdef"[md[i] & 15];
    return hex;
  }

  // The driver's questions that every desk test answers alike: how the page's picture compares
  // with the screen (or with the columns of one monitor from `left`), where a click and which
  // keys arrived, what text was typed, the file the page sent and the digest of one in the
  // download folder, the owner letting the invite's friend in, the screen changed, and the PC
  // leaving the account (another PC of it removes this one); none for another step.
  std::optional<std::string> DeskStep(const std::string& step, const Json& ask) {
    if (step == "picture") {
      const std::string rgb = Base::Sealing::Base64Decode(ask.value("rgb", "")).value_or("");
      const int left = ask.value("left", 0), width = ask.value("regionWidth", ScreenWidth);
      if (ask.value("width", 0) != width || ask.value("height", 0) != ScreenHeight || left < 0 || left + width > ScreenWidth)
        return Json{{"db", 0}}.dump();
      const auto screen = board_.Grab();
      std::vector<uint8_t> region;
      for (int y = 0; y < ScreenHeight && !screen.empty(); ++y) {
        const auto row = screen.begin() + (static_cast<ptrdiff_t>(y) * ScreenWidth + left) * 3;
        region.insert(region.end(), row, row + static_cast<ptrdiff_t>(width) * 3);
      }
      return Json{{"db", PictureDb(std::vector<uint8_t>(rgb.begin(), rgb.end()), region)}}.dump();
    }
    if (step == "click") {
      const int button = ask.value("button", 1);
      const size_t before = clicks_;
      std::optional<PageBoard::Press> got;
      WaitUntil(
          [&] {
            const auto presses = board_.Presses();
            for (size_t i = before; i < presses.size(); ++i)
              if (presses[i].button == button) {
                got = presses[i];
                clicks_ = presses.size();
                return true;
              }
            return false;
          },
          10'000);
      if (!got) return Json{{"at", nullptr}, {"button", 0}}.dump();
      return Json{{"at", {got->x, got->y}}, {"button", got->button}}.dump();
    }
    if (step == "keys") {
      const size_t want = ask.value("count", 0);
      WaitUntil([&] { return board_.Keys().size() >= want; });
      return Json{{"keys", board_.Keys()}}.dump();
    }
    if (step == "typed") {
      const std::string text = ask.value("text", "");
      WaitUntil([&] { return board_.Typed() == text; }, 10'000);
      // The keys that came, for a look when the text differs.
      return Json{{"typed", board_.Typed()}, {"typedKeys", board_.Keys()}}.dump();
    }
    if (step == "file") {
      // The file the page sent, byte for byte: the drivers' pattern.
      const auto path = downloads_ / ask.value("name", "");
      const auto size = ask.value("size", size_t{0});
      std::error_code ec;
      WaitUntil([&] { return std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) == size; }, 20'000);
      std::ifstream in(path, std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), {});
      bool same = got.size() == size;
      for (size_t i = 0; same && i < size; ++i) same = static_cast<uint8_t>(got[i]) == (i * 31 + 7) % 251;
      return Json{{"size", got.size()}, {"same", same}}.dump();
    }
    if (step == "sha") {
      // The digest of a file in the download folder, as the browser took it.
      std::ifstream in(downloads_ / ask.value("name", ""), std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), {});
      return Json{{"sha", Sha256Hex(got)}, {"size", got.size()}}.dump();
    }
    if (step == "let-in") {
      // The friend's page waits while the invite asks the owner, who lets the friend in.
      EXPECT_TRUE(InviteSaid(Web::FriendInvite::Asking)) << Reports();
      hosting_->Decide(true);
      EXPECT_TRUE(InviteSaid(Web::FriendInvite::Joined)) << Reports();
      return "{}";
    }
    if (step == "mark") {
      board_.Mark(300, 250, 200, 100, 0xE0C020);
      return "{}";
    }
    if (step == "remove") {
      InService([this] {
        TestDevice other = Register(email_, "pc-other");
        EXPECT_EQ(200, Approve(pc_, "pc-other").status);
        EXPECT_EQ(200, As(other, "DELETE", "/devices/" + pc_.id + "/by/" + other.id).status);
      });
      return "{}";
    }
    return std::nullopt;
  }
  // The control server's routes of the steps `steps`, each answered by `answer`.
  static Routes StepRoutes(const std::vector<const char*>& steps, const std::function<LoopbackHttp::Handler(const std::string&)>& answer,
                           const std::string& prefix = "/") {
    Routes routes;
    for (const char* step : steps) routes[prefix + step] = {"application/json", answer(step)};
    return routes;
  }

  // The service's page at `path`, as a browser at `host` reaches it.
  std::string PageUrl(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(server_->Port()) + "/v1" + path;
  }
  static std::string ControlUrl(const LoopbackHttp& control) { return "http://127.0.0.1:" + std::to_string(control.Port()); }
  // The command line of this folder's node driver `script` with its arguments.
  static std::vector<std::string> DriverLine(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> line{*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/tests/together/pages/" + script};
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }
  // What a driver found: the JSON of the last line it printed (not an object when it printed
  // none).
  static Json Findings(const Sys::ProcessResult& run) {
    return Json::parse(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), nullptr, false);
  }

  XvfbDisplay xvfb_;
  PageBoard board_;
  std::filesystem::path downloads_;
  std::string email_;
  TestDevice pc_;
  std::shared_ptr<Web::WebRemote> web_;
  std::unique_ptr<PagePcMailbox> mailbox_;
  std::shared_ptr<Web::FriendHosting> hosting_;
  // The virtual gamepads the browsers' pads make on this PC.
  std::shared_ptr<Web::Game::RecordingPads> pads_ = std::make_shared<Web::Game::RecordingPads>();
  // The presses a click step has taken.
  size_t clicks_ = 0;
  std::mutex inviteMu_;
  std::vector<Json> invite_;
  EventCount invited_;
};

}  // namespace Pylonar::Tests
