#include "main/app/program/session_views.h"
#include "main/rdp/session/routes.h"
#include "main/vnc/ui/vnc_view.h"

namespace Pylonar {

void PrepareVncViews(Hosts::Vault* vault) {
  // The VNC views go the ways the remote-desktop views go, and a linked PC that carried a
  // session is remembered for the host the same way.
  Vnc::VncView::Routes.Set([vault](const Hosts::Host& host) {
    Rdp::Routes::Route r = Rdp::Routes::Resolve(host);
    Vnc::VncView::Route out{r.Address, r.Port, r.Label(), r.KindText(), Rdp::Routes::KindName(r.Kind), {}};
    if (r.Remember) out.Worked = [vault, host, r] { Rdp::Routes::RememberVia(vault, host, r); };
    return out;
  });
}

}  // namespace Pylonar
