#include "service/net_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "service/parameters.h"
#include "service/service_paths.h"

namespace Pylonar::Service {
namespace {

constexpr size_t LineMax = 8192;

class LogFileSource final : public LoginSource {
 public:
  explicit LogFileSource(std::string path) : path_(std::move(path)) {
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      offset_ = st.st_size;
    }
  }

  std::vector<std::string> NewLines() override {
    std::vector<std::string> out;
    const Sys::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return out;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    if (st.st_dev != dev_ || st.st_ino != ino_ || st.st_size < offset_) {
      // Moved aside or cut short: the file at the path is a new one.
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      offset_ = 0;
      partial_.clear();
    }
    char buf[65536];
    for (;;) {
      ssize_t n = ::pread(fd.get(), buf, sizeof buf, offset_);
      if (n <= 0) break;
      offset_ += n;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          if (partial_.size() <= LineMax) out.push_back(partial_);
          partial_.clear();
        } else if (partial_.size() <= LineMax) {
          partial_ += buf[i];
        }
      }
    }
    return out;
  }

 private:
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t offset_ = 0;
  std::string partial_;
};

class JournalSource final : public LoginSource {
 public:
  explicit JournalSource(sd_journal* j) : j_(j) {}
  ~JournalSource() override { sd_journal_close(j_); }

  std::vector<std::string> NewLines() override {
    std::vector<std::string> out;
    while (sd_journal_next(j_) > 0) {
      const void* data = nullptr;
      size_t len = 0;
      if (sd_journal_get_data(j_, "MESSAGE", &data, &len) < 0 || len < 8) continue;
      std::string msg(static_cast<const char*>(data) + 8, len - 8);  // after "MESSAGE="
      if (msg.size() <= LineMax) out.push_back("sshd[0]: " + msg);
    }
    return out;
  }

 private:
  sd_journal* j_;
};

}  // namespace

std::unique_ptr<LoginSource> OpenLogFile(const std::string& path) { return std::make_unique<LogFileSource>(path); }

std::unique_ptr<LoginSource> OpenJournal() {
  sd_journal* j = nullptr;
  if (sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM) < 0) return nullptr;
  if (sd_journal_add_match(j, "SYSLOG_IDENTIFIER=sshd", 0) < 0 || sd_journal_seek_tail(j) < 0) {
    sd_journal_close(j);
    return nullptr;
  }
  sd_journal_previous(j);  // the tail: what comes next is new
  return std::make_unique<JournalSource>(j);
}

std::unique_ptr<LoginSource> OpenSshLog() {
  std::string auth = (SystemRoot() / "var/log/auth.log").string();
  struct stat st{};
  if (::stat(auth.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return OpenLogFile(auth);
  return OpenJournal();
}

bool FailureQueue::Push(FailedLogon f) {
  std::lock_guard lock(mu_);
  if (items_.size() >= FailureQueueMax) return false;
  items_.push_back(std::move(f));
  return true;
}

std::deque<FailedLogon> FailureQueue::TakeAll() {
  std::lock_guard lock(mu_);
  std::deque<FailedLogon> out;
  out.swap(items_);
  return out;
}

ProtectWorker::ProtectWorker(std::unique_ptr<BlockRules> rules, SourceOpener opener, NetLog log)
    : rules_(std::move(rules)), opener_(std::move(opener)), log_(log), protection_(*rules_, log) {}

ProtectWorker::~ProtectWorker() { Stop(); }

void ProtectWorker::Read() {
  if (!source_) return;
  for (const auto& line : source_->NewLines()) {
    auto login = ParseSshLine(line);
    if (!login) continue;
    if (login->accepted) Protection::MarkGoodAddress(login->address);
    else queue_.Push({login->address, login->user});
  }
}

void ProtectWorker::Pass() {
  ParamsDoc doc = LoadParams();
  auto one = [&](const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_number_unsigned() && it->get<uint64_t>() == 1;
  };
  bool on = one("ProtectOn");
  bool testMode = one("ProtectTest");
  int64_t now = Sys::TickMs();
  if (on && !source_ && (!sshTried_ || now - sshAttemptMs_ > SshRetryMs)) {
    sshTried_ = true;
    sshAttemptMs_ = now;
    source_ = opener_();
    if (source_) log_("protect-on ssh", nullptr, 0);
  }
  if (!on) {
    source_.reset();
    sshTried_ = false;
  }
  if (wasOn_ && !on) protection_.SwitchedOff();
  if (on && !wasOn_) protection_.RestoreBlocks();
  Read();
  auto failures = queue_.TakeAll();
  if (on) {
    for (const auto& f : failures) protection_.Decide(f, testMode);
    auto ask = doc.find("ProtectAsk");
    bool asks = ask != doc.end() && ask->is_string() && !ask->get<std::string>().empty();
    if (!upkeepDone_ || now - lastUpkeepMs_ >= UpkeepPeriodMs || asks) {
      upkeepDone_ = true;
      lastUpkeepMs_ = now;
      protection_.Upkeep();
    }
  }
  wasOn_ = on;
}

void ProtectWorker::Start() {
  thread_ = std::thread([this] {
    for (;;) {
      try {
        Pass();
      } catch (...) {
      }
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, std::chrono::milliseconds(ProtectPassMs), [&] { return stop_; })) break;
    }
  });
}

void ProtectWorker::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace Pylonar::Service
