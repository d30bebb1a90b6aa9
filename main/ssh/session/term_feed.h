// What an SSH view sends its terminal: the shell's output gathered into batches, the view's own
// status lines (framed) and page clears, each posted to the UI thread in the order it was made,
// and none once the view has gone. Callable from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QVariant>

#include "main/ssh/output_batch.h"

namespace Pylonar::Ssh {

// Where the view's terminal output goes: the terminal page in the program, a recorder in tests.
// Called on the UI thread.
class TermOutput {
 public:
  virtual ~TermOutput() = default;
  virtual void Write(const std::string& bytes) = 0;
  // A status line of the view (already framed).
  virtual void Status(const std::string& line) = 0;
  virtual void Clear() = 0;
  // Runs a page function and hands its result to `done` on the UI thread (an output that is
  // not a page answers nothing).
  virtual void Query(const std::string& /*script*/, std::function<void(const QVariant&)> done) { done(QVariant()); }
};

class TermFeed {
 public:
  // Framing of the status lines written into the terminal.
  static constexpr const char* StatusPrefix = "\r\n\x1b[38;5;244m[Pylonar] ";
  static constexpr const char* ErrorPrefix = "\r\n\x1b[38;5;203m[Pylonar] ";
  static constexpr const char* StatusSuffix = "\x1b[0m\r\n";

  // Feeds `output` while `alive` is there and set.
  TermFeed(std::shared_ptr<TermOutput> output, std::shared_ptr<std::atomic<bool>> alive);

  // The shell's output, joined with what is not yet shown.
  void Shell(const std::string& bytes);
  // Runs `call` on the UI thread after the output gathered so far.
  void After(std::function<void(TermOutput&)> call);
  // A status line of the view, after the output gathered so far.
  void Status(const std::string& text, bool error = false);
  void Clear();

  const std::shared_ptr<TermOutput>& Output() const { return output_; }

 private:
  void Post(std::function<void(TermOutput&)> call);

  std::shared_ptr<TermOutput> output_;
  std::weak_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<OutputBatch> batch_ = std::make_shared<OutputBatch>();
};

}  // namespace Pylonar::Ssh
