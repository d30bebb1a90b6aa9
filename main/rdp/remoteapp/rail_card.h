// The card an RDP view shows in place of the remote desktop while a RemoteApp session runs:
// the program's name and host, a status line while no program window is open, one button per
// open program window (a click brings it to the front), the closing countdown with "launch
// again" and "end now", and a close button. It covers its parent and follows its size. UI
// thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "main/hosts/host.h"

class QPushButton;
class QVBoxLayout;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Rdp {

class RailSession;

class RailCard : public QWidget {
 public:
  // Style class of the button of the program whose window is active.
  static constexpr const char* ActiveClass = "railActive";

  RailCard(RailSession& session, const Hosts::Host& host, std::function<void()> close, QWidget* parent);

  // The program's name for the title: the RemoteApp program text without trailing '|', reduced
  // to its file name; the host's title when that leaves nothing.
  static std::string ProgramName(const Hosts::Host& host);

  // Rebuilds the program list and the status and countdown rows from the session.
  void Refresh();

  bool StatusShown() const;
  bool CountdownShown() const;
  QString CountdownText() const;
  const std::vector<QPushButton*>& ProgramButtons() const { return programs_; }
  QPushButton* LaunchButton() const { return launch_; }
  QPushButton* EndButton() const { return end_; }
  QPushButton* CloseButton() const { return close_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  RailSession& session_;
  UI::TextBlock* status_ = nullptr;
  UI::TextBlock* countdownText_ = nullptr;
  QWidget* countdown_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listColumn_ = nullptr;
  std::vector<QPushButton*> programs_;
  QPushButton* launch_ = nullptr;
  QPushButton* end_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace Pylonar::Rdp
