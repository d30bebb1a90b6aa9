// Linked into the test build of the program: the person at this PC, for tests of two real
// programs. X servers of tests have no input device but the software one, whose clicks the
// take-over guard rightly takes for a remote helper's; so, as the support window's own tests
// do, the person's clicks come in through the program: PYLONAR_TEST_LOCAL_USER names a FIFO of
// lines, each run on the UI thread with the input taken as the hardware's:
//   click <object name>        a visible button is clicked (another widget gets a press and release)
//   fill <object name> <text>  a visible line edit gets the text
//   choose <object name> <text> a visible combo box picks the first item holding the text
//   menu <text>                the open menu's first action holding the text is chosen
//   accept <object name>       the dialog that holds the visible widget is accepted (a file
//                              dialog takes the name typed into it, as its Open button does)
//   where <object name>        the visible widget's place on the screen is logged
//                              ("Local user stand-in: <name> at <x>,<y> <width>x<height>
//                              in its window at <x>,<y>", the second place within its window,
//                              for a window the program has yet to hear the place of)
//   read <object name>         what each visible widget of that name shows is logged, a line
//                              each: "Local user stand-in: read <name>: <text> | <text> ...",
//                              its own text and its visible texts and buttons', a text that
//                              does not show whole (elided, or cut by its box or its window)
//                              marked "(cut)"
// Each line's outcome is logged ("Local user stand-in: ...").
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "main/app/program/application.h"
#include "main/base/app.h"
#include "main/kit/ui.h"
#include "main/serve/support/support_guard.h"

namespace {

using Pylonar::Companion::SupportGuard;

QWidget* Visible(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name && w->isVisible()) return w;
  return nullptr;
}

// What `w` shows as text: a button's words, a label's (a text block's whole text), else nothing;
// a text that does not show whole is marked.
std::string Shown(QWidget* w) {
  QString text;
  bool cut = false;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    text = b->text();
  } else if (auto* t = dynamic_cast<Pylonar::UI::TextBlock*>(w)) {
    text = t->FullText();
    const QRect inWindow(t->mapTo(t->window(), QPoint(0, 0)), t->size());
    cut = t->Trimmed() || (t->wordWrap() && t->heightForWidth(t->width()) > t->height()) ||
          !t->window()->rect().contains(inWindow);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    text = l->text();
  }
  if (text.isEmpty()) return {};
  return text.toStdString() + (cut ? " (cut)" : "");
}

std::string Read(QWidget* w) {
  std::string out = Shown(w);
  for (QWidget* child : w->findChildren<QWidget*>()) {
    if (!child->isVisible()) continue;
    const std::string text = Shown(child);
    if (text.empty()) continue;
    out += (out.empty() ? "" : " | ") + text;
  }
  return out;
}

bool Run(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  const size_t second = rest.find(' ');
  const QString name = QString::fromStdString(rest.substr(0, second));
  const QString text = QString::fromStdString(second == std::string::npos ? "" : rest.substr(second + 1));
  if (verb == "menu") {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(w);
      if (!menu || !menu->isVisible()) continue;
      for (QAction* a : menu->actions())
        if (a->text().contains(QString::fromStdString(rest))) {
          a->trigger();
          menu->close();
          return true;
        }
    }
    return false;
  }
  if (verb == "read") {
    bool found = false;
    for (QWidget* w : QApplication::allWidgets())
      if (w->objectName() == name && w->isVisible()) {
        Pylonar::Base::App::Log("Local user stand-in: read " + name.toStdString() + ": " + Read(w));
        found = true;
      }
    return found;
  }
  QWidget* w = Visible(name);
  if (!w) return false;
  if (verb == "click") {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->click();
      if (b->isCheckable()) Pylonar::Base::App::Log(std::string("Local user stand-in: ") + (b->isChecked() ? "checked" : "not checked"));
      return true;
    }
    const QPointF at = QRectF(w->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    return true;
  }
  if (verb == "where") {
    const QPoint at = w->mapToGlobal(QPoint(0, 0)), in = w->mapTo(w->window(), QPoint(0, 0));
    Pylonar::Base::App::Log("Local user stand-in: " + name.toStdString() + " at " + std::to_string(at.x()) + "," +
                            std::to_string(at.y()) + " " + std::to_string(w->width()) + "x" + std::to_string(w->height()) +
                            " in its window at " + std::to_string(in.x()) + "," + std::to_string(in.y()));
    return true;
  }
  if (verb == "accept") {
    auto* dialog = qobject_cast<QDialog*>(w->window());
    if (!dialog) return false;
    dialog->accept();
    return true;
  }
  if (verb == "fill") {
    auto* edit = qobject_cast<QLineEdit*>(w);
    if (!edit) return false;
    edit->setText(text);
    return true;
  }
  if (verb == "choose") {
    auto* box = qobject_cast<QComboBox*>(w);
    if (!box) return false;
    for (int i = 0; i < box->count(); ++i)
      if (box->itemText(i).contains(text)) {
        box->setCurrentIndex(i);
        return true;
      }
  }
  return false;
}

struct LocalUserStandIn {
  LocalUserStandIn() {
    const char* fifo = std::getenv("PYLONAR_TEST_LOCAL_USER");
    if (!fifo) return;
    std::thread([path = std::string(fifo)] {
      // Each writer's lines, one writer after the other, for the rest of the process.
      for (;;) {
        std::ifstream in(path);
        if (!in) return;
        for (std::string line; std::getline(in, line);) {
          auto* app = QCoreApplication::instance();
          if (!app) {
            Pylonar::Base::App::Log("Local user stand-in: no application for " + line);
            continue;
          }
          QMetaObject::invokeMethod(app, [line] {
            // The program's windows judge the input as the person's own while the line runs.
            auto* program = Pylonar::Application::Get();
            SupportGuard* guard = program ? program->Guard() : nullptr;
            if (guard) guard->SetOrigin(SupportGuard::Origin::Hardware);
            Pylonar::Base::App::Log("Local user stand-in: " + line);
            const bool done = Run(line);
            if (guard) guard->SetOrigin(SupportGuard::Origin::Unavailable);
            Pylonar::Base::App::Log("Local user stand-in: " + line + (done ? " done" : " found nothing"));
          }, Qt::QueuedConnection);
        }
      }
    }).detach();
  }
} g_localUser;

}  // namespace
