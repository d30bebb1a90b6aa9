// The cut-text report names a text a person cannot read whole, and no text that fits: a push
// button's label, a line edit's watermark and a text a widget paints itself, each at the
// width its text needs and one pixel less.
#include "main/kit/cut_report.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include "main/base/platform_hooks.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::UI {
namespace {

class CutReportTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    setenv("PYLONAR_REPORT_CUT_TEXTS", "1", 1);
    CutReport::On();
    Base::Platform::SetLog([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    Base::Platform::SetLog(nullptr);
    unsetenv("PYLONAR_REPORT_CUT_TEXTS");
  }
  bool Told(const QString& text) const {
    for (const auto& l : lines_)
      if (l.rfind("Text cut: \"" + text.toStdString() + "\"", 0) == 0) return true;
    return false;
  }
  // Paints the widget at its present size, as the screen would.
  static void PaintOf(QWidget& w) {
    QImage sink(w.size(), QImage::Format_ARGB32);
    sink.setDotsPerMeterX(int(std::lround(w.logicalDpiX() / 0.0254)));
    sink.setDotsPerMeterY(int(std::lround(w.logicalDpiY() / 0.0254)));
    w.render(&sink);
  }
  std::vector<std::string> lines_;
};

// The widest a button may be while its label still needs more than its contents give.
int ButtonWidthFor(QPushButton& b, int needed) {
  for (int w = needed; w < needed + 200; ++w) {
    b.setFixedWidth(w);
    QStyleOptionButton opt;
    opt.initFrom(&b);
    opt.text = b.text();
    if (b.style()->subElementRect(QStyle::SE_PushButtonContents, &opt, &b).width() >= needed) return w;
  }
  return -1;
}

TEST_F(CutReportTest, AButtonLabelIsToldWhenOnePixelShort) {
  for (int less : {0, 1}) {
    const QString label = less ? QStringLiteral("Connect several") : QStringLiteral("Connect all");
    QPushButton b(label);
    b.show();
    const int needed = int(std::ceil(QFontMetricsF(b.font()).horizontalAdvance(label)));
    const int fits = ButtonWidthFor(b, needed);
    ASSERT_GT(fits, 0);
    b.setFixedWidth(fits - less);
    PaintOf(b);

    EXPECT_EQ(Told(label), less == 1) << "width " << fits - less;
  }
}

TEST_F(CutReportTest, AWatermarkIsToldWhenOnePixelShortAndNotOnceTyped) {
  const QString mark = QStringLiteral("Search by name, address or tag");
  for (int less : {0, 1}) {
    QLineEdit field;
    field.setPlaceholderText(mark + QString(less, QLatin1Char(' ')).trimmed());
    field.show();
    const int needed = int(std::ceil(QFontMetricsF(field.font()).horizontalAdvance(mark)));
    // The contents give the text all but Qt's two pixels on each side.
    for (int w = needed; w < needed + 200; ++w) {
      field.setFixedWidth(w);
      QStyleOptionFrame opt;
      opt.initFrom(&field);
      opt.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &field);
      if (field.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &field).width() - 4 >= needed) break;
    }
    field.setFixedWidth(field.width() - less);
    PaintOf(field);
    EXPECT_EQ(Told(mark), less == 1) << "width " << field.width();
  }
  // A field that holds text shows no watermark: nothing is cut.
  QLineEdit typed;
  typed.setPlaceholderText(QStringLiteral("A watermark far too long for a narrow field"));
  typed.setText("x");
  typed.setFixedWidth(40);
  typed.show();
  PaintOf(typed);
  EXPECT_FALSE(Told(typed.placeholderText()));
}

class PaintsText : public QWidget {
 public:
  PaintsText(QString text, double box) : text_(std::move(text)), box_(box) { resize(300, 30); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    advance_ = QFontMetricsF(p.font(), p.device()).horizontalAdvance(text_);
    CutReport::Painted(p, this, QRectF(0, 0, box_, 30), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 public:
  // What the text needs where it was last painted.
  double advance_ = 0;

 private:
  QString text_;
  double box_;
};

TEST_F(CutReportTest, APaintedTextIsToldWhenItsBoxIsOnePixelShortOrTheWidgetCutsIt) {
  const QString text = QStringLiteral("The connection dropped; resuming");
  PaintsText probe(text, 0);
  PaintOf(probe);
  const double needed = probe.advance_;
  ASSERT_GT(needed, 100);
  struct Case {
    double box;
    int widget;
    bool told;
  } cases[] = {{std::ceil(needed), 300, false}, {std::ceil(needed) - 1, 300, true}, {std::ceil(needed), int(needed) - 1, true}};
  for (const Case& c : cases) {
    lines_.clear();
    PaintsText w(text, c.box);
    w.resize(c.widget, 30);
    PaintOf(w);
    EXPECT_EQ(Told(text), c.told) << "box " << c.box << ", widget " << c.widget;
  }
}

TEST_F(CutReportTest, NothingIsToldWithTheReportOff) {
  unsetenv("PYLONAR_REPORT_CUT_TEXTS");
  PaintsText w(QStringLiteral("Far too long for its box"), 10);
  PaintOf(w);
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace Pylonar::UI
