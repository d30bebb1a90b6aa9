// Playing a game with friends in their browsers: the hosting service over the program's
// account and the play-together window, reached from the tray menu's play row (offered while
// signed in with the web remote switched on).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace Pylonar {

namespace Cloud {
class CloudSync;
}
namespace Web {
class WebRemote;
}
namespace UI {
class WebRemoteBar;
}

class ProgramPlayTogether {
 public:
  virtual ~ProgramPlayTogether() = default;
  // The tray row is offered.
  virtual bool Offered() = 0;
  virtual void Show() = 0;
};

// The floating bar of a play-together session: the players' names while any play, with `end`
// (the session's end) as its hang-up; it goes when the last one has left. UI thread.
void ShowPlayers(UI::WebRemoteBar* bar, const std::vector<std::string>& names, std::function<void()> end);

// A friend session is a session of `web`; its players show on the program's floating bar.
std::shared_ptr<ProgramPlayTogether> MakePlayTogether(std::shared_ptr<Web::WebRemote> web,
                                                      std::function<Cloud::CloudSync*()> cloud,
                                                      std::function<QWidget*()> owner);

}  // namespace Pylonar
