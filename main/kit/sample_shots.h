// The frame of the sample programs that render widgets to PNG files for a person to look at:
// an offscreen application (unless a platform was chosen) whose pictures are still, and each
// widget saved as <folder>/<name>, the folder being argv[1] or the working folder.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

#include "main/kit/look.h"
#include "main/kit/motion.h"

namespace Pylonar::UI {

class SampleShots {
 public:
  SampleShots(int& argc, char** argv) : app_(Offscreen(argc), argv), folder_(argc > 1 ? argv[1] : ".") {
    QDir().mkpath(folder_);
  }
  // The look's theme bound and animations off: a still picture. After any clock of the sample.
  void Still() const {
    LookTheme::Bind();
    Motion::SetEnabled(false);
  }
  // Renders the widget shown, children and background included, transparent around it.
  void Save(QWidget* w, const QString& name) const {
    w->show();
    QApplication::processEvents();
    QImage img(w->size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w->render(&img, {}, {}, QWidget::DrawChildren | QWidget::DrawWindowBackground);
    img.save(folder_ + "/" + name);
  }

 private:
  // Before the application exists: the platform is read when it is made.
  static int& Offscreen(int& argc) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
  }
  QApplication app_;
  QString folder_;
};

}  // namespace Pylonar::UI
