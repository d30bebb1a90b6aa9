// Output throughput of the terminal page beside xterm in the same run: `cat` of a large text
// file through a local shell on a pseudo-terminal, both shown on one private Xvfb display.
//
// The page side reads the pseudo-terminal as the SSH view reads its shell (one page call per
// read of at most 64 KiB) and its time runs from the first byte until the page's buffer shows
// the end mark. The xterm side is timed by its own shell around the same `cat`, which ends once
// xterm has taken all but the last pseudo-terminal buffer. Start-up is left out of both.
//
// Run with the release preset: cmake --build --preset release --target term_bench, then
// build/release/bench/ssh/term_bench. Needs Xvfb and xterm (scripts/packages/terminal.txt).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QVariant>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_env.h"
#include "main/ssh/ui/term_page.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace {

using namespace Pylonar;
using Clock = Tests::BenchClock;
using Tests::SecondsSince;
namespace fs = std::filesystem;

constexpr int64_t FileBytes = 16 << 20;
constexpr double LimitSeconds = 300;
const char* EndMark = "END-OF-CAT-42";

// The display, the text file and the application, made once for the run.
struct Rig {
  Tests::XvfbDisplay display;
  fs::path file;
  std::string error;
  Rig() {
    if (!Sys::FindProgram("xterm")) {
      error = "xterm is not installed";
      return;
    }
    std::string why;
    if (!display.Start("1280x800x24", &why)) {
      error = "no Xvfb: " + why;
      return;
    }
    ::setenv("DISPLAY", display.Name().c_str(), 1);
    file = Tests::MakeTempDir("term") / "text";
    std::ofstream out(file, std::ios::binary);
    std::string line;
    for (int64_t done = 0, n = 0; done < FileBytes; done += static_cast<int64_t>(line.size()), ++n) {
      line = std::to_string(n) + " the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVW\n";
      out << line;
    }
  }
};
using Peers = Tests::RunPeers<Rig>;

QApplication& App() {
  static QApplication* app = [] {
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char arg0[] = "term_bench";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

class PageView : public Ssh::ITermPageView {
 public:
  bool ready = false;
  void OnReady() override { ready = true; }
  void OnSize(int, int) override {}
  void OnInput(const std::string&) override {}
  void OnLink(const std::string&) override {}
  void OnBell() override {}
  void OnTitle(const std::string&) override {}
  void OnFocus() override {}
  void OnCopy(const std::string&) override {}
  void OnPaste() override {}
  void OnFullScreen() override {}
  void OnCommand(const std::string&) override {}
  void OnFont(double) override {}
};

void Turn() { QApplication::processEvents(QEventLoop::AllEvents, 5); }

void BM_Page(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  App();
  PageView view;
  Ssh::TermPage page(view);
  page.resize(1024, 700);
  page.show();
  page.Init();
  auto start = Clock::now();
  while (!view.ready && SecondsSince(start) < 60) Turn();
  if (!view.ready) return state.SkipWithError("the page did not load");
  for (auto _ : state) {
    page.Clear();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return state.SkipWithError("no pseudo-terminal");
    if (pid == 0) {
      std::string command = "stty -echo; read go; cat '" + rig.file.string() + "'; echo " + EndMark;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    if (::write(master, "\n", 1) != 1) return state.SkipWithError("the shell took no input");
    std::string buf(65536, '\0');
    bool begun = false;
    auto shown = std::make_shared<bool>(false), asking = std::make_shared<bool>(false);
    while (!*shown) {
      ssize_t n = ::read(master, buf.data(), buf.size());
      if (n > 0) {
        if (!begun) begun = true, start = Clock::now();
        page.Write(QByteArray(buf.data(), static_cast<int>(n)));
      } else if (begun && !*asking) {
        // The end mark is on the last lines once the page has taken everything.
        *asking = true;
        page.Query("window.pylonar.transcript()", [shown, asking](const QVariant& v) {
          *asking = false;
          *shown = v.toString().contains(EndMark);
        });
      }
      Turn();
      if (SecondsSince(start) > LimitSeconds) break;
    }
    state.SetIterationTime(SecondsSince(start));
    ::close(master);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!*shown) return state.SkipWithError("the end mark never showed");
  }
  state.SetBytesProcessed(state.iterations() * FileBytes);
}

void BM_Xterm(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  fs::path took = rig.file.parent_path() / "took";
  for (auto _ : state) {
    fs::remove(took);
    std::string command = "a=$(date +%s%N); cat '" + rig.file.string() + "'; b=$(date +%s%N); echo $((b-a)) > '" +
                          took.string() + "'";
    auto r = Sys::RunProcess({"xterm", "-geometry", "120x40", "-e", "sh", "-c", command},
                             {.timeoutMs = static_cast<int64_t>(LimitSeconds * 1000)});
    std::ifstream in(took);
    long long ns = 0;
    if (!(in >> ns) || ns <= 0) return state.SkipWithError(("xterm gave no time: " + r.err).c_str());
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
  state.SetBytesProcessed(state.iterations() * FileBytes);
}

BENCHMARK(BM_Page)->Name("TermOutput/page")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xterm)->Name("TermOutput/xterm")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return Tests::RunBenchmarks(argc, argv, Peers::End, nullptr, [&](const Bench::PairedReporter& reporter) {
    std::printf("page / xterm, %lld MiB through cat:\n", static_cast<long long>(FileBytes >> 20));
    reporter.PrintRatio("terminal output", "TermOutput/page/iterations:1/manual_time", "TermOutput/xterm/iterations:1/manual_time");
  }, 5);
}
