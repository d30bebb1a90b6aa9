// What the hub says on its own: the welcome when a device connects, answers to what the
// device sends, and the notices when it leaves.
#pragma once

#include <memory>
#include <string>

namespace Pylonar::CloudService {

class Service;
class HubPeer;

void HubJoined(Service& service, const std::shared_ptr<HubPeer>& peer);
void HubSaid(Service& service, HubPeer& peer, const std::string& text);
void HubLeft(Service& service, const std::shared_ptr<HubPeer>& peer);

}  // namespace Pylonar::CloudService
