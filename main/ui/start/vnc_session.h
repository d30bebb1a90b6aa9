// The VNC view as a session of the shell: the view itself is the tab's widget; this object
// offers its controls to the toolbar.
#pragma once

#include <QPointer>

#include <atomic>
#include <memory>

#include "main/sessions/session_kinds.h"
#include "main/vnc/ui/vnc_view.h"

namespace Pylonar::UI {

class VncSession : public ISessionView, public VncControls {
 public:
  VncSession(const Hosts::Host& host, std::optional<std::string> password, SshPasswords files = {},
             Vnc::VncView::Neighbours neighbours = {});
  ~VncSession() override;

  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return view_ ? view_->Title() : std::nullopt; }
  void SetTitle(std::optional<std::string> title) override {
    if (view_) view_->SetTitle(std::move(title));
  }
  int State() const override { return view_ ? view_->State() : Ended; }
  QWidget* Widget() override { return view_; }
  bool Has(std::string_view feature) const override { return view_ && view_->Has(feature); }
  void Close() override {
    if (view_) view_->Close();
  }

  void SendCtrlAltDel() override;
  void SendClipboard() override;
  void SetQuality(int level) override;
  bool CanResizeRemote() const override;
  void SetRemoteResize(bool on) override;
  bool ViewOnly() const override;
  void SetViewOnly(bool on) override;
  bool CanShowFiles() const override { return true; }
  bool FilesVisible() const override { return view_ && view_->FilesShown(); }
  void ToggleFiles(const Hosts::Host& sshHost) override;
  void Reconnect() override;
  void ShowInfo(QWidget* owner) override;
  Vnc::VncView* View() const { return view_; }

 private:
  Hosts::Host host_;
  QPointer<Vnc::VncView> view_;
  SshPasswords files_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  boost::signals2::scoped_connection forward_;
};

}  // namespace Pylonar::UI
