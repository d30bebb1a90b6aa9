/*
 * Paints two animations straight from the clock: a monitor with opening windows and a terminal
 * typing a command. Each object notes its start tick when built, and its paintEvent derives the
 * frame from the milliseconds since then, through small static functions such as Pulse, Window,
 * Typed and CaretOn. No animation step is stored between frames, so late repaints don't slow the
 * motion and time runs on while the widget is hidden.
 */
#include "main/designs/connecting/connect_anims.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextLayout>

#include "main/designs/connecting/paint_util.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using namespace Paint;

namespace {
constexpr int MonitorFrameMs = 33;
// The same 45 ms that Typed takes per character, so about one character appears with each repaint.
constexpr int TerminalFrameMs = 45;
const char* const LeadText = "ssh ";
const char* const DefaultUser = "root";
const char* const UserSeparator = "@";
const char* const PortMarker = " -p ";
// paintEvent picks a frame by QChar index, so each has to be a single UTF-16 unit.
const char* const Spinner = "\u280B\u2819\u2839\u2838\u283C\u2834\u2826\u2827\u2807\u280F";

QColor White(double a) { return Faded(Qt::white, a); }

// Rows of a band of the screen's moving parts (see Paint::InBands).
constexpr int ScreenBandRows = 20;

// An ellipse filled with a radial gradient from the accent (alpha after the pulse) to clear.
void Glow(QPainter& p, QRectF box, QColor accent, double pulse) {
  p.save();
  p.translate(box.center());
  // Scaling the height turns the round gradient into an ellipse that fits the box, whose width
  // must not be 0. The centre's alpha is 61 at pulse 1 and 51 at 0.35.
  p.scale(1, box.height() / box.width());
  double r = box.width() / 2;
  QRadialGradient g(QPointF(0, 0), r);
  g.setColorAt(0, WithAlpha(accent, int((0.75 + 0.25 * pulse) * 0.24 * 255)));
  g.setColorAt(1, QColor::fromRgba(0x00FFFFFFu));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QPointF(0, 0), r, r);
  p.restore();
}
}  // namespace

MonitorAnim::MonitorAnim(QColor accent, QWidget* parent)
    : Animated(MonitorFrameMs, parent), accent_(accent), start_(Sys::TickMs()) {}

double MonitorAnim::Pulse(int64_t e) {
  // A triangle wave: 0 ms gives 0.35, 450 ms 0.675, 900 ms 1, then back down by 1800. The age must
  // not be negative, which paintEvent sees to.
  double p = double(e % 1800) / 1800;
  return 0.35 + 0.65 * (p < 0.5 ? 2 * p : 2 - 2 * p);
}

MonitorAnim::WindowState MonitorAnim::Window(int i, double q) {
  // Window i starts at 0.08 + 0.2 i and opens over a quarter of the cycle. For i = 1 at q = 0.405,
  // f is 0.5 and both eased and alpha are 0.75. The last tenth fades the windows to 0, which hides
  // the jump back to the start.
  double f = Clamp01((q - (0.08 + 0.2 * i)) * 4);
  double fade = q > 0.9 ? Clamp01((1 - q) / 0.1) : 1;
  double g = 1 - (1 - f) * (1 - f);
  return {g, f > 0 ? fade * g : 0};
}

void MonitorAnim::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  int64_t e = std::max<int64_t>(0, Sys::TickMs() - start_);
  // s runs from −0.4 to 1.4, which puts the sweep, 0.7 W wide around it, wholly off the screen at
  // both ends, so its restart isn't seen.
  double ph = double(e % 1800) / 1800, s = 1.8 * ph - 0.4, pulse = Pulse(e), q = double(e % 2600) / 2600;
  double w = width(), h = 0.6 * w, W = w - 14, H = h - 14;
  // Glow gets a fixed pulse of 1 and its pulse factor goes in as the layer's opacity, so the
  // picture itself stays the same from frame to frame.
  glow_.Draw(p, size(), accent_.rgba(), 0.75 + 0.25 * pulse, [&](QPainter& c) {
    c.setRenderHint(QPainter::Antialiasing);
    Glow(c, QRectF(w / 2 - 0.62 * w, h / 2 - 0.527 * w, 1.24 * w, 1.054 * w), accent_, 1);
  });
  QRectF screen(7, 7, W, H);
  body_.Draw(p, size(), 0, 1, [&](QPainter& c) {
    c.setRenderHint(QPainter::Antialiasing);
    c.setPen(Qt::NoPen);
    c.setBrush(Argb(0x8C8E97A8u));
    c.drawRoundedRect(QRectF(0, 0, w, h), 10, 10);
    c.setBrush(Argb(0xFF0B1020u));
    c.drawRoundedRect(screen, 6, 6);
    c.setBrush(Argb(0x738E97A8u));
    // Post and foot reach down to h + 20, so the widget needs a height of 0.6 of its width plus 20
    // to show them.
    c.drawRect(QRectF(w / 2 - 5, h, 10, 15));
    c.drawRoundedRect(QRectF(w / 2 - 0.12 * w, h + 15, 0.24 * w, 5), 3, 3);
  });

  // The windows stay clear of the screen's rounded corners, so their bands, cut to the screen's
  // rectangle, clip them as its outline would.
  static const double boxes[3][4] = {{0.08, 0.12, 0.5, 0.5}, {0.36, 0.30, 0.56, 0.56}, {0.16, 0.52, 0.46, 0.42}};
  for (int i = 0; i < 3; ++i) {
    auto st = Window(i, q);
    if (st.alpha <= 0) continue;
    QRectF r(7 + boxes[i][0] * W, 7 + boxes[i][1] * H + 10 * (1 - st.eased), boxes[i][2] * W, boxes[i][3] * H);
    // The extra pixel on each side leaves room for the outline, half of which lies outside r.
    InBands(p, r.adjusted(-1, -1, 1, 1).toAlignedRect() & screen.toAlignedRect(), ScreenBandRows, [&](QPainter& b) {
      b.setPen(QPen(White(0.35 * st.alpha), 1));
      b.setBrush(White(0.1 * st.alpha));
      b.drawRoundedRect(r, 3, 3);
      b.setPen(Qt::NoPen);
      b.setBrush(Faded(accent_, 0.9 * st.alpha));
      b.drawRoundedRect(QRectF(r.x(), r.y(), r.width(), 5), 3, 3);
    });
  }
  // The sweep: clipped to the screen's outline in the rows of its rounded corners, to bands of
  // its rectangle (a cheaper clip) between them.
  QRectF sweep(7 + s * W - 0.35 * W, 7, 0.7 * W, H);
  QLinearGradient g(sweep.topLeft(), sweep.bottomRight());
  g.setColorAt(0, QColor::fromRgba(0x00FFFFFFu));
  g.setColorAt(0.5, QColor::fromRgba(0x2EFFFFFFu));
  g.setColorAt(1, QColor::fromRgba(0x00FFFFFFu));
  const QRect area = sweep.toAlignedRect() & screen.toAlignedRect();
  if (!area.isEmpty()) {
    QPainterPath outline;
    outline.addRoundedRect(screen, 6, 6);
    // One row more than the corner radius of 6. The corner strips and the bands between them must
    // not overlap, as the translucent sweep would be painted twice there and show a brighter row.
    const int top = int(screen.top()) + 7, bottom = int(std::ceil(screen.bottom())) - 7;
    auto fill = [&](QPainter& b) { b.fillRect(sweep, g); };
    for (QRect corners : {QRect(area.left(), area.top(), area.width(), top - area.top()),
                          QRect(area.left(), bottom, area.width(), area.bottom() + 1 - bottom)}) {
      p.save();
      p.setClipRect(corners);
      p.setClipPath(outline, Qt::IntersectClip);
      fill(p);
      p.restore();
    }
    InBands(p, QRect(area.left(), top, area.width(), bottom - top), ScreenBandRows, fill);
  }

  QPointF light(w - 11.2, h - 3.5);
  p.setPen(Qt::NoPen);
  p.setBrush(Faded(accent_, 0.35 * pulse));
  p.drawEllipse(light, 6, 6);
  p.setBrush(Faded(accent_, pulse));
  p.drawEllipse(light, 2.5, 2.5);
}

TerminalAnim::TerminalAnim(QColor accent, QString command, QWidget* parent)
    : Animated(TerminalFrameMs, parent), accent_(accent), command_(std::move(command)), start_(Sys::TickMs()) {}

QString TerminalAnim::Command(const QString& user, const QString& host, int port) {
  QString s = QString::fromUtf8(LeadText) + (user.isEmpty() ? QString::fromUtf8(DefaultUser) : user) +
              QString::fromUtf8(UserSeparator) + host;
  // With no user, host box and port 2222 the text is ssh root@box -p 2222.
  if (port > 0 && port != 22) s += QString::fromUtf8(PortMarker) + QString::number(port);
  return s;
}

// Nothing for the first 250 ms, then a character every 45 ms: 295 ms gives 1, and 20 characters
// are done at 1150. Clamping before the cast keeps a long age from overflowing int.
int TerminalAnim::Typed(int64_t e, int length) { return int(std::clamp<int64_t>((e - 250) / 45, 0, length)); }
bool TerminalAnim::CaretOn(int64_t e) { return (e / 530) % 2 == 0; }

QFont TerminalAnim::Face() {
  QFont f("DejaVu Sans Mono");
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(13);  // 12.5 rounded to whole pixels
  f.setWeight(QFont::Normal);
  return f;
}

const QString& TerminalAnim::PromptText() {
  static const QString prompt = QStringLiteral("$ ");
  return prompt;
}

void TerminalAnim::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  int64_t t = std::max<int64_t>(0, Sys::TickMs() - start_);
  double w = width(), h = height(), T = 0.1 * h;
  Glow(p, QRectF(w / 2 - 0.62 * w, h / 2 - 0.6 * h, 1.24 * w, 1.2 * h), accent_, MonitorAnim::Pulse(t));
  QRectF win(0, T, w, 0.8 * h);
  p.setPen(QPen(Argb(0x30FFFFFFu), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p.setBrush(Argb(0xFF0E1218u));
  p.drawRoundedRect(win, 10, 10);
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(win, 10, 10);
  // Gives the square title strip the window's rounded top corners.
  p.setClipPath(clip);
  p.fillRect(QRectF(0, T, w, 24), Argb(0x10FFFFFFu));
  p.restore();
  p.setPen(Qt::NoPen);
  const uint32_t buttons[3] = {0xFFFF5F57u, 0xFFFEBC2Eu, 0xFF28C840u};
  for (int i = 0; i < 3; ++i) {
    p.setBrush(Argb(buttons[i]));
    p.drawEllipse(QPointF(14 + 14 * i, T + 12), 4, 4);
  }
  double y0 = T + 36;
  int n = Typed(t, int(command_.size()));
  bool caret = CaretOn(t);
  QFont face = Face();
  QFontMetricsF fm(face);
  p.setFont(face);
  p.setPen(accent_);
  p.drawText(QPointF(14, y0 + fm.ascent()), PromptText());
  double P = fm.horizontalAdvance(PromptText());
  // The command: at most two lines of the remaining width, cut with an ellipsis.
  double maxW = std::max(1.0, w - 28 - P);
  QString typed = command_.left(n);
  QString first = typed, second;
  if (fm.horizontalAdvance(typed) > maxW) {
    int cut = 0;
    while (cut < typed.size() && fm.horizontalAdvance(typed.left(cut + 1)) <= maxW) ++cut;
    // One character goes on the first line even where none fits. The break depends only on the
    // text before it, so it stays put while more is typed.
    first = typed.left(std::max(cut, 1));
    second = fm.elidedText(typed.mid(first.size()), Qt::ElideRight, maxW);
  }
  p.setPen(Argb(0xFFE6E9EFu));
  p.drawText(QPointF(14 + P, y0 + fm.ascent()), first);
  double C = fm.horizontalAdvance(first), H = fm.height();
  if (!second.isEmpty()) {
    p.drawText(QPointF(14 + P, y0 + fm.height() + fm.ascent()), second);
    // The caret follows the end of the last line, and H, now two lines high, moves the spinner row
    // down.
    C = fm.horizontalAdvance(second);
    H = 2 * fm.height();
  }
  double caretY = y0 + (second.isEmpty() ? 0 : fm.height());
  if (n < command_.size()) {
    if (caret) p.fillRect(QRectF(14 + P + C + 1, caretY + 2, 6, 13), Argb(0xFFE6E9EFu));
  } else {
    QString spin = QString::fromUtf8(Spinner);
    // A new frame every 90 ms: at 1000 ms the index is 11 % 10 = 1.
    QChar ch = spin[int((t / 90) % spin.size())];
    p.setPen(accent_);
    p.drawText(QPointF(14, y0 + H + 6 + fm.ascent()), QString(ch));
    if (caret) p.fillRect(QRectF(14, y0 + H + 6 + 22, 6, 13), Argb(0xFFE6E9EFu));
  }
}

}  // namespace Pylonar::UI
