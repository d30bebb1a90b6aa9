/*
 * Plays the connecting card through its three stages inside a modal dialog, without a real
 * connection. The constructor builds the card, caption and dialog; Open or Run then starts the
 * timer, whose ticks move the stage on, either in a loop or once until the dialog closes itself.
 */
#include "main/designs/connecting/connect_preview.h"

#include <QVBoxLayout>

#include "main/designs/connecting/connect_anims.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {
constexpr uint32_t FrameColour = 0xFF0B0F17u;
}  // namespace

ConnectPreview::ConnectPreview(QWidget* owner, bool terminal, std::optional<std::string> designOverride,
                               std::optional<QColor> accent, bool once, std::function<void()> done)
    : terminal_(terminal), once_(once), done_(std::move(done)) {
  // Resolved once, so that the terminal animation and the card share the same accent.
  QColor colour = accent.value_or(Ui::AccentTone.Color());
  QString title = Tr("내 작업 PC");
  if (terminal) {
    auto* anim = new TerminalAnim(colour, TerminalAnim::Command("dev", "build-server", 22));
    card_ = new ConnectCard(title, QStringLiteral("dev@build-server"), QStringLiteral("SSH"), Ui::ShellGlyph,
                            ConnectCard::ShellSteps(), anim, designOverride, colour);
  } else {
    card_ = new ConnectCard(title, QStringLiteral("192.168.0.24:3389"), QStringLiteral("RDP"), Ui::DesktopGlyph,
                            std::nullopt, nullptr, designOverride, colour);
  }
  caption_ = Ui::Text({}, 14, Tone::Fixed(ConnectCard::White.rgba()), 600, true);
  caption_->setAlignment(Qt::AlignHCenter);
  caption_->setMaximumWidth(360);
  card_->Message()->SetContent(caption_);

  dialog_ = new Modal(owner, terminal ? Tr("터미널 연결 화면 미리 보기") : Tr("연결 화면 미리 보기"),
                      Tr("연결하는 동안 보이는 화면입니다"), Ui::DesktopGlyph, std::nullopt, 520);
  dialog_->HideHeader();
  auto* frame = new CardFrame(14);
  frame->fill = Tone::Fixed(FrameColour);
  frame->border = Tone::Fixed(0);
  auto* fv = new QVBoxLayout(frame);
  fv->setContentsMargins(0, 24, 0, 24);
  fv->addWidget(card_, 0, Qt::AlignCenter);
  dialog_->SetContent(frame);
  // Closing the dialog early also ends the ticks, so Tick never gets to call done_.
  dialog_->Closed.connect([this] { timer_.Stop(); });
  ShowStage(0);
}

// The timer stops first, so no tick can reach the card while the dialog holding it is being
// deleted.
ConnectPreview::~ConnectPreview() {
  timer_.Stop();
  delete dialog_.data();
}

void ConnectPreview::ShowStage(int n) {
  card_->SetStep(n);
  caption_->SetFullText(n == 0      ? Tr("컴퓨터를 찾고 있어요")
                        : n == 1    ? Tr("안전하게 연결하는 중이에요")
                        : terminal_ ? Tr("셸을 여는 중이에요")
                                    : Tr("화면을 불러오는 중이에요"));
}

// Looping runs 0, 1, 2, 0, and each return to 0 restarts the elapsed count, which hides the pill.
// In a single run ticks 1 and 2 show stages 1 and 2, tick 3 only waits, and tick 4 closes the
// dialog and then calls done_; the last stage thus stays for two intervals.
void ConnectPreview::Tick() {
  if (!once_ || stage_ != 2) {
    stage_ = (stage_ + 1) % 3;
    if (stage_ == 0) {
      card_->StartedAt = Sys::TickMs();
      card_->UpdateElapsed();
    }
    ShowStage(stage_);
    return;
  }
  if (++extraTicks_ < 2) return;
  timer_.Stop();
  if (dialog_) dialog_->Close(std::nullopt);
  if (done_) done_();
}

void ConnectPreview::Open() {
  dialog_->show();
  timer_.Start(StageMs, StageMs, [this] { Tick(); });
}

std::optional<bool> ConnectPreview::Run() {
  // Started before ShowModal, which returns only with the dialog's result; the stages have to
  // advance while it is open.
  timer_.Start(StageMs, StageMs, [this] { Tick(); });
  return dialog_->ShowModal();
}

std::optional<bool> ConnectCard::Preview(QWidget* owner, bool terminal, std::optional<std::string> designOverride,
                                         std::optional<QColor> accent, bool once, std::function<void()> done) {
  // The preview is a local object that lives until Run returns, and its destructor then deletes
  // the dialog.
  ConnectPreview preview(owner, terminal, std::move(designOverride), accent, once, std::move(done));
  return preview.Run();
}

}  // namespace Pylonar::UI
