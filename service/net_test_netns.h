// Test helpers of the network protections: a user and network namespace of the test
// process (each case runs in a process of its own, so the namespace ends with the case),
// `ip` inside it, and a recording log.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "service/net_keep.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

inline bool WriteProcFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Moves the calling (single-threaded) test process into a new user and network namespace;
// the user namespace maps every id to itself when the test runs as root, else only the
// test's own user as root. Falls back to a network namespace alone. Loopback is brought up.
inline bool EnterTestNamespace(std::string* why) {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  // Every id this process's own namespace knows, mapped to itself.
  auto identity = [](const char* path) {
    std::string out;
    FILE* f = std::fopen(path, "re");
    if (!f) return out;
    unsigned long inside = 0, outside = 0, count = 0;
    while (std::fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3) {
      out += std::to_string(inside) + " " + std::to_string(inside) + " " + std::to_string(count) + "\n";
    }
    std::fclose(f);
    return out;
  };
  std::string uids = identity("/proc/self/uid_map"), gids = identity("/proc/self/gid_map");
  bool entered = false;
  if (uid == 0) {
    // A map wider than one's own id is written from the parent namespace: a child made
    // before the unshare writes it.
    int go[2];
    if (::pipe2(go, O_CLOEXEC) == 0) {
      pid_t self = ::getpid();
      pid_t child = ::fork();
      if (child == 0) {
        char c;
        bool ok = ::read(go[0], &c, 1) == 1 && c == 'u' &&
                  WriteProcFile(("/proc/" + std::to_string(self) + "/uid_map").c_str(), uids) &&
                  WriteProcFile(("/proc/" + std::to_string(self) + "/gid_map").c_str(), gids);
        ::_exit(ok ? 0 : 1);
      }
      ::close(go[0]);
      bool shared = child > 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
      if (child > 0) {
        ::write(go[1], shared ? "u" : "x", 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (shared && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
          *why = "cannot map the user namespace";
          ::close(go[1]);
          return false;
        }
      }
      ::close(go[1]);
      entered = shared;
    }
  } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    if (!(WriteProcFile("/proc/self/setgroups", "deny") &&
          WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
          WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
      *why = "cannot map the user namespace";
      return false;
    }
    entered = true;
  }
  if (entered) {
  } else if (::unshare(CLONE_NEWNET) != 0) {
    *why = "cannot make a network namespace here";
    return false;
  }
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(10000);
  auto r = Sys::RunProcess({"/usr/sbin/ip", "link", "set", "lo", "up"}, o);
  if (!r.started || r.exitCode != 0) {
    *why = "ip does not work in the namespace: " + r.err;
    return false;
  }
  return true;
}

#define PYLONAR_ENTER_NETNS()                                                   \
  do {                                                                          \
    std::string why_;                                                           \
    if (!::Pylonar::Tests::EnterTestNamespace(&why_)) GTEST_SKIP() << why_;     \
  } while (0)

// Runs `ip args...` in the namespace; the output, or a failure of the test.
inline std::string Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/sbin/ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(10000);
  auto r = Sys::RunProcess(argv, o);
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  EXPECT_EQ(r.exitCode, 0) << "ip" << shown << ": " << r.err;
  return r.out;
}

// Every line the code under test logs, as "word[ detail] number".
struct RecordingLog {
  std::vector<std::string> lines;
  Service::NetLog Fn() {
    return [this](const char* word, const char* detail, uint32_t number) {
      std::string line = word;
      if (detail && *detail) line += std::string(" ") + detail;
      line += " " + std::to_string(number);
      lines.push_back(line);
    };
  }
  size_t Count(const std::string& line) const {
    size_t n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }
  std::string All() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

}  // namespace Pylonar::Tests
