/*
 * Swaps the one widget inside a scroll area and builds the message card that can stand there
 * instead of rows. ShowCard assembles the card, records its title and button, then goes through
 * SetContent like other content does.
 */
#include "main/ssh/sftp/ui/panel_list_area.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Q;
using UI::Ui;

namespace {
const QString ReloadGlyph = QString::fromUtf8("\xE2\x9F\xB3");  // ⟳
}  // namespace

void PanelListArea::SetContent(QWidget* content, View view) {
  // Taking the old widget out first keeps setWidget from deleting it on the spot. Deletion waits
  // for the event loop because the swap may be started by a click on the old card's own button.
  QWidget* old = scroll_->takeWidget();
  if (old) old->deleteLater();
  content->setAutoFillBackground(false);
  scroll_->setWidget(content);
  content_ = content;
  showing_ = view;
}

void PanelListArea::ShowCard(const QString& glyph, const QString& title, const QString& detail,
                             std::optional<UI::Tone> tone, std::function<void()> reconnect) {
  // Noted before `reconnect` is moved into the connection below, after which it could no longer be
  // tested.
  const bool withButton = static_cast<bool>(reconnect);
  auto* content = new QWidget;
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(18, 36, 18, 18);
  auto* card = new QWidget;
  card->setMaximumWidth(380);
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* icon = Ui::IconText(glyph, 26, tone ? *tone : Ui::MutedTone);
  v->addWidget(icon, 0, Qt::AlignHCenter);
  auto* head = Ui::Text(title, 14, std::nullopt, 600, true);
  head->setAlignment(Qt::AlignHCenter);
  head->setObjectName("cardTitle");
  v->addWidget(head);
  if (!detail.isEmpty()) {
    auto* d = Ui::Text(detail, 12.5, Ui::MutedTone, std::nullopt, true);
    d->setAlignment(Qt::AlignHCenter);
    d->setObjectName("cardDetail");
    v->addWidget(d);
  }
  if (withButton) {
    auto* b = Ui::Button(Q(Lang::Tr("다시 연결")), true, ReloadGlyph);
    b->setObjectName("reconnect");
    QObject::connect(b, &QPushButton::clicked, b, std::move(reconnect));
    auto* bw = new QWidget;
    auto* bl = new QHBoxLayout(bw);
    bl->setContentsMargins(0, 6, 0, 0);
    bl->addWidget(b, 0, Qt::AlignHCenter);
    v->addWidget(bw);
  }
  outer->addWidget(card, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  // SetContent leaves these two alone, so they still describe the last card once rows are showing;
  // Showing() tells whether they are current.
  cardTitle_ = title;
  cardButton_ = withButton;
  SetContent(content, View::Card);
}

}  // namespace Pylonar::Sftp
