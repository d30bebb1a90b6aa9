// Files and folders sent to a phone (each folder with the files below it, under its own name)
// as one batch of the transfers list: one batch at a time per phone (a later one waits),
// Sending notes while it runs, then Sent or Failed. A failed link is tried again after 5, 15
// and 45 s; a phone that keeps partial files (feature level 2 and up) resumes them. The
// batch's retry sends the same paths again.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/link/peer.h"
#include "main/link/requests.h"
#include "main/phone/link/link_notes.h"
#include "main/phone/link/phone_calls.h"
#include "main/phone/link/phone_lines.h"
#include "main/phone/link/phone_tasks.h"

namespace Pylonar::Link {

class PhoneFileSends {
 public:
  static constexpr int64_t SendRetryMs[3] = {5000, 15000, 45000};

  struct Parts {
    PhoneCalls& calls;
    PhoneLines& lines;
    LinkNotes& notes;
    PhoneTasks& tasks;
  };
  explicit PhoneFileSends(Parts parts) : p_(parts) {}

  // Registers the batch and returns.
  void SendFiles(const Peer& phone, const std::vector<std::string>& paths);
  // The same, sending on the caller's thread (a test seam: tests wait for the send this way).
  void SendFilesNow(const Peer& phone, const std::vector<std::string>& paths);
  // The files the paths name: a file as itself, a folder's regular files with their folders
  // relative to the folder's parent; symbolic links are not followed and what cannot be read is
  // left out.
  static std::vector<PylonarLink::Outgoing> FilesOf(const std::vector<std::string>& paths);

 private:
  struct FileSend;
  struct SendTurn;
  std::shared_ptr<FileSend> PrepareSend(const Peer& phone, const std::vector<std::string>& paths);
  void RunSend(const std::shared_ptr<FileSend>& send);

  Parts p_;
  std::mutex sendTurnsMu_;
  std::map<std::string, std::shared_ptr<SendTurn>> sendTurns_;
  std::atomic<int> waitingSends_{0};
};

}  // namespace Pylonar::Link
