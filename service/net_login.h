// Where the protection learns of SSH logins, and its thread.
//
// The SSH server's messages come from the system log: the text file
// <root>/var/log/auth.log when the system keeps one (a syslog daemon writes it), else the
// journal (messages of the identifier "sshd"). Either is read from its end when opened, so
// only logins after that count.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/net_protect.h"

namespace Pylonar::Service {

inline constexpr int64_t SshRetryMs = 300000;

class LoginSource {
 public:
  virtual ~LoginSource() = default;
  // The complete lines that arrived since the last call.
  virtual std::vector<std::string> NewLines() = 0;
};

// A text log file followed from its end; a file that is moved aside or cut short is read
// again from its start.
std::unique_ptr<LoginSource> OpenLogFile(const std::string& path);
// The journal's sshd messages; null when the journal cannot be opened.
std::unique_ptr<LoginSource> OpenJournal();
// The system's source (see above); null when there is none.
std::unique_ptr<LoginSource> OpenSshLog();

// The queue of failures between the readers and the judgement.
class FailureQueue {
 public:
  // False when 5000 failures wait already (this one is dropped).
  bool Push(FailedLogon f);
  std::deque<FailedLogon> TakeAll();

 private:
  std::mutex mu_;
  std::deque<FailedLogon> items_;
};

// The protection thread: one pass every 5000 ms (the switch, the source, the judgement,
// the upkeep every 30000 ms or when requests wait).
class ProtectWorker {
 public:
  using SourceOpener = std::function<std::unique_ptr<LoginSource>()>;
  ProtectWorker(std::unique_ptr<BlockRules> rules, SourceOpener opener, NetLog log);
  ~ProtectWorker();

  // One pass at the clock's current time (the thread's body; tests call it themselves).
  void Pass();
  void Start();
  void Stop();

 private:
  void Read();

  std::unique_ptr<BlockRules> rules_;
  SourceOpener opener_;
  NetLog log_;
  Protection protection_;
  FailureQueue queue_;
  std::unique_ptr<LoginSource> source_;
  bool wasOn_ = false;
  bool sshTried_ = false;
  int64_t sshAttemptMs_ = 0;
  bool upkeepDone_ = false;
  int64_t lastUpkeepMs_ = 0;

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace Pylonar::Service
