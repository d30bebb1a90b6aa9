#include "main/ssh/output_batch.h"

namespace Pylonar::Ssh {

std::shared_ptr<OutputBatch::Batch> OutputBatch::Add(const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  if (open_) {
    open_->Bytes += bytes;
    return nullptr;
  }
  open_ = std::make_shared<Batch>();
  open_->Bytes = bytes;
  return open_;
}

void OutputBatch::Seal() {
  std::lock_guard<std::mutex> g(mu_);
  open_.reset();
}

std::string OutputBatch::Take(const std::shared_ptr<Batch>& batch) {
  std::lock_guard<std::mutex> g(mu_);
  if (open_ == batch) open_.reset();
  return std::move(batch->Bytes);
}

}  // namespace Pylonar::Ssh
