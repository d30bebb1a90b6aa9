/*
 * Builds the header row once in the constructor and afterwards changes it in place through the
 * Show and Enable calls. ShowState swaps the badge's content for each state, and the constructor
 * ends with it, so a new header already reads as connecting. Clicks do no work here: each passes
 * to a callback in neighbours_ if one is set.
 */
#include "main/ssh/sftp/ui/transfer_header.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "main/base/lang.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ssh/sftp/ui/round_frame.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Tone;
using UI::Ui;

namespace {

using UI::Q;

const QString CompareGlyph = QString::fromUtf8("\xE2\x87\x84");  // ⇄
const QString UserGlyph = QString::fromUtf8("\xE2\x9C\x8E");     // ✎
const char* BadgePrefix = "\xE2\x97\x8F ";                        // ●

}  // namespace

TransferHeader::TransferHeader(const QString& name, const Hosts::Host& host, Neighbours neighbours)
    : neighbours_(std::move(neighbours)) {
  setObjectName("header");
  auto* hl = new QHBoxLayout(this);
  hl->setContentsMargins(16, 12, 16, 10);
  hl->setSpacing(0);
  auto* wrap = new QWidget;
  auto* wl = new UI::FlowLayout(wrap, 0);
  wl->setContentsMargins(0, 0, 10, 0);
  auto* heading = Ui::Text(name, 16, std::nullopt, 600);
  heading->setContentsMargins(0, 2, 10, 2);
  wl->addWidget(heading);
  address_ = Ui::Text(AddressFor(host), 12.5, Ui::MutedTone);
  address_->setObjectName("address");
  address_->setContentsMargins(0, 4, 10, 2);
  wl->addWidget(address_);
  auto* user = Ui::GlyphButton(UserGlyph, Q(Lang::Tr("다른 사용자로 로그인")), 13);
  user->setObjectName("userButton");
  user->setContentsMargins(0, 2, 8, 2);
  // Calling an empty std::function throws, so the callback is tested at each click.
  connect(user, &QToolButton::clicked, this, [this] {
    if (neighbours_.askUser) neighbours_.askUser();
  });
  wl->addWidget(user);
  badge_ = new RoundFrame(Ui::WarningTone.WithAlpha(40), 10);
  badge_->setObjectName("badge");
  auto* bl = new QHBoxLayout(badge_);
  bl->setContentsMargins(9, 3, 9, 3);
  wl->addWidget(badge_);
  hl->addWidget(wrap, 1);

  compare_ = Ui::Button(Q(Lang::Tr("비교")), false, CompareGlyph);
  compare_->setObjectName("compare");
  compare_->setToolTip(Q(Lang::Tr("두 폴더를 비교합니다")));
  connect(compare_, &QPushButton::clicked, this, [this] {
    auto* menu = new QMenu(this);
    // Each click makes a new menu with the header as its parent; without this attribute closed
    // menus would pile up as children until the header itself is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(Ui::FontOf(12.5));
    menu->addAction(CompareGlyph + "  " + Q(Lang::Tr("폴더 비교")), this, [this] {
      if (neighbours_.compare) neighbours_.compare(false);
    });
    menu->addAction(CompareGlyph + "  " + Q(Lang::Tr("하위 폴더까지 비교")), this, [this] {
      if (neighbours_.compare) neighbours_.compare(true);
    });
    Ui::Menu(menu, compare_, Ui::BelowRight);
  });
  hl->addWidget(compare_, 0, Qt::AlignVCenter);
  // Comes last because it needs badge_ and the layout already set on it.
  ShowState(std::nullopt, "");
}

QString TransferHeader::AddressFor(const Hosts::Host& host) {
  std::string text = host.User + UserSeparator + host.Address;
  if (host.Port != 0 && host.Port != 22) text += PortColon + std::to_string(host.Port);
  return Q(text);
}

void TransferHeader::ShowAddress(const Hosts::Host& host) { address_->SetFullText(AddressFor(host)); }

void TransferHeader::ShowState(std::optional<bool> state, const std::string& detail) {
  Tone tone = !state ? Ui::WarningTone : (*state ? Ui::OkTone : Ui::DangerTone);
  QString word = !state ? Q(Lang::Tr("연결 중")) : (*state ? Q(Lang::Tr("연결됨")) : Q(Lang::Tr("실패")));
  badge_->SetFill(tone.WithAlpha(40));
  QLayout* l = badge_->layout();
  // takeAt hands over the layout item but not its widget, so both have to be deleted. The old
  // widget goes by deleteLater and stays a child of the badge until the event loop runs, so a
  // search by the name "badgeText" may still find it.
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  QWidget* content;
  if (state) {
    content = UI::StateMark::Label(word, 12, tone, 600, *state ? 0 : 2);
  } else {
    content = Ui::Text(QString::fromUtf8(BadgePrefix) + word, 12, tone, 600);
  }
  content->setObjectName("badgeText");
  // Keeps the bare word apart from what is drawn, as the two kinds of content differ and one has a
  // prefix; BadgeText reads this back.
  content->setProperty("badgeWord", word);
  l->addWidget(content);
  // An empty detail clears the tip that an earlier failure left.
  badge_->setToolTip(detail.empty() ? QString() : Q(detail));
}

void TransferHeader::ShowCompare(bool shown) { compare_->setVisible(shown); }
void TransferHeader::EnableCompare(bool enabled) { compare_->setEnabled(enabled); }

// Goes through the layout, not the children, so it gets the newest content even while an old one
// waits for its deletion.
QString TransferHeader::BadgeText() const {
  QLayoutItem* item = badge_->layout()->itemAt(0);
  return item && item->widget() ? item->widget()->property("badgeWord").toString() : QString();
}

QString TransferHeader::AddressText() const { return address_->FullText(); }
QWidget* TransferHeader::Badge() const { return badge_; }

}  // namespace Pylonar::Sftp
