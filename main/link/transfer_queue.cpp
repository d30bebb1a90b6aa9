/*
 * Lets link code report a transfer into the activity list: starting one creates a batch there, and
 * the returned entry holds that batch and forwards progress, failed paths, cancel handler and
 * finish to it.
 */
#include <algorithm>

#include "main/activity/transfers.h"
#include "main/link/server.h"

namespace Pylonar::Link::PylonarLink {
namespace {

class QueueEntry final : public TransferEntry {
 public:
  explicit QueueEntry(Activity::Transfers::BatchPtr batch) : batch_(std::move(batch)) {}
  void SetCancel(std::function<void()> cancel) override { Activity::Transfers::SetCancel(batch_, std::move(cancel)); }
  void Report(const std::string& path, int64_t done, int64_t size) override {
    Activity::Transfers::Advance(batch_, path, done, size);
  }
  void MarkNotCompleted(const std::string& path) override { Activity::Transfers::MarkFailed(batch_, path); }
  void Finish(const std::string& error, const std::string& location) override {
    // An empty `error` is passed on as nullopt, so callers finish without an error by giving an
    // empty string.
    Activity::Transfers::Finish(batch_, error.empty() ? std::nullopt : std::optional<std::string>(error), location);
  }

 private:
  Activity::Transfers::BatchPtr batch_;
};

}  // namespace

std::shared_ptr<TransferEntry> QueueTransfer(const std::string& title, int64_t count, int64_t total) {
  // Clamped before narrowing, so -1 becomes 0 and 3000000000 becomes 2147483647 rather than
  // wrapping to a negative count.
  const auto files = static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX));
  return std::make_shared<QueueEntry>(
      Activity::Transfers::Start(Activity::Transfers::Kind::Phone, false, title, "", {}, files, std::max<int64_t>(total, 0), false));
}

}  // namespace Pylonar::Link::PylonarLink

namespace Pylonar::Link {

std::shared_ptr<TransferEntry> IReceiver::StartTransfer(const std::string& title, int64_t count, int64_t total) {
  return PylonarLink::QueueTransfer(title, count, total);
}

}  // namespace Pylonar::Link
