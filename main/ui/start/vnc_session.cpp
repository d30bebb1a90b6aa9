#include "main/ui/start/vnc_session.h"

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

std::string VncSession::InfoText() {
  if (!view_) return {};
  std::string text;
  for (const auto& section : view_->InfoSections()) {
    if (!text.empty()) text += "\n";
    text += section.Title + "\n";
    for (const auto& row : section.Rows) text += "  " + row.Label + ": " + row.Value + "\n";
  }
  if (view_->State() == Ended && !view_->LastError().empty()) text += "\n" + view_->LastError();
  return text;
}

void VncSession::ShowInfo(QWidget* owner) {
  Dialogs::Info(owner, QString::fromStdString(host_.Title()), QString::fromStdString(InfoText()));
}

}  // namespace Pylonar::UI
