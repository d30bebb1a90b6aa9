#include "main/ssh/session/ssh_view_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/ui/term_page.h"

namespace Pylonar::Ssh {

SshViewPage::SshViewPage(QWidget& view, const Hosts::Host& host, bool withPage, Parts parts)
    : view_(view), host_(host), parts_(std::move(parts)) {
  if (withPage) page_ = new TermPage(*this, &view_);
}

bool SshViewPage::MayStart() {
  if (!ready_ && page_) return false;  // the page's ready message starts the first attempt
  ready_ = true;
  return true;
}

void SshViewPage::Focus() {
  if (page_) page_->Focus();
}

void SshViewPage::ApplyLook() {
  if (!page_ || !ready_ || Closed()) return;
  const nlohmann::json keys = parts_.terminalKeys ? parts_.terminalKeys() : nlohmann::json::array();
  page_->Options(TermLook::PageOptions(EffectiveLook(), TermLook::HostRightPaste(host_), &host_, keys));
}

void SshViewPage::SetOwnLook(std::optional<TermLook::Look> look) {
  ownLook_ = std::move(look);
  ApplyLook();
}

TermLook::Look SshViewPage::EffectiveLook() const { return TermLook::Effective(ownLook_, &host_); }

void SshViewPage::OnReady() {
  if (ready_ || Closed()) return;
  ready_ = true;
  ApplyLook();
  if (parts_.ready) parts_.ready();
}

void SshViewPage::OnSize(int cols, int rows) {
  if (parts_.size) parts_.size(cols, rows);
}

void SshViewPage::OnInput(const std::string& text) {
  if (parts_.input) parts_.input(text);
}

void SshViewPage::OnLink(const std::string& uri) {
  if (TermPageMessages::IsOpenableLink(uri)) QDesktopServices::openUrl(QUrl(QString::fromStdString(uri)));
}

void SshViewPage::OnTitle(const std::string& title) {
  title_ = title;
  if (parts_.titleChanged) parts_.titleChanged();
}

void SshViewPage::OnCopy(const std::string& text) { QApplication::clipboard()->setText(QString::fromStdString(text)); }

void SshViewPage::OnPaste() {
  if (!page_) return;
  page_->Paste(QApplication::clipboard()->text(), Base::Prefs::GetBool(SshView::PasteConfirmKey, true),
               [this](const QString& t, const QString& m, const QString& c) { return UI::Dialogs::Ask(&view_, t, m, c); });
}

void SshViewPage::OnCommand(const std::string& id) {
  if (parts_.programCommand) parts_.programCommand(id);
}

}  // namespace Pylonar::Ssh
