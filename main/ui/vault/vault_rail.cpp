/*
 * Builds the narrow column of host buttons from the vault and replaces all of them on each
 * refresh. A vault change leads to Refresh; a reachability change leads to ReachCheck, which
 * refreshes only if the cached results differ from those it last saw. Both calls are posted
 * through UiTimer, so they run after the signal that caused them. Clicks go to the owner and
 * context menus to the panel, and owner, vault and panel may each be null.
 */
#include "main/ui/vault/vault_rail.h"

#include <algorithm>

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/art/design_looks.h"
#include "main/hosts/vault.h"
#include "main/kit/qt_text.h"
#include "main/network/reachability.h"
#include "main/ui/home/host_badge.h"
#include "main/ui/home/host_menu_card.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/vault/vault_owner.h"
#include "main/ui/vault/vault_panel.h"

namespace Pylonar::UI {

using Base::Lang;
using Hosts::Host;

namespace {

class RailMark : public QWidget {
 public:
  explicit RailMark(Tone tone) : tone_(tone) { setFixedSize(9, 9); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Ui::BandTone.Color(), 2));
    p.setBrush(tone_.Color());
    // The pen is 2 wide and centred on the outline, so an inset of 1 keeps the whole ring inside
    // the 9-pixel widget.
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }

 private:
  Tone tone_;
};
}  // namespace

VaultRail::VaultRail(VaultOwner* owner, Hosts::Vault* vault, VaultPanel* panel, QWidget* parent)
    : QWidget(parent), owner_(owner), vault_(vault), panel_(panel) {
  setObjectName("VaultRail");
  setFixedWidth(Width);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* expand = Ui::GlyphButton(QString(QChar(0x00BB)), Q(Lang::Tr("목록 펼치기")), 13);
  expand->setObjectName("railExpand");
  connect(expand, &QToolButton::clicked, this, [this] {
    if (owner_) owner_->SetSideMode(PanelMode);
  });
  auto* add = Ui::GlyphButton("+", Q(Lang::Tr("컴퓨터 추가")), 13);
  add->setObjectName("railAdd");
  connect(add, &QToolButton::clicked, this, [this] {
    if (owner_) owner_->AddHost();
  });
  v->addSpacing(12);
  v->addWidget(expand, 0, Qt::AlignHCenter);
  v->addSpacing(6);
  v->addWidget(add, 0, Qt::AlignHCenter);
  v->addSpacing(8);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(0, 4, 0, 12);
  list_->setSpacing(6);
  scroll->setWidget(inner);
  inner->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  v->addWidget(scroll, 1);
  // A post can still be queued when the rail is destroyed, and disconnecting the signal does not
  // take it back. The lock then fails and the dead rail is not touched.
  std::weak_ptr<int> alive = alive_;
  if (vault_)
    vaultLink_ = vault_->Changed.connect([this, alive] {
      UiTimer::Post([this, alive] {
        if (alive.lock()) Refresh();
      });
    });
  reachLink_ = Network::Reachability::Changed().connect([this, alive](const Network::Reachability::Map&) {
    UiTimer::Post([this, alive] {
      if (alive.lock()) ReachCheck();
    });
  });
  Refresh();
}

VaultRail::~VaultRail() {
  vaultLink_.disconnect();
  reachLink_.disconnect();
}

void VaultRail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Designs::DesignLooks::Pane(Ui::BandTone, false));
}

std::vector<Host> VaultRail::Ordered(std::vector<Host> hosts) {
  // Stable, so hosts equal in all three keys keep the vault's order.
  std::stable_sort(hosts.begin(), hosts.end(), [](const Host& a, const Host& b) {
    if (a.Favourite != b.Favourite) return a.Favourite;
    if (int c = QString::localeAwareCompare(Q(a.Group), Q(b.Group)); c != 0) return c < 0;
    return QString::localeAwareCompare(Q(a.Title()), Q(b.Title())) < 0;
  });
  return hosts;
}

void VaultRail::Refresh() {
  ++refreshes_;
  while (auto* item = list_->takeAt(0)) {
    // The trailing stretch has no widget, hence the test. The button is hidden at once but deleted
    // later, as one of its own handlers may still be running; the layout item belongs to the
    // caller after takeAt.
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  shown_.clear();
  for (const auto& h : Ordered(vault_ ? vault_->Hosts() : std::vector<Host>{})) {
    list_->addWidget(Item(h), 0, Qt::AlignHCenter);
    shown_.push_back(h.Id);
  }
  list_->addStretch(1);
}

// Joins one word per host in vault order: hosts up, down and unprobed give true|false|unknown|. An
// equal text leaves the buttons alone, so repeated events with the same results cost no rebuild.
void VaultRail::ReachCheck() {
  std::string sig;
  if (vault_)
    for (const auto& h : vault_->Hosts()) {
      auto r = Network::Reachability::Cached(h);
      sig += r ? (*r ? "true" : "false") : "unknown";
      sig += '|';
    }
  if (sig == signature_) return;
  signature_ = sig;
  Refresh();
}

QWidget* VaultRail::Item(const Host& host) {
  auto* button = new QToolButton;
  button->setObjectName("railHost");
  button->setAutoRaise(true);
  button->setFixedSize(44, 44);
  button->setCursor(Qt::PointingHandCursor);
  button->setAccessibleName(Q(host.Title()));
  auto* tile = new HostBadge(Q(host.Title()), host.Colour, 40);
  tile->setParent(button);
  tile->move(2, 2);
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  bool connected = owner_ && owner_->IsConnected(host.Id);
  auto reach = Network::Reachability::Cached(host);
  if (connected || reach) {
    auto* mark = new RailMark(connected || *reach ? Ui::OkTone : Ui::FaintTone);
    mark->setParent(button);
    // The tile spans 2 to 42 and the mark 33 to 42, which puts the mark flush in the tile's lower
    // right corner.
    mark->move(33, 33);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  button->setToolTip(Q(host.Title()) + "\n" + Q(host.Endpoint()));
  Host h = host;
  connect(button, &QToolButton::clicked, this, [this, h] {
    if (owner_) owner_->Connect(h, false);
  });
  QPointer<QToolButton> anchor = button;
  // Only the id is kept, so the menu opens on the host as it is now, or not at all if the host or
  // this button is gone.
  std::string id = host.Id;
  HostMenuCard::OnContextRequest(button, [this, id, anchor](bool fromPointer) {
    if (!panel_ || !vault_ || !anchor) return;
    if (auto now = vault_->Find(id)) panel_->HostMenu(*now, anchor, fromPointer);
  });
  return button;
}

}  // namespace Pylonar::UI
