#include "main/phone/link/kept_routes.h"

#include "main/network/vpn_keep.h"

namespace Pylonar::Link {
namespace {

using Network::VpnKeep;

class KeptHandle : public RtcRouteHandle {
 public:
  explicit KeptHandle(VpnKeep::Release release) : release_(std::move(release)) {}
  ~KeptHandle() override { release_.Dispose(); }

 private:
  VpnKeep::Release release_;
};

std::pair<std::string, std::string> Pinned(const std::pair<std::string, std::optional<Sys::Ipv4>>& resolved) {
  return {resolved.first, resolved.second ? Sys::FormatIpv4(*resolved.second) : std::string()};
}

}  // namespace

RtcRoutes KeptRoutes() {
  RtcRoutes routes;
  routes.bindAddress = [] {
    auto local = VpnKeep::LocalAddress();
    return local ? Sys::FormatIpv4(*local) : std::string();
  };
  routes.pinStunUrl = [](const std::string& url) { return Pinned(VpnKeep::ResolveIceUrl(url)); };
  routes.pinTurnUrl = [](const std::string& url) { return Pinned(VpnKeep::ResolveIceUrlWithCredentials(url)); };
  routes.keep = [](std::function<std::vector<std::string>()> provider, bool syncNow) -> std::unique_ptr<RtcRouteHandle> {
    return std::make_unique<KeptHandle>(VpnKeep::Keep(std::move(provider), syncNow));
  };
  routes.refreshNow = [] { VpnKeep::Kick(); };
  return routes;
}

}  // namespace Pylonar::Link
