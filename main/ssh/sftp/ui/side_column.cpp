/*
 * Puts an SFTP panel beside a view's content and lends it the view's file host through an object
 * that can be cut off. Show builds the loan and then the panel over it, and Fit turns the stored
 * or default width into splitter sizes. The loan is shared with the panel's actions, so it may
 * live on after Close or the destructor calls End; from then on it answers from its saved host
 * record or with nothing. panel_ is a QPointer and empties itself when the panel is deleted.
 */
#include "main/ssh/sftp/ui/side_column.h"

#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/ui/sftp_actions.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/ssh_view_side.h"

namespace Pylonar::Sftp {

// The view's file host as the panel's actions hold it: windows they open may outlive the
// view, so the loan ends with the panel and later calls find no host.
class SideColumn::LentHost : public IFileHost {
 public:
  // The host record is copied now because Host and IsWindows must still answer after End has
  // dropped the pointer.
  explicit LentHost(IFileHost* host) : host_(host), saved_(host->Host()) {}
  virtual void End() {
    std::lock_guard lock(mu_);
    host_ = nullptr;
  }
  Hosts::Host Host() const override {
    std::lock_guard lock(mu_);
    return host_ ? host_->Host() : saved_;
  }
  std::unique_ptr<SftpClient> OpenSftp() override {
    IFileHost* h = Get();
    if (!h) throw std::runtime_error(Base::Lang::Tr("세션이 닫혀서 파일을 열 수 없습니다"));
    return h->OpenSftp();
  }
  std::optional<std::string> Run(const std::string& command, int seconds) override {
    IFileHost* h = Get();
    return h ? h->Run(command, seconds) : std::nullopt;
  }
  void SendText(const std::string& text) override {
    if (IFileHost* h = Get()) h->SendText(text);
  }
  std::optional<std::string> ShellFolder() const override {
    IFileHost* h = Get();
    return h ? h->ShellFolder() : std::nullopt;
  }
  bool IsWindows() const override {
    IFileHost* h = Get();
    return h ? h->IsWindows() : saved_.Os == Hosts::HostOs::WINDOWS;
  }

 protected:
  IFileHost* Get() const {
    std::lock_guard lock(mu_);
    return host_;
  }
  mutable std::mutex mu_;
  IFileHost* host_;
  Hosts::Host saved_;
};

namespace {

// The loan of an SSH view, which the panel also asks for its header buttons, its terminal
// and the shell's folder (on the UI thread, while the panel lives).
class LentSide : public SideColumn::LentHost, public SshViewSide {
 public:
  LentSide(IFileHost* host, SshViewSide* side) : LentHost(host), side_(side) {
    // Raises the view's signal again as the loan's own, so listeners connect to the loan and End
    // can silence them in one place.
    relay_ = side->ShellFolderChanged.connect([this] { ShellFolderChanged(); });
  }
  void End() override {
    relay_.disconnect();
    LentHost::End();
  }
  void PanelMenu(QWidget* panel, QWidget* anchor) override {
    if (Get()) side_->PanelMenu(panel, anchor);
  }
  void ToggleSftpPanel() override {
    if (Get()) side_->ToggleSftpPanel();
  }
  void FocusTerminal() override {
    if (Get()) side_->FocusTerminal();
  }
  std::string CwdPrefix() const override { return Get() ? side_->CwdPrefix() : std::string(); }

 private:
  SshViewSide* side_;
  boost::signals2::scoped_connection relay_;
};

}  // namespace

SideColumn::SideColumn(QWidget* view, std::string widthKey, PanelActions::Openers openers)
    : widthKey_(std::move(widthKey)), openers_(std::move(openers)) {
  auto* box = new QVBoxLayout(view);
  box->setContentsMargins(0, 0, 0, 0);
  split_ = new QSplitter(Qt::Horizontal, view);
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(6);
  box->addWidget(split_);
  // Qt emits splitterMoved for a dragged handle and not for setSizes, so widths set by Fit are not
  // stored as the person's choice.
  moved_ = QObject::connect(split_, &QSplitter::splitterMoved, split_, [this] {
    if (Shown()) Base::Prefs::SetInt(widthKey_, panel_->width());
  });
}

SideColumn::~SideColumn() {
  // The handler captures this, but its context is the splitter, which belongs to the view's
  // widgets and can outlive this column.
  QObject::disconnect(moved_);
  if (lent_) lent_->End();
  // The panel uses the file host, which may go before the splitter's children do.
  delete panel_.data();
}

void SideColumn::SetContent(QWidget* content) {
  split_->insertWidget(0, content);
  split_->setStretchFactor(0, 1);
}

SftpPanel* SideColumn::Panel() const { return panel_.data(); }

int SideColumn::ClampPanelWidth(int width, int available) {
  // Raising the limit to the minimum keeps clamp's bounds in order: 250 available gives 175, so
  // the limit becomes 220. With 1000 available, a stored 900 becomes 700.
  int most = std::max(PanelMinWidth, static_cast<int>(0.7 * available));
  return std::clamp(width, PanelMinWidth, most);
}

int SideColumn::PanelWidth(int stored, int available) {
  if (stored > 0) return ClampPanelWidth(stored, available);
  // With 500 available the share is 170, raised to 250; 1000 gives 340; 2000 gives 680, cut to
  // 360.
  return std::clamp(static_cast<int>(0.34 * available), 250, 360);
}

void SideColumn::Show(IFileHost* host) {
  // Hosts are compared by address; the same one keeps its panel and connection.
  if (panel_ && host_ != host) Close();
  if (!panel_) {
    host_ = host;
    if (auto* side = dynamic_cast<SshViewSide*>(host)) lent_ = std::make_shared<LentSide>(host, side);
    else lent_ = std::make_shared<LentHost>(host);
    panel_ = PanelActions::NewPanel(lent_, openers_).Panel;
    panel_->setMinimumWidth(PanelMinWidth);
    split_->addWidget(panel_);
    split_->setStretchFactor(split_->indexOf(panel_), 0);
  }
  shown_ = true;
  panel_->show();
  Fit(available_);
}

void SideColumn::Hide() {
  shown_ = false;
  if (panel_) panel_->hide();
}

void SideColumn::Close() {
  if (!panel_) return;
  panel_->Close();
  // Deleting the panel empties panel_, which lets the next Show build a new one. The loan ends
  // only afterwards, so it still reaches the host during the panel's teardown.
  delete panel_.data();
  if (lent_) lent_->End();
  lent_.reset();
  host_ = nullptr;
  shown_ = false;
}

void SideColumn::Fit(int available) {
  // Remembered even while the panel is hidden, since Show fits to this value.
  available = available_ = std::max(available, 1);
  if (!Shown()) return;
  int w = PanelWidth(Base::Prefs::GetInt(widthKey_, 0), available);
  panel_->setMaximumWidth(std::max(PanelMinWidth, static_cast<int>(0.7 * available)));
  QList<int> sizes;
  bool rest = false;
  for (int i = 0; i < split_->count(); ++i) {
    // The panel gets w, the first other pane the remainder and further panes 0: 1000 available
    // with nothing stored gives 660 and 340.
    if (split_->widget(i) == panel_) sizes.push_back(w);
    else sizes.push_back(rest ? 0 : std::max(0, available - w)), rest = true;
  }
  split_->setSizes(sizes);
}

}  // namespace Pylonar::Sftp
