/*
 * Starts a private desktop session for a test through a shell script and runs programs with that
 * session's variables. The constructor settles the user, makes the runtime folder, launches the
 * script and reads its lines until the session is announced or fails, leaving any reason in
 * error_. The script's standard input stays open for the session's life; closing it in the
 * destructor tells the script to finish, after which its process group is killed. Programs run in
 * the session are separate children, whose output a thread collects under a mutex for callers
 * waiting on a line.
 */
#include "testsupport/wayland_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "testsupport/helpers.h"

namespace Pylonar::Tests {

namespace {

constexpr const char* User = "pylonar-wl";
constexpr int64_t StartMs = 40000;

// Starts argv with the given extra variables, its standard input and output on pipes.
// `group`: the program leads a process group of its own, which every program it starts joins
// unless it leaves it.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* in, int* out,
            bool group = false) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other programs this process starts: a copy of the
  // input's write end in one of them would keep the script from seeing its input close. The copies
  // dup2 makes on 0 and 1 do not carry the flag, so the child keeps those.
  if ((in && pipe2(inPipe, O_CLOEXEC) != 0) || pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (group) setpgid(0, 0);
    if (in) dup2(inPipe[0], 0);
    else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    dup2(outPipe[1], 1);
    const int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // A failed exec still leaves the caller with a valid pid; what shows is output that ends
    // without a line. _exit skips the exit handlers the child copied from the test.
    _exit(127);
  }
  if (group && pid > 0) setpgid(pid, pid);  // before the parent signals the group, whichever runs first
  if (in) {
    close(inPipe[0]);
    *in = inPipe[1];
  }
  // While the parent held this end too, a reader of the output would never see it end.
  close(outPipe[1]);
  *out = outPipe[0];
  return pid;
}

// One line of `fd`, waiting at most until `deadline`; false at its end or on time-out.
bool ReadLine(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
  line.clear();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    // One byte at a time, so nothing after the newline is taken from the pipe and lost to the next
    // call.
    char c = 0;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line += c;
  }
}

// Asks with SIGTERM, looks 300 times 10 ms apart (about 3 s), then kills; the child is reaped
// either way. The guard matters because kill with -1 would signal every process this one may
// signal.
void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace

SessionProgram::SessionProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (pipe2(stop_, O_CLOEXEC) != 0) return;
  pid_ = Spawn(argv, env, nullptr, &out_);
  if (pid_ <= 0) return;
  // Reads the program's lines until its output ends or the object goes: a program that left a
  // child of its own behind (a bus service it started, say) may keep the output open after it
  // has ended, and waiting for its end would hold the test.
  reader_ = std::thread([this] {
    std::string line;
    char buf[4096];
    for (;;) {
      pollfd p[2] = {{out_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the output, so a program that keeps writing cannot hold the reader once the
      // object goes.
      if (p[1].revents != 0) return;
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        // A line may span several reads, so `line` outlives the buffer. Text after the last
        // newline is never stored.
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        {
          std::lock_guard hold(mu_);
          lines_.push_back(line);
        }
        line.clear();
        // Counted after the line is stored, one count for each line: WaitLine relies on count n
        // meaning that n lines can be read.
        count_.Add();
      }
    }
  });
}

SessionProgram::~SessionProgram() {
  // The order matters: the program ends first, then the byte wakes the reader out of its endless
  // poll, and the descriptors are closed after the join, when the thread no longer uses them.
  End(pid_);
  if (stop_[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] const ssize_t n = write(stop_[1], &c, 1);
  }
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
  for (const int fd : stop_)
    if (fd >= 0) close(fd);
}

bool SessionProgram::WaitEnd(int64_t timeoutMs) {
  if (pid_ <= 0) return true;
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs)) return false;
  // The pid is reaped and may be given to another process, so the destructor must not signal it.
  // Started() is false from here on, and the reader may still be adding the last lines.
  pid_ = -1;
  return true;
}

std::vector<std::string> SessionProgram::Lines() {
  std::lock_guard hold(mu_);
  return lines_;
}

std::string SessionProgram::WaitLine(const std::function<bool(const std::string&)>& match, int64_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
  size_t seen = 0;
  for (;;) {
    {
      // `match` runs with mu_ held, so it must not call Lines() or WaitLine on this object. `seen`
      // goes on from the last look: with 3 lines tested, the wait below is for a count of 4. Lines
      // already there are tested even with a time-out of 0.
      std::lock_guard hold(mu_);
      for (; seen < lines_.size(); ++seen)
        if (match(lines_[seen])) return lines_[seen];
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    count_.WaitFor(static_cast<int>(seen) + 1, deadline);
  }
}

WaylandSession::WaylandSession(int32_t width, int32_t height, Compositor compositor)
    : WaylandSession(width, height, compositor, Extras{}) {}

WaylandSession::WaylandSession(int32_t width, int32_t height, Compositor compositor, const Extras& extras) {
  const bool mutter = compositor == Compositor::Mutter, weston = compositor == Compositor::Weston;
  const char* name = mutter ? "mutter" : weston ? "weston" : "sway";
  desktop_ = mutter ? "GNOME" : name;
  // The list has the same length for each compositor; a slot one does not need repeats "runuser",
  // which is looked for anyway. Only sway needs grim, and weston needs no PipeWire here.
  for (const char* tool : {name, weston ? "runuser" : "pipewire", weston ? "runuser" : "wireplumber",
                           mutter || weston ? "runuser" : "grim", "runuser", "dbus-daemon"})
    if (!FindTool(tool)) {
      error_ = std::string(tool) + " is not installed";
      return;
    }
  for (const char* path : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr"})
    if (!mutter && !weston && access(path, X_OK) != 0) {
      error_ = std::string(path) + " is not installed";
      return;
    }
  const bool root = geteuid() == 0;
  passwd* pw = root ? getpwnam(User) : getpwuid(geteuid());
  if (root && !pw) {
    // The command's result is not looked at; the second lookup decides. The account is not removed
    // when the session ends.
    std::system((std::string("useradd -M -d /nonexistent -s /usr/sbin/nologin ") + User + " >/dev/null 2>&1").c_str());
    pw = getpwnam(User);
  }
  if (!pw) {
    error_ = std::string("no user ") + User + " for the compositor";
    return;
  }
  char tmpl[] = "/tmp/pylonar-wl.XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "no runtime folder";
    return;
  }
  // Set as soon as the folder exists, so that the destructor removes it even if a later step
  // fails.
  runtime_ = tmpl;
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  if (chown(tmpl, pw->pw_uid, pw->pw_gid) != 0 || chmod(tmpl, 0700) != 0) {
    error_ = "the runtime folder cannot be given to the compositor's user";
    return;
  }
  const std::string script = std::string(PYLONAR_SOURCE_DIR) + "/testsupport/wayland_session.sh";
  std::vector<std::string> argv;
  if (root) argv = {"runuser", "-u", User, "--"};
  // The script takes these by position, so an unset layout or XWayland is passed as an empty
  // argument, not left out.
  for (const std::string& a : {std::string("/bin/sh"), script, runtime_.string(), std::to_string(width),
                               std::to_string(height), std::string(name), extras.layout,
                               std::string(extras.xwayland ? "x11" : "")})
    argv.push_back(a);
  int out = -1;
  pid_ = Spawn(argv, {}, &in_, &out, true);
  if (pid_ <= 0) {
    error_ = "the session cannot be started";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(StartMs));
  std::string line;
  bool ready = false;
  // Set beforehand, since the loop also stops on a time-out or when the output ends. Only "end"
  // after "ready" clears it; "fail <reason>" replaces it.
  error_ = "the session did not start in time";
  while (ReadLine(out, line, deadline)) {
    if (line.rfind("fail ", 0) == 0) {
      error_ = line.substr(5);
      break;
    }
    if (line == "ready") ready = true;
    // Split at the first '=', as a value may hold more: "DBUS_SESSION_BUS_ADDRESS=unix:path=/x"
    // gives the value "unix:path=/x".
    const auto eq = line.find('=');
    if (ready && eq != std::string::npos) {
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "WAYLAND_DISPLAY") wayland_ = value;
      if (key == "SWAYSOCK") swaysock_ = value;
      if (key == "DBUS_SESSION_BUS_ADDRESS") bus_ = value;
      if (key == "OUTPUT") output_ = value;
      if (key == "XWAYLAND") xdisplay_ = value;
      if (key == "XAUTHORITY") xauthority_ = value;
    }
    if (ready && line == "end") {
      error_.clear();
      break;
    }
  }
  close(out);
}

WaylandSession::~WaylandSession() {
  for (const auto& [name, value] : before_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  if (in_ >= 0) close(in_);  // the script ends its programs when its input closes
  if (pid_ > 0) {
    // The script is waited for but left unreaped, so that its number still names its group:
    // what is left in the group then goes with it. That is what does not end on the script's
    // signal, or was never the script's own to signal: wlroots' helper that waits for an
    // XWayland still starting as its compositor ended, and that XWayland, which otherwise
    // keep the display's socket open and answer no one who connects to it.
    siginfo_t info{};
    for (int i = 0; i < 500; ++i) {
      // With WNOHANG, waitid also returns 0 when nothing has ended yet, so a pid of 0 tells that
      // case apart. The loop lasts about 5 s at most.
      info.si_pid = 0;
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) break;
      usleep(10000);
    }
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
}

// A value the script did not report is still listed, as an empty one. The X display and its key
// file are not among these; a caller that needs them passes them itself.
std::vector<std::string> WaylandSession::Env() const {
  return {"XDG_RUNTIME_DIR=" + runtime_.string(), "WAYLAND_DISPLAY=" + wayland_,
          "DBUS_SESSION_BUS_ADDRESS=" + bus_,     "XDG_SESSION_TYPE=wayland",
          "XDG_CURRENT_DESKTOP=" + desktop_,      "SWAYSOCK=" + swaysock_};
}

void WaylandSession::Enter() {
  for (const std::string& e : Env()) {
    const auto eq = e.find('=');
    const std::string name = e.substr(0, eq);
    // Saved on the first call only: a second would record the session's own values as the ones to
    // give back. An unset variable is kept as nullopt, so it is unset again, not left empty.
    if (!entered_) {
      const char* old = getenv(name.c_str());
      before_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
  }
  entered_ = true;
}

std::string WaylandSession::Log(const std::string& name) const {
  std::ifstream in(runtime_ / "log" / name);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeps the last 4000 bytes, so the text may begin within a line: a log of 10000 bytes is
  // returned from byte 6000. A log that cannot be opened gives an empty string.
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

bool WaylandSession::BecomeUser() {
  if (geteuid() == uid_) return true;
  // Groups go first and the user last, because without root's rights the groups could no longer be
  // changed. Setting the real, effective and saved ids together leaves no way back.
  if (setgroups(0, nullptr) != 0 || setresgid(gid_, gid_, gid_) != 0 || setresuid(uid_, uid_, uid_) != 0) return false;
  // A process that changed its user is not dumpable, which hides its /proc entries from the
  // user it became.
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  setenv("HOME", (runtime_ / "home").c_str(), 1);
  return true;
}

// The program is not in the session's process group, so it ends with the returned object, not with
// the session.
std::unique_ptr<SessionProgram> WaylandSession::Run(const std::vector<std::string>& argv) const {
  return std::make_unique<SessionProgram>(argv, Env());
}

bool WaylandSession::Sway(const std::string& command) const {
  SessionProgram p({"swaymsg", "-r", command}, Env());
  return !p.WaitLine([](const std::string& l) { return l.find("\"success\": true") != std::string::npos; }, 10000)
              .empty();
}

bool WaylandSession::Grab(std::vector<uint8_t>& bgra, int32_t& width, int32_t& height) const {
  int out = -1;
  std::vector<std::string> env = Env();
  const pid_t pid = Spawn({"grim", "-t", "ppm", "-o", output_, "-"}, env, nullptr, &out);
  if (pid <= 0) return false;
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = read(out, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  close(out);
  int status = 0;
  // Waited for after the output is read to its end; the other way round, grim could block on a
  // full pipe and never exit.
  waitpid(pid, &status, 0);
  // P6 <w> <h> 255 <rgb>
  size_t pos = 0;
  std::vector<std::string> head;
  while (head.size() < 4 && pos < data.size()) {
    while (pos < data.size() && isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    const size_t start = pos;
    while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    head.push_back(data.substr(start, pos - start));
  }
  if (head.size() < 4 || head[0] != "P6" || head[3] != "255") return false;
  // Exactly one whitespace byte parts the header from the pixels. Skipping more would eat pixels
  // whose first bytes happen to equal a space or newline.
  ++pos;
  width = std::atoi(head[1].c_str());
  height = std::atoi(head[2].c_str());
  // A 1280x720 picture needs 2764800 bytes after the header. `bgra` is untouched on failure, but
  // width and height may already have been overwritten.
  if (width <= 0 || height <= 0 || data.size() - pos < static_cast<size_t>(width) * height * 3) return false;
  bgra.resize(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    // Red and blue change places: pixel 1 is read from bytes 3 to 5 and written to bytes 4 to 7,
    // with full alpha.
    bgra[i * 4] = static_cast<uint8_t>(data[pos + i * 3 + 2]);
    bgra[i * 4 + 1] = static_cast<uint8_t>(data[pos + i * 3 + 1]);
    bgra[i * 4 + 2] = static_cast<uint8_t>(data[pos + i * 3]);
    bgra[i * 4 + 3] = 255;
  }
  return true;
}

}  // namespace Pylonar::Tests
