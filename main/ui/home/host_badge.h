// A saved host's avatar: the first letter of its title on its colour label, in a rounded tile.
#pragma once

#include <QString>
#include <QWidget>

namespace Pylonar::UI {

class HostBadge : public QWidget {
 public:
  HostBadge(const QString& title, int colour, int size = 38);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString glyph_;
  int colour_;
};

}  // namespace Pylonar::UI
