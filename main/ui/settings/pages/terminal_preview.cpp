/*
 * Paints a small sample terminal in a given look: a caption, four lines of output, the sixteen
 * scheme colours and a prompt with a cursor. SetLook replaces the stored look, and painting takes
 * fonts, colours and spacing from that copy. The blink timer only flips the cursor flag and asks
 * for a repaint; it is started on show and stopped on hide. sizeHint and paintEvent stack the same
 * parts from the same constants, so a change of layout has to be made in both.
 */
#include "main/ui/settings/pages/terminal_preview.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "main/base/lang.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/cut_report.h"

namespace Pylonar::UI {

using Ssh::TermLook;

namespace {
QColor Hex(const std::string& text) { return QColor(QString::fromStdString(text)); }
constexpr double PadLeft = 16, PadTop = 12, PadRight = 16, PadBottom = 14;
constexpr double SwatchW = 30, SwatchH = 16, SwatchGap = 5, SwatchRowGap = 4;

// Qt tries the families in order, so Korean text finds glyphs when the chosen font has none. The
// size is cut to whole pixels and kept at 1 or more, because setPixelSize does not accept zero or
// less.
QFont PreviewFont(const TermLook::Look& look, int weight) {
  QFont f;
  f.setFamilies({QString::fromStdString(look.Font), "Noto Sans Mono CJK KR", "DejaVu Sans Mono", "monospace"});
  f.setPixelSize(std::max(1, static_cast<int>(look.FontSize)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}
}  // namespace

// The widget is not visible yet, so this SetLook starts no timer; showEvent does that.
TermPreview::TermPreview(std::optional<TermLook::Look> look, QWidget* parent) : QWidget(parent) {
  SetLook(std::move(look));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TermPreview::SetLook(std::optional<TermLook::Look> look) {
  look_ = look ? *look : TermLook::Current();
  cursorOn_ = true;
  if (isVisible()) StartBlink();
  // The size hint depends on font size and line height, and the fixed vertical policy holds the
  // widget to it, so the layout has to ask again.
  updateGeometry();
  update();
}

// Bold text in colours 0 to 7 moves to the bright half: bold 2 becomes 10, while bold 12 and plain
// 2 stay. None means the scheme's foreground.
std::optional<int> TermPreview::ShownColor(const Run& run, bool boldBright) {
  if (!run.color) return std::nullopt;
  if (boldBright && run.bold && *run.color < 8) return *run.color + 8;
  return run.color;
}

std::vector<std::vector<TermPreview::Run>> TermPreview::Lines() const {
  return {
      {{"pylonar", 2, true}, {":", std::nullopt}, {"~/projects", 4, true}, {"$ ", std::nullopt}, {"ls --color", std::nullopt}},
      {{"build", 4, true}, {"  ", std::nullopt}, {"run.sh", 2, true}, {"  ", std::nullopt}, {"notes.txt", std::nullopt}},
      {{"warning:", 3, true}, {" ", std::nullopt}, {QString::fromStdString(Base::Lang::Tr("디스크 공간이 10% 남았습니다")), std::nullopt}},
      {{"error:", 1, true}, {" ", std::nullopt}, {"connection refused", std::nullopt, false, true}},
  };
}

// The extra line is the prompt. With size 14 and line height 1.15: 12 + 24.1 + 5 × 16.1 + 52 + 14
// = 182.6, rounded up to 183.
QSize TermPreview::sizeHint() const {
  double line = look_.FontSize * look_.LineHeight;
  double header = 11.5 * 1.4 + 8;
  double strip = 8 + 2 * SwatchH + SwatchRowGap + 8;
  double h = PadTop + header + line * (Lines().size() + 1) + strip + PadBottom;
  return {400, static_cast<int>(std::ceil(h))};
}

void TermPreview::StartBlink() {
  cursorOn_ = true;
  // With blinking off the cursor stays drawn, as the flag was just set.
  if (!look_.Blink) {
    blink_.Stop();
    return;
  }
  blink_.Start(BlinkMs, BlinkMs, [this] {
    cursorOn_ = !cursorOn_;
    update();
  });
}

void TermPreview::showEvent(QShowEvent*) { StartBlink(); }
void TermPreview::hideEvent(QHideEvent*) {
  blink_.Stop();
  cursorOn_ = true;
}

void TermPreview::paintEvent(QPaintEvent*) {
  const TermLook::Scheme& scheme = TermLook::SchemeNamed(look_.Scheme);
  // An index outside the scheme's list falls back to the foreground.
  auto colour = [&](int i) { return i >= 0 && i < static_cast<int>(scheme.Colors.size()) ? Hex(scheme.Colors[i]) : Hex(scheme.Foreground); };
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  // The half-pixel inset keeps the 1 px edge, centred on this path, inside the widget.
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(card, Hex(scheme.Background));
  p.setClipPath(card);

  // Header: caption on the left, font, size and scheme on the right.
  QFont small = Ui::FontOf(11.5);
  p.setFont(small);
  p.setPen(colour(8));
  QFontMetricsF sm(small);
  double y = PadTop;
  QRectF headerBox(PadLeft, y, width() - PadLeft - PadRight, sm.height());
  CutReport::Painted(p, this, headerBox, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(Base::Lang::Tr("미리 보기")));
  QString facts = QString::fromStdString(look_.Font) + " · " + QString::number(look_.FontSize) + " · " + QString::fromStdString(scheme.Label);
  CutReport::Painted(p, this, headerBox, Qt::AlignRight | Qt::AlignVCenter, facts);
  y += sm.height() + 8;

  const double lineH = look_.FontSize * look_.LineHeight;
  const double selAlpha = scheme.Light ? 0.28 : 0.4;
  // Draws at the current `y` and returns where the text ended, which places the cursor after the
  // prompt. Each run is measured in its own weight.
  auto drawLine = [&](const std::vector<Run>& runs) {
    double x = PadLeft;
    for (const Run& r : runs) {
      QFont f = PreviewFont(look_, r.bold ? 700 : 400);
      QFontMetricsF fm(f);
      double w = fm.horizontalAdvance(r.text);
      if (r.selected) {
        QColor sel = colour(12);
        sel.setAlphaF(selAlpha);
        p.fillRect(QRectF(x, y, w, lineH), sel);
      }
      auto c = ShownColor(r, look_.BoldBright);
      p.setFont(f);
      p.setPen(c ? colour(*c) : Hex(scheme.Foreground));
      // The 2 px are spare room for the glyphs; the next run still starts after `w`.
      p.drawText(QRectF(x, y, w + 2, lineH), Qt::AlignLeft | Qt::AlignVCenter, r.text);
      x += w;
    }
    return x;
  };
  for (const auto& line : Lines()) {
    drawLine(line);
    y += lineH;
  }

  // The colour strip.
  double sy = y + 8;
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 8; ++i) {
      // Colour 11 is row 1, column 3: x = 16 + 3 × 35 = 121, y = sy + 20.
      QRectF r(PadLeft + i * (SwatchW + SwatchGap), sy + row * (SwatchH + SwatchRowGap), SwatchW, SwatchH);
      QPainterPath sw;
      sw.addRoundedRect(r, 4, 4);
      p.fillPath(sw, colour(row * 8 + i));
      QColor border(128, 128, 128);
      border.setAlphaF(0.3);
      p.setPen(QPen(border, 0.5));
      p.drawPath(sw);
    }
  }
  y = sy + 2 * SwatchH + SwatchRowGap + 8;

  // The last prompt with the cursor.
  double x = drawLine({{"pylonar", 2, true}, {":", std::nullopt}, {"~", 4, true}, {"$ ", std::nullopt}});
  if (cursorOn_) {
    // At size 14 the block is 8.4 by 16.8 px, centred on the line. A name other than "underline"
    // or "block" gives the bar.
    const double s = look_.FontSize;
    QRectF cursor;
    if (look_.Cursor == "underline")
      cursor = QRectF(x, y + lineH - 2 - 2, 0.6 * s, 2);
    else if (look_.Cursor == "block")
      cursor = QRectF(x, y + (lineH - 1.2 * s) / 2, 0.6 * s, 1.2 * s);
    else
      cursor = QRectF(x, y + (lineH - 1.2 * s) / 2, 2, 1.2 * s);
    p.fillRect(cursor, Hex(scheme.Cursor));
  }
  // The edge comes last and unclipped, so the contents cannot cover it and the clip cannot trim
  // it.
  p.setClipping(false);
  QColor edge = Ui::LineTone.Color();
  p.setPen(QPen(edge, 1));
  p.drawPath(card);
}

}  // namespace Pylonar::UI
