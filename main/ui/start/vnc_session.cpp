#include "main/ui/start/vnc_session.h"

#include "main/kit/conn_info.h"
#include "main/kit/modal.h"

namespace Pylonar::UI {

VncSession::VncSession(const Hosts::Host& host, std::optional<std::string> password, SshPasswords files,
                       Vnc::VncView::Neighbours neighbours)
    : host_(host), view_(new Vnc::VncView(host, std::move(password), std::move(neighbours))), files_(std::move(files)) {
  forward_ = view_->StatusChanged.connect([this] { StatusChanged(); });
}

VncSession::~VncSession() {
  alive_->store(false);
  forward_.disconnect();
}

void VncSession::ToggleFiles(const Hosts::Host& sshHost) {
  if (!view_) return;
  // The panel's workers ask for the password; a prompt still open when the session goes away
  // gives up.
  Sftp::FileHost::PasswordSource passwords;
  if (files_)
    passwords = [files = files_, alive = alive_](const Hosts::Host& asked) {
      return files(asked, [alive] { return !alive->load(); });
    };
  else
    passwords = [](const Hosts::Host& asked) -> std::optional<std::string> { return asked.Password; };
  view_->ToggleFiles(sshHost, std::move(passwords));
}

void VncSession::SendCtrlAltDel() {
  if (view_) view_->SendCtrlAltDel();
}

void VncSession::SendClipboard() {
  if (view_) view_->SendClipboard();
}

void VncSession::SetQuality(int level) {
  if (view_) view_->SetQuality(level);
}
bool VncSession::CanResizeRemote() const { return view_ && view_->CanResize(); }
void VncSession::SetRemoteResize(bool on) {
  if (view_) view_->SetResizeRemote(on);
}
bool VncSession::ViewOnly() const { return view_ && view_->ViewOnly(); }
void VncSession::SetViewOnly(bool on) {
  if (view_) view_->SetViewOnly(on);
}
void VncSession::Reconnect() {
  if (view_) view_->Reconnect();
}

void VncSession::ShowInfo(QWidget* owner) {
  if (!view_) return;
  QPointer<Vnc::VncView> view = view_;
  const std::string further = view_->State() == Ended ? view_->LastError() : std::string();
  ConnInfo::Show(owner, host_.Title(), "VNC", [view] {
    return view ? view->InfoSections() : std::vector<InfoSection>{};
  }, further);
}

}  // namespace Pylonar::UI
