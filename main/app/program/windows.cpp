#include "main/app/program/windows.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/instance/style_sheet.h"
#include "main/ui/kit/controls.h"

namespace Pylonar {

namespace {
constexpr uint32_t SplashLogoTone = 0xFFEEF1F6;

QString Tr(const char* text) { return QString::fromStdString(Base::Lang::Tr(text)); }

QLabel* Heading(const QString& text, int size, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPointSize(size);
  f.setBold(true);
  l->setFont(f);
  l->setStyleSheet("color: #EEF1F6;");
  return l;
}
}  // namespace

Splash::Splash() {
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  setObjectName("PylonarSplash");
  setWindowTitle("Pylonar splash");
  setProperty(AppStyle::AppWindowProperty, true);
  setStyleSheet("QFrame#PylonarSplash { background-color: #0F131C; border: 1px solid #222A3A; }");
  // The logo beside the name and the start-up line; the logo keeps the heading's light tone
  // whatever the desktop's scheme, since the splash is always dark.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(28, 24, 28, 24);
  row->setSpacing(18);
  auto* logo = new UI::Logo(this);
  logo->tone = UI::Tone::Fixed(SplashLogoTone);
  logo->setFixedSize(56, 56);
  row->addWidget(logo, 0, Qt::AlignVCenter);
  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  text->addStretch(1);
  text->addWidget(Heading("Pylonar", 18, this));
  auto* l = new QLabel(Tr("시작하는 중…"), this);
  l->setStyleSheet("color: #B9C0CE;");
  text->addWidget(l);
  text->addStretch(1);
  row->addLayout(text, 1);
  resize(360, 140);
  if (auto* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

void Splash::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) clicked_ = true;
  QFrame::mouseReleaseEvent(e);
}

}  // namespace Pylonar
