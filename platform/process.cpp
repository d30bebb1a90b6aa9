/*
 * Starts programs through posix_spawn with a pipe on each standard stream, feeds and drains those
 * pipes, and collects the exit status. StartProcess finds the program, builds its arguments and
 * environment and calls SpawnProgram; the pid and this side's pipe ends travel in a StartedProcess
 * to WaitProcess, which takes them over. The deadline is fixed at the start, so time spent between
 * the two calls counts against it. Writing to a program that stops reading relies on
 * IgnoreBrokenPipes having run first.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/clock.h"

extern char** environ;

namespace Pylonar::Sys {

namespace {

// Leaves -1 behind, so a second call on the same variable does nothing; the clean-up paths rely on
// this.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

int SpawnProgram(pid_t& pid, const std::string& program, char* const argv[], char* const envp[],
                 const SpawnSetup& setup) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const int streams[3] = {setup.stdinFd, setup.stdoutFd, setup.stderrFd};
  // File actions run in the order they are added. The duplicates must come before the closefrom,
  // which would otherwise close the source pipes first; dup2 also leaves close-on-exec off on 0, 1
  // and 2, so the pipe ends survive the exec.
  for (int i = 0; i < 3; ++i) {
    if (streams[i] >= 0) posix_spawn_file_actions_adddup2(&fa, streams[i], i);
  }
  // Nothing but the three standard streams reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!setup.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, setup.workDir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &def);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (setup.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's pid, which lets WaitProcess signal the
    // whole group through -pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto executable = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // At the last entry end becomes dirs.size() and start one past it, which ends the loop. Empty
  // entries, as in "/bin::/usr/bin", are skipped rather than read as the current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (executable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<StartedProcess> StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                                           std::string& error) {
  if (argv.empty()) {
    error = "no program given";
    return std::nullopt;
  }
  auto program = FindProgram(argv[0]);
  if (!program) {
    error = "program not found: " + argv[0];
    return std::nullopt;
  }

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    for (int* p : {inPipe, outPipe, errPipe}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
    return std::nullopt;
  }

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::map<std::string, std::string> envMap;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) envMap[k] = v;
  std::vector<std::string> envStore;
  envStore.reserve(envMap.size());
  for (const auto& [k, v] : envMap) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers are taken once envStore is complete; adding a string later could move the ones
  // they point to.
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  SpawnSetup setup;
  setup.stdinFd = inPipe[0];
  setup.stdoutFd = outPipe[1];
  setup.stderrFd = errPipe[1];
  setup.workDir = options.workDir;
  setup.newProcessGroup = true;
  int rc = SpawnProgram(pid, *program, args.data(), envp.data(), setup);
  // The child's ends must be closed here: while this process held a write end, reading the output
  // would never reach end of file.
  CloseFd(inPipe[0]);
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);
  if (rc != 0) {
    error = std::string("start: ") + std::strerror(rc);
    CloseFd(inPipe[1]);
    CloseFd(outPipe[0]);
    CloseFd(errPipe[0]);
    return std::nullopt;
  }

  // A blocking write of a long input could stall while the program itself waits for its output to
  // be read. Only this side's ends get the flag; the program's ends stay blocking.
  for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (options.input.empty()) CloseFd(inPipe[1]);
  StartedProcess started;
  started.pid = pid;
  started.in = inPipe[1];
  started.out = outPipe[0];
  started.err = errPipe[0];
  started.deadline = options.timeoutMs > 0 ? SystemClock().TickMs() + options.timeoutMs : 0;
  started.options = options;
  return started;
}

ProcessResult WaitProcess(StartedProcess& started) {
  ProcessResult r;
  r.started = true;
  const pid_t pid = started.pid;
  int inPipe[2] = {-1, started.in}, outPipe[2] = {started.out, -1}, errPipe[2] = {started.err, -1};
  started.in = started.out = started.err = -1;
  const ProcessOptions& options = started.options;
  const int64_t deadline = started.deadline;
  size_t written = 0;
  char buf[65536];
  // Runs until both outputs reach end of file, which does not yet mean that the program has ended;
  // waitpid below settles that.
  while (outPipe[0] >= 0 || errPipe[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    // Closed pipes are left out, so positions shift: with stdout closed, stderr takes slot 0,
    // stdin slot 1, and idxOut stays -1.
    int idxOut = -1, idxErr = -1, idxIn = -1;
    if (outPipe[0] >= 0) { idxOut = n; fds[n++] = {outPipe[0], POLLIN, 0}; }
    if (errPipe[0] >= 0) { idxErr = n; fds[n++] = {errPipe[0], POLLIN, 0}; }
    if (inPipe[1] >= 0) { idxIn = n; fds[n++] = {inPipe[1], POLLOUT, 0}; }
    int wait = -1;
    if (deadline > 0) {
      int64_t left = deadline - SystemClock().TickMs();
      if (left <= 0) {
        r.timedOut = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        break;
      }
      // The cap keeps the value within int and brings the loop back to the deadline: with 2500 ms
      // left it polls for 1000, 1000 and then about 500.
      wait = static_cast<int>(std::min<int64_t>(left, 1000));
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait);
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    auto drain = [&](int idx, int& fd, std::string& into) {
      // A pipe whose writer has gone may report POLLHUP without POLLIN; the read then returns 0
      // and the pipe is closed. Ignoring that would make poll return at once again and again.
      if (idx < 0 || (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        // With maxOutput 10 and 8 bytes held, a read of 5 keeps 2. Reading goes on at the cap so
        // that the program does not block on a full pipe.
        size_t room = options.maxOutput > into.size() ? options.maxOutput - into.size() : 0;
        into.append(buf, std::min(room, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        CloseFd(fd);
      }
    };
    drain(idxOut, outPipe[0], r.out);
    drain(idxErr, errPipe[0], r.err);
    if (idxIn >= 0 && (fds[idxIn].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t w = ::write(inPipe[1], options.input.data() + written, options.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) CloseFd(inPipe[1]);
      if (written >= options.input.size()) CloseFd(inPipe[1]);
    }
  }
  CloseFd(inPipe[1]);
  CloseFd(outPipe[0]);
  CloseFd(errPipe[0]);

  int status = 0;
  for (;;) {
    // Without a deadline this blocks. With one it asks every 5 ms, and 0 means the program still
    // runs although its outputs are closed.
    pid_t w = ::waitpid(pid, &status, deadline > 0 ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (w == 0) {
      if (SystemClock().TickMs() >= deadline) {
        r.timedOut = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      SystemClock().SleepMs(5);
    }
  }
  // A program ended by SIGKILL (9) gives 137, so timedOut is what tells a time-out from another
  // kill.
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exitCode = 128 + WTERMSIG(status);
  return r;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::string error;
  auto started = StartProcess(argv, options, error);
  if (!started) {
    ProcessResult r;
    r.error = error;
    return r;
  }
  return WaitProcess(*started);
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace Pylonar::Sys
