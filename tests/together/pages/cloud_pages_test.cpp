// The service's own browser pages as a person uses them: a headless browser (Chromium, and
// Firefox ESR for the desk and the friend's page) opens My PCs at the service, signs in, opens
// the account's PC and works on its picture. The PC is this process:
// its web remote with the desk over a private X screen (the media library captures it, XTest
// injects the input), reading its mailbox as the program does when the hub says a note waits,
// and answering through the service. A window of the test's own fills that screen: it shows a
// picture with detail and records the clicks and keys that arrive.
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "cloud_service/test_support.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/webremote/friends/friend_hosting.h"
#include "main/webremote/friends/friend_roster.h"
#include "main/webremote/session_sound.h"
#include "main/webremote/web_audio_native.h"
#include "main/webremote/web_remote.h"
#include "platform/utf.h"
#include "platform/x11clipboard/x11_clipboard.h"
#include "tests/together/pages/page_browsers.h"
#include "tests/together/pages/page_desk_fixture.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"
#include "testsupport/pulse_daemon.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using FI = Web::FriendInvite;
constexpr const char* Email = "desk@example.test";
constexpr const char* Password = "correct horse battery";
// Four scripts and the characters that need a key mapping of their own.
constexpr const char* Sentence = "Grüße€ñ 한국어 日本語 Hello World";

class CloudPages : public PageDeskFixture {
 protected:
  void SetUp() override {
#ifndef PYLONAR_STREAM_LIBRARY
    GTEST_SKIP() << "the media library is not built";
#else
    if (const std::string lacks = PageBrowserLacks(Browser()); !lacks.empty()) GTEST_SKIP() << lacks;
    PYLONAR_REQUIRE_TOOL("xclip");
    std::string why;
    if (!StartScreen(&why)) GTEST_SKIP() << why;
    CloudFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(ShowBoard());
    Web::SessionSound::Native().UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    AddPc(Email, Password, "pc-desk");
    Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, true);
    MakeDownloads("page-downloads");
    // The program writes the clipboard through its window; here it goes to the X screen's.
    Base::Platform::SetWriteClipboardText([](const std::string& text) { Sys::X11Clipboard::WriteText(text); });
    StartPc("Study PC", true);
    StartMailbox(false);
#endif
  }
  void TearDown() override {
    StopPc();
    Base::Platform::SetWriteClipboardText({});
    CloudFixture::TearDown();
  }

  // The browser the case runs in: the browser column of the cases that run in each, Chromium for
  // the others.
  std::string Browser() const { return PageBrowser(GetParam()); }

  // Whether a driver's findings come from the case's browser, by what the browser says it is.
  void ExpectBrowser(const json& seen) const {
    EXPECT_NE(std::string::npos, seen.value("agent", std::string()).find(Browser() == "firefox" ? " Firefox/" : "Chrome/"))
        << seen.value("agent", std::string());
  }

  // How a driver runs: in the case's browser, killed after `ms`.
  Sys::ProcessOptions Driving(int64_t ms) const {
    return {.timeoutMs = Tests::Scaled(ms), .env = {{"PYLONAR_PAGE_BROWSER", Browser()}}};
  }

  // The driver's questions past the desk's own: the clipboard set on the PC and read there, the
  // friend's pad, and the owner ending the game.
  LoopbackHttp::Handler Step(const std::string& step) {
    return [this, step](const std::string& body) -> std::string {
      const json ask = json::parse(body, nullptr, false);
      if (auto answer = DeskStep(step, ask)) return *answer;
      if (step == "clip-set") {
        // xclip keeps the selection in a child of its own, with no pipe of ours open.
        Sys::RunProcess({"sh", "-c", "xclip -selection clipboard -in >/dev/null 2>&1"},
                        {.timeoutMs = Tests::Scaled(10'000), .input = ask.value("text", "")});
        return "{}";
      }
      if (step == "clip-got") {
        const std::string want = ask.value("text", "");
        std::string got;
        WaitUntil(
            [&] {
              got = Sys::RunProcess({"xclip", "-selection", "clipboard", "-out"}, {.timeoutMs = Tests::Scaled(5'000)})
                        .out;
              return got == want;
            },
            10'000);
        return json{{"text", got}}.dump();
      }
      if (step == "pad") {
        // The friend's pad with the button (a bit of the pad's mask) down, or up again.
        const int button = ask.value("button", 0);
        const bool down = ask.value("down", true);
        const bool seen = pads_->applied.WaitUntil(
            [&] {
              const auto states = pads_->Applied();
              return !states.empty() && ((states.back().value("buttons", 0) & button) != 0) == down;
            },
            10'000);
        return json{{"seen", seen}, {"states", pads_->Applied().size()}}.dump();
      }
      if (step == "end-game") {
        hosting_->RemoveParticipant(0);
        return "{}";
      }
      return "{}";
    };
  }
};

// The desk and the friend's page run in each browser the pages are made for: the parameter is
// the browser.
class CloudPagesInEachBrowser : public CloudPages {};

// My PCs lists the PC, Open brings its picture, the pointer and the keyboard work on it, a file
// goes each way, and the PC's removal from the account ends the session on the page within 2 s.
TEST_P(CloudPagesInEachBrowser, ThePersonSignsInOpensThePcAndWorksOnItsPicture) {
  // What the person brings from the PC's download folder.
  std::string photo(200 * 1024 + 7, '\0');
  std::mt19937 random(11);
  for (char& c : photo) c = static_cast<char>(random());
  std::ofstream(downloads_ / "photo.raw", std::ios::binary) << photo;
  LoopbackHttp control(
      StepRoutes({"picture", "click", "keys", "typed", "file", "clip-set", "clip-got", "sha", "remove"}, [this](const auto& s) { return Step(s); }));
  const std::string shots = std::string(PYLONAR_SHOTS) + "/cloud-pages";
  auto run = Sys::RunProcess(DriverLine("pages_driver.mjs", {PageUrl("/app"), ControlUrl(control), shots, Email, Password, Sentence}),
                             Driving(240'000));
  const json seen = Findings(run);
  ASSERT_TRUE(seen.is_object()) << run.out << run.err;
  EXPECT_FALSE(seen.contains("error")) << seen.dump(1) << "\n" << run.err;
  ExpectBrowser(seen);

  // The page's own policy: nothing from elsewhere, no inline script.
  const std::string policy = seen.value("policy", "");
  EXPECT_NE(std::string::npos, policy.find("default-src 'none'")) << policy;
  EXPECT_NE(std::string::npos, policy.find("script-src 'self';")) << policy;
  EXPECT_EQ(0, seen.value("pageErrors", 0)) << run.err;

  ASSERT_EQ(1u, seen.value("pcs", json::array()).size()) << seen.dump(1);
  EXPECT_NE(std::string::npos, seen["pcs"][0].get<std::string>().find("PC pc-desk")) << seen.dump(1);
  EXPECT_NE(std::string::npos, seen["pcs"][0].get<std::string>().find("Online")) << seen.dump(1);

  EXPECT_GE(seen.value("pictureDb", 0.0), 30.0) << seen.dump(1);

  // Each click within 2 px of where the person clicked on the picture, with its button.
  ASSERT_EQ(6u, seen.value("clicks", json::array()).size()) << seen.dump(1);
  for (const json& c : seen["clicks"]) {
    ASSERT_TRUE(c["got"].is_array()) << c.dump();
    EXPECT_LE(std::abs(c["got"][0].get<int>() - c["want"][0].get<int>()), 2) << c.dump();
    EXPECT_LE(std::abs(c["got"][1].get<int>() - c["want"][1].get<int>()), 2) << c.dump();
  }
  EXPECT_EQ(3, seen["clicks"][5].value("button", 0)) << "the right button";
  EXPECT_EQ(4, seen.value("wheelUp", 0)) << "the wheel up is X's button 4";
  EXPECT_EQ(5, seen.value("wheelDown", 0));

  // Keys by name arrive as those keys; the sentence arrives as the same text.
  EXPECT_EQ(json({"Escape", "Shift_L", "ISO_Left_Tab", "F5", "Control_L", "a"}), seen.value("keys", json())) << seen.dump(1);
  EXPECT_EQ(Sentence, seen.value("typed", std::string())) << seen.dump(1);

  // A file from the browser arrives exact, and the page says the PC saved it.
  EXPECT_EQ("sent", seen.value("fileState", std::string())) << seen.dump(1);
  EXPECT_NE(std::string::npos, seen.value("fileRow", std::string()).find("saved on the PC")) << seen.dump(1);
  EXPECT_TRUE(seen.value("file", json::object()).value("same", false)) << seen.dump(1);
  // A file from the PC arrives exact under its name.
  EXPECT_EQ("photo.raw", seen.value("downloadName", std::string())) << seen.dump(1);
  EXPECT_EQ(seen.value("pcSha", std::string("pc")), seen.value("downloadSha", std::string("browser"))) << seen.dump(1);
  // The clipboard both ways.
  ASSERT_EQ(2u, seen.value("clipboards", json::array()).size()) << seen.dump(1);
  EXPECT_EQ(seen["clipboards"][0].get<std::string>(), seen.value("pcClipboard", std::string())) << seen.dump(1);
  EXPECT_EQ(seen["clipboards"][1].get<std::string>(), seen.value("browserClipboard", std::string())) << seen.dump(1);

  EXPECT_LE(seen.value("removedMs", 99'999), 2000) << seen.dump(1);
  EXPECT_NE(std::string::npos, seen.value("notice", std::string()).find("removed from the account")) << seen.dump(1);
}

// Past the picture and the input: the PC's second monitor chosen, full screen, the PC's sound,
// and files from the PC's folders into the browser, one downloaded exact and one cancelled.
TEST_P(CloudPages, TheDeskShowsTheOtherMonitorFullScreenPlaysTheSoundAndBringsThePcsFiles) {
  // Two monitors side by side on the private screen, told apart by their widths.
  for (const char* m : {"left 500/132x600/159+0+0", "right 300/79x600/159+500+0"}) {
    std::vector<std::string> args{"xrandr", "-display", xvfb_.Name(), "--setmonitor"};
    std::istringstream words(m);
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back("none");
    if (Sys::RunProcess(args).exitCode != 0) GTEST_SKIP() << "xrandr cannot define monitors on this Xvfb";
  }
  // This PC's sound: a sine on a private PulseAudio server's null sink.
  if (!Web::SessionSound::AacAvailable()) GTEST_SKIP() << "the media library has no AAC encoder here";
  PulseDaemon pulse;
  std::string why;
  if (!pulse.Start({"sink_name=room rate=48000 channels=2"}, &why)) GTEST_SKIP() << why;
  auto player = pulse.Play(SineWav(pulse.Dir() / "sine.wav", 48000, 440, 60), "room");

  // The download folder holds what the person brings into the browser: a file with a folder
  // beside it, and one so large that it is cancelled long before its end.
  std::filesystem::create_directories(downloads_ / "inner");
  std::ofstream(downloads_ / "inner" / "deep.txt") << "deep";
  {
    std::mt19937 random(7);
    std::string photo(3 * 1024 * 1024 + 123, '\0');
    for (char& c : photo) c = static_cast<char>(random());
    std::ofstream(downloads_ / "photo.raw", std::ios::binary) << photo;
    std::ofstream(downloads_ / "large.bin", std::ios::binary).close();
    std::filesystem::resize_file(downloads_ / "large.bin", std::uintmax_t{1} << 30);
  }

  LoopbackHttp control(StepRoutes({"picture", "click", "sha"}, [this](const auto& s) { return Step(s); }));
  auto run = Sys::RunProcess(
      DriverLine("desk_more_driver.mjs",
                 {PageUrl("/app"), ControlUrl(control), std::string(PYLONAR_SHOTS) + "/cloud-pages", Email, Password}),
      {.timeoutMs = Tests::Scaled(240'000)});
  const json seen = Findings(run);
  ASSERT_TRUE(seen.is_object()) << run.out << run.err;
  EXPECT_FALSE(seen.contains("error")) << seen.dump(1) << "\n" << run.err;
  EXPECT_EQ(0, seen.value("pageErrors", 0)) << run.err;

  // The monitors to choose from (the screen's own besides the two) and all of them; the first
  // shown first, then another chosen, each against its place on the screen.
  EXPECT_TRUE(seen.value("monitorShown", false)) << seen.dump(1);
  const json monitors = seen.value("monitors", json::array());
  ASSERT_EQ(4u, monitors.size()) << seen.dump(1);
  EXPECT_EQ("-1", monitors.back().value("value", "")) << seen.dump(1);
  EXPECT_NE(seen.value("firstSize", json()), seen.value("secondSize", json())) << seen.dump(1);
  EXPECT_GE(seen.value("firstDb", 0.0), 30.0) << seen.dump(1);
  EXPECT_GE(seen.value("secondDb", 0.0), 30.0) << seen.dump(1);

  // Full window: the page's bar goes and comes back, the desk grows by it, clicks still land.
  const json window = seen.value("fullWindow", json::object());
  EXPECT_FALSE(window.value("barShown", true)) << seen.dump(1);
  EXPECT_TRUE(window.value("barBack", false)) << seen.dump(1);
  EXPECT_GT(window.value("grew", 0), 30) << seen.dump(1);
  ASSERT_TRUE(seen.value("fullWindowClick", json()).is_array()) << seen.dump(1);
  EXPECT_LE(std::abs(seen["fullWindowClick"][0].get<int>() - (seen.value("secondLeft", -1000) + 150)), 2) << seen.dump(1);
  EXPECT_LE(std::abs(seen["fullWindowClick"][1].get<int>() - 200), 2) << seen.dump(1);

  // Full screen: the desk fills the window, and a click on the second monitor lands on it.
  const json full = seen.value("fullScreen", json::object());
  EXPECT_EQ("desk", full.value("element", "")) << seen.dump(1);
  EXPECT_EQ(full.value("window", json()), json({1024, 720})) << seen.dump(1);
  ASSERT_TRUE(seen.value("fullScreenClick", json()).is_array()) << seen.dump(1);
  const int shownLeft = seen.value("secondLeft", -1000);
  EXPECT_LE(std::abs(seen["fullScreenClick"][0].get<int>() - (shownLeft + 100)), 2) << seen.dump(1);
  EXPECT_LE(std::abs(seen["fullScreenClick"][1].get<int>() - 300), 2) << seen.dump(1);

  // The sound came, decoded, and is not silence.
  const json sound = seen.value("sound", json::object());
  EXPECT_GT(sound.value("bytes", 0), 2000) << seen.dump(1);
  EXPECT_GE(sound.value("frames", 0), 20) << seen.dump(1);
  EXPECT_GT(sound.value("peak", 0.0), 0.05) << seen.dump(1);

  // The files: the download folder listed with its folder first, a folder entered and left,
  // one file exact, the large one cancelled and never downloaded.
  EXPECT_EQ(downloads_.string(), seen.value("folder", std::string())) << seen.dump(1);
  EXPECT_EQ(json({"inner", "large.bin", "photo.raw"}), seen.value("listed", json())) << seen.dump(1);
  EXPECT_EQ(json({"deep.txt"}), seen.value("inner", json())) << seen.dump(1);
  EXPECT_EQ("photo.raw", seen.value("downloadName", std::string())) << seen.dump(1);
  EXPECT_EQ(seen.value("pcSha", std::string("pc")), seen.value("downloadSha", std::string("browser"))) << seen.dump(1);
  EXPECT_NE(std::string::npos, seen.value("receivedRow", std::string()).find("downloaded")) << seen.dump(1);
  EXPECT_NE(std::string::npos, seen.value("cancelledRow", std::string()).find("cancelled")) << seen.dump(1);
  EXPECT_EQ(1, seen.value("downloads", 0)) << seen.dump(1);
  EXPECT_EQ(json({"received", "cancelled"}), seen.value("rows", json())) << seen.dump(1);
}

// A friend with the join code and no account joins from the friend's page, is let in by the
// owner, plays on the PC's picture and hears at once that the owner ended the game.
TEST_P(CloudPagesInEachBrowser, AFriendJoinsByTheCodeSeesThePictureAndHearsTheOwnerEndTheGame) {
  // The keys the owner gives friends: W and the up arrow.
  HostFriendsWith({"KeyW", "ArrowUp"});
  hosting_->StartInvite(0, 0, Heard());
  const auto ready = InviteSaid(FI::Ready);
  ASSERT_TRUE(ready);
  const std::string code = ready->value(FI::JoinCodeKey, "");
  ASSERT_EQ(9u, code.size());

  LoopbackHttp control(StepRoutes({"picture", "keys", "let-in", "pad", "end-game"}, [this](const auto& s) { return Step(s); }));
  auto run = Sys::RunProcess(
      DriverLine("join_driver.mjs", {PageUrl("/join?code=" + code), ControlUrl(control), std::string(PYLONAR_SHOTS) + "/cloud-pages", "Jun"}),
      Driving(180'000));
  const json seen = Findings(run);
  ASSERT_TRUE(seen.is_object()) << run.out << run.err;
  EXPECT_FALSE(seen.contains("error")) << seen.dump(1) << "\n" << run.err;
  ExpectBrowser(seen);
  EXPECT_EQ(0, seen.value("pageErrors", 0)) << run.err;
  EXPECT_EQ(0u, seen.value("policy", std::string()).find("default-src 'none'; script-src 'self';")) << seen.dump(1);

  EXPECT_EQ(code, seen.value("code", std::string())) << "the code from the invite's address";
  EXPECT_NE(std::string::npos, seen.value("waiting", std::string()).find("to let you in")) << seen.dump(1);
  const auto asked = InviteSaid(FI::Asking);
  ASSERT_TRUE(asked);
  EXPECT_EQ("Jun", asked->value(FI::NameKey, ""));
  EXPECT_GE(seen.value("pictureDb", 0.0), 30.0) << seen.dump(1);
  EXPECT_EQ(json({"w", "Up"}), seen.value("keys", json())) << seen.dump(1) << ": the friend's Escape is not given";
  // The friend's pad: its A button reaches this PC's pad, down and up again, in the order sent.
  EXPECT_TRUE(seen.value("padDown", json::object()).value("seen", false)) << seen.dump(1);
  EXPECT_TRUE(seen.value("padUp", json::object()).value("seen", false)) << seen.dump(1);
  const auto ids = pads_->Ids();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << json(ids).dump();
  EXPECT_NE(std::string::npos, seen.value("padText", std::string()).find("Test pad")) << seen.dump(1);
  EXPECT_EQ(Web::FriendHosting::Ended, seen.value("reason", std::string())) << seen.dump(1);
  EXPECT_NE(std::string::npos, seen.value("notice", std::string()).find("ended the game")) << seen.dump(1);
  EXPECT_LE(seen.value("endedMs", 99'999), 2000) << seen.dump(1);
}

// Two friends at once, each on a join page of its own with its own code: both are let in and get
// the PC's picture; the owner removes the second, whose page says so, and the first plays on,
// with the PC's screen changing in its pictures and its key reaching the game.
TEST_P(CloudPages, TwoFriendsPlayAtOnceAndOneIsRemovedWhileTheOtherPlaysOn) {
  HostFriendsWith({"KeyW"});
  hosting_->StartInvite(0, 0, Heard());
  const auto first = InviteSaid(FI::Ready);
  ASSERT_TRUE(first);

  std::mutex mu;
  std::condition_variable cv;
  int playing = 0;
  std::map<std::string, std::string> roles;  // by the friend's name, once the owner decided
  bool removed = false;
  auto control = [&](const std::string& who) {
    auto step = [&, who](const std::string& name) -> LoopbackHttp::Handler {
      if (name == "let-in")
        return [&, who](const std::string&) {
          EXPECT_TRUE(InviteSaid(FI::Asking)) << who << ": " << Reports();
          hosting_->Decide(true);
          EXPECT_TRUE(InviteSaid(FI::Joined)) << who << ": " << Reports();
          return std::string("{}");
        };
      if (name == "playing")
        return [&, who](const std::string&) {
          std::unique_lock lock(mu);
          ++playing;
          cv.notify_all();
          cv.wait_for(lock, Tests::ScaledLimit(std::chrono::seconds(90)), [&] { return roles.count(who) > 0; });
          return json{{"role", roles.count(who) ? roles[who] : "none"}}.dump();
        };
      if (name == "mark")
        return [&](const std::string&) {
          {
            std::unique_lock lock(mu);
            cv.wait_for(lock, Tests::ScaledLimit(std::chrono::seconds(30)), [&] { return removed; });
          }
          board_.Mark(300, 250, 200, 100, 0xE0C020);
          return std::string("{}");
        };
      return Step(name);
    };
    return std::make_unique<LoopbackHttp>(StepRoutes({"let-in", "picture", "playing", "mark", "keys"}, step));
  };
  auto drive = [this](const std::string& code, const LoopbackHttp& ctl, const std::string& who) {
    return std::async(std::launch::async, [this, code, who, control = ControlUrl(ctl)] {
      const auto run = Sys::RunProcess(
          DriverLine("friends_driver.mjs",
                     {PageUrl("/join?code=" + code), control, std::string(PYLONAR_SHOTS) + "/cloud-pages", who}),
          {.timeoutMs = Tests::Scaled(180'000)});
      json seen = Findings(run);
      if (!seen.is_object()) seen = json{{"error", run.out + run.err}};
      return seen;
    });
  };

  auto ctlJun = control("Jun");
  auto jun = drive(first->value(FI::JoinCodeKey, ""), *ctlJun, "Jun");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, Tests::ScaledLimit(std::chrono::seconds(90)), [&] { return playing == 1; }))
        << "the first friend does not play";
  }
  // The second friend through the invite for one more player.
  // Each invite's reports are read from its start.
  ForgetReports();
  hosting_->NewInvite(Heard());
  const auto second = InviteSaid(FI::Ready);
  ASSERT_TRUE(second) << Reports();
  auto ctlMia = control("Mia");
  auto mia = drive(second->value(FI::JoinCodeKey, ""), *ctlMia, "Mia");
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, Tests::ScaledLimit(std::chrono::seconds(90)), [&] { return playing == 2; }))
        << "the second friend does not play";
  }
  // Both play: the owner removes the second.
  int number = -1;
  std::vector<std::string> names;
  for (const auto& row : hosting_->Rows()) {
    names.push_back(row.name);
    if (row.name == "Mia") number = row.number;
  }
  EXPECT_EQ(json({"Jun", "Mia"}), json(names));
  EXPECT_GT(number, 0) << json(names).dump();
  {
    std::lock_guard lock(mu);
    roles = {{"Jun", "stay"}, {"Mia", "leave"}};
    cv.notify_all();
  }
  if (number > 0) hosting_->RemoveParticipant(number);
  EXPECT_TRUE(WaitUntil([&] {
    const auto rows = hosting_->Rows();
    return rows.size() == 1 && rows[0].name == "Jun";
  }, 10'000));
  {
    std::lock_guard lock(mu);
    removed = true;
    cv.notify_all();
  }
  const json kept = jun.get(), gone = mia.get();
  for (const json* seen : {&kept, &gone}) {
    EXPECT_FALSE(seen->contains("error")) << seen->dump(1);
    EXPECT_EQ(0, seen->value("pageErrors", 0)) << seen->dump(1);
    EXPECT_GE(seen->value("pictureDb", 0.0), 30.0) << seen->dump(1);
  }
  EXPECT_EQ(Web::FriendRoster::Removed, gone.value("reason", std::string())) << gone.dump(1);
  EXPECT_NE(std::string::npos, gone.value("notice", std::string()).find("took you out of the game")) << gone.dump(1);
  EXPECT_GT(kept.value("newPictures", 0), 0) << kept.dump(1);
  EXPECT_GE(kept.value("markedDb", 0.0), 30.0) << kept.dump(1);
  EXPECT_EQ(json({"w"}), kept.value("keys", json())) << kept.dump(1);
  EXPECT_TRUE(kept.value("stillPlaying", false)) << kept.dump(1);
}

// The pages' own calls with a bearer alone: the PC list and a session's offer, answer and state.
class CloudPageCalls : public CloudFixture {
 protected:
  HttpResult Browser(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Api(method, path, body.is_null() ? std::string() : body.dump(), {{"Authorization", "Bearer " + browser_.idToken}});
  }
  TestDevice browser_;
};

TEST_P(CloudPageCalls, ThePcListShowsTheApprovedPcsWithTheirStateAndTheirLastAnswer) {
  TestDevice pc = Register("list@example.test", "pc-list");
  Register("list@example.test", "pc-waiting");  // not let in
  TestDevice phone = Register("list@example.test", "phone-1", {{"model", "phone"}});
  ASSERT_EQ(200, Approve(pc, "phone-1").status);
  browser_ = SignIn("list@example.test", "", false);
  auto before = Browser("GET", "/web/pcs");
  ASSERT_EQ(200, before.status) << before.body;
  ASSERT_EQ(1u, before.Json()["pcs"].size()) << before.body << ": only the approved PC, not the phone or a waiting PC";
  EXPECT_EQ("pc-list", before.Json()["pcs"][0].value("id", ""));
  EXPECT_FALSE(before.Json()["pcs"][0].value("online", true));
  EXPECT_FALSE(before.Json()["pcs"][0].contains("browser"));
  auto hub = Hub(pc);
  EXPECT_TRUE(Browser("GET", "/web/pcs").Json()["pcs"][0].value("online", false));
  EXPECT_EQ(401, Api("GET", "/web/pcs").status) << "no bearer";

  // The PC's refusal is what the list says next.
  auto opened = Browser("POST", "/web/sessions", {{"device", "pc-list"}, {"mode", "pc"}}).Json();
  const std::string base = "/web/sessions/" + opened.value("origin", "") + "/" + opened.value("session", "");
  ASSERT_EQ(200, Browser("POST", base + "/offer", {{"sdp", "v=0"}}).status);
  ASSERT_EQ(200, As(pc, "PUT", "/notes/web-" + opened.value("session", ""), {{"json", json{{"answer", ""}, {"reason", "switched-off"}}.dump()}}).status);
  EXPECT_EQ("switched-off", Browser("GET", base + "/answer").Json().value("reason", ""));
  EXPECT_EQ("switched-off", Browser("GET", "/web/pcs").Json()["pcs"][0].value("browser", ""));
}

TEST_P(CloudPageCalls, AnOfferReachesThePcsMailboxAndItsAnswerTheBrowser) {
  TestDevice pc = Register("offer@example.test", "pc-offer");
  browser_ = SignIn("offer@example.test", "", false);
  auto hub = Hub(pc);
  auto opened = Browser("POST", "/web/sessions", {{"device", "pc-offer"}, {"mode", "pc"}, {"name", "Ann's browser"}}).Json();
  const std::string origin = opened.value("origin", ""), session = opened.value("session", "");
  const std::string base = "/web/sessions/" + origin + "/" + session;

  // Checks of the session and of the offer, each with its near miss.
  std::string off = origin;
  off.back() = off.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(404, Browser("POST", "/web/sessions/" + off + "/" + session + "/offer", {{"sdp", "v=0"}}).status) << "a key one letter off";
  EXPECT_EQ(404, Browser("GET", "/web/sessions/" + off + "/" + session + "/state").status);
  TestDevice stranger = SignIn("stranger@example.test", "");
  EXPECT_EQ(404, Api("POST", base + "/offer", json{{"sdp", "v=0"}}.dump(), {{"Authorization", "Bearer " + stranger.idToken}}).status)
      << "another account";
  EXPECT_EQ(400, Browser("POST", base + "/offer", json::object()).status) << "no sdp";
  EXPECT_EQ(400, Browser("POST", base + "/offer", {{"sdp", std::string(64 * 1024 + 1, 'v')}}).status) << "over 64 KiB";
  EXPECT_EQ(400, Browser("GET", base + "/answer?wait=soon").status);
  const std::string sdp(64 * 1024, 'v');
  ASSERT_EQ(200, Browser("POST", base + "/offer", {{"sdp", sdp}, {"relay", true}}).status) << "64 KiB exactly";

  // The PC hears of it on the hub and, the offer being too long to ride along, finds it in its
  // mailbox, from no device.
  const auto heard = hub->Next("msg");
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ("web-" + session, (*heard)["payload"].value("note", ""));
  EXPECT_FALSE((*heard)["payload"].contains("item")) << heard->dump().size();
  const json box = As(pc, "GET", "/notes?owner=pc-offer").Json();
  ASSERT_EQ(1u, box.size()) << box.dump();
  EXPECT_EQ("web-" + session, box[0].value("id", ""));
  EXPECT_EQ("", box[0].value("writer", "?"));
  const json note = json::parse(box[0].value("json", ""), nullptr, false);
  EXPECT_EQ("web-offer", note.value("kind", ""));
  EXPECT_EQ(origin, note.value("origin", ""));
  EXPECT_EQ(session, note.value("session", ""));
  EXPECT_EQ(sdp, note.value("sdp", ""));
  EXPECT_EQ("pc", note.value("mode", ""));
  EXPECT_EQ("Ann's browser", note.value("name", ""));
  EXPECT_TRUE(note.value("relay", false));
  EXPECT_GT(note.value("time", int64_t{0}), 0);

  // The browser's wait ends with the PC's answer note.
  auto waiting = std::async(std::launch::async, [&] { return Browser("GET", base + "/answer?wait=20000"); });
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(200))) << "it waits for the PC";
  ASSERT_EQ(200, As(pc, "PUT", "/notes/web-" + session, {{"json", json{{"answer", "v=0 answer"}}.dump()}}).status);
  const json answer = waiting.get().Json();
  EXPECT_EQ("v=0 answer", answer.value("answer", ""));
  EXPECT_EQ("yes", Browser("GET", "/web/pcs").Json()["pcs"][0].value("browser", ""));
  EXPECT_EQ(401, Browser("GET", "/web/sessions/" + origin + "/" + session).status) << "the PC's check is not the browser's";
  EXPECT_TRUE(Browser("GET", base + "/state").Json().value("live", false));

  // An ended session takes no more offers and says why.
  ASSERT_EQ(200, Browser("POST", base + "/end", {{"reason", "bye"}}).status);
  EXPECT_EQ(410, Browser("POST", base + "/offer", {{"sdp", "v=0"}}).status);
  const json state = Browser("GET", base + "/state").Json();
  EXPECT_FALSE(state.value("live", true));
  EXPECT_EQ("bye", state.value("reason", ""));
}

TEST_P(CloudPageCalls, EveryPageComesWithItsPolicyAndItsScriptsAsFiles) {
  for (const char* page : {"/app", "/join"}) {
    auto r = Api("GET", page);
    ASSERT_EQ(200, r.status) << page;
    EXPECT_EQ("text/html; charset=utf-8", r.headers["content-type"]);
    const std::string policy = r.headers["content-security-policy"];
    EXPECT_EQ(0u, policy.find("default-src 'none'; script-src 'self';")) << policy;
    EXPECT_EQ(std::string::npos, policy.find("unsafe")) << policy;
    EXPECT_EQ(std::string::npos, policy.find("http")) << policy << ": no other origin";
    EXPECT_EQ("DENY", r.headers["x-frame-options"]);
    // No script inside the page: every script element names its file.
    for (size_t at = r.body.find("<script"); at != std::string::npos; at = r.body.find("<script", at + 1)) {
      const std::string tag = r.body.substr(at, r.body.find('>', at) - at);
      EXPECT_NE(std::string::npos, tag.find(" src=\"")) << tag;
      EXPECT_EQ(0u, r.body.compare(r.body.find('>', at) + 1, 9, "</script>")) << tag;
    }
  }
  for (const char* file : {"/app.js", "/desk.js", "/join.js", "/frame_receiver.js", "/friend_voice.js", "/voice_links.js", "/wire_names.js"}) {
    auto r = Api("GET", file);
    EXPECT_EQ(200, r.status) << file;
    EXPECT_EQ("text/javascript; charset=utf-8", r.headers["content-type"]) << file;
    EXPECT_EQ("nosniff", r.headers["x-content-type-options"]) << file;
  }
  EXPECT_EQ(404, Api("GET", "/app.html").status) << "pages by their routes only";
}

// What this folder's driver `script` found on a page of the service alone, with what it printed
// besides in its error.
json DriverFound(const std::string& script, std::vector<std::string> args) {
  args.insert(args.begin(), {*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/tests/together/pages/" + script});
  auto run = Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(120'000)});
  json seen = json::parse(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), nullptr, false);
  if (!seen.is_object()) return json{{"error", run.out + run.err}};
  if (seen.contains("error")) seen["error"] = seen["error"].get<std::string>() + "\n" + run.err;
  return seen;
}

// My PCs and the join page with no PC behind them, in the browser (pcs_and_join_driver.mjs).
json PcsAndJoin(const std::vector<std::string>& args) { return DriverFound("pcs_and_join_driver.mjs", args); }

// My PCs tells two PCs of one name apart as the program's device lists do, numbered in the
// order of their ids; a PC that answered a moment ago that its browser sessions are off is
// running, though its live link is not here: online, with its sessions off, and Open asks it
// again; a PC only seen is offline.
TEST_P(CloudPageCalls, MyPcsNumbersPcsOfOneNameAndShowsARunningPcWithSessionsOffOnline) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("node");
  const std::string email = "two@example.test";
  TestDevice a = Register(email, "pc-a", {{"name", "vm"}});
  TestDevice b = Register(email, "pc-b", {{"name", "vm"}});
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  TestDevice c = Register(email, "pc-c", {{"name", "Study"}});
  ASSERT_EQ(200, Approve(a, "pc-c").status);
  auto hub = Hub(a);
  // The second "vm" answers a browser session that its browser sessions are off.
  browser_ = SignIn(email, "", false);
  auto opened = Browser("POST", "/web/sessions", {{"device", "pc-b"}, {"mode", "pc"}}).Json();
  const std::string base = "/web/sessions/" + opened.value("origin", "") + "/" + opened.value("session", "");
  ASSERT_EQ(200, Browser("POST", base + "/offer", {{"sdp", "v=0"}}).status);
  ASSERT_EQ(200, As(b, "PUT", "/notes/web-" + opened.value("session", ""), {{"json", json{{"answer", ""}, {"reason", "switched-off"}}.dump()}}).status);
  ASSERT_EQ("switched-off", Browser("GET", base + "/answer").Json().value("reason", ""));

  const json seen = PcsAndJoin({"pcs", "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/app", std::string(PYLONAR_SHOTS) + "/cloud-pages", email, "correct horse battery"});
  ASSERT_FALSE(seen.contains("error")) << seen.dump(1);
  std::map<std::string, json> rows;
  for (const json& row : seen.value("rows", json::array())) rows[row.value("id", "")] = row;
  ASSERT_EQ(3u, rows.size()) << seen.dump(1);
  EXPECT_EQ("vm (1)", rows["pc-a"].value("name", ""));
  EXPECT_EQ("vm (2)", rows["pc-b"].value("name", ""));
  EXPECT_EQ("Study", rows["pc-c"].value("name", ""));
  EXPECT_EQ("Online \u00B7 browser sessions: not tried yet", rows["pc-a"].value("state", ""));
  EXPECT_EQ("Online \u00B7 browser sessions are off on this PC", rows["pc-b"].value("state", ""));
  EXPECT_TRUE(rows["pc-b"].value("open", false));
  EXPECT_EQ("Offline, seen just now \u00B7 browser sessions: not tried yet", rows["pc-c"].value("state", ""));
  EXPECT_FALSE(rows["pc-c"].value("open", true));
}

// A join with a code no invite has: the page says so, and no spinner turns behind its notice.
TEST_P(CloudPageCalls, AJoinWithAnUnknownCodeSaysSoWithNoSpinnerBehind) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("node");
  const json seen = PcsAndJoin({"join", "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/join", std::string(PYLONAR_SHOTS) + "/cloud-pages", "ABCDEFGHJ"});
  ASSERT_FALSE(seen.contains("error")) << seen.dump(1);
  EXPECT_EQ("not-found", seen.value("reason", ""));
  EXPECT_EQ("No invite has this code. Check the code and try again.", seen.value("notice", ""));
  EXPECT_FALSE(seen.value("spinner", true)) << "the spinner turns behind the notice";
  EXPECT_FALSE(seen.value("waitText", true)) << seen.dump(1);
}

// The lines a page's element (its lead by default) is wrapped into in a real Chromium at a
// phone's width, in a language; the screenshot lands in `shots`.
json PageLines(const std::string& url, const std::string& shots, const std::string& locale, int width,
               const std::string& selector = ".lead") {
  return DriverFound("signin_lines_driver.mjs", {url, shots, locale, std::to_string(width), selector});
}

// The sign-in page in Korean, which writes spaces between its words, breaks its lines only
// there, never inside a word ("받 / 습니다"), at each width of a phone's screen; the screenshots
// show it.
TEST_P(CloudPageCalls, TheKoreanSignInPageBreaksItsLinesBetweenWordsOnly) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("node");
  // A sign-in the program asked for: the page of any other link shows no form.
  ASSERT_EQ(200, Api("POST", "/identity/signin-request",
                     json{{"challenge", std::string(43, 'A')}, {"state", std::string(32, 'a')}, {"port", "18999"}, {"name", "Ann's PC"}}.dump())
                     .status);
  const std::string url = "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/signin?port=18999&state=" +
                          std::string(32, 'a') + "&challenge=" + std::string(43, 'A');
  const std::string shots = std::string(PYLONAR_SHOTS) + "/signin-lines";
  for (const int width : {300, 340, 380}) {
    SCOPED_TRACE(width);
    const json seen = PageLines(url, shots + "/" + std::to_string(width), "ko-KR", width);
    ASSERT_FALSE(seen.contains("error")) << seen.dump(1);
    EXPECT_EQ("ko", seen.value("lang", ""));
    const json lines = seen.value("lines", json::array());
    ASSERT_GE(lines.size(), 3u) << seen.dump(1);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string line = lines[i].get<std::string>(), next = lines[i + 1].get<std::string>();
      EXPECT_TRUE(line.ends_with(" ") || next.starts_with(" ")) << "a word is cut: \"" << line << "\" / \"" << next << "\"";
    }
  }
}

// The pages in Japanese at a phone's width break their lines by Japanese rules: no line starts
// with a small kana, the prolonged sound mark or a closing mark ("このコンピ / ューター",
// "してくださ / い。"), and no katakana word or phrase is cut ("入力してく / ださい。").
TEST_P(CloudPageCalls, TheJapanesePagesBreakTheirLinesByJapaneseRules) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("node");
  const std::string base = "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1";
  // A sign-in the program asked for: the page of any other link shows no form.
  ASSERT_EQ(200, Api("POST", "/identity/signin-request",
                     json{{"challenge", std::string(43, 'A')}, {"state", std::string(32, 'a')}, {"port", "18999"}, {"name", "Ann's PC"}}.dump())
                     .status);
  struct Page {
    const char* name;
    std::string path;
  } pages[] = {{"sign-in", "/signin?port=18999&state=" + std::string(32, 'a') + "&challenge=" + std::string(43, 'A')},
               {"browser sessions", "/app"},
               {"join", "/join"}};
  // Characters that may not start a line, as UTF-32.
  const std::u32string noStart = U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶー、。，．）」』】〕〉》！？・：；…";
  const std::u32string whole[] = {U"ください", U"コンピューター", U"サインイン", U"アカウント", U"ブラウザー"};
  auto katakana = [](char32_t c) { return (c >= U'ァ' && c <= U'ヺ') || c == U'ー'; };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    const json seen = PageLines(base + page.path, std::string(PYLONAR_SHOTS) + "/ja-lines", "ja-JP", 390);
    ASSERT_FALSE(seen.contains("error")) << seen.dump(1);
    EXPECT_EQ("ja", seen.value("lang", ""));
    std::vector<std::u32string> lines;
    for (const json& l : seen.value("lines", json::array())) lines.push_back(Sys::Utf8ToU32(l.get<std::string>()));
    ASSERT_GE(lines.size(), 2u) << seen.dump(1);
    std::u32string text;
    std::vector<size_t> breaks;
    for (const std::u32string& l : lines) {
      if (!text.empty()) breaks.push_back(text.size());
      text += l;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string at = seen["lines"][i - 1].get<std::string>() + " / " + seen["lines"][i].get<std::string>();
      ASSERT_FALSE(lines[i].empty());
      EXPECT_EQ(std::u32string::npos, noStart.find(lines[i].front())) << "a line starts with a mark that may not: " << at;
      EXPECT_FALSE(katakana(lines[i - 1].back()) && katakana(lines[i].front())) << "a katakana word is cut: " << at;
    }
    for (const std::u32string& w : whole) {
      for (size_t from = text.find(w); from != std::u32string::npos; from = text.find(w, from + 1))
        for (size_t b : breaks)
          EXPECT_FALSE(b > from && b < from + w.size()) << "a phrase is cut: " << seen["lines"].dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudPageCalls, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudPages, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

// The service's store is SQLite in each.
INSTANTIATE_TEST_SUITE_P(Browsers, CloudPagesInEachBrowser, ::testing::Values("chromium", "firefox"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
