// How long one frame of an animated control takes to paint (the connecting visuals run about
// sixty such controls at 30 fps in a 16-pane connect), and how long a look change takes to
// repaint a window of cards.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include "main/ui/kit/controls.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/ui.h"

using namespace Pylonar::UI;

namespace {

QApplication& App() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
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

}  // namespace

BENCHMARK_MAIN();
