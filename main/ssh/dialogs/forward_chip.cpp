#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>

#include <boost/signals2/connection.hpp>

#include "main/base/lang.h"
#include "main/ssh/dialogs/forward_dialog.h"
#include "main/kit/controls.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Ssh {

using Base::Lang;
using UI::Ui;

namespace {

// The chip: a tinted rounded frame around one text; follows the view while it is shown.
class Chip : public UI::CardFrame {
 public:
  Chip(SshView& view, Hosts::ForwardStore* store, std::function<void()> onClick)
      : UI::CardFrame(10), view_(&view), store_(store), onClick_(std::move(onClick)) {
    setObjectName("forward-chip");
    setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(8, 2, 8, 2);
    text_ = Ui::Text("", 11.5);
    h->addWidget(text_);
    setContentsMargins(0, 0, 0, 0);
    QPointer<Chip> self(this);
    auto post = [self] {
      UI::UiTimer::Post([self] {
        if (self) self->Refresh();
      });
    };
    forwards_ = view.Forwards().Changed.connect(post);
    status_ = view.StatusChanged.connect(post);
    Refresh();
  }

  void Refresh() {
    if (!view_) return;
    std::vector<Hosts::PortForward> on;
    if (store_)
      for (auto& r : store_->ForHost(view_->Host().Id))
        if (store_->IsEnabled(r.Id)) on.push_back(std::move(r));
    auto statuses = view_->Forwards().Statuses();
    auto added = view_->Forwards().Added();
    auto c = ForwardChip::Count(statuses, added.size(), on.size());
    if (c.Running + c.Failed + c.Waiting == 0) {
      hide();
      return;
    }
    show();
    UI::Tone tone = c.Failed ? Ui::DangerTone : c.Running ? Ui::OkTone : Ui::MutedTone;
    fill = tone.WithAlpha(40);
    border = tone.WithAlpha(0);
    text_->SetTone(tone);
    if (c.Failed)
      text_->SetFullText(QString::fromStdString(Lang::TrFormat("⇆ {0}개 실행 · {1}개 실패", c.Running, c.Failed)));
    else if (c.Running)
      text_->SetFullText(QString::fromStdString(Lang::TrFormat("⇆ {0}개 실행", c.Running)));
    else
      text_->SetFullText(QString::fromStdString(Lang::TrFormat("⇆ {0}개 대기", c.Waiting)));
    // The text is short: shown whole.
    text_->setMinimumWidth(text_->fontMetrics().horizontalAdvance(text_->FullText()) + 4);
    QStringList lines;
    for (const auto& r : on) {
      auto st = ForwardDialog::Find(statuses, r.Id);
      std::string state = st && st->Port ? Lang::Tr("실행 중") : st && st->Error ? *st->Error : Lang::Tr("기다리는 중");
      lines << QString::fromStdString("\u2022 " + r.KindLabel() + " \u00B7 " + r.Summary() + " \u00B7 " + state);
    }
    for (const auto& f : added) lines << QString::fromStdString("\u2022 " + SessionForwards::Describe(*f));
    setToolTip(lines.join("\n"));
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return UI::CardFrame::mousePressEvent(e);
    e->accept();
    if (onClick_) onClick_();
  }

 private:
  QPointer<SshView> view_;
  Hosts::ForwardStore* store_;
  std::function<void()> onClick_;
  UI::TextBlock* text_ = nullptr;
  boost::signals2::scoped_connection forwards_, status_;
};

}  // namespace

ForwardChip::Counts ForwardChip::Count(const std::vector<SessionForwards::RuleStatus>& statuses, size_t added, size_t rulesOn) {
  Counts c;
  for (const auto& s : statuses) {
    c.Running += s.Port != nullptr;
    c.Failed += s.Error.has_value();
  }
  c.Running += static_cast<int>(added);
  c.Waiting = std::max(0, static_cast<int>(rulesOn) - static_cast<int>(statuses.size()));
  return c;
}

QWidget* ForwardChip::Create(SshView& view, Hosts::ForwardStore* store, std::function<void()> onClick) {
  return new Chip(view, store, std::move(onClick));
}

}  // namespace Pylonar::Ssh
