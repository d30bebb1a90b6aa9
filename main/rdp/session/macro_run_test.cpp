// The macro runner over a recording stand-in of the session: recording merges plain moves,
// playback scales pointer steps to the session's desktop, releases held keys and logs the run.
#include <gtest/gtest.h>

#include <mutex>

#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "main/base/lang.h"
#include "main/macros/macro_texts.h"
#include "main/rdp/session/macro_run.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Rdp {
namespace {
using Macros::MacroStep;
using Kinds = MacroStep::Kinds;

struct FakeSession : MacroTarget {
  std::mutex mu;
  std::vector<std::string> sent;
  std::function<void(const MacroStep&)> recorder;
  std::atomic<bool> session{true};
  void Add(std::string s) {
    std::lock_guard l(mu);
    sent.push_back(std::move(s));
  }
  std::vector<std::string> Sent() {
    std::lock_guard l(mu);
    return sent;
  }
  bool HasSession() override { return session; }
  void Key(uint16_t vk, bool down) override { Add("key " + std::to_string(vk) + (down ? " down" : " up")); }
  void Pointer(int32_t f, int32_t x, int32_t y) override {
    Add("ptr " + std::to_string(f) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  std::pair<int32_t, int32_t> DesktopSize() override { return {1280, 960}; }
  std::vector<int32_t> Grid(int32_t, int32_t, int32_t, int32_t) override { return {}; }
  bool GridChanged(const std::vector<int32_t>&, const std::vector<int32_t>&) override { return false; }
  std::string DescribeChange(const std::vector<int32_t>&, const std::vector<int32_t>&) override { return ""; }
  std::optional<std::pair<int32_t, int32_t>> FindText(const std::string& t, int32_t, int32_t, int32_t,
                                                       int32_t) override {
    if (t == "OK") return std::pair{50, 60};
    return std::nullopt;
  }
  bool Type(const std::string& text, const std::atomic<bool>&) override {
    Add("type " + text);
    return true;
  }
  void SetRecorder(std::function<void(const MacroStep&)> r) override { recorder = std::move(r); }
};

TEST(MacroRunRecording, MovesMergeAndDelaysAreMeasured) {
  Tests::ScopedFakeClock clock;
  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  FakeSession s;
  MacroRun run(&s, "host");
  run.StartRecording();
  ASSERT_TRUE(s.recorder);
  s.recorder({Kinds::POINTER, 1, 1, MacroStep::PtrMove, "", 0, false});
  clock->Advance(100);
  s.recorder({Kinds::POINTER, 5, 5, MacroStep::PtrMove, "", 0, false});
  clock->Advance(50);
  s.recorder({Kinds::KEY, 65, 1, 0, "", 0, false});
  auto steps = run.StopRecording();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].Arg1, 5);
  EXPECT_EQ(steps[0].DelayMs, 100);
  EXPECT_EQ(steps[1].DelayMs, 50);
  EXPECT_TRUE(MacroRun::IsSealedKeys(steps[1]));
  EXPECT_FALSE(s.recorder);
  Base::Platform::SetVault(nullptr);
}

// Whatever is typed while recording (a password among it) is stored sealed, never as key
// codes, and plays back as the keys and pauses that were recorded; without a vault the keys
// are left out.
TEST(MacroRunRecording, TypedKeysAreStoredSealedAndReplayAsRecorded) {
  Tests::ScopedFakeClock clock;
  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  FakeSession s;
  MacroRun run(&s, "host");
  run.StartRecording();
  s.recorder({Kinds::POINTER, 10, 20, MacroStep::PtrButton1 | MacroStep::PtrDown, "", 0, false});
  clock->Advance(300);
  const int32_t password[] = {83, 69, 67, 82, 69, 84};  // S E C R E T
  for (int32_t vk : password) {
    s.recorder({Kinds::KEY, vk, 1, 0, "", 0, false});
    clock->Advance(20);
    s.recorder({Kinds::KEY, vk, 0, 0, "", 0, false});
    clock->Advance(30);
    // The status line reads the recording between keys: what it counts is what is saved.
    EXPECT_EQ(run.Recorded().size(), 2u);
  }
  s.recorder({Kinds::KEY, 13, 1, 0, "", 0, false});
  auto steps = run.StopRecording();
  ASSERT_EQ(steps.size(), 2u);
  // Shown as recorded keys, never in the stored form.
  const auto caption = Macros::MacroTexts::StepCaption(steps[1], {});
  ASSERT_TRUE(caption);
  EXPECT_EQ(caption->find("sealed"), std::string::npos) << *caption;
  EXPECT_EQ(*caption, Base::Lang::Tr("녹화한 키 입력 (가림)"));
  EXPECT_EQ(steps[0].Kind, Kinds::POINTER);
  ASSERT_TRUE(MacroRun::IsSealedKeys(steps[1]));
  EXPECT_EQ(steps[1].DelayMs, 300);
  const std::string sealed = steps[1].Text.substr(std::string_view(MacroRun::SealedKeysMark).size());
  EXPECT_EQ(sealed.find('['), std::string::npos);  // no key list in the clear
  EXPECT_EQ(vault.Open(sealed).rfind("[[83,1,0],[83,0,20],[69,1,30]", 0), 0u);

  Macros::Macro m;
  m.Id = "sealed";
  m.Steps = steps;
  run.Play(m, Macros::MacroLog::Vias::DIRECT);
  run.Join();
  auto sent = s.Sent();
  ASSERT_EQ(sent.size(), 15u);
  EXPECT_EQ(sent[1], "key 83 down");
  EXPECT_EQ(sent[2], "key 83 up");
  EXPECT_EQ(sent[12], "key 84 up");
  EXPECT_EQ(sent[13], "key 13 down");  // recorded without its release: played, then released
  EXPECT_EQ(sent[14], "key 13 up");
  EXPECT_EQ(Macros::MacroHistory::Instance().For("host").at(0).Result, Macros::MacroLog::Results::DONE);

  // Without the vault they cannot be opened: the playback stops rather than typing anything.
  Base::Platform::SetVault(nullptr);
  FakeSession t;
  MacroRun noVault(&t, "host");
  noVault.StartRecording();
  t.recorder({Kinds::KEY, 65, 1, 0, "", 0, false});
  EXPECT_TRUE(noVault.StopRecording().empty());
  noVault.Play(m, Macros::MacroLog::Vias::DIRECT);
  noVault.Join();
  EXPECT_EQ(t.Sent(), std::vector<std::string>{"ptr 36864 10,20"});
  EXPECT_EQ(Macros::MacroHistory::Instance().For("host").at(0).Result, Macros::MacroLog::Results::STOPPED);
}

TEST(MacroRunPlayback, PointerStepsAreScaledHeldKeysReleasedAndTheRunLogged) {
  Tests::ScopedFakeClock clock;
  // The history is the program's one list: what earlier cases ran is not this case's.
  Macros::MacroHistory::Instance().RemoveFor("host");
  FakeSession s;
  MacroRun run(&s, "host");
  Macros::Macro m;
  m.Id = "m1";
  m.Name = "Scaled";
  m.ScreenWidth = 640;
  m.ScreenHeight = 480;
  m.Steps = {{Kinds::POINTER, 100, 50, MacroStep::PtrMove, "", 0, false},
             {Kinds::KEY, 16, 1, 0, "", 0, false},
             {Kinds::TEXT, 0, 0, 0, "hi", 0, false},
             {Kinds::CLICK_TEXT, 1, 0, 0, "OK", 0, false}};
  run.Play(m, Macros::MacroLog::Vias::DIRECT);
  run.Join();
  auto sent = s.Sent();
  std::vector<std::string> want = {"ptr 2048 200,100", "key 16 down", "type hi", "ptr 2048 50,60", "ptr 36864 50,60",
                                   "ptr 4096 50,60", "key 16 up"};
  EXPECT_EQ(sent, want);
  auto log = Macros::MacroHistory::Instance().For("host");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Result, Macros::MacroLog::Results::DONE);
  EXPECT_FALSE(run.Playing());
}

TEST(MacroRunPlayback, TextThatNeverShowsEndsNotFoundAndAGoneSessionDisconnected) {
  Tests::ScopedFakeClock clock;
  // The history is the program's one list: what earlier cases ran is not this case's.
  Macros::MacroHistory::Instance().RemoveFor("host");
  FakeSession s;
  MacroRun run(&s, "host");
  Macros::Macro m;
  m.Id = "m2";
  m.Steps = {{Kinds::CLICK_TEXT, 2, 0, 0, "Missing", 0, false}, {Kinds::KEY, 65, 1, 0, "", 0, false}};
  run.Play(m, Macros::MacroLog::Vias::DIRECT);
  run.Join();
  EXPECT_TRUE(s.Sent().empty());
  s.session = false;
  run.Play(m, Macros::MacroLog::Vias::DIRECT);
  run.Join();
  auto log = Macros::MacroHistory::Instance().For("host");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Result, Macros::MacroLog::Results::DISCONNECTED);
  EXPECT_EQ(log[1].Result, Macros::MacroLog::Results::NOT_FOUND);
}

}  // namespace
}  // namespace Pylonar::Rdp
