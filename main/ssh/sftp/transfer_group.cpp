/*
 * Remembers the batches one owner started in the shared queue, and works out which still run by
 * matching their ids against a fresh view of that queue. The list has no running state of its own,
 * so a finished batch may stay in it until the next start prunes it.
 */
#include "main/ssh/sftp/transfer_group.h"

#include <algorithm>
#include <set>

namespace Pylonar::Sftp {

using Activity::Transfers;

namespace {

std::set<int64_t> RunningInQueue() {
  std::set<int64_t> ids;
  for (const auto& v : Transfers::Views())
    if (v.IsRunning()) ids.insert(v.Id);
  return ids;
}

}  // namespace

TransferGroup::BatchPtr TransferGroup::Start(bool upload, const std::string& title, const std::string& peer,
                                             const std::vector<FileSpec>& files) {
  // The queue names the saved host as the batch's peer; the fixed text is its label.
  BatchPtr batch = Transfers::Start(Transfers::Kind::Sftp, upload, title, peer, files, 0, 0, false);
  // The queue is asked before mu_ is taken, so no queue call runs under this lock.
  const std::set<int64_t> running = RunningInQueue();
  std::lock_guard<std::mutex> l(mu_);
  list_.erase(std::remove_if(list_.begin(), list_.end(),
                             [&](const BatchPtr& b) { return b != batch && !running.count(b->Id()); }),
              list_.end());
  list_.push_back(batch);
  return batch;
}

std::vector<int64_t> TransferGroup::RunningIds() const {
  const std::set<int64_t> running = RunningInQueue();
  std::vector<int64_t> out;
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& b : list_)
    if (running.count(b->Id())) out.push_back(b->Id());
  return out;
}

int TransferGroup::CountRunning() const { return static_cast<int>(RunningIds().size()); }

void TransferGroup::CancelAll() {
  // Works on a copy of the ids with mu_ already released, so a stop action may call back into this
  // group.
  for (int64_t id : RunningIds()) Transfers::Cancel(id);
}

}  // namespace Pylonar::Sftp
