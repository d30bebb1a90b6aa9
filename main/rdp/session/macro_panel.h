// The macro panel of an RDP session: the host's macros with a run button each, recording
// (started here, saved as a new macro of the host when it ends), stopping a running macro, and
// what runs now (name, row, pass). It follows the runner while it is open. UI thread only.
#pragma once

#include <QPointer>

#include <string>
#include <vector>

#include "main/kit/modal.h"
#include "main/kit/ui_timer.h"

class QPushButton;
class QVBoxLayout;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Rdp {

class RdpView;

class MacroPanel : public UI::Modal {
 public:
  static constexpr int RefreshMs = 500;
  MacroPanel(QWidget* owner, RdpView* view);
  ~MacroPanel() override;
  // Opens the panel of the view (one per view; a second call raises the first).
  static MacroPanel* Show(QWidget* owner, RdpView* view);

  // What the panel shows now (tests read them).
  std::string StatusText() const;
  std::vector<std::string> MacroNames() const;
  void PressRecord();
  void PressStop();
  bool Run(const std::string& name);
  void Refresh();

 private:
  void RebuildList();
  QPointer<RdpView> view_;
  UI::TextBlock* status_ = nullptr;
  QPushButton* record_ = nullptr;
  QPushButton* stop_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<std::pair<std::string, QPushButton*>> runs_;
  std::string shownIds_ = "-";  // what the list shows (never an id list: built at once)
  UI::UiTimer timer_;
};

}  // namespace Pylonar::Rdp
