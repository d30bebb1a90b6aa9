// The batches of the shared transfer queue that one owner (an SFTP panel, a transfer window)
// started: the owner counts the running ones before it closes and stops them all when it does.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "main/activity/transfers.h"

namespace Pylonar::Sftp {

class TransferGroup {
 public:
  using BatchPtr = Activity::Transfers::BatchPtr;
  using FileSpec = Activity::Transfers::FileSpec;

  // Starts an SFTP batch titled with the saved host's title; forgets finished batches.
  BatchPtr Start(bool upload, const std::string& title, const std::string& peer, const std::vector<FileSpec>& files);
  int CountRunning() const;
  // Stops every running batch through the queue, which runs their stop actions.
  void CancelAll();

 private:
  std::vector<int64_t> RunningIds() const;

  mutable std::mutex mu_;
  std::vector<BatchPtr> list_;
};

}  // namespace Pylonar::Sftp
