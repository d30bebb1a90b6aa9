// Output of a reader thread gathered for one turn of the UI thread: the first bytes after the
// UI took the last batch open a new batch (whose turn the caller posts), and the bytes that
// come before that turn runs join it, so a burst of output costs one wake-up of the UI.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace Pylonar::Ssh {

class OutputBatch {
 public:
  struct Batch;
  // Adds `bytes` to the open batch; a new batch, to be handed to one posted turn that calls
  // Take, when none was open.
  std::shared_ptr<Batch> Add(const std::string& bytes);
  // Ends the open batch: what comes after it goes into a new one, so that it is shown after
  // whatever the caller posts now.
  void Seal();
  // The bytes of `batch`; it takes no more.
  std::string Take(const std::shared_ptr<Batch>& batch);

 private:
  std::mutex mu_;
  std::shared_ptr<Batch> open_;
};

struct OutputBatch::Batch {
  std::string Bytes;
};

}  // namespace Pylonar::Ssh
