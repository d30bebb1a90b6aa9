#include "main/ui/start/vnc_session.h"

#include <QClipboard>
#include <QGuiApplication>

#include "main/base/lang.h"
#include "main/ui/kit/modal.h"

namespace Pylonar::UI {

VncSession::VncSession(const Hosts::Host& host, std::optional<std::string> password)
    : host_(host), view_(new Vnc::VncView(host, std::move(password))) {
  forward_ = view_->StatusChanged.connect([this] { StatusChanged(); });
}

VncSession::~VncSession() { forward_.disconnect(); }

void VncSession::SendCtrlAltDel() {
  if (view_) view_->SendCtrlAltDel();
}

void VncSession::SendClipboard() {
  if (!view_ || !view_->Client()) return;
  QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) view_->Client()->SendClipboard(text.toStdString());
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
  std::string text = Base::Lang::TrFormat("주소: {0}", host_.Endpoint());
  if (view_ && !view_->LastError().empty()) text += "\n" + view_->LastError();
  Dialogs::Info(owner, QString::fromStdString(host_.Title()), QString::fromStdString(text));
}

}  // namespace Pylonar::UI
