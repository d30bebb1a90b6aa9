/*
 * Builds the row of name, status line, notice line and buttons above a stream picture, and keeps
 * it in step with what its owner reports. The buttons hold no logic: a press runs the matching
 * callback in `actions_`, and the owner later calls the Show methods with the new state.
 * `compactItems_` keeps the full texts of the buttons, so that ApplyCompact can rebuild either
 * form when the width or a label changes. In full screen, Reveal stamps the time and AutoHide
 * compares against it, so the owner has to call AutoHide repeatedly.
 */
#include "main/remote/viewer/ui/pc_stream_toolbar.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/link/link.h"
#include "main/remote/viewer/pc_stream_client.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {
namespace PL = Link::PylonarLink;
using Base::Lang;
using UI::Q;

QPushButton* ToolbarButton(const QString& label, const QString& glyph, const QString& tip) {
  auto* b = UI::Ui::Button(label, false, glyph);
  b->setToolTip(tip);
  // Without focus a click on the row leaves the keyboard where it was, for instance on the
  // picture.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// The label names what the next press does, not the present state.
QString CaptureLabel(bool captured) { return Q(captured ? Lang::Tr("마우스 놓기") : Lang::Tr("마우스 잡기")); }
}  // namespace

PcStreamToolbar::PcStreamToolbar(QWidget* view, const std::string& pcName, bool captured, Actions actions)
    : actions_(std::move(actions)) {
  toolbar_ = new QWidget(view);
  toolbar_->setObjectName("pcStreamToolbar");
  auto* grid = new QHBoxLayout(toolbar_);
  grid->setContentsMargins(10, 6, 10, 6);
  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(8);
  nameRow->addWidget(UI::Ui::IconText(UI::Ui::DesktopGlyph, 14));
  nameRow->addWidget(UI::Ui::Text(Q(Lang::TrFormat("{0} 화면", pcName)), 13, std::nullopt, 600));
  nameRow->addWidget(UI::Ui::Text(Q(Lang::Tr("내 PC")), 12, UI::Ui::AccentTone));
  nameRow->addStretch(1);
  left->addLayout(nameRow);
  status_ = UI::Ui::Text({}, 12, UI::Ui::Secondary, 400, true);
  left->addWidget(status_);
  message_ = UI::Ui::Text({}, 12, UI::Tone::Fixed(0xFFFFFFFF));
  message_->setMaximumWidth(520);
  message_->hide();
  left->addWidget(message_);
  grid->addLayout(left, 1);

  auto* right = new QHBoxLayout;
  right->setSpacing(6);
  // Registers the button in `compactItems_` with its own texts, which ApplyCompact needs. The
  // callback is copied into the connection, and an unset one makes the press do nothing.
  auto add = [&](const QString& label, const QString& glyph, const QString& tip, const std::function<void()>& press) {
    auto* b = ToolbarButton(label, glyph, tip);
    right->addWidget(b);
    compactItems_.push_back({b, label, glyph, tip});
    QObject::connect(b, &QPushButton::clicked, toolbar_, [press] {
      if (press) press();
    });
    return b;
  };
  captureButton_ = add(CaptureLabel(captured), QString(QChar(0x2295)), Q(Lang::Tr("마우스를 이 화면에 묶습니다")), actions_.capture);
  menuButton_ = add(Q(Lang::Tr("메뉴")), QString(QChar(0x2630)), Q(Lang::Tr("화질, 화면, 소리")), actions_.menu);
  add(Q(Lang::Tr("전체 화면")), QString(QChar(0x25A1)), QStringLiteral("F11"), actions_.fullScreen);
  add(Q(Lang::Tr("다시 연결")), QString(QChar(0x21BB)), {}, actions_.reconnect);
  endButton_ = add(Q(Lang::Tr("끝내기")), QString(QChar(0x25A0)), {}, actions_.end);
  endButton_->setProperty("danger", true);
  closeButton_ = add(Q(Lang::Tr("닫기")), QString(QChar(0x2715)), {}, actions_.close);
  grid->addLayout(right, 0);
  // Decides the form for the first time: `compact_` is still empty, so the early return cannot
  // apply.
  ApplyCompact();
}

void PcStreamToolbar::ShowCaptured(bool captured) {
  const QString label = CaptureLabel(captured);
  for (auto& item : compactItems_)
    if (item.button == captureButton_) item.label = label;
  // The form itself has not changed, so without this reset ApplyCompact would return early and
  // leave the old label on the button.
  compact_.reset();
  ApplyCompact();
}

void PcStreamToolbar::ApplyCompact() {
  const int w = toolbar_->width();
  // A width of 819 gives the compact form and 820 the full one; zero counts as full.
  const bool compact = w > 0 && w < CompactBelow;
  if (compact_ && *compact_ == compact) return;
  compact_ = compact;
  for (auto& item : compactItems_) {
    // Narrow: the glyph alone, the label in the tooltip.
    item.button->setText(compact ? item.glyph : item.glyph + QStringLiteral("  ") + item.label);
    QString tip = item.tooltip;
    // The label moves into the tooltip: the full-screen button shows its label followed by " ·
    // F11", while the reconnect button, which has no tip, shows its label alone.
    if (compact) tip = tip.isEmpty() || tip == item.label ? item.label : item.label + QStringLiteral(" · ") + tip;
    item.button->setToolTip(tip);
  }
}

void PcStreamToolbar::ShowState(bool running, bool ended) {
  captureButton_->setEnabled(running);
  endButton_->setVisible(!ended);
  closeButton_->setVisible(ended);
}

void PcStreamToolbar::ShowStatus(PcStreamClient* c, int32_t playerFps, bool surfaceMode) {
  if (!c) {
    status_->SetFullText({});
    return;
  }
  // A route that is neither of the two named ones is shown as relayed.
  const std::string route = c->Terms().Route();
  QString label = route == PL::RouteLocalTcp     ? Q(Lang::Tr("같은 네트워크"))
                  : route == PL::RouteOutsideTcp ? Q(Lang::Tr("인터넷"))
                                                 : Q(Lang::Tr("중계"));
  if (!c->Video().VideoPath().empty()) label += QStringLiteral(" ⚡");
  // A negative round trip means there is no value to show, so a dash takes its place.
  QString rtt = c->Meter().RttMs() < 0 ? QStringLiteral("–") : QString::number(c->Meter().RttMs()) + QStringLiteral(" ms");
  status_->SetFullText(label + QStringLiteral(" · ") + QString::number(c->Terms().Width()) + QStringLiteral("×") +
                       QString::number(c->Terms().Height()) + QStringLiteral(" · ") +
                       QString::number(surfaceMode ? c->Meter().Fps() : playerFps) + QStringLiteral(" fps ") + rtt +
                       QStringLiteral(" · ") + QString::number(c->Meter().Kbps() / 1000.0, 'f', 1) +
                       QStringLiteral(" Mbps"));
}

void PcStreamToolbar::ShowMessage(const QString& text) {
  message_->SetFullText(text);
  message_->setVisible(!text.isEmpty());
}

void PcStreamToolbar::Reveal(bool atTop) {
  if (!actions_.inFullScreen || !actions_.inFullScreen() || !atTop) return;
  // Touching the edge again restarts the ShownMs period.
  revealedAt_ = Sys::TickMs();
  toolbar_->show();
}

void PcStreamToolbar::AutoHide() {
  // Outside full screen the answer stays true, which brings a hidden row back after full screen
  // ends.
  bool want = true;
  if (actions_.inFullScreen && actions_.inFullScreen())
    want = Sys::TickMs() - revealedAt_ < ShownMs || toolbar_->underMouse();
  if (toolbar_->isVisible() != want) toolbar_->setVisible(want);
}

}  // namespace Pylonar::Companion
