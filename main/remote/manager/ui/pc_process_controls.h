// The PC manager's process view's controls: the search box, the sort choice, the switch that
// shows system processes too, and the list the rows go in. They are made once and kept aside
// while the programs page is built again; each change asks the manager for the list anew.
// UI thread only.
#pragma once

#include <memory>

#include <QWidget>

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace Pylonar::Companion {
class PcManager;
}

namespace Pylonar::UI {

class PcProcessControls {
 public:
  explicit PcProcessControls(Companion::PcManager& manager);
  PcProcessControls(const PcProcessControls&) = delete;
  PcProcessControls& operator=(const PcProcessControls&) = delete;

  // Takes the controls out of the page that is built again.
  void Park();
  // Puts the controls' row and the list under `page`.
  void AddTo(QVBoxLayout* page);
  // The list the process rows go in.
  QWidget* List() const { return list_; }
  bool SystemShown() const { return system_; }

 private:
  Companion::PcManager& manager_;
  // Holds the controls while they are in no page.
  std::unique_ptr<QWidget> keep_;
  QLineEdit* search_ = nullptr;
  QComboBox* sort_ = nullptr;
  QWidget* list_ = nullptr;
  bool system_ = false;
};

}  // namespace Pylonar::UI
