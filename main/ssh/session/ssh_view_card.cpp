/*
 * Covers an SSH view with a translucent overlay holding the progress card while it connects. Step
 * can be called off the UI thread because it posts all widget work there; the first step of 0 or
 * more builds the overlay, and later attempts reuse it. Shown and Fit read the same widget
 * pointers directly, so they belong on the UI thread.
 */
#include "main/ssh/session/ssh_view_card.h"

#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include "main/designs/connecting/connect_card.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::Ssh {

SshViewCard::SshViewCard(QWidget& view, const Hosts::Host& host, std::shared_ptr<std::atomic<bool>> alive)
    : view_(view), host_(host), alive_(std::move(alive)) {}

// isVisibleTo ignores whether the view itself is on screen, so a card in a hidden view still
// counts as shown.
UI::ConnectCard* SshViewCard::Shown() const { return overlay_ && overlay_->isVisibleTo(&view_) ? card_ : nullptr; }

void SshViewCard::Fit() {
  if (overlay_) overlay_->setGeometry(view_.rect());
}

void SshViewCard::Step(int step) {
  UI::UiTimer::Post([this, alive = alive_, step] {
    // Checked before any member is touched, as the view may have gone while the step was queued.
    auto a = alive.lock();
    if (!a || !a->load()) return;
    if (step < 0) {
      if (overlay_) overlay_->hide();
      return;
    }
    if (!overlay_) {
      overlay_ = new QWidget(&view_);
      overlay_->setAutoFillBackground(true);
      QPalette pal = overlay_->palette();
      pal.setColor(QPalette::Window, QColor(11, 14, 20, 235));
      overlay_->setPalette(pal);
      auto* box = new QVBoxLayout(overlay_);
      card_ = new UI::ConnectCard(QString::fromStdString(host_.Title()), QString::fromStdString(host_.Endpoint()), "SSH",
                                  UI::Ui::ShellGlyph, UI::ConnectCard::ShellSteps());
      box->addStretch(1);
      box->addWidget(card_, 0, Qt::AlignHCenter);
      box->addStretch(1);
    }
    // Must be read before show(): steps 0, 1 and 2 of one attempt share a start time, and a new
    // attempt restarts it.
    if (!overlay_->isVisibleTo(&view_)) card_->StartedAt = Sys::TickMs();
    overlay_->setGeometry(view_.rect());
    overlay_->raise();
    overlay_->show();
    card_->SetStep(step);
  });
}

}  // namespace Pylonar::Ssh
