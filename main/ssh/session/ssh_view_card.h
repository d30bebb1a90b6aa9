// The connecting card over an SSH view while an attempt runs: reaching the server, securing
// and logging in, the shell. Made on the first step, laid over the whole view, hidden once the
// attempt ends. Stepped from any thread (the step is posted to the UI thread and dropped once
// the view is gone); read on the UI thread.
#pragma once

#include <atomic>
#include <memory>

#include "main/hosts/host.h"

class QWidget;

namespace Pylonar::UI {
class ConnectCard;
}

namespace Pylonar::Ssh {

class SshViewCard {
 public:
  SshViewCard(QWidget& view, const Hosts::Host& host, std::shared_ptr<std::atomic<bool>> alive);

  // The card at `step` (0 reaching the server, 1 securing and logging in, 2 the shell); a step
  // below 0 takes it away.
  void Step(int step);
  // The card while it is shown (none otherwise).
  UI::ConnectCard* Shown() const;
  // Follows the view's size.
  void Fit();

 private:
  QWidget& view_;
  Hosts::Host host_;
  std::weak_ptr<std::atomic<bool>> alive_;
  QWidget* overlay_ = nullptr;
  UI::ConnectCard* card_ = nullptr;
};

}  // namespace Pylonar::Ssh
