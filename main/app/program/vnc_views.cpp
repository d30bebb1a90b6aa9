#include "main/app/program/file_windows.h"
#include "main/app/program/session_views.h"
#include "main/rdp/session/routes.h"
#include "main/ssh/known_hosts.h"
#include "main/vnc/ui/vnc_view.h"

namespace Pylonar {

Sftp::FileHost::Route ProgramRoute(const Rdp::PhoneRelay& relay, Hosts::Vault* vault, const Hosts::Host& host) {
  Rdp::Routes::Route r = Rdp::Routes::Resolve(host, relay);
  Sftp::FileHost::Route out;
  out.Address = r.Address;
  out.Port = r.Port;
  // A relay's loopback port is not the server: its host key is checked under the host's own
  // address, and no key recorded for the loopback port is taken over.
  out.Label = r.Kind == Rdp::Routes::Kind::Link ? r.Label() : Ssh::KnownHosts::Identity(r.Address, r.Port);
  out.DirectText = out.Label;
  out.KindText = r.KindText();
  out.StepText = r.StepText();
  out.Network = Rdp::Routes::KindName(r.Kind);
  out.ViaPeer = r.Kind == Rdp::Routes::Kind::Link;
  if (r.Remember) out.Worked = [vault, host, r] { Rdp::Routes::RememberVia(vault, host, r); };
  return out;
}

Vnc::VncView::Neighbours ProgramVncViews(Hosts::Vault* vault, Rdp::PhoneRelay relay) {
  // The VNC views go the ways the remote-desktop views go, and a linked PC that carried a
  // session is remembered for the host the same way.
  Vnc::VncView::Neighbours n;
  n.routes = [vault, relay = std::move(relay)](const Hosts::Host& host) { return ProgramRoute(relay, vault, host); };
  n.files = ProgramFileOpeners();
  return n;
}

}  // namespace Pylonar
