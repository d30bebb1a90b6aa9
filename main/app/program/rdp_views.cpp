#include "main/app/program/session_views.h"

#include "main/rdp/session/rdp_view.h"

namespace Pylonar {

decltype(UI::WindowStart::Pieces::makeRdp) ProgramRdpViews() {
  return [](const Hosts::Host& host, std::optional<std::string> password,
            std::optional<Link::Peer> device) -> std::unique_ptr<UI::ISessionView> {
    return std::make_unique<Rdp::RdpView>(host, std::move(password), std::move(device));
  };
}

}  // namespace Pylonar
