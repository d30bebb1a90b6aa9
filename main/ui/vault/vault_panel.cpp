/*
 * Draws the saved-computers side panel and turns its clicks, keys and drags into actions on the
 * vault and the owner window. Render is the centre: it reads the vault, applies the filter and
 * sort, and rebuilds the filter chips, banners, section headers and entries from nothing, while
 * the header and the account bar are laid out apart from it. Entries and headers change the
 * panel's shared state (filter, collapsed titles, selection) and then ask for a render or a small
 * refresh. Vault and reachability signals arrive through posted calls guarded by a life token, and
 * a timer renews the status texts while the panel is visible.
 */
#include "main/ui/vault/vault_panel.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "main/activity/usage_stats.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/design_looks.h"
#include "main/designs/registry/design_table.h"
#include "main/hosts/vault.h"
#include "main/hosts/vault_dedup.h"
#include "main/network/reachability.h"
#include "main/kit/flow_layout.h"
#include "main/designs/connecting/metro_art.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/home_shots.h"
#include "main/ui/home/host_badge.h"
#include "main/ui/hostlook/host_look.h"
#include "main/ui/home/host_editor.h"
#include "main/ui/home/host_menu_card.h"
#include "main/ui/home/tag_chip.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/usage/usage_dialog.h"
#include "main/ui/vault/multi_connect.h"
#include "main/ui/vault/tag_dialog.h"
#include "main/ui/vault/vault_marks.h"
#include "main/ui/vault/vault_tiles.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;
using Hosts::Host;
using namespace VaultMarks;

namespace {

const Tone BannerWhite(0xFFFFFFFFu, true);

// The header's banner: the design's rail gradient in a rounded box.
class Banner final : public QWidget {
 public:
  explicit Banner(QBrush fill) : fill_(std::move(fill)) { setObjectName("vaultBanner"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    const double r = 20 * Look::CornerScale();
    p.drawRoundedRect(QRectF(rect()), r, r);
  }

 private:
  QBrush fill_;
};

// None for a foreign drag as well as for an empty id, so the drop handlers have one case to
// refuse.
std::optional<std::string> DraggedId(const QMimeData* data) {
  if (!data || !data->hasFormat(VaultPanel::DragFormat)) return std::nullopt;
  std::string id = data->data(VaultPanel::DragFormat).toStdString();
  if (id.empty()) return std::nullopt;
  return id;
}

// Climbs from the object through its parents, so a label inside a button inside the box counts as
// inside. A null object, which childAt gives over bare surface, ends the loop at once and yields
// false.
bool Inside(QObject* o, QWidget* box) {
  for (auto* w = qobject_cast<QWidget*>(o); w; w = w->parentWidget())
    if (w == box) return true;
  return false;
}

QWidget* CountBadge(int count, Tone tone) {
  auto* pill = new Pill(tone.WithAlpha(40), 6);
  auto* l = new QHBoxLayout(pill);
  l->setContentsMargins(5, 0, 5, 0);
  l->addWidget(Ui::Text(QString::number(count), 10, tone, 700));
  return pill;
}

QWidget* FilterChip(const QString& label, bool selected, std::optional<int> count, std::function<void()> click) {
  if (Designs::CampBlocks::Active()) {
    // The camp design's chip: a painted arrow sign with the label and the count.
    auto* chip = new Pill(Tone(0x00000000u, true), 0, std::move(click));
    chip->setObjectName(selected ? "vaultCampChipSelected" : "vaultCampChip");
    auto* l = new QHBoxLayout(chip);
    l->setContentsMargins(0, 0, 6, 6);
    l->addWidget(new Designs::CampArrow(Designs::CampBlocks::Heading(label, count, selected, 11.5), selected));
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
  }
  auto* chip = new Pill(selected ? Ui::AccentTone : Ui::SubtleTone, 8, std::move(click));
  auto* l = new QHBoxLayout(chip);
  l->setContentsMargins(9, 3, 9, 3);
  l->setSpacing(5);
  Tone text = selected ? Tone::Fixed(0xFFFFFFFF) : Ui::SubTone;
  l->addWidget(Ui::Text(label, 11.5, text, 600));
  // Without a count the badge is left out altogether, as on the two chips that clear a filter; a
  // count of 0 would still be shown.
  if (count) l->addWidget(CountBadge(*count, text));
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return chip;
}

}  // namespace

// ---- One entry of the list ----

class VaultEntry : public QWidget {
 public:
  VaultEntry(VaultPanel* panel, Host host, std::optional<std::string> groupKey, bool compact)
      : panel_(panel), host_(std::move(host)), groupKey_(std::move(groupKey)), compact_(compact) {
    setCursor(Qt::PointingHandCursor);
    setAcceptDrops(true);
    setObjectName("vaultEntry");
    setAccessibleName(Q(host_.Title()));
    setAttribute(Qt::WA_Hover);
  }
  void SetActions(QWidget* actions) {
    actions_ = actions;
    Refresh();
  }
  void Refresh() {
    // The row's buttons appear for the chosen entry and for the one under the pointer. Hover
    // events come here directly, and a change of selection comes through the panel's refreshers_.
    if (actions_) actions_->setVisible(Selected() || hovered_);
    update();
  }
  const Host& HostOf() const { return host_; }

 protected:
  // Compared by id, because a render replaces the entry widgets while the panel's selection stays.
  bool Selected() const { return panel_->selected_ && *panel_->selected_ == host_.Id; }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = (compact_ ? 8 : 12) * Look::CornerScale();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    if (Designs::CampBlocks::Active()) {
      // The camp row: a canvas strip, lighter under the pointer, edged in the accent when chosen.
      bool light = Look::Current()->IsLight();
      bool selected = Selected();
      p.fillPath(path, QColor::fromRgba(hovered_ && !selected ? Designs::CampSkin::RowHoverFill(light)
                                                              : Designs::CampSkin::RowFill(light)));
      p.setPen(QPen(selected ? Ui::AccentTone.Color() : QColor::fromRgba(Designs::CampSkin::RowEdge(light)),
                    selected ? 1.5 : 1));
      p.drawPath(path);
    } else if (Selected()) {
      p.fillPath(path, Ui::AccentTone.WithAlpha(35).Color());
    } else if (hovered_) {
      p.fillPath(path, Ui::SubtleTone.Color());
    }
    if (edge_) {
      p.setPen(QPen(Ui::AccentTone.Color(), 2));
      int y = edge_ == 1 ? 1 : height() - 1;
      p.drawLine(QPointF(6, y), QPointF(width() - 6, y));
    }
  }
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    Refresh();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    Refresh();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // A press on the row's own buttons must neither select the entry nor arm a drag.
    if (actions_ && Inside(childAt(e->position().toPoint()), actions_)) return;
    // Kept in the panel's coordinates, the same ones mouseMoveEvent measures in. From (10, 10) to
    // (13, 14) the distance is 5, which is compared with DragStart, so a slightly shaky click
    // doesn't become a drag.
    press_ = panel_->mapFromGlobal(e->globalPosition().toPoint());
    armed_ = true;
    std::string id = host_.Id;
    QPointer<VaultPanel> panel = panel_;
    panel_->Select(id);
    // The panel takes the keyboard focus, as its keyPressEvent is what connects or deletes the
    // chosen host on Enter or Delete.
    if (panel) panel->setFocus(Qt::MouseFocusReason);
    e->accept();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    if (actions_ && Inside(childAt(e->position().toPoint()), actions_)) return;
    armed_ = false;
    e->accept();
    if (panel_->owner_) panel_->owner_->Connect(host_, false);
  }
  void mouseReleaseEvent(QMouseEvent*) override { armed_ = false; }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!armed_ || !(e->buttons() & Qt::LeftButton)) return;
    QPointF now = panel_->mapFromGlobal(e->globalPosition().toPoint());
    if (std::hypot(now.x() - press_.x(), now.y() - press_.y()) < VaultPanel::DragStart) return;
    armed_ = false;
    // exec runs its own event loop, and a drop or a vault change inside it can render the list
    // again and delete this entry. The guarded pointer tells whether there is still a widget to
    // restore.
    QPointer<VaultEntry> self = this;
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(0.5);
    // The widget owns the effect from here on; setting null after the drag deletes it and brings
    // back full opacity.
    setGraphicsEffect(fade);
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // The id alone travels with the drag, so the target works from the vault's current host rather
    // than from a copy made at the start.
    data->setData(VaultPanel::DragFormat, QByteArray::fromStdString(host_.Id));
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
    if (self) self->setGraphicsEffect(nullptr);
  }
  void dragEnterEvent(QDragEnterEvent* e) override { DragAt(e, e->position().y()); }
  void dragMoveEvent(QDragMoveEvent* e) override { DragAt(e, e->position().y()); }
  void dragLeaveEvent(QDragLeaveEvent* e) override {
    edge_ = 0;
    update();
    e->accept();
  }
  void dropEvent(QDropEvent* e) override {
    edge_ = 0;
    update();
    e->accept();
    auto id = DraggedId(e->mimeData());
    if (!id) return;
    // The flag is true for the lower half, which matches the side on which DragAt drew the
    // insertion line.
    panel_->DropOnEntry(*id, host_, groupKey_, e->position().y() > height() / 2.0);
  }

 private:
  void DragAt(QDropEvent* e, double y) {
    auto id = DraggedId(e->mimeData());
    // An entry refuses its own host, since dropping it on itself has no new place to give. The
    // edge is cleared too, so no insertion line stays behind.
    if (!id || *id == host_.Id) {
      e->setDropAction(Qt::IgnoreAction);
      e->ignore();
      if (edge_) {
        edge_ = 0;
        update();
      }
      return;
    }
    // The action is set before a plain accept, which keeps it; accepting the proposed action could
    // replace the move.
    e->setDropAction(Qt::MoveAction);
    e->accept();
    // In a row 40 high, y = 25 is below the middle at 20, so the edge is 2 and the line is drawn
    // at y = 39; y = 20 still counts as the upper half. Repainting waits for a change, because
    // move events come in quick succession.
    int edge = y > height() / 2.0 ? 2 : 1;
    if (edge != edge_) {
      edge_ = edge;
      update();
    }
  }

  VaultPanel* panel_;
  Host host_;
  std::optional<std::string> groupKey_;
  bool compact_;
  QWidget* actions_ = nullptr;
  bool hovered_ = false, armed_ = false;
  QPointF press_;
  // The insertion line while a drag is over the entry: 0 none, 1 at the top, 2 at the bottom.
  int edge_ = 0;
};

// ---- A section header ----

class SectionHeader : public QWidget {
 public:
  SectionHeader(VaultPanel* panel, std::string title, std::optional<std::string> groupKey)
      : panel_(panel), title_(std::move(title)), groupKey_(std::move(groupKey)) {
    setCursor(Qt::PointingHandCursor);
    setAcceptDrops(true);
    setFixedHeight(30);
    setObjectName("vaultSection");
    setAccessibleName(Q(title_));
    // A header without a group key gets no menu. An empty key does get one, so the test is for
    // presence and not for text.
    if (groupKey_) {
      setContextMenuPolicy(Qt::CustomContextMenu);
      connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = panel_->GroupMenu(*groupKey_);
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mapToGlobal(at));
      });
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (fill_ == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = 8 * Look::CornerScale();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(path, fill_ == 2 ? Ui::AccentTone.WithAlpha(45).Color() : Ui::SubtleTone.Color());
  }
  void enterEvent(QEnterEvent*) override { SetFill(1); }
  void leaveEvent(QEvent*) override { SetFill(0); }
  // Accepting the press makes this header receive the matching release, where the click is acted
  // on.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    // Keyed by title; a title not seen before is inserted as open, so its first click collapses
    // it. Render puts new headers in place of the old, so nothing of this one is used afterwards.
    panel_->collapsed_[title_] = !panel_->collapsed_[title_];
    panel_->Render();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !groupKey_ || groupKey_->empty()) return;
    e->accept();
    panel_->collapsed_[title_] = false;
    auto& f = panel_->filter_;
    // Works as a switch: with the filter on "Lab", a double click on the Lab header drops the
    // filter, and one on another named group moves the filter there.
    f.group = f.group == *groupKey_ ? std::nullopt : groupKey_;
    panel_->Render();
  }
  void dragEnterEvent(QDragEnterEvent* e) override { DragOver(e); }
  void dragMoveEvent(QDragMoveEvent* e) override { DragOver(e); }
  void dragLeaveEvent(QDragLeaveEvent*) override { SetFill(0); }
  void dropEvent(QDropEvent* e) override {
    SetFill(0);
    e->accept();
    // The header passes its own key, which may be none, and leaves the meaning of the drop to the
    // panel.
    if (auto id = DraggedId(e->mimeData())) panel_->DropOnHeader(*id, groupKey_);
  }

 private:
  void DragOver(QDropEvent* e) {
    bool has = DraggedId(e->mimeData()).has_value();
    e->setDropAction(has ? Qt::MoveAction : Qt::IgnoreAction);
    if (has) e->accept();
    else e->ignore();
    SetFill(has ? 2 : 0);
  }
  void SetFill(int fill) {
    if (fill_ != fill) {
      fill_ = fill;
      update();
    }
  }
  VaultPanel* panel_;
  std::string title_;
  std::optional<std::string> groupKey_;
  // The background: 0 none, 1 under the pointer, 2 while a host is dragged over it.
  int fill_ = 0;
};

// ---- The panel ----

VaultPanel::VaultPanel(VaultOwner* owner, Hosts::Vault* vault, VaultAccount account, QWidget* parent)
    : QWidget(parent), owner_(owner), vault_(vault), account_(std::move(account)) {
  setObjectName("VaultPanel");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);

  // The count and the search box are made once and outlive every header. They must exist before
  // LayoutHeader, which moves them into the header it builds.
  count_ = Ui::Text({}, 12, Ui::SubTone);
  search_ = Ui::Input({}, Tr("이름, 주소, #태그로 찾기"));
  search_->setObjectName("vaultSearch");
  search_->installEventFilter(this);
  Ui::WatchText(search_, [this](const QString&) { Render(); });

  // The sort button.
  auto* sort = new QToolButton;
  sort->setObjectName("vaultSort");
  sort->setAutoRaise(true);
  sort->setCursor(Qt::PointingHandCursor);
  auto* sortBox = new QHBoxLayout(sort);
  sortBox->setContentsMargins(8, 3, 6, 3);
  sortBox->setSpacing(4);
  sortBox->addWidget(Ui::Text(Tr("정렬"), 11.5, Ui::SubTone, 600));
  sortBox->addWidget(Ui::IconText(QString(QChar(0x25BE)), 8, Ui::SubTone));
  // A tool button sizes itself by its own text and icon, which are unset here, so the minimum size
  // is taken from the labels laid out inside it.
  sort->setMinimumSize(sortBox->sizeHint());
  sort->setAccessibleName(Tr("정렬"));
  connect(sort, &QToolButton::clicked, this, [this] { ShowSortMenu(); });
  sortButton_ = sort;

  // Inserts the header at position 0 and the search row at 1. The filters, the list and the
  // account bar are appended below, so a later call can swap the top two without disturbing them.
  LayoutHeader();

  auto* filters = new QHBoxLayout;
  filters->setContentsMargins(0, 0, 10, 0);
  auto* rows = new QVBoxLayout;
  rows->setSpacing(0);
  osRow_ = new QWidget;
  osFlow_ = new FlowLayout(osRow_, 6);
  osRow_->setContentsMargins(14, 0, 8, 4);
  tagRow_ = new QWidget;
  tagFlow_ = new FlowLayout(tagRow_, 6);
  tagRow_->setContentsMargins(14, 0, 8, 4);
  rows->addWidget(osRow_);
  rows->addWidget(tagRow_);
  filters->addLayout(rows, 1);
  filters->addWidget(sort, 0, Qt::AlignTop | Qt::AlignRight);
  outer_->addLayout(filters);

  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(8, 0, 12, 0);
  listLayout_->setSpacing(0);
  scroll_->setWidget(list_);
  // The scroll area fills what it holds; the panel's own fill shows instead.
  list_->setAutoFillBackground(false);
  outer_->addWidget(scroll_, 1);

  accountHolder_ = new QWidget;
  accountHolder_->setObjectName("vaultAccount");
  auto* holder = new QVBoxLayout(accountHolder_);
  holder->setContentsMargins(10, 10, 10, 10);
  outer_->addWidget(accountHolder_);

  // A life token: it expires with the panel, so a posted call that arrives after the panel's end
  // sees that and returns before touching a member.
  std::weak_ptr<int> alive = alive_;
  if (vault_)
    vaultLink_ = vault_->Changed.connect([this, alive] {
      // The render is posted instead of run inside the signal, so the code that changed the vault,
      // perhaps an entry's own handler, finishes before the list is replaced.
      UiTimer::Post([this, alive] {
        if (alive.lock()) Render();
      });
    });
  // A new look brings its own heading (drawn in the look's colours when made) and dress.
  lookLink_ = Look::Changed().connect([this] { ApplyLook(); });
  reachLink_ = Network::Reachability::Changed().connect([this, alive](const Network::Reachability::Map&) {
    UiTimer::Post([this, alive] {
      if (alive.lock()) CheckReachability();
    });
  });
  Render();
  RenderAccountBar();
}

// Stops new signals from reaching a panel that is going away; calls posted earlier are caught by
// the life token instead.
VaultPanel::~VaultPanel() {
  lookLink_.disconnect();
  vaultLink_.disconnect();
  reachLink_.disconnect();
}

void VaultPanel::LayoutHeader() {
  if (header_) {
    outer_->removeWidget(header_);
    // Deferred deletion leaves time to take the count and the search box out of the old header
    // further down. Deleted right here, the old header would destroy both as its children.
    header_->deleteLater();
  }
  if (searchRow_) {
    outer_->removeWidget(searchRow_);
    searchRow_->deleteLater();
  }
  // Two colour designs draw the header as a banner on their rail gradient, with the search
  // box inside it; the others keep a plain header and the search box under it.
  const std::string design = Look::Current()->Design();
  const bool banner = Designs::DesignLooks::HasRailGradient(design);
  header_ = banner ? new Banner(Designs::DesignLooks::RailGradient(design)) : new QWidget;
  // The dock holds the title and buttons. Without a banner it is the header itself; with one it is
  // a separate row, so that the search box can be stacked under it on the same gradient.
  QWidget* dock = banner ? new QWidget : header_;
  auto* h = new QHBoxLayout(dock);
  if (banner) h->setContentsMargins(0, 0, 0, 0);
  else h->setContentsMargins(16, 16, 12, 10);
  h->setSpacing(0);
  auto* names = new QVBoxLayout;
  names->setSpacing(1);
  // The design's heading; it wraps where a language's words are too long for the room the
  // buttons leave. On the banner it stands on colour.
  QWidget* title = Designs::DesignHeading::Make(Tr("저장된 컴퓨터"), banner);
  if (QLabel* text = Designs::DesignHeading::TextOf(title)) {
    text->setWordWrap(true);
    text->setMinimumWidth(60);
  }
  names->addWidget(title);
  // Detached from the old header before that header's deletion runs, then placed in the new one.
  count_->setParent(nullptr);
  count_->SetTone(banner ? BannerWhite.WithAlpha(214) : Ui::SubTone);
  names->addWidget(count_);
  h->addLayout(names, 1);
  // The two flat buttons; the camp design cuts them as log ends carrying their glyph.
  auto flat = [](const QString& glyph, const QString& tip) -> QAbstractButton* {
    if (!Designs::CampBlocks::Active()) return Ui::GlyphButton(glyph, tip, 13);
    auto* log = new QPushButton;
    log->setCursor(Qt::PointingHandCursor);
    log->setToolTip(tip);
    Designs::CampBlocks::LogButton(log, glyph);
    return log;
  };
  QAbstractButton* multi = flat(QString(QChar(0x25A3)), Tr("여러 대 연결"));
  multi->setObjectName("vaultMulti");
  multi->setAccessibleName(Tr("여러 대 연결"));
  connect(multi, &QAbstractButton::clicked, this, [this] { OpenMultiConnect(std::nullopt); });
  QAbstractButton* view = flat(QString(QChar(0x22EF)), Tr("보기"));
  view->setObjectName("vaultView");
  view->setAccessibleName(Tr("보기"));
  connect(view, &QAbstractButton::clicked, this, [this] { ShowViewMenu(); });
  auto* add = Ui::Button(Tr("추가"), true, "+");
  if (Designs::CampBlocks::Active()) {
    add->setText({});
    Designs::CampBlocks::TentButton(add, Tr("추가"));
    add->setAccessibleName(Tr("추가"));
  }
  add->setObjectName("vaultAdd");
  connect(add, &QPushButton::clicked, this, [this] {
    if (owner_) owner_->AddHost();
  });
  h->setSpacing(0);
  h->addWidget(multi, 0, Qt::AlignVCenter);
  h->addWidget(view, 0, Qt::AlignVCenter);
  h->addSpacing(4);
  h->addWidget(add, 0, Qt::AlignVCenter);

  search_->setParent(nullptr);
  search_->setFont(Ui::FontOf(13));
  // The left margin keeps the typed text clear of the mark that is placed at x = 10 inside the box
  // further down.
  search_->setTextMargins(22, 0, 0, 0);
  // The search box's own look comes back when the banner goes.
  if (!search_->property("plainStyle").isValid()) search_->setProperty("plainStyle", search_->styleSheet());
  // The plain style was saved on the first call, before any banner style was set. Saving it again
  // on a later call could store the white banner style as the plain one.
  search_->setStyleSheet(search_->property("plainStyle").toString());
  if (banner) {
    // White on the gradient: the flat buttons and the search box at 16 % white.
    for (QWidget* b : {static_cast<QWidget*>(multi), static_cast<QWidget*>(view)})
      b->setStyleSheet("QToolButton { color: white; background: rgba(255, 255, 255, 41); border-radius: 8px; }");
    search_->setStyleSheet("QLineEdit { color: white; background: rgba(255, 255, 255, 41); "
                           "border: 1px solid rgba(255, 255, 255, 46); border-radius: 8px; padding: 4px 10px 5px 4px; }");
    auto* stack = new QVBoxLayout(header_);
    stack->setContentsMargins(16, 18, 14, 16);
    stack->setSpacing(12);
    stack->addWidget(dock);
    stack->addWidget(search_);
    auto* holder = new QWidget;
    auto* around = new QVBoxLayout(holder);
    around->setContentsMargins(10, 10, 10, 10);
    around->addWidget(header_);
    // From here header_ means the outer widget with the margins, as that is what sits in outer_
    // and what the next call must remove; the banner goes with it as its child.
    header_ = holder;
  }
  outer_->insertWidget(0, header_);

  // Made even with a banner, when it stays empty, so that position 1 is filled in both layouts.
  searchRow_ = new QWidget;
  auto* s = new QHBoxLayout(searchRow_);
  s->setContentsMargins(14, 0, 14, 10);
  if (!banner) s->addWidget(search_);
  // The mark of the look before goes with it.
  for (QWidget* before : search_->findChildren<QWidget*>("vaultSearchMark", Qt::FindDirectChildrenOnly)) delete before;
  auto* mark = Ui::IconText(QString(QChar(0x26B2)), 12, banner ? BannerWhite : Ui::FaintTone);
  mark->setObjectName("vaultSearchMark");
  mark->setParent(search_);
  // Clicks on the mark pass through to the search box, which then takes the focus as usual.
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  mark->move(10, 0);
  mark->setFixedHeight(search_->sizeHint().height());
  outer_->insertWidget(1, searchRow_);
}

void VaultPanel::ApplyLook() {
  // Comes first, since it rebuilds the widgets that carry the look's colours. The list and the
  // account bar have colours and design-dependent widgets of their own and are built again after
  // it.
  LayoutHeader();
  update();
  Render();
  RenderAccountBar();
}

void VaultPanel::paintEvent(QPaintEvent*) {
  // Translucent over the design's backdrop, so that the backdrop runs on behind the panel.
  QPainter p(this);
  p.fillRect(rect(), Designs::DesignLooks::Pane(Ui::BandTone, false));
}

// Ids kept by the selection, menus or drags can outlive their host. Asking again gives the current
// values, or none when the host was deleted or there is no vault.
std::optional<Host> VaultPanel::Lookup(const std::string& id) const {
  if (!vault_) return std::nullopt;
  return vault_->Find(id);
}

// Works on a copy of the filter with the box's present text, so a key press can ask what is
// visible without changing the panel's state.
std::vector<Host> VaultPanel::VisibleHosts() const {
  VaultFilter f = filter_;
  f.search = search_->text().toStdString();
  return f.Visible(vault_ ? vault_->Hosts() : std::vector<Host>{});
}

void VaultPanel::CheckReachability() {
  // One mark for each host in vault order: reachable, not yet checked and unreachable give
  // "1,?,0,". An unchanged signature ends the call, which spares a full rebuild for news that
  // alters nothing shown.
  std::string sig;
  if (vault_)
    for (const auto& h : vault_->Hosts()) {
      auto r = Network::Reachability::Cached(h);
      sig += r ? (*r ? "1" : "0") : "?";
      sig += ',';
    }
  if (sig == reachSignature_) return;
  reachSignature_ = sig;
  Render();
}

void VaultPanel::Render() {
  std::vector<Host> hosts = vault_ ? vault_->Hosts() : std::vector<Host>{};
  count_->SetFullText(Q(Base::LangCount::Tr("{0}대", static_cast<int64_t>(hosts.size()))));
  // Drops a group filter whose last host has left or been deleted; it would otherwise hide every
  // host behind a group that no longer exists.
  if (filter_.group && std::none_of(hosts.begin(), hosts.end(), [&](const Host& h) { return h.Group == *filter_.group; }))
    filter_.group.reset();
  filter_.search = search_->text().toStdString();
  // The chip rows get all hosts and not the filtered ones, because the filter itself is passed
  // beside them and has to stay changeable from there.
  RenderOsRow(hosts);
  RenderTagRow(hosts);
  // The widgets and the maps about them are cleared together. entries_ keeps plain pointers, so
  // leaving it filled would point at removed entries.
  ClearLayout(listLayout_);
  refreshers_.clear();
  entries_.clear();
  statusCells_.clear();
  shownIds_.clear();
  sectionTitles_.clear();

  // Duplicates are sought among all hosts, so the banner's number doesn't depend on the filter or
  // the search.
  dupes_ = Hosts::VaultDedup::FindDuplicates(hosts);
  if (!dupes_.empty()) AddDuplicatesBanner(static_cast<int>(dupes_.size()));
  if (filter_.group) AddGroupBanner();
  std::vector<Host> visible = filter_.Visible(hosts);
  if (visible.empty()) {
    AddEmptyState(hosts);
    listLayout_->addStretch(1);
    return;
  }
  for (const auto& section : BuildSections(visible, CurrentSort())) RenderSection(section);
  listLayout_->addStretch(1);
}

void VaultPanel::RenderOsRow(const std::vector<Host>& hosts) {
  osFlow_->Clear();
  auto chips = OsRow(hosts, filter_);
  // No value hides the whole row, so it takes no height in the layout.
  osRow_->setVisible(chips.has_value());
  if (!chips) return;
  osFlow_->addWidget(FilterChip(Tr("전체"), !filter_.osOn, std::nullopt, [this] {
    filter_.osOn = false;
    Render();
  }));
  for (const auto& c : *chips) {
    Hosts::HostOs os = c.os;
    osFlow_->addWidget(FilterChip(Q(HostEditor::OsName(os)), c.selected, c.count, [this, os] {
      // A click on the active system's chip turns the filter off, and on another chip switches to
      // that system. The flag is separate from os, which keeps its last value while the filter is
      // off.
      if (filter_.osOn && filter_.os == os) filter_.osOn = false;
      else {
        filter_.osOn = true;
        filter_.os = os;
      }
      Render();
    }));
  }
}

void VaultPanel::RenderTagRow(const std::vector<Host>& hosts) {
  tagFlow_->Clear();
  // The saved setting for the tag bar counts as on when it was never set. An empty result hides
  // the row.
  auto chips = TagRow(hosts, filter_, Base::Prefs::GetBool(VaultKeys::TagBar, true));
  tagRow_->setVisible(!chips.empty());
  if (chips.empty()) return;
  tagFlow_->addWidget(FilterChip(Tr("모든 태그"), filter_.tags.empty(), std::nullopt, [this] {
    filter_.tags.clear();
    Render();
  }));
  for (const auto& c : chips) {
    std::string tag = c.tag;
    auto* chip = TagChip::Make(tag, 11.5, c.selected, {}, 3, c.count);
    chip->setCursor(Qt::PointingHandCursor);
    auto* hit = new Pill(Tone::Fixed(0), 6, [this, tag] {
      // Toggles one tag and leaves the others, so several can be active together; the chip in
      // front clears them all.
      filter_.ToggleTag(tag);
      Render();
    });
    auto* l = new QHBoxLayout(hit);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(chip);
    // The drawn chip lets the mouse through to the pill around it, which is what handles the
    // click.
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    tagFlow_->addWidget(hit);
  }
}

void VaultPanel::AddDuplicatesBanner(int count) {
  auto* banner = new Pill(Ui::WarningTone.WithAlpha(20), 10, [this] { Merge(); }, Ui::WarningTone.WithAlpha(76));
  banner->setObjectName("vaultDuplicates");
  auto* l = new QHBoxLayout(banner);
  l->setContentsMargins(10, 8, 10, 8);
  l->addWidget(Ui::IconText(QString(QChar(0x25A3)), 14, Ui::WarningTone));
  l->addSpacing(4);
  l->addWidget(Ui::Text(Q(Lang::TrFormat("중복된 컴퓨터 {0}대", count)), 12.5, Ui::WarningTone, 600), 1);
  l->addWidget(Ui::IconText(QString(QChar(0x203A)), 11, Ui::SubTone));
  // The list's layout has no spacing, so the banner gets its distance from the rows through the
  // margins of this wrapper.
  auto* wrap = new QWidget;
  auto* w = new QVBoxLayout(wrap);
  w->setContentsMargins(0, 2, 0, 8);
  w->addWidget(banner);
  listLayout_->addWidget(wrap);
}

void VaultPanel::AddGroupBanner() {
  auto* banner = new Pill(Ui::AccentTone.WithAlpha(20), 10, {}, Ui::AccentTone.WithAlpha(76));
  auto* l = new QHBoxLayout(banner);
  l->setContentsMargins(12, 4, 6, 4);
  // The group must be set here, as it is read without a test; Render makes sure of that before the
  // call. A group without an icon of its own shows the folder.
  l->addWidget(Ui::IconText(Q(GroupIcon(*filter_.group).value_or(FolderGlyph.toStdString())), 12, Ui::AccentTone));
  l->addSpacing(3);
  l->addWidget(Ui::Text(Q(Lang::TrFormat("그룹: {0}", *filter_.group)), 12, Ui::TextTone, 600), 1);
  auto* all = Ui::Button(Tr("모두 보기"), false);
  connect(all, &QPushButton::clicked, this, [this] {
    filter_.group.reset();
    Render();
  });
  l->addWidget(all);
  auto* wrap = new QWidget;
  auto* w = new QVBoxLayout(wrap);
  w->setContentsMargins(0, 2, 0, 8);
  w->addWidget(banner);
  listLayout_->addWidget(wrap);
}

void VaultPanel::AddEmptyState(const std::vector<Host>& all) {
  auto* box = new QWidget;
  box->setObjectName("vaultEmpty");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(18, 30, 18, 0);
  v->setSpacing(12);
  auto* glyph = Ui::IconText(QString(QChar(0x25A2)), 30, Ui::FaintTone);
  glyph->setAlignment(Qt::AlignCenter);
  v->addWidget(glyph);
  VaultFilter f = filter_;
  f.search = search_->text().toStdString();
  auto reasons = f.Reasons();
  QString message;
  // Three cases: nothing saved at all gets the hint to add a computer, an empty result without a
  // named reason gets a plain message, and otherwise the message lists the reasons.
  if (all.empty()) {
    auto* title = Ui::Text(Tr("저장된 컴퓨터가 없습니다"), 15, Ui::TextTone, 600, true);
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    message = Tr("추가 단추로 첫 컴퓨터를 저장하세요.");
  } else if (reasons.empty()) {
    message = Tr("맞는 컴퓨터가 없습니다.");
  } else {
    std::string joined;
    // The comma goes before every reason except the first, so two reasons a and b give "a, b".
    for (const auto& r : reasons) joined += (joined.empty() ? "" : ", ") + r;
    message = Q(Lang::TrFormat("{0}에 맞는 컴퓨터가 없습니다.", joined));
  }
  auto* text = Ui::Text(message, 13, Ui::SubTone, 400, true);
  text->setAlignment(Qt::AlignCenter);
  v->addWidget(text);
  if (!all.empty() && !reasons.empty()) {
    auto* clear = Ui::Button(Tr("필터 지우기"), false);
    clear->setObjectName("vaultClearFilters");
    connect(clear, &QPushButton::clicked, this, [this] {
      // The filter is reset before the box is cleared, because clearing text renders at once
      // through the watcher and should see the new filter. The explicit Render covers a box that
      // was empty already and so reports no change.
      filter_.group.reset();
      filter_.osOn = false;
      filter_.tags.clear();
      search_->clear();
      Render();
    });
    v->addWidget(clear, 0, Qt::AlignHCenter);
  }
  listLayout_->addWidget(box);
}

void VaultPanel::RenderSection(const VaultSection& section) {
  // A section without a title gets no header and can't be collapsed; its entries follow directly.
  if (!section.title.empty()) {
    // Noted before the collapsed test, so sectionTitles_ names closed sections too.
    sectionTitles_.push_back(section.title);
    bool collapsed = collapsed_[section.title];
    auto* header = new SectionHeader(this, section.title, section.groupKey);
    auto* l = new QHBoxLayout(header);
    l->setContentsMargins(8, 0, 8, 0);
    l->setSpacing(6);
    std::optional<QString> icon;
    Tone iconTone = Ui::SubTone;
    // The group key decides the icon: a keyed section shows its group's icon if it has one, and a
    // titled section without a key shows the pin.
    if (section.groupKey) {
      if (auto g = GroupIcon(*section.groupKey)) icon = Q(*g);
    } else {
      icon = PinGlyph;
      iconTone = Ui::WarningTone;
    }
    if (Designs::CampBlocks::Active()) {
      // The camp design's header is one sign with the title and the count, without icon.
      auto* sign = Designs::CampBlocks::SignHeading(Q(section.title), static_cast<int>(section.hosts.size()));
      sign->setObjectName("vaultSectionSign");
      l->addWidget(sign);
    } else {
      if (icon) l->addWidget(Ui::IconText(*icon, 12, iconTone));
      l->addWidget(Ui::Text(Q(section.title), 12, Ui::SubTone, 600));
      l->addWidget(CountBadge(static_cast<int>(section.hosts.size()), Ui::SubTone));
    }
    l->addStretch(1);
    l->addWidget(Ui::IconText(collapsed ? QString(QChar(0x203A)) : QString(), 10, Ui::FaintTone));
    auto* wrap = new QWidget;
    auto* w = new QVBoxLayout(wrap);
    w->setContentsMargins(0, 6, 0, 2);
    w->addWidget(header);
    listLayout_->addWidget(wrap);
    // No entries are made for a closed section, so its hosts are missing from entries_,
    // refreshers_ and shownIds_ until it opens.
    if (collapsed) return;
  }
  for (const auto& h : section.hosts) listLayout_->addWidget(MakeEntry(h, section.groupKey));
}

QWidget* VaultPanel::MakeEntry(const Host& host, const std::optional<std::string>& groupKey) {
  bool compact = CompactStyle();
  auto* entry = new VaultEntry(this, host, groupKey, compact);
  auto* actions = RowActions(host);
  TextBlock* subtitle = nullptr;
  QWidget* content = compact ? CompactContent(host, actions, &subtitle) : DetailedContent(host, actions, &subtitle);
  auto* l = new QVBoxLayout(entry);
  l->setContentsMargins(0, compact ? 1 : 3, 0, compact ? 1 : 3);
  l->addWidget(content);
  // Given after the content is in the entry, because this sets the buttons' visibility, and
  // showing a widget that has no parent yet would open it as a window.
  entry->SetActions(actions);
  if (!compact) {
    QString title = Q(host.Title());
    QPointer<TextBlock> sub = subtitle;
    // The trimmed part is the subtitle, but the tip hangs on the whole entry and gives the full
    // title with it.
    Ui::TipWhenTrimmed(entry, [title, sub] { return sub ? title + "\n" + sub->text() : title; }, {subtitle});
  }
  std::string id = host.Id;
  QPointer<VaultEntry> guard = entry;
  // The map may still hold this function after the widget is gone, so it checks a guarded pointer
  // before the refresh.
  refreshers_[id] = [guard] {
    if (guard) guard->Refresh();
  };
  entries_[id] = entry;
  shownIds_.push_back(id);
  HostMenuCard::OnContextRequest(entry, [this, id, guard](bool fromPointer) {
    // The menu opens for the host as it is in the vault now, not as it was when the row was built;
    // a deleted host gets no menu.
    auto now = Lookup(id);
    if (now && guard) HostMenu(*now, guard, fromPointer);
  });
  if (auto look = Look::Current(); look->Design() == Designs::DesignTable::Metro) {
    // The metro design runs its line along the entries, in the colour of the first entry built
    // after start.
    MetroArt::SetLineColour(HostLook::Accent(host, look->Design(), look->Scheme()).Color());
    QWidget* item = MetroArt::RailItem(entry, !compact);
    item->setObjectName("vaultMetroStop");
    // The list receives the wrapper, while entries_ keeps the entry itself, so EntryOf answers
    // with the same kind of widget in every design.
    return item;
  }
  return entry;
}

// Null for a host that is filtered out, sits in a collapsed section or is unknown.
QWidget* VaultPanel::EntryOf(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

void VaultPanel::Select(const std::string& id) {
  if (selected_ == id) return;
  auto previous = selected_;
  selected_ = id;
  // Refreshes just the two entries concerned. A full render here would remove the entry whose
  // mouse press called this, and could break the double click or drag that begins with it.
  if (previous)
    if (auto it = refreshers_.find(*previous); it != refreshers_.end()) it->second();
  if (auto it = refreshers_.find(id); it != refreshers_.end()) it->second();
}

void VaultPanel::RefreshStatus() {
  // One clock reading serves all the cells, so their times are measured against the same moment.
  int64_t now = Sys::UnixMs();
  for (auto& cell : statusCells_) {
    auto since = owner_ && owner_->IsConnected(cell.host.Id) ? owner_->ConnectedSince(cell.host.Id) : std::nullopt;
    QString text = Q(StatusText(cell.host, owner_ ? owner_->ShutdownLine(cell.host) : std::nullopt, since, cell.dots, now));
    // Unchanged texts are left alone, which avoids needless layout work on each tick.
    if (cell.text->FullText() != text) cell.text->SetFullText(text);
  }
}

// The next refresh comes when the first "last used" text changes (the home cards' texts change
// at the same moments), at the latest a minute on.
void VaultPanel::ArmStatusTick(int64_t now) {
  int64_t next = MinuteMs;
  for (const auto& cell : statusCells_)
    if (cell.host.LastConnected > 0) next = std::min(next, HomePane::AgoStaysMs(cell.host.LastConnected, now));
  std::weak_ptr<int> alive = alive_;
  minute_.Start(next, 0, [this, alive] {
    if (!alive.lock()) return;
    RefreshStatus();
    // Armed again outside the timer's own call.
    QTimer::singleShot(0, this, [this] {
      if (isVisible()) ArmStatusTick(Sys::UnixMs());
    });
  });
}

void VaultPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  ArmStatusTick(Sys::UnixMs());
}

void VaultPanel::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // Pairs with showEvent, so no status texts are computed while nobody can see them.
  minute_.Stop();
}

bool VaultPanel::eventFilter(QObject* o, QEvent* e) {
  if (o == search_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      auto visible = VisibleHosts();
      if (!visible.empty() && owner_) owner_->Connect(visible.front(), false);
      // Enter is used up even when nothing matches or there is no owner, so the box never acts on
      // it itself.
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      // Clearing the text renders the full list through the watcher set in the constructor, so no
      // call is needed here.
      search_->clear();
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

void VaultPanel::keyPressEvent(QKeyEvent* e) {
  bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  bool del = e->key() == Qt::Key_Delete;
  // Acts on the chosen entry while the panel has the focus. With the focus in the search box,
  // Delete belongs to the text and must not remove a host.
  if ((enter || del) && selected_ && !search_->hasFocus()) {
    if (auto host = Lookup(*selected_)) {
      e->accept();
      if (enter) {
        if (owner_) owner_->Connect(*host, false);
      } else {
        DeleteHost(*host);
      }
      return;
    }
  }
  // Also reached when the chosen host is no longer in the vault; the key then goes on to the
  // parent as if nothing were selected.
  QWidget::keyPressEvent(e);
}

}  // namespace Pylonar::UI
