// The helper's side of remote support in the program: the session's account hooks over the
// cloud account, the WebRTC peers, and the views that open a device's shared screen.
#pragma once

#include <memory>

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::UI {
class SessionFactory;
}

namespace Pylonar {

// Fills the helper's account hooks from `cloud` (null: every call says the account is
// signed out) and its peers with the link's WebRTC peers.
void AddSupportHelper(Cloud::CloudSync* cloud);
// `views` with a device's screen opened in the helper's view.
std::shared_ptr<UI::SessionFactory> WithSupportViews(std::shared_ptr<UI::SessionFactory> views);

}  // namespace Pylonar
