/*
 * Turns the session's input events into macro steps and plays stored steps back into the session.
 * While recording, the target calls OnStep, which gathers keys in keyRun_ until CloseKeyRun seals
 * them into one step, and StopRecording hands out the list. Play starts a thread in ChainLoop,
 * which calls PlayOne for each macro of a chain, and that calls PlaySteps for its passes. The
 * threads share their state under lock_, and run_ marks the current playback: Stop clears it and
 * sets its cancel flag without waiting, while Join waits for the threads to end.
 */
#include "main/rdp/session/macro_run.h"

#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "main/base/app.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "main/macros/macro_steps.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

using Macros::Macro;
using Macros::MacroLog;
using Macros::MacroStep;
using Kinds = Macros::MacroStep::Kinds;
using Results = Macros::MacroLog::Results;

// The token of one playback, shared by all macros of its chain. Both run_ and the thread own it,
// so Stop can let go of it while the thread still reads cancel. Comparing it with run_ tells a
// thread whether it is still the current playback.
struct MacroRun::Run {
  std::atomic<bool> cancel{false};
};

namespace {
// Truncates towards zero and saturates at the int32 limits, because casting a double outside that
// range is undefined; 12.9 gives 12 and 1e12 gives 2147483647.
int32_t Scale(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
std::string NewRunId() {
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) std::random_device{}(), std::fill(std::begin(b), std::end(b), 0);
  return Sys::Hex(b, sizeof b, false);
}
// Both ends are included and from must not exceed to. Each thread has its own generator, so
// playback threads need no lock here.
int64_t RandomIn(int64_t from, int64_t to) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(from, to)(gen);
}
}  // namespace

// With the given sealing when there is one, else with the application's vault; none without
// either, or when the vault refuses.
std::optional<std::string> MacroRun::ThroughVault(bool seal, const std::string& text) const {
  // A given function replaces the vault entirely: when it returns none, the vault is not tried.
  // Sealing and opening are looked up separately.
  if (const auto& fn = seal ? neighbours_.seal : neighbours_.open) return fn(text);
  Hosts::Vault* vault = Base::Platform::Vault();
  if (vault == nullptr) return std::nullopt;
  try {
    return seal ? vault->Seal(text) : vault->Open(text);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Macro keys could not be ") + (seal ? "sealed: " : "opened: ") + e.what());
    return std::nullopt;
  }
}

bool MacroRun::IsSealedKeys(const MacroStep& step) { return step.SealedKeys(); }

MacroRun::MacroRun(MacroTarget* target, std::string hostId, Neighbours neighbours)
    : target_(target), hostId_(std::move(hostId)), neighbours_(std::move(neighbours)) {}

// The playback threads use this object and target_, so they must have ended before the members go;
// the target has to outlive this destructor.
MacroRun::~MacroRun() {
  StopAll();
  Join();
}

// Called with lock_ released throughout, so a Changed handler may call Playing or CurrentProgress;
// the mutex is not recursive.
void MacroRun::Raise() {
  if (Changed) Changed();
}

void MacroRun::StartRecording() {
  {
    std::lock_guard l(lock_);
    recording_.emplace();
    lastRecorded_ = 0;
    keyRun_.clear();
  }
  // Installed only after recording_ exists, so the first event already finds a list to go to.
  target_->SetRecorder([this](const MacroStep& s) { OnStep(s); });
  Raise();
}

// Events that arrive while a macro plays are dropped, as are those beyond MaxSteps.
void MacroRun::OnStep(const MacroStep& step) {
  std::lock_guard l(lock_);
  if (run_ || !recording_ || recording_->size() >= MaxSteps) return;
  int64_t now = Sys::TickMs();
  // The cap keeps a long break out of the macro: 90000 ms between two steps is stored as 60000.
  int64_t delay = recording_->empty() ? 0 : std::min(now - lastRecorded_, MaxDelayMs);
  auto plainMove = [](const MacroStep& s) { return s.Kind == Kinds::POINTER && s.Arg3 == MacroStep::PtrMove; };
  lastRecorded_ = now;
  if (step.Kind == Kinds::KEY) {
    if (keyRun_.size() >= MaxSteps) return;
    if (keyRun_.empty()) keyRunDelay_ = delay;
    // The first key gets a pause of 0 because its pause is kept in keyRunDelay_ and becomes the
    // delay of the whole step; storing it here too would wait twice. A key pressed 300 ms after a
    // click and released 20 ms later gives a step delay of 300 and pauses of 0 and 20.
    keyRun_.push_back({step.Arg1, step.Arg2 == 1 ? 1 : 0, keyRun_.empty() ? 0 : delay});
    return;
  }
  // Pending keys go in before this step to keep the order. That can add a step, so the limit is
  // checked again: from 4999 steps the keys make 5000 and this step is dropped.
  CloseKeyRun();
  if (recording_->size() >= MaxSteps) return;
  MacroStep copy = step;
  // Consecutive plain moves collapse into the last position, with their delays added so the timing
  // holds: a move to 1,1 followed 100 ms later by one to 5,5 leaves one step at 5,5 with a delay
  // of 100.
  if (!recording_->empty() && plainMove(step) && plainMove(recording_->back())) {
    copy.DelayMs = recording_->back().DelayMs + delay;
    recording_->back() = copy;
  } else {
    copy.DelayMs = delay;
    recording_->push_back(copy);
  }
}

// Runs with lock_ held, so a given seal function must not call back into this runner.
void MacroRun::CloseKeyRun() {
  if (keyRun_.empty() || !recording_) return;
  const std::string keys = nlohmann::json(keyRun_).dump();
  const size_t count = keyRun_.size();
  // Emptied before sealing, so keys that cannot be sealed are gone and are not tried again with
  // the next run.
  keyRun_.clear();
  std::optional<std::string> sealed = ThroughVault(true, keys);
  if (!sealed) {
    Base::App::Log("Macro recording left out " + std::to_string(count) + " key events: no vault to seal them");
    return;
  }
  recording_->push_back({Kinds::TEXT, 0, 0, 0, SealedKeysMark + *sealed, keyRunDelay_, false});
}

std::vector<MacroStep> MacroRun::StopRecording() {
  // The recorder is taken off first so that no new event is asked for, then the last keys are
  // closed into the list before it is moved out.
  target_->SetRecorder(nullptr);
  std::vector<MacroStep> out;
  {
    std::lock_guard l(lock_);
    CloseKeyRun();
    if (recording_) out = std::move(*recording_);
    recording_.reset();
  }
  Raise();
  return out;
}

std::vector<MacroStep> MacroRun::Recorded() {
  std::lock_guard l(lock_);
  // The open run of keys shows as the one step it becomes; closing it here would cut what the
  // person types into as many steps as the status line was drawn.
  std::vector<MacroStep> out = recording_ ? *recording_ : std::vector<MacroStep>{};
  // This step carries the mark alone with no keys behind it, so it serves for counting and
  // display, not for playing.
  if (recording_ && !keyRun_.empty()) out.push_back({Kinds::TEXT, 0, 0, 0, SealedKeysMark, keyRunDelay_, false});
  return out;
}

bool MacroRun::Recording() {
  std::lock_guard l(lock_);
  return recording_.has_value();
}

bool MacroRun::Playing() const {
  std::lock_guard l(lock_);
  return run_ != nullptr;
}
// The name and the run id keep their last values after a run ends; Playing tells whether they are
// current.
std::string MacroRun::RunningName() const {
  std::lock_guard l(lock_);
  return runningName_;
}
std::string MacroRun::RunId() const {
  std::lock_guard l(lock_);
  return runId_;
}
MacroRun::Progress MacroRun::CurrentProgress() const {
  std::lock_guard l(lock_);
  return progress_;
}

// Any earlier playback is cancelled first, but its thread is not waited for.
void MacroRun::Play(const Macro& macro, MacroLog::Vias via) {
  Stop();
  auto run = std::make_shared<Run>();
  {
    std::lock_guard l(lock_);
    // Set before the thread starts, so that ChainLoop finds its own token in run_.
    run_ = run;
    runId_ = NewRunId();
    runningName_ = macro.Name;
    progress_ = {};
  }
  Raise();
  std::lock_guard l(lock_);
  // The macro is copied, so the caller's may change or go away during playback. The thread object
  // stays in threads_ until Join, because destroying a joinable std::thread ends the program.
  threads_.emplace_back([this, run, macro, via] { ChainLoop(run, macro, via); });
}

// Playing turns false at once, though the thread may need a moment to notice the flag. A call with
// nothing running returns without raising Changed.
void MacroRun::Stop() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard l(lock_);
    run = std::move(run_);
    run_.reset();
    progress_ = {};
  }
  if (!run) return;
  run->cancel = true;
  Raise();
}

// An open recording is ended and its steps are discarded.
void MacroRun::StopAll() {
  if (Recording()) StopRecording();
  Stop();
}

void MacroRun::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard l(lock_);
    // The threads are moved out so that lock_ is free during the wait; they take it to report
    // progress and to finish, and would otherwise block forever. Join must not be called on a
    // playback thread, for example from Changed.
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

Results MacroRun::PlaySealedKeys(Run& run, const MacroStep& step, std::vector<int32_t>& held) {
  std::optional<std::string> keys = ThroughVault(false, step.Text.substr(std::string_view(SealedKeysMark).size()));
  // Parsing without exceptions turns malformed text into a value that is no array, so it ends like
  // keys that cannot be opened: the macro stops before any of them is pressed.
  nlohmann::json list = keys ? nlohmann::json::parse(*keys, nullptr, false) : nlohmann::json();
  if (!list.is_array()) {
    Base::App::Log("Macro keys could not be opened with this vault");
    return Results::STOPPED;
  }
  for (const auto& k : list) {
    // An entry that is not three integers is skipped, not treated as a failure; so is a key code
    // outside 1 to 255, which is checked before the narrowing cast below.
    if (!k.is_array() || k.size() != 3 || !k[0].is_number_integer() || !k[1].is_number_integer() ||
        !k[2].is_number_integer())
      continue;
    const auto vk = k[0].get<int64_t>();
    const bool down = k[1].get<int64_t>() == 1;
    const int64_t pause = std::clamp<int64_t>(k[2].get<int64_t>(), 0, MaxDelayMs);
    if (vk < 1 || vk > 255) continue;
    if (pause > 0 && !Wait(run, pause)) return Results::STOPPED;
    if (!target_->HasSession()) return Results::DISCONNECTED;
    target_->Key(static_cast<uint16_t>(vk), down);
    if (down) held.push_back(static_cast<int32_t>(vk));
    else std::erase(held, static_cast<int32_t>(vk));
  }
  return Results::DONE;
}

// Returns false only when cancelled. Sleeping in slices of at most 20 ms lets a stop take effect
// soon even in a long wait, and the fixed end time keeps late wake-ups from adding up.
bool MacroRun::Wait(Run& run, int64_t ms) {
  int64_t end = Sys::TickMs() + ms;
  while (!run.cancel) {
    int64_t left = end - Sys::TickMs();
    if (left <= 0) return true;
    Sys::GetClock().SleepMs(std::min<int64_t>(left, 20));
  }
  return false;
}

// The next macro is looked up in the store after each one ends, so changes saved meanwhile count.
// A chain that leads back to itself runs until it is stopped or a macro does not end as DONE.
void MacroRun::ChainLoop(std::shared_ptr<Run> run, Macro macro, MacroLog::Vias via) {
  try {
    while (true) {
      Results r = PlayOne(*run, macro, via);
      if (r != Results::DONE || macro.ChainId.empty() || run->cancel) break;
      std::optional<Macro> next;
      for (const auto& m : Macros::MacroStore::Instance().ForHost(hostId_))
        if (m.Id == macro.ChainId) {
          next = m;
          break;
        }
      if (!next) break;
      // At least 100 ms pass between macros, so a chain with a delay of 0 cannot spin.
      if (!Wait(*run, std::max<int64_t>(100, macro.ChainDelayMs))) break;
      macro = *next;
      via = MacroLog::Vias::CHAIN;
      bool current;
      {
        std::lock_guard l(lock_);
        // Another Play may have taken over during the wait; its name and progress must not be
        // overwritten.
        current = run_ == run;
        if (current) runningName_ = macro.Name, progress_ = {};
      }
      if (current) Raise();
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Macro playback failed: ") + e.what());
  }
  bool current;
  {
    std::lock_guard l(lock_);
    current = run_ == run;
    if (current) run_.reset(), progress_ = {};
  }
  if (current) Raise();
}

Results MacroRun::PlayOne(Run& run, const Macro& macro, MacroLog::Vias via) {
  Base::App::Log("Macro " + macro.Name + ": " + std::to_string(macro.Steps.size()) + " steps, " +
                 std::to_string(macro.Repeat) + " passes, via " + std::to_string(static_cast<int>(via)));
  // Kept outside the try so that keys still down are released below however the steps end, by a
  // stop, a lost session or an exception.
  std::vector<int32_t> held;
  int64_t start = Sys::UnixMs();
  auto rows = Macros::MacroEdit::Analyze(macro.Steps);
  int32_t done = 0;
  Results result = Results::STOPPED;
  try {
    result = PlaySteps(run, macro, held, [&](int32_t n) { done = std::max(done, n); });
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Macro step failed: ") + e.what());
    result = Results::STOPPED;
  }
  for (int32_t vk : held) target_->Key(static_cast<uint16_t>(vk), false);
  // Disabled steps are never reported as reached, so a finished macro whose last row is disabled
  // would otherwise be logged as incomplete.
  if (result == Results::DONE) done = static_cast<int32_t>(rows.size());
  Macros::MacroHistory::Instance().Add(MacroLog(start, hostId_, macro.Id, macro.Name, via, result, done,
                                                static_cast<int32_t>(rows.size()), Sys::UnixMs() - start));
  return result;
}

Results MacroRun::PlaySteps(Run& run, const Macro& macro, std::vector<int32_t>& held,
                            const std::function<void(int32_t)>& reached) {
  auto [w, h] = target_->DesktopSize();
  // A macro recorded at 640x480 and played on 1280x960 gets a factor of 2, so a pointer step at
  // 100,50 lands on 200,100. A size below 1 on either side means no scaling.
  double sx = w >= 1 && macro.ScreenWidth >= 1 ? static_cast<double>(w) / macro.ScreenWidth : 1.0;
  double sy = h >= 1 && macro.ScreenHeight >= 1 ? static_cast<double>(h) / macro.ScreenHeight : 1.0;
  auto rows = Macros::MacroEdit::Analyze(macro.Steps);
  std::vector<int32_t> rowOf(macro.Steps.size(), 0);
  for (size_t r = 0; r < rows.size(); ++r)
    for (int32_t i = rows[r].Start; i < rows[r].End && i < static_cast<int32_t>(rowOf.size()); ++i)
      rowOf[static_cast<size_t>(i)] = static_cast<int32_t>(r);
  const int32_t rowCount = static_cast<int32_t>(rows.size());
  // No region becomes four zeros, the whole screen. A given one keeps at least one pixel each way:
  // width 1 at a factor of 0.5 truncates to 0 and is raised to 1.
  auto region = [&](const std::optional<Macros::MacroRegion>& r) -> std::array<int32_t, 4> {
    if (!r) return {0, 0, 0, 0};
    return {Scale(r->X * sx), Scale(r->Y * sy), std::max(1, Scale(r->W * sx)), std::max(1, Scale(r->H * sy))};
  };
  for (int32_t pass = 1;; ++pass) {
    // A Repeat of 3 returns at pass 4; 0 sets no limit. The check comes before the pause, so
    // nothing is waited after the last pass.
    if (macro.Repeat != 0 && macro.Repeat < pass) return Results::DONE;
    if (pass > 1 && macro.RepeatPauseMs >= 1 && !Wait(run, macro.RepeatPauseMs)) return Results::STOPPED;
    // One offset per row and pass, so the steps of a row shift together and a press and its
    // release stay on the same spot. The extra entry keeps index 0 valid when there are no rows.
    std::vector<std::pair<int32_t, int32_t>> jitter(static_cast<size_t>(rowCount) + 1, {0, 0});
    if (macro.JitterPx > 0)
      for (auto& j : jitter) j = {static_cast<int32_t>(RandomIn(-macro.JitterPx, macro.JitterPx)),
                                  static_cast<int32_t>(RandomIn(-macro.JitterPx, macro.JitterPx))};
    for (size_t i = 0; i < macro.Steps.size(); ++i) {
      const MacroStep& s = macro.Steps[i];
      if (s.Disabled) continue;
      int32_t row = rowOf[i];
      {
        std::lock_guard l(lock_);
        progress_ = {true, pass, row + 1, rowCount};
      }
      int64_t d = macro.DelayBefore(static_cast<int32_t>(i));
      // Only an existing delay is varied, and WAIT steps keep theirs exact. With a delay of 50 and
      // JitterMs 80 the result lies between 0 and 130.
      if (d > 0 && macro.JitterMs > 0 && s.Kind != Kinds::WAIT) d = std::max<int64_t>(0, d + RandomIn(-macro.JitterMs, macro.JitterMs));
      if (d > 0 && !Wait(run, d)) return Results::STOPPED;
      // Needed for steps without a delay, which never enter Wait.
      if (run.cancel) return Results::STOPPED;
      if (!target_->HasSession()) return Results::DISCONNECTED;
      // From the second pass on every row counts as reached, since the first pass went through
      // them all.
      reached(pass == 1 ? row + 1 : rowCount);
      auto [dx, dy] = jitter[static_cast<size_t>(row)];
      switch (s.Kind) {
        case Kinds::KEY:
          target_->Key(static_cast<uint16_t>(s.Arg1), s.Arg2 == 1);
          if (s.Arg2 == 1) held.push_back(s.Arg1);
          else std::erase(held, s.Arg1);
          break;
        case Kinds::TEXT:
          if (IsSealedKeys(s)) {
            if (Results r = PlaySealedKeys(run, s, held); r != Results::DONE) return r;
            break;
          }
          // These keys go down and up between the waits, so none is held when a wait is cancelled
          // and none has to enter held.
          if (s.Arg3 == 1) {
            target_->Key(17, true), target_->Key(65, true), target_->Key(65, false), target_->Key(17, false);
            if (!Wait(run, 40)) return Results::STOPPED;
            target_->Key(8, true), target_->Key(8, false);
            if (!Wait(run, 40)) return Results::STOPPED;
          }
          if (!target_->Type(s.Text, run.cancel)) return Results::STOPPED;
          break;
        case Kinds::POINTER:
          target_->Pointer(s.Arg3, Scale((s.Arg1 + dx) * sx), Scale((s.Arg2 + dy) * sy));
          break;
        // Nothing is left to do: any delay of this step was waited above.
        case Kinds::WAIT: break;
        // DelayMs is the time limit here, not a pause. Each look is compared with the first
        // picture, so slow changes add up, and a time-out is no failure: the macro goes on with
        // the next step.
        case Kinds::WAIT_SCREEN: {
          auto [x, y, rw, rh] = region(s.Region());
          auto base = target_->Grid(x, y, rw, rh);
          int64_t start = Sys::TickMs(), limit = std::clamp<int64_t>(s.DelayMs, 0, MaxDelayMs);
          bool changed = false;
          std::string what;
          while (Sys::TickMs() - start < limit) {
            if (!Wait(run, 200)) return Results::STOPPED;
            if (!target_->HasSession()) return Results::DISCONNECTED;
            auto now = target_->Grid(x, y, rw, rh);
            if (target_->GridChanged(base, now)) {
              changed = true;
              what = target_->DescribeChange(base, now);
              break;
            }
          }
          Base::App::Log(std::string("Macro screen wait ") + (changed ? "changed " + what : "timed out") + " after " +
                         std::to_string(Sys::TickMs() - start) + " of " + std::to_string(limit) + " ms");
          break;
        }
        case Kinds::CLICK_TEXT: {
          int64_t start = Sys::TickMs(), deadline = start + s.TimeoutMs();
          auto [x, y, rw, rh] = region(s.TailRegion());
          std::string needle = s.HeadText();
          std::optional<std::pair<int32_t, int32_t>> at;
          // The text is looked for at least once, even with no time left. The session is checked
          // before the deadline, so a lost one is reported as DISCONNECTED and not as NOT_FOUND.
          while (!(at = target_->FindText(needle, x, y, rw, rh))) {
            bool session = target_->HasSession();
            if (!session || Sys::TickMs() >= deadline) {
              Base::App::Log("Macro text not found after " + std::to_string(Sys::TickMs() - start) + " ms");
              return session ? Results::NOT_FOUND : Results::DISCONNECTED;
            }
            if (!Wait(run, 500)) return Results::STOPPED;
          }
          Base::App::Log("Macro text found at " + std::to_string(at->first) + "," + std::to_string(at->second) +
                         " after " + std::to_string(Sys::TickMs() - start) + " ms");
          int32_t button = s.Arg3 == 1 ? MacroStep::PtrButton2 : MacroStep::PtrButton1;
          // The position found is already in desktop pixels, so neither scale nor jitter is
          // applied.
          target_->Pointer(MacroStep::PtrMove, at->first, at->second);
          if (!Wait(run, 40)) return Results::STOPPED;
          target_->Pointer(button | MacroStep::PtrDown, at->first, at->second);
          if (!Wait(run, 60)) return Results::STOPPED;
          target_->Pointer(button, at->first, at->second);
          break;
        }
        case Kinds::UI_CLICK: {
          auto args = s.TextJson();
          std::string target = args.is_object() && args.contains("pc") && args["pc"].is_string()
                                   ? args["pc"].get<std::string>() : std::string("this");
          std::string op = s.Arg3 == 1 ? "invoke" : s.Arg3 == 2 ? "toggle" : "click";
          int64_t start = Sys::TickMs(), deadline = start + s.TimeoutMs();
          std::string error;
          bool ok = false;
          while (true) {
            const ElementAsk& ask = neighbours_.askElement;
            if (!ask) {
              error = "unavailable";
              break;
            }
            // One request gets between 1 and 8 seconds: with 20000 ms left it gets 8000, and with
            // 200 left still 1000, so the last one can run past the deadline.
            int64_t left = std::clamp<int64_t>(deadline - Sys::TickMs(), 1000, 8000);
            auto answer = ask(target, op, args, left, RunId());
            ok = answer.is_object() && answer.value("ok", false);
            error = answer.is_object() && answer.contains("error") && answer["error"].is_string()
                        ? answer["error"].get<std::string>() : "";
            // Only "busy" and "notReady" are worth another try; any other error is final.
            if (ok || (error != "busy" && error != "notReady") || Sys::TickMs() >= deadline || !target_->HasSession())
              break;
            if (!Wait(run, 700)) return Results::STOPPED;
          }
          Base::App::Log("Macro UI " + op + (ok ? " done" : " failed: " + error) + " after " +
                         std::to_string(Sys::TickMs() - start) + " ms");
          if (!ok) return target_->HasSession() ? Results::NOT_FOUND : Results::DISCONNECTED;
          break;
        }
      }
    }
  }
}

}  // namespace Pylonar::Rdp
