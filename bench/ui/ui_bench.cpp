// How long one frame of an animated control takes to paint (the connecting visuals run about
// sixty such controls at 30 fps in a 16-pane connect), how long a look change takes to repaint
// a window of cards, and what share of one core the process spends while a connecting card
// shows with every animated control of its design.
//
// The windows go to a private Xvfb through Qt's xcb platform, as on a desktop (Qt's offscreen
// platform when Xvfb is missing). Run with the release preset: cmake --build --preset release
// --target ui_bench, then build/release/bench/ui/ui_bench.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_env.h"
#include "main/designs/connecting/connect_card.h"
#include "main/designs/connecting/designs.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "testsupport/helpers.h"

using namespace Pylonar::UI;

namespace {

Pylonar::Tests::XvfbDisplay& PrivateDisplay() {
  static auto* x = new Pylonar::Tests::XvfbDisplay();
  return *x;
}

QApplication& App() {
  static QApplication* app = [] {
    std::string why;
    if (PrivateDisplay().Start("1280x800x24", &why)) {
      qputenv("QT_QPA_PLATFORM", "xcb");
      qputenv("DISPLAY", PrivateDisplay().Name().c_str());
    } else {
      std::fprintf(stderr, "%s; painting offscreen\n", why.c_str());
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "ui_bench";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    LookTheme::Bind();
    return a;
  }();
  return *app;
}

// Paints one frame of the control into an image, over and over.
void PaintLoop(benchmark::State& state, QWidget& w) {
  w.resize(240, 215);
  QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    img.fill(Qt::transparent);
    w.render(&img);
    benchmark::DoNotOptimize(img.bits());
  }
}

void BM_SpinnerFrame(benchmark::State& state) {
  App();
  Spinner s;
  PaintLoop(state, s);
}
BENCHMARK(BM_SpinnerFrame)->Unit(benchmark::kMicrosecond);

void BM_CardFrame(benchmark::State& state) {
  App();
  CardFrame c(14);
  PaintLoop(state, c);
}
BENCHMARK(BM_CardFrame)->Unit(benchmark::kMicrosecond);

void BM_LookChange(benchmark::State& state) {
  App();
  QWidget w;
  auto* v = new QVBoxLayout(&w);
  for (int i = 0; i < 40; ++i) v->addWidget(Ui::ClothButton(Ui::Text("card", 13), 12));
  w.resize(800, 1600);
  w.show();
  QApplication::processEvents();
  bool light = false;
  for (auto _ : state) {
    light = !light;
    Look::Set(Look::DefaultDesign, light ? Look::Light : Look::Dark);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_LookChange)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Counts the paints of one widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A shown connecting card of a design for 3 s of its animation: the process's CPU time as a
// share of one core, and the frames its animation painted per second.
void BM_ConnectCardCpu(benchmark::State& state, const char* design) {
  App();
  auto card = std::make_unique<ConnectCard>("build-server", QString("dev@build-server:22"), "SSH", ">_",
                                            ConnectCard::ShellSteps(), nullptr, std::string(design));
  card->resize(560, 640);
  card->show();
  PaintCounter counter;
  card->AnimationPlace()->installEventFilter(&counter);
  auto run = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  run(500);
  double cpu = 0, wall = 0;
  int frames = 0;
  for (auto _ : state) {
    const int before = counter.paints;
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = Pylonar::Tests::BenchClock::now();
    run(3000);
    const double w = Pylonar::Tests::SecondsSince(wall0);
    const double c = ProcessCpuSeconds() - cpu0;
    state.SetIterationTime(c);
    cpu += c;
    wall += w;
    frames += counter.paints - before;
  }
  state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
  state.counters["animation_fps"] = frames / wall;
}
BENCHMARK_CAPTURE(BM_ConnectCardCpu, default, Designs::Default)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConnectCardCpu, scene, Designs::Yarn)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConnectCardCpu, line, Designs::Comet)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConnectCardCpu, metro, Designs::Metro)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return Pylonar::Tests::RunBenchmarks(argc, argv, [] { PrivateDisplay().Stop(); });
}
