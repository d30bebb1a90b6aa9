#include "main/sftp/ui/side_column.h"

#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

#include "main/base/prefs.h"
#include "main/sftp/ui/sftp_panel.h"

namespace Pylonar::Sftp {

SideColumn::SideColumn(QWidget* view, std::string widthKey) : widthKey_(std::move(widthKey)) {
  auto* box = new QVBoxLayout(view);
  box->setContentsMargins(0, 0, 0, 0);
  split_ = new QSplitter(Qt::Horizontal, view);
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(6);
  box->addWidget(split_);
  moved_ = QObject::connect(split_, &QSplitter::splitterMoved, split_, [this] {
    if (Shown()) Base::Prefs::SetInt(widthKey_, panel_->width());
  });
}

SideColumn::~SideColumn() {
  QObject::disconnect(moved_);
  // The panel uses the file host, which may go before the splitter's children do.
  delete panel_.data();
}

void SideColumn::SetContent(QWidget* content) {
  split_->insertWidget(0, content);
  split_->setStretchFactor(0, 1);
}

SftpPanel* SideColumn::Panel() const { return panel_.data(); }

int SideColumn::ClampPanelWidth(int width, int available) {
  int most = std::max(PanelMinWidth, static_cast<int>(0.7 * available));
  return std::clamp(width, PanelMinWidth, most);
}

int SideColumn::PanelWidth(int stored, int available) {
  if (stored > 0) return ClampPanelWidth(stored, available);
  return std::clamp(static_cast<int>(0.34 * available), 250, 360);
}

void SideColumn::Show(IFileHost* host) {
  if (panel_ && host_ != host) Close();
  if (!panel_) {
    host_ = host;
    panel_ = new SftpPanel(host);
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
  delete panel_.data();
  host_ = nullptr;
  shown_ = false;
}

void SideColumn::Fit(int available) {
  available = available_ = std::max(available, 1);
  if (!Shown()) return;
  int w = PanelWidth(Base::Prefs::GetInt(widthKey_, 0), available);
  panel_->setMaximumWidth(std::max(PanelMinWidth, static_cast<int>(0.7 * available)));
  QList<int> sizes;
  bool rest = false;
  for (int i = 0; i < split_->count(); ++i) {
    if (split_->widget(i) == panel_) sizes.push_back(w);
    else sizes.push_back(rest ? 0 : std::max(0, available - w)), rest = true;
  }
  split_->setSizes(sizes);
}

}  // namespace Pylonar::Sftp
