// Playing a game with friends in their browsers: the hosting service over the program's
// account and the play-together window, reached from the tray menu's play row (offered while
// signed in with the web remote switched on).
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace Pylonar {

namespace Cloud {
class CloudSync;
}
namespace Web {
class WebRemote;
}

class ProgramPlayTogether {
 public:
  virtual ~ProgramPlayTogether() = default;
  // The tray row is offered.
  virtual bool Offered() = 0;
  virtual void Show() = 0;
};

// A friend session is a session of `web`.
std::shared_ptr<ProgramPlayTogether> MakePlayTogether(std::shared_ptr<Web::WebRemote> web,
                                                      std::function<Cloud::CloudSync*()> cloud,
                                                      std::function<QWidget*()> owner);

}  // namespace Pylonar
