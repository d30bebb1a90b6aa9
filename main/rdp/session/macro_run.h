// Records the person's input in one RDP session as macro steps and plays saved macros into
// it: keys, typed text, pointer events scaled to the session's desktop, waits, waits for a
// screen region to change, clicks on text found on screen and clicks on elements of a linked
// PC. Playback runs on its own thread; every played macro leaves an entry in the run log.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/macros/macro.h"
#include "main/macros/macro_store.h"

namespace Pylonar::Rdp {

// What playback and recording use of the session. Playback calls it from its own thread; the
// view's implementation moves what needs the picture to the UI thread.
class MacroTarget {
 public:
  virtual ~MacroTarget() = default;
  virtual bool HasSession() = 0;
  virtual void Key(uint16_t vk, bool down) = 0;
  virtual void Pointer(int32_t flags, int32_t x, int32_t y) = 0;
  virtual std::pair<int32_t, int32_t> DesktopSize() = 0;
  // Region x, y, w, h (0, 0, 0, 0: the whole screen).
  virtual std::vector<int32_t> Grid(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
  virtual bool GridChanged(const std::vector<int32_t>& a, const std::vector<int32_t>& b) = 0;
  virtual std::string DescribeChange(const std::vector<int32_t>& a, const std::vector<int32_t>& b) = 0;
  virtual std::optional<std::pair<int32_t, int32_t>> FindText(const std::string& text, int32_t x, int32_t y,
                                                               int32_t w, int32_t h) = 0;
  // Types the text; returns false when cancelled.
  virtual bool Type(const std::string& text, const std::atomic<bool>& cancel) = 0;
  virtual void SetRecorder(std::function<void(const Macros::MacroStep&)> recorder) = 0;
};

class MacroRun {
 public:
  static constexpr size_t MaxSteps = 5000;
  static constexpr int64_t MaxDelayMs = 60000;

  // Recorded keys are never stored as they were typed: the runner cannot tell a password
  // prompt on the remote desktop from any other field, so each run of recorded key steps is
  // kept as one TEXT step whose text is SealedKeysMark followed by the keys sealed with the
  // vault (their codes, directions and pauses); playback opens it and presses the keys as
  // recorded. Without a vault the keys are left out of the recording.
  static constexpr const char* SealedKeysMark = Macros::MacroStep::SealedKeysMark;
  static bool IsSealedKeys(const Macros::MacroStep& step);

  // The linked PC's answer to a click on one of its elements (target, operation, arguments,
  // time-out, run id) -> {"ok": bool, "error": text}; runs on the playback thread.
  using ElementAsk = std::function<nlohmann::json(const std::string&, const std::string&, const nlohmann::json&,
                                                  int64_t, const std::string&)>;
  // What the runner uses of the program around it.
  struct Neighbours {
    // None: no PC can be asked.
    ElementAsk askElement;
    // Sealing and opening the recorded keys; none: with the application's vault.
    std::function<std::optional<std::string>(const std::string&)> seal, open;
  };

  struct Progress {
    bool Playing = false;
    int32_t Pass = 0, Row = 0, Rows = 0;
  };

  MacroRun(MacroTarget* target, std::string hostId, Neighbours neighbours = {});
  ~MacroRun();

  void StartRecording();
  std::vector<Macros::MacroStep> StopRecording();
  std::vector<Macros::MacroStep> Recorded();
  bool Recording();
  void Play(const Macros::Macro& macro, Macros::MacroLog::Vias via);
  void Stop();
  void StopAll();
  // Waits for the playback thread to end (tests and the view's close).
  void Join();

  bool Playing() const;
  std::string RunningName() const;
  std::string RunId() const;
  Progress CurrentProgress() const;
  std::function<void()> Changed;  // any thread

 private:
  struct Run;
  void OnStep(const Macros::MacroStep& step);
  // Appends the pending run of keys to the recording, sealed (lock held).
  void CloseKeyRun();
  Macros::MacroLog::Results PlaySealedKeys(Run& run, const Macros::MacroStep& step, std::vector<int32_t>& held);
  void ChainLoop(std::shared_ptr<Run> run, Macros::Macro macro, Macros::MacroLog::Vias via);
  Macros::MacroLog::Results PlayOne(Run& run, const Macros::Macro& macro, Macros::MacroLog::Vias via);
  Macros::MacroLog::Results PlaySteps(Run& run, const Macros::Macro& macro, std::vector<int32_t>& held,
                                      const std::function<void(int32_t)>& reached);
  bool Wait(Run& run, int64_t ms);
  void Raise();
  // Seals (or opens) the text of a key run; none when it cannot be.
  std::optional<std::string> ThroughVault(bool seal, const std::string& text) const;

  MacroTarget* target_;
  std::string hostId_;
  const Neighbours neighbours_;
  mutable std::mutex lock_;
  std::optional<std::vector<Macros::MacroStep>> recording_;
  int64_t lastRecorded_ = 0;
  // The keys recorded since the last other step: (code, down, pause before it), and the pause
  // before the first.
  std::vector<std::array<int64_t, 3>> keyRun_;
  int64_t keyRunDelay_ = 0;
  std::shared_ptr<Run> run_;
  std::string runningName_, runId_;
  Progress progress_;
  std::vector<std::thread> threads_;
};

}  // namespace Pylonar::Rdp
