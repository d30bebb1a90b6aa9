/*
 * Builds the window shown in support mode. The constructor does all the work: it marks the window
 * for the application style, stacks a heading, a status line and an end button in one frame, and
 * connects the button to the callback it was given. Visible strings pass through the translation
 * lookup first.
 */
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
QString Tr(const char* text) { return QString::fromStdString(Base::Lang::Tr(text)); }

QPushButton* Button(const char* text, const char* look, QWidget* parent) {
  auto* b = new QPushButton(Tr(text), parent);
  b->setProperty(AppStyle::LookProperty, look);
  return b;
}

QLabel* Heading(const QString& text, int size, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // font() hands back a copy, so the changed font has to be set on the label again.
  QFont f = l->font();
  f.setPointSize(size);
  f.setBold(true);
  l->setFont(f);
  l->setStyleSheet("color: #EEF1F6;");
  return l;
}
}  // namespace

SupportWindow::SupportWindow(const std::string& code, std::function<void()> quit) {
  setProperty(AppStyle::AppWindowProperty, true);
  setObjectName("PylonarSupportWindow");
  setWindowTitle(Tr("Pylonar 원격 지원"));
  auto* frame = new QFrame(this);
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(28, 24, 28, 24);
  box->addWidget(Heading(Tr("원격 지원"), 18, frame));
  // An empty code selects the general running message; otherwise the code fills {0} in the
  // translated template.
  auto* text = new QLabel(code.empty() ? Tr("원격 지원 모드로 실행 중입니다.")
                                       : QString::fromStdString(Base::Lang::TrFormat("지원 코드: {0}", code)),
                          frame);
  text->setStyleSheet("color: #B9C0CE;");
  box->addWidget(text);
  box->addStretch(1);
  auto* end = Button("종료", "danger", frame);
  box->addWidget(end, 0, Qt::AlignRight);
  // The lambda keeps its own copy of quit, which must hold a callable, because calling an empty
  // std::function throws.
  connect(end, &QPushButton::clicked, this, [quit] { quit(); });
  setCentralWidget(frame);
  resize(480, 260);
}

}  // namespace Pylonar
