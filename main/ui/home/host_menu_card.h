// The host menu: a flyout card with the host's title and status, its main actions, titled
// sections and a danger action at the end.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "main/hosts/host.h"

class QMenu;
class QWidget;

namespace Pylonar::UI {

struct MenuAct {
  QString Text;
  QString Glyph;
  std::function<void()> Action;
  bool Primary = false;
};

class HostMenuCard {
 public:
  struct Status {
    bool Shown = false;
    QString Text;
    bool Positive = false;
  };
  using Section = std::pair<QString, std::vector<MenuAct>>;

  // Builds the menu (not shown); the caller owns it.
  static QMenu* Build(QWidget* anchor, const Hosts::Host& host, const Status& status, const std::vector<MenuAct>& top,
                      const std::vector<Section>& sections, const MenuAct* danger);
  // Opens the menu below the anchor: left edges aligned when opened from the pointer, right
  // edges otherwise. It deletes itself when it closes.
  static void Show(QWidget* anchor, bool fromPointer, const Hosts::Host& host, const Status& status,
                   const std::vector<MenuAct>& top, const std::vector<Section>& sections, const MenuAct* danger);
  // Runs `action(fromPointer)` when the control's context menu is requested (true when the
  // request came with a pointer position) and marks the request handled.
  static void OnContextRequest(QWidget* control, std::function<void(bool fromPointer)> action);
};

}  // namespace Pylonar::UI
