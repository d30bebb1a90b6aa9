// The pieces the PC manager's window and its pages share: glyphs, sizes, boxes, rows and the
// usage bar, monitor picture and box button of the pages.
#pragma once

#include <algorithm>

#include <future>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QSlider>
#include <QTimeEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/activity/transfers.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/remote/manager/pc_manage_text.h"
#include "main/remote/manager/power_actions.h"
#include "main/remote/manager/ui/pc_spark.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::UI::PcManageWidgets {

using Companion::PcManager;
namespace Rules = Companion::PcManageRules;
namespace Text = Companion::PcManageText;

inline const QString ManagerGlyph = QString(QChar(0x2699));
inline const QString WarningGlyph = QString(QChar(0x26A0));
inline const QString LockGlyph = QString(QChar(0x26B7));
inline const QString PowerGlyph = QString(QChar(0x26A1));
inline const QString RestartGlyph = QString(QChar(0x21BB));
inline const QString ProblemGlyph = QString(QChar(0x26A0));
inline const QString CloseGlyph = QString(QChar(0x2715));
inline const QString OkGlyph = QString(QChar(0x2713));
inline constexpr const char* Separator = " \u00B7 ";
inline constexpr const char* KeySeparator = "|";
inline constexpr int PageBoxHeight = 470;
inline constexpr int ProblemBoxHeight = 516;
inline constexpr int LeastBoxHeight = 240;

using UI::Q;

inline void Clear(QWidget* panel) {
  auto* layout = panel->layout();
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

inline QVBoxLayout* Column(QWidget* w, int spacing) {
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(spacing);
  return v;
}

// A bordered box in a tone at two alphas.
inline CardFrame* ToneBox(Tone tone, uint8_t fillAlpha, uint8_t borderAlpha, double radius) {
  auto* box = new CardFrame(radius);
  box->fill = tone.WithAlpha(fillAlpha);
  box->border = tone.WithAlpha(borderAlpha);
  return box;
}

// The bordered box of the pages and of the problem panel.
inline QWidget* PanelBox(int height) {
  auto* box = new CardFrame(14);
  box->fill = Ui::BandTone;
  box->border = Ui::LineTone;
  box->setFixedHeight(height);
  return box;
}

inline QWidget* NoticeRow(const QString& glyph, Tone tone, const QString& text, QWidget* button) {
  auto* box = ToneBox(tone, 25, 89, 10);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(12, 9, 12, 9);
  h->setSpacing(10);
  h->addWidget(Ui::IconText(glyph, 15, tone), 0, Qt::AlignTop);
  h->addWidget(Ui::Text(text, 12.5, std::nullopt, std::nullopt, true), 1, Qt::AlignVCenter);
  if (button) h->addWidget(button, 0, Qt::AlignVCenter);
  return box;
}

inline QWidget* NoticeCard(const QString& glyph, Tone tone, const QString& title, const QString& text, QWidget* button,
                    std::function<void()> close) {
  auto* box = ToneBox(tone, 20, 76, 12);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(12, 10, 12, 10);
  h->setSpacing(12);
  auto* badge = ToneBox(tone, 40, 40, 15);
  badge->setFixedSize(30, 30);
  auto* bl = new QVBoxLayout(badge);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->addWidget(Ui::IconText(glyph, 14, tone), 0, Qt::AlignCenter);
  h->addWidget(badge, 0, Qt::AlignVCenter);
  auto* middle = new QWidget;
  auto* mv = Column(middle, 2);
  mv->addWidget(Ui::Text(title, 13, std::nullopt, 600));
  mv->addWidget(Ui::Text(text, 12, Ui::MutedTone, std::nullopt, true));
  h->addWidget(middle, 1, Qt::AlignVCenter);
  if (button) h->addWidget(button, 0, Qt::AlignVCenter);
  if (close) {
    auto* x = Ui::GlyphButton(CloseGlyph, Tr("닫기"), 11);
    QObject::connect(x, &QToolButton::clicked, x, [close] { close(); });
    h->addWidget(x, 0, Qt::AlignVCenter);
  }
  return box;
}

inline QString TimeText(const QDateTime& time) { return time.toString("HH:mm"); }

inline QString DelayText(int minutes) {
  if (minutes < 60) return Q(Base::Lang::TrFormat("{0}분 후", minutes));
  if (minutes % 60 == 0) return Q(Base::Lang::TrFormat("{0}시간 후", minutes / 60));
  return Q(Base::Lang::TrFormat("{0}시간 {1}분 후", minutes / 60, minutes % 60));
}


inline const QString CpuGlyph = QString(QChar(0x2318));
inline const QString MemGlyph = QString(QChar(0x25A4));
inline const QString NetGlyph = QString(QChar(0x21C5));
inline const QString TimerGlyph = QString(QChar(0x25F7));
inline const QString SystemGlyph = QString(QChar(0x25A3));
inline const QString DiskGlyph = QString(QChar(0x26C1));
inline const QString SleepGlyph = QString(QChar(0x263E));
inline const QString HibernateGlyph = QString(QChar(0x2744));
inline const QString SignOutGlyph = QString(QChar(0x21E5));
inline const QString PlayGlyph = QString(QChar(0x25B6));
inline const QString StopGlyph = QString(QChar(0x25A0));
inline const QString StreamGlyph = QString(QChar(0x25A3));
inline const QString PinGlyph = QString(QChar(0x2715));
inline const QString AddGlyph = QString(QChar(0x271A));
inline const QString ListGlyph = QString(QChar(0x2630));
inline const QString SpeakerGlyph = QString(QChar(0x266B));
inline const QString CameraGlyph = QString(QChar(0x25C9));
inline constexpr const char* MasterTarget = "output";
inline constexpr const char* MicrophoneTarget = "input";
inline constexpr const char* SessionKey = "key";
inline constexpr const char* VirtualPrefix = "pylonar";
inline constexpr int ShotSide = 1920;


inline std::string TextAt(const nlohmann::json& o, const char* key) { return Base::JsonFields::Text(o, key); }
inline bool FlagAt(const nlohmann::json& o, const char* key) { return Base::JsonFields::Flag(o, key); }

inline QWidget* Muted(const QString& text) { return Ui::Text(text, 12.5, Ui::MutedTone, std::nullopt, true); }

inline QWidget* SectionTitle(const QString& text, bool first) {
  auto* t = Ui::Text(text, 12.5, Ui::MutedTone, 600);
  t->setContentsMargins(0, first ? 0 : 10, 0, 2);
  return t;
}

inline Tone LevelTone(double percent) {
  switch (Text::UsageLevel(percent)) {
    case Text::Level::Danger: return Ui::DangerTone;
    case Text::Level::Warning: return Ui::WarningTone;
    default: return Ui::HighlightTone;
  }
}

// A rounded track with the used part in the level's colour.
class UsageBar : public QWidget {
 public:
  UsageBar(double percent, int height) : percent_(std::clamp(percent, 0.0, 100.0)) { setFixedHeight(height); }
  Tone Fill() const { return LevelTone(percent_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Ui::LineTone.Color());
    p.drawRoundedRect(rect(), r, r);
    const double w = width() * std::max(0.001, percent_) / (std::max(0.001, percent_) + std::max(0.001, 100 - percent_));
    p.setBrush(Fill().Color());
    p.drawRoundedRect(QRectF(0, 0, w, height()), r, r);
  }

 private:
  double percent_;
};

// A monitor's picture: the screen box in its aspect, its number, a neck and a foot.
class MonitorThumb : public QWidget {
 public:
  MonitorThumb(int number, double w, double h, bool primary, bool covered)
      : number_(number), primary_(primary), covered_(covered), box_(Text::MonitorBox(w, h)) {
    setFixedSize(92, 56 + 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = 6 * Look::CornerScale();
    QRectF box((width() - box_.first) / 2, (56 - box_.second) / 2, box_.first, box_.second);
    QColor accent = Ui::AccentTone.Color();
    if (covered_) {
      p.setBrush(QColor(0x10, 0x10, 0x12));
    } else {
      QLinearGradient g(box.topLeft(), box.bottomRight());
      QColor a = accent, b = accent;
      a.setAlpha(90);
      b.setAlpha(35);
      g.setColorAt(0, a);
      g.setColorAt(1, b);
      p.setBrush(g);
    }
    QColor edge = primary_ ? accent : Ui::MutedTone.WithAlpha(153).Color();
    p.setPen(QPen(edge, 2));
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), r, r);
    p.setPen(covered_ ? Ui::FaintTone.Color() : Ui::SubTone.Color());
    p.setFont(Ui::FontOf(18, 700));
    p.drawText(box, Qt::AlignCenter, QString::number(number_));
    const QColor stand = Ui::MutedTone.WithAlpha(120).Color();
    p.setPen(Qt::NoPen);
    p.setBrush(stand);
    p.drawRect(QRectF(width() / 2.0 - 2, 56, 4, 6));
    p.drawRoundedRect(QRectF(width() / 2.0 - 13, 62, 26, 3), 2, 2);
  }

 private:
  int number_;
  bool primary_, covered_;
  std::pair<double, double> box_;
};

// A button whose look is its content (the power tiles and the delay chips).
class BoxButton : public QAbstractButton {
 public:
  BoxButton() { setCursor(Qt::PointingHandCursor); }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(40, 30); }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

inline QWidget* Row(std::initializer_list<std::pair<QWidget*, int>> parts, int spacing) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(spacing);
  for (auto [part, stretch] : parts)
    if (part) h->addWidget(part, stretch, Qt::AlignVCenter);
  return w;
}

inline QWidget* Grid(const std::vector<QWidget*>& cells, int columns, int spacing) {
  auto* w = new QWidget;
  auto* g = new QGridLayout(w);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(spacing);
  for (int i = 0; i < int(cells.size()); ++i) g->addWidget(cells[size_t(i)], i / columns, i % columns);
  for (int c = 0; c < columns; ++c) g->setColumnStretch(c, 1);
  return w;
}

}  // namespace Pylonar::UI::PcManageWidgets
