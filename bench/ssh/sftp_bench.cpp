// Download and upload throughput of the program's SFTP client against Debian's sshd on
// loopback, beside OpenSSH's sftp client on the same server in the same run, and the ratios.
// The two clients would agree on different ciphers with a server that offers all (each has an
// order of its own), so each pair runs against a server that offers one: once with
// chacha20-poly1305 and once with aes256-gcm, and both pairs are printed.
//
// The program's side goes the way the file panels go: SftpRead::Download through a side file
// and SftpWrite::Save from a local file. sftp reads its commands from a pipe; each timed part
// starts once it has connected and answered "pwd", and ends when it answers the "pwd" sent
// after the "get" or "put", so the connection time is left out of both sides.
//
// Each side repeats its transfer of the file until its transfers add up to at least
// --min_seconds (4 when not given), so that a pair is not decided by the swing of one short
// transfer; the figure is the bytes over the time of the transfers alone.
//
// Run with the release preset: cmake --build --preset release --target sftp_bench, then
// build/release/bench/ssh/sftp_bench [--size_mib=N] [--min_seconds=S] [--rounds=N] (1024 MiB, 4 s
// and 7 rounds when not given). Needs sshd, ssh and sftp (scripts/packages/ssh.txt).
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_env.h"
#include "bench/ssh/openssh_child.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/sftp/transfer.h"
#include "main/ssh/sftp/transfer_steps.h"
#include "main/ssh/testdata/ssh_server.h"
#include "platform/process.h"

namespace {

using namespace Pylonar;
namespace fs = std::filesystem;
using Clock = Tests::BenchClock;
using Tests::SecondsSince;

int64_t SizeBytes = int64_t(1024) << 20;
double MinSeconds = 4;
constexpr int64_t LimitMs = 600000;

// Bytes no compression shrinks, written in 1 MiB blocks.
bool WriteNoise(const fs::path& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::mt19937_64 gen(42);
  std::vector<uint64_t> block((1 << 20) / 8);
  bool ok = true;
  for (int64_t done = 0; ok && done < size;) {
    for (auto& v : block) v = gen();
    const auto n = static_cast<size_t>(std::min<int64_t>(size - done, 1 << 20));
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    done += static_cast<int64_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

// The ciphers a pair runs with, each on a server of its own that offers only it.
struct Cipher {
  const char* name;   // as sshd's configuration names it
  const char* label;  // in the benchmarks' names
};
constexpr Cipher Ciphers[] = {{"chacha20-poly1305@openssh.com", "chacha20-poly1305"},
                              {"aes256-gcm@openssh.com", "aes256-gcm"}};
constexpr size_t CipherCount = sizeof Ciphers / sizeof Ciphers[0];

// A server of one cipher, the key file sftp is given and the file both sides download.
struct Server {
  Ssh::Tests::SshServer server;
  fs::path keyFile;
  std::string remoteFile;
};

// The servers, started once for the run, and the local folder where downloads land and
// uploads come from.
struct Rig {
  Server servers[CipherCount];
  fs::path local;
  std::string error;

  Rig() {
    local = Tests::MakeTempDir("local");
    if (!WriteNoise(local / "upload.bin", SizeBytes)) {
      error = "cannot write the local file";
      return;
    }
    for (size_t i = 0; i < CipherCount && error.empty(); ++i) Prepare(servers[i], Ciphers[i]);
  }

 private:
  void Prepare(Server& s, const Cipher& cipher) {
    std::string why;
    if (!s.server.Start(&why, std::string("Ciphers ") + cipher.name + "\n")) {
      error = why;
      return;
    }
    s.keyFile = Tests::WriteFile(Tests::MakeTempDir("key") / "id", s.server.BootKey());
    fs::permissions(s.keyFile, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path source = s.server.Home() / "source.bin";
    if (!WriteNoise(source, SizeBytes)) {
      error = "cannot write " + source.string();
      return;
    }
    if (s.server.OwnUser()) {
      Ssh::Tests::RunTool({"chown", s.server.User(), source.string()});
      Ssh::Tests::RunTool({"chown", s.server.User(), s.server.Home().string()});
    }
    s.remoteFile = source.string();
  }
};
using Peers = Tests::RunPeers<Rig>;

std::unique_ptr<Sftp::SftpClient> Connect(const Server& s) {
  return std::make_unique<Sftp::SftpClient>(Ssh::Tests::Login(s.server));
}

bool SameSize(const fs::path& path) {
  std::error_code ec;
  return static_cast<int64_t>(fs::file_size(path, ec)) == SizeBytes && !ec;
}

void BM_Download_Pylonar(benchmark::State& state, size_t cipher) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const Server& server = rig.servers[cipher];
  auto client = Connect(server);
  const fs::path target = rig.local / "got.pylonar";
  Sftp::Entry entry = client->Get(server.remoteFile);
  int64_t transfers = 0;
  for (auto _ : state) {
    double seconds = 0;
    while (seconds < MinSeconds) {
      Sftp::Stopper stopper;
      auto start = Clock::now();
      Sftp::SftpRead::Download(*client, entry, target, stopper);
      seconds += SecondsSince(start);
      ++transfers;
      if (!SameSize(target)) return state.SkipWithError("short download");
      fs::remove(target);
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(transfers * SizeBytes);
  state.counters["transfers"] = static_cast<double>(transfers);
}

void BM_Upload_Pylonar(benchmark::State& state, size_t cipher) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const Server& server = rig.servers[cipher];
  auto client = Connect(server);
  const fs::path target = server.server.Home() / "put.pylonar";
  int64_t transfers = 0;
  for (auto _ : state) {
    double seconds = 0;
    while (seconds < MinSeconds) {
      Sftp::LocalInStream in(rig.local / "upload.bin");
      auto start = Clock::now();
      Sftp::SftpWrite::Save(*client, in, target.string());
      seconds += SecondsSince(start);
      ++transfers;
      if (!SameSize(target)) return state.SkipWithError("short upload");
      fs::remove(target);
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(transfers * SizeBytes);
  state.counters["transfers"] = static_cast<double>(transfers);
}

// OpenSSH's sftp reading commands from a pipe, its answers read on a thread of their own.
class OpenSftp {
 public:
  bool Start(const Server& server, std::string& why) {
    Tests::OpenSshChild child;
    bool started = Tests::StartOpenSsh("sftp", {"-b", "-", "-P", std::to_string(server.server.Port())},
                                       server.keyFile.string(), server.server.User(), {}, child, why);
    pid_ = child.pid;
    in_ = child.in;
    if (!started) return false;
    reader_ = std::thread([this, fd = child.out] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> g(mu_);
        text_.append(buf, size_t(n));
      }
      ::close(fd);
    });
    return Ask("pwd", why);
  }
  // Sends `command` and "pwd" after it, and waits for the answer to that "pwd".
  bool Ask(const std::string& command, std::string& why) {
    const std::string line = command == "pwd" ? "pwd\n" : command + "\npwd\n";
    size_t seen = Count();
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      why = "sftp ended";
      return false;
    }
    auto start = Clock::now();
    while (Count() == seen) {
      if (SecondsSince(start) * 1000 > LimitMs) {
        why = "sftp did not answer";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  ~OpenSftp() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

 private:
  size_t Count() {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (size_t at = text_.find("Remote working directory"); at != std::string::npos;
         at = text_.find("Remote working directory", at + 1))
      ++n;
    return n;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
};

void OpenSshRun(benchmark::State& state, bool download, size_t cipher) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const Server& server = rig.servers[cipher];
  const fs::path downloaded = rig.local / "got.openssh";
  const fs::path uploaded = server.server.Home() / "put.openssh";
  const std::string command = download ? "get " + server.remoteFile + " " + downloaded.string()
                                       : "put " + (rig.local / "upload.bin").string() + " " + uploaded.string();
  int64_t transfers = 0;
  for (auto _ : state) {
    state.PauseTiming();
    OpenSftp sftp;
    std::string why;
    if (!sftp.Start(server, why)) return state.SkipWithError(why.c_str());
    state.ResumeTiming();
    double seconds = 0;
    while (seconds < MinSeconds) {
      auto start = Clock::now();
      if (!sftp.Ask(command, why)) return state.SkipWithError(why.c_str());
      seconds += SecondsSince(start);
      ++transfers;
      if (!SameSize(download ? downloaded : uploaded)) return state.SkipWithError("short transfer");
      fs::remove(download ? downloaded : uploaded);
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(transfers * SizeBytes);
  state.counters["transfers"] = static_cast<double>(transfers);
}

// One transfer of each a round for each cipher, the rounds alternating which side goes first,
// so that a busy moment of the machine falls on one pair and not on one side.
std::string Name(const char* what, const char* side, size_t cipher) {
  return std::string(what) + "/" + side + "/" + Ciphers[cipher].label;
}
std::string RunName(const char* what, const char* side, size_t cipher) {
  return Name(what, side, cipher) + "/iterations:1/manual_time";
}
void Register() {
  for (size_t c = 0; c < CipherCount; ++c) {
    const auto add = [](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    add(Name("Download", "pylonar", c), [c](benchmark::State& st) { BM_Download_Pylonar(st, c); });
    add(Name("Download", "openssh", c), [c](benchmark::State& st) { OpenSshRun(st, true, c); });
    add(Name("Upload", "pylonar", c), [c](benchmark::State& st) { BM_Upload_Pylonar(st, c); });
    add(Name("Upload", "openssh", c), [c](benchmark::State& st) { OpenSshRun(st, false, c); });
  }
}

// Takes --size_mib=N and --min_seconds=S off the command line.
void TakeSize(int& argc, char** argv) {
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size_mib=", 11) == 0) {
      SizeBytes = std::max<int64_t>(1, std::atoll(argv[i] + 11)) << 20;
      continue;
    }
    if (std::strncmp(argv[i], "--min_seconds=", 14) == 0) {
      MinSeconds = std::max(0.0, std::atof(argv[i] + 14));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  TakeSize(argc, argv);
  Register();
  return Tests::RunBenchmarks(
      argc, argv, Peers::End, nullptr,
      [&](const Bench::PairedReporter& reporter) {
        std::printf(
            "pylonar / openssh, %lld MiB a transfer, repeated to at least %.1f s a side, both on the one cipher "
            "the server offers (the goal: 1.0 or more in every pair):\n",
            static_cast<long long>(SizeBytes >> 20), MinSeconds);
        for (size_t c = 0; c < CipherCount; ++c) {
          const std::string cipher = Ciphers[c].label;
          reporter.PrintRatio("SFTP download, " + cipher, RunName("Download", "pylonar", c),
                              RunName("Download", "openssh", c), 1.0);
          reporter.PrintRatio("SFTP upload, " + cipher, RunName("Upload", "pylonar", c),
                              RunName("Upload", "openssh", c), 1.0);
        }
      },
      7);
}
