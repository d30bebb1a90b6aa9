// Keystroke-to-echo time and bulk output throughput of the SSH session view against Debian's
// sshd on loopback, beside OpenSSH's ssh client on the same server in the same run.
//
// The view runs as in the program, with a counting output in place of the terminal page (the
// page's own drawing is not measured). "Keystroke" is the time from handing one typed
// character to the view (or writing it to ssh's standard input) until the shell's echo of it
// has arrived where the terminal would draw it; measured for each client on its own, then for both
// side by side (one character into each in turn), which holds against a busy machine's drift
// between the two runs. "Throughput" is the time for 32 MiB of output
// of one command on the server's terminal to arrive; the rate is reported as bytes_per_second.
// ssh runs with a terminal on the server (-tt) like the view's shell.
//
// Run with the release preset: cmake --build --preset release --target ssh_bench, then
// build/release/bench/ssh/ssh_bench. Needs sshd and ssh (scripts/packages/ssh.txt).
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_env.h"
#include "bench/ssh/openssh_child.h"
#include "main/ssh/session/ssh_link.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/testdata/ssh_server.h"
#include "platform/process.h"

namespace {

using namespace Pylonar;
using Clock = Tests::BenchClock;
using Tests::SecondsSince;

constexpr int64_t BulkBytes = 32 << 20;
constexpr int64_t LimitMs = 60000;
const std::string BulkCommand = "head -c " + std::to_string(BulkBytes) + " /dev/zero | tr '\\0' a";

bool Late(Clock::time_point start) { return SecondsSince(start) * 1000 > LimitMs; }

// The server, started once for the run, and the key file ssh is given.
struct Rig {
  Ssh::Tests::SshServer server;
  std::filesystem::path keyFile;
  std::string error;

  Rig() {
    std::string why;
    if (!server.Start(&why)) error = why;
    keyFile = Tests::WriteFile(Tests::MakeTempDir("key") / "id", server.BootKey());
    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
};
using Peers = Tests::RunPeers<Rig>;

// Where the view's terminal output goes: counted, with the last bytes kept.
class Counter : public Ssh::TermOutput {
 public:
  void Write(const std::string& bytes) override { Add(bytes); }
  void Status(const std::string& line) override { Add(line); }
  void Clear() override {}
  int64_t Bytes() const { return bytes_.load(); }
  std::string Tail() const {
    std::lock_guard<std::mutex> g(mu_);
    return tail_;
  }

 private:
  void Add(const std::string& s) {
    bytes_ += static_cast<int64_t>(s.size());
    std::lock_guard<std::mutex> g(mu_);
    tail_ += s;
    if (tail_.size() > 8192) tail_.erase(0, tail_.size() - 4096);
  }
  std::atomic<int64_t> bytes_{0};
  mutable std::mutex mu_;
  std::string tail_;
};

// One client of the server with a shell: type one character, run a command, count output.
class Client {
 public:
  virtual ~Client() = default;
  virtual bool Start(std::string& why) = 0;
  virtual void Type(const std::string& text) = 0;
  virtual int64_t Received() = 0;
  virtual std::string Tail() = 0;
  // Gives the client's event loop a turn.
  virtual void Turn() {}

  // Waits until the output holds `needle` after `from` bytes.
  bool WaitFor(const std::string& needle, int64_t from) {
    auto start = Clock::now();
    while (!Late(start)) {
      Turn();
      if (Received() > from && Tail().find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Waits until no output came for `quietMs`.
  void Settle(int quietMs = 300) {
    int64_t seen = Received();
    auto last = Clock::now();
    while (SecondsSince(last) * 1000 < quietMs) {
      Turn();
      if (Received() != seen) seen = Received(), last = Clock::now();
    }
  }
};

QApplication& App() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "ssh_bench";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

class ViewClient : public Client {
 public:
  bool Start(std::string& why) override {
    App();
    Rig& rig = Peers::Get();
    Hosts::Host h;
    h.Name = "bench";
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = Hosts::HostOs::LINUX;
    h.Address = "127.0.0.1";
    h.Port = rig.server.Port();
    h.User = rig.server.User();
    h.PrivateKey = rig.server.BootKey();
    Ssh::SshView::Neighbours d;
    d.output = out_;
    d.ask = [](const Ssh::KnownHosts::Question&) { return true; };
    view_ = std::make_unique<Ssh::SshView>(
        h, [](const Hosts::Host&, const std::function<bool()>&) { return std::optional<std::string>(""); }, d);
    view_->Terminal().OnReady();
    auto start = Clock::now();
    while (view_->State() != Pylonar::UI::ISessionView::Connected && !Late(start)) Turn();
    if (view_->State() != Pylonar::UI::ISessionView::Connected) {
      why = "the view did not connect: " + view_->Link().LastError();
      return false;
    }
    return true;
  }
  ~ViewClient() override {
    if (view_) view_->Close();
  }
  void Type(const std::string& text) override { view_->Terminal().OnInput(text); }
  int64_t Received() override { return out_->Bytes(); }
  std::string Tail() override { return out_->Tail(); }
  void Turn() override { QApplication::processEvents(QEventLoop::AllEvents, 1); }

 private:
  std::shared_ptr<Counter> out_ = std::make_shared<Counter>();
  std::unique_ptr<Ssh::SshView> view_;
};

// OpenSSH's client with pipes for its standard input and output.
class OpenSshClient : public Client {
 public:
  explicit OpenSshClient(std::string command = {}) : command_(std::move(command)) {}
  bool Start(std::string& why) override {
    Rig& rig = Peers::Get();
    Tests::OpenSshChild child;
    std::vector<std::string> after;
    if (!command_.empty()) after.push_back(command_);
    bool started = Tests::StartOpenSsh("ssh", {"-tt", "-p", std::to_string(rig.server.Port())}, rig.keyFile.string(),
                                       rig.server.User(), after, child, why);
    pid_ = child.pid;
    in_ = child.in;
    if (!started) return false;
    reader_ = std::thread([this, fd = child.out] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        bytes_ += n;
        std::lock_guard<std::mutex> g(mu_);
        tail_.append(buf, size_t(n));
        if (tail_.size() > 8192) tail_.erase(0, tail_.size() - 4096);
      }
      ::close(fd);
      ended_ = true;
    });
    return true;
  }
  ~OpenSshClient() override {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  void Type(const std::string& text) override {
    if (::write(in_, text.data(), text.size()) < 0) return;
  }
  int64_t Received() override { return bytes_.load(); }
  std::string Tail() override {
    std::lock_guard<std::mutex> g(mu_);
    return tail_;
  }
  bool Ended() const { return ended_.load(); }
  void Turn() override { std::this_thread::yield(); }

 private:
  std::string command_;
  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::atomic<int64_t> bytes_{0};
  std::atomic<bool> ended_{false};
  std::mutex mu_;
  std::string tail_;
};

// Each iteration types one character into the shell and waits for its echo; the line is
// emptied every 50 characters. The mean is the benchmark's time; a loaded machine's stray
// stalls weigh on it, so the median is reported too (median_us, and its ratio at the end).
template <class C>
void BM_KeystrokeToEcho(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  C peer;
  std::string why;
  if (!peer.Start(why)) return state.SkipWithError(why.c_str());
  peer.Settle(500);
  int onLine = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const char c = static_cast<char>('a' + onLine % 26);
    int64_t from = peer.Received();
    auto start = Clock::now();
    peer.Type(std::string(1, c));
    if (!peer.WaitFor(std::string(1, c), from)) return state.SkipWithError("no echo");
    times.push_back(SecondsSince(start));
    state.SetIterationTime(times.back());
    if (++onLine == 50) {
      state.PauseTiming();
      peer.Type("\x15");  // empties the shell's line
      peer.Settle(50);
      onLine = 0;
      state.ResumeTiming();
    }
  }
  if (times.empty()) return;
  std::nth_element(times.begin(), times.begin() + long(times.size() / 2), times.end());
  const double median = times[times.size() / 2];
  state.counters["median_us"] = median * 1e6;
}

// Both clients side by side: each iteration types one character into each (in turn, the first
// of the two changing every time) and waits for its echo, so that both meet the same moments of
// a busy machine; each side's median is a counter (pylonar_median_us, openssh_median_us).
void BM_KeystrokeToEchoSideBySide(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  ViewClient view;
  OpenSshClient ssh;
  std::string why;
  if (!view.Start(why) || !ssh.Start(why)) return state.SkipWithError(why.c_str());
  view.Settle(500);
  ssh.Settle(500);
  Client* clients[2] = {&view, &ssh};
  std::vector<double> times[2];
  int onLine = 0;
  bool viewFirst = true;
  for (auto _ : state) {
    const char c = static_cast<char>('a' + onLine % 26);
    double both = 0;
    for (int k = 0; k < 2; ++k) {
      const int i = viewFirst ? k : 1 - k;
      int64_t from = clients[i]->Received();
      auto start = Clock::now();
      clients[i]->Type(std::string(1, c));
      if (!clients[i]->WaitFor(std::string(1, c), from)) return state.SkipWithError("no echo");
      times[i].push_back(SecondsSince(start));
      both += times[i].back();
    }
    state.SetIterationTime(both);
    viewFirst = !viewFirst;
    if (++onLine == 50) {
      state.PauseTiming();
      for (Client* client : clients) client->Type("\x15");
      view.Settle(50);
      ssh.Settle(50);
      onLine = 0;
      state.ResumeTiming();
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (times[i].empty()) return;
    std::nth_element(times[i].begin(), times[i].begin() + long(times[i].size() / 2), times[i].end());
  }
  state.counters["pylonar_median_us"] = times[0][times[0].size() / 2] * 1e6;
  state.counters["openssh_median_us"] = times[1][times[1].size() / 2] * 1e6;
}

// Both sides keep one shell open and are timed from the command typed to the end marker read:
// connection and log-in are outside the clock for the view and for ssh alike.
template <typename C>
void BM_BulkOutput(benchmark::State& state, const char* reference) {
  if (Peers::Missing(state)) return;
  C client;
  std::string why;
  if (!client.Start(why)) return state.SkipWithError(why.c_str());
  client.Settle(500);
  for (auto _ : state) {
    int64_t from = client.Received();
    auto start = Clock::now();
    client.Type(BulkCommand + "; echo END-$((40+2))\r");
    if (!client.WaitFor("END-42", from + BulkBytes)) return state.SkipWithError("the output did not end");
    state.SetIterationTime(SecondsSince(start));
    client.Settle(100);
  }
  state.SetBytesProcessed(state.iterations() * BulkBytes);
  state.SetLabel(reference);
}

void BM_BulkOutput_View(benchmark::State& state) { BM_BulkOutput<ViewClient>(state, "the view's shell"); }
void BM_BulkOutput_OpenSsh(benchmark::State& state) {
  BM_BulkOutput<OpenSshClient>(state, "reference: ssh -tt, one shell open, command typed into it");
}

void BM_EchoView(benchmark::State& state) { BM_KeystrokeToEcho<ViewClient>(state); }
void BM_EchoOpenSsh(benchmark::State& state) { BM_KeystrokeToEcho<OpenSshClient>(state); }

BENCHMARK(BM_EchoView)
    ->Name("KeystrokeToEcho/pylonar")
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoOpenSsh)
    ->Name("KeystrokeToEcho/openssh")
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeToEchoSideBySide)
    ->Name("KeystrokeToEcho/side-by-side")
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulkOutput_View)->Name("BulkOutput/pylonar")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkOutput_OpenSsh)
    ->Name("BulkOutput/openssh")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The program's data folder and ssh's settings live under the private HOME.
  return Tests::RunBenchmarks(argc, argv, Peers::End, nullptr, [&](const Bench::PairedReporter& reporter) {
    std::printf("pylonar / openssh:\n");
    reporter.PrintTimeRatio("keystroke to echo (mean time)", "KeystrokeToEcho/pylonar/iterations:300/manual_time",
                            "KeystrokeToEcho/openssh/iterations:300/manual_time");
    reporter.PrintCounterRatio("keystroke to echo (median time)", "KeystrokeToEcho/pylonar/iterations:300/manual_time",
                               "KeystrokeToEcho/openssh/iterations:300/manual_time", "median_us", false);
    reporter.PrintSideBySide("keystroke to echo, side by side (median)", "KeystrokeToEcho/side-by-side/iterations:300/manual_time",
                             "pylonar_median_us", "openssh_median_us", false);
    reporter.PrintRatio("bulk output, 32 MiB", "BulkOutput/pylonar/iterations:1/manual_time",
                        "BulkOutput/openssh/iterations:1/manual_time");
  });
}
