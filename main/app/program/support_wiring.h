// The helper's side of remote support in the program: what the session uses of the cloud
// account and of WebRTC, and the views that open a device's shared screen.
#pragma once

#include <memory>

#include "main/remote/support/support_helper.h"

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::UI {
class SessionFactory;
}

namespace Pylonar {

struct TabPlace;

// What the helper's sessions use: the account over `cloud` (null: every call says the account
// is signed out) and the link's WebRTC peers.
Companion::SupportHelper::Neighbours AddSupportHelper(Cloud::CloudSync* cloud);
// `views` with a device's screen opened in the helper's view over `helper`, whose tab asks
// `place` for full screen and to be closed.
std::shared_ptr<UI::SessionFactory> WithSupportViews(std::shared_ptr<UI::SessionFactory> views,
                                                     std::shared_ptr<const TabPlace> place,
                                                     Companion::SupportHelper::Neighbours helper);

}  // namespace Pylonar
