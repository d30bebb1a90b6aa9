/*
 * Builds the page of saved hosts: a heading with a count, a search box with buttons, and a
 * scrolling grid of cards. Refresh is the centre of it: it reads the vault, filters by the search
 * text, sorts favourites first and makes every card anew. Typing, a vault change, a new look and a
 * changed column count all lead there. Cards keep a host's id for their actions, and the pane
 * looks the host up again before it connects, edits or deletes. Edits are written to the vault,
 * and the grid follows through the vault's Changed signal rather than being touched directly.
 */
#include "main/ui/home/home_pane.h"
#include "main/kit/qt_text.h"
#include "main/ui/home/host_badge.h"

#include <cmath>

#include <QBoxLayout>
#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/text/host_text.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/design_looks.h"
#include "main/hosts/vault.h"
#include "main/network/reachability.h"
#include "main/kit/controls.h"
#include "main/kit/home_shots.h"
#include "main/ui/home/host_editor.h"
#include "main/ui/home/host_menu_card.h"
#include "main/ui/home/import_flow.h"
#include "main/ui/home/tag_chip.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Hosts::Host;
using Base::Lang;
namespace HostText = Text::HostText;

namespace {
// HomePane::Columns derives the number of columns from this width, so a change here also changes
// how many cards share a row.
constexpr int CardWidthMin = 250;
constexpr int CardHeight = 132;
constexpr double CardRadius = 12;
// The height of the camp landscape above a card's content.
constexpr int CampSceneHeight = 56;
constexpr size_t CardTags = 3;

// One saved host: a rounded card that takes the keyboard; Enter, Space and a double click open
// it, the context menu (or its menu button) opens the host menu.
class HostCard : public QWidget {
 public:
  // The card keeps its own copy of the host and loads the picture once. Later changes to either
  // show only when Refresh makes a new card.
  HostCard(const Host& host, std::function<void()> open) : host_(host), open_(std::move(open)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(CardHeight);
    setMinimumWidth(CardWidthMin);
    setAccessibleName(Q(host.Title()));
    setObjectName("hostCard");
    // The host's screen as it was last seen lies faintly under the card's text.
    if (HomeShots::Enabled()) shot_ = HomeShots::Load(host.Id);
  }
  const Host& GetHost() const { return host_; }
  bool HasShot() const { return shot_.has_value(); }
  // The picture lies below this widget (the title and address), never behind them.
  void SetShotBelow(QWidget* above) { shotBelow_ = above; }
  // Where the picture is drawn: below the title's row, to the card's edges.
  QRect ShotArea() const {
    // The row's lower edge is mapped into the card's coordinates: a row ending at y = 50 puts the
    // picture's top at 54. With no widget set, or once it is destroyed, the picture takes the
    // whole card.
    const int top = shotBelow_ ? shotBelow_->mapTo(this, QPoint(0, shotBelow_->height())).y() + ShotGap : 0;
    return QRect(0, top, width(), std::max(0, height() - top));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = CardRadius * Look::CornerScale();
    QPainterPath path;
    // The half-pixel inset puts the one-pixel border on pixel centres and inside the widget, where
    // it stays sharp and uncut.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    bool hot = underMouse() || hasFocus();
    p.fillPath(path, (hot ? Ui::SubtleTone : Ui::CardTone).Color());
    if (const QRect area = ShotArea(); shot_ && !area.isEmpty()) {
      p.save();
      QPainterPath clip;
      clip.addRect(area);
      p.setClipPath(path.intersected(clip));
      // Filled, keeping the picture's proportions; the middle shows, fading in from its top
      // edge so that no line cuts the card under the title.
      const QSize fit = shot_->size().scaled(area.size(), Qt::KeepAspectRatioByExpanding);
      // The fade is made on a layer of its own because the composition below changes the alpha of
      // what is already there; done straight on the card it would also wipe out the card's fill.
      QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
      layer.fill(Qt::transparent);
      {
        // The inner scope ends this painter before the layer is drawn onto the card.
        QPainter l(&layer);
        l.drawImage(QRect(QPoint((area.width() - fit.width()) / 2, (area.height() - fit.height()) / 2), fit), *shot_);
        // DestinationIn keeps the picture's colours and multiplies them by the gradient's alpha:
        // nothing at the top edge, the full picture from ShotFade pixels down.
        l.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient fade(0, 0, 0, std::min(ShotFade, area.height()));
        fade.setColorAt(0, QColor(0, 0, 0, 0));
        fade.setColorAt(1, QColor(0, 0, 0, 255));
        l.fillRect(layer.rect(), fade);
      }
      p.setOpacity(ShotOpacity);
      p.drawImage(area.topLeft(), layer);
      p.restore();
    }
    p.setPen(QPen((hasFocus() ? Ui::AccentTone : Ui::LineTone).Color(), hasFocus() ? 1.5 : 1));
    p.drawPath(path);
    PanelSkin::Paint(p, PanelSkin::Kind::Cloth, QSizeF(size()), r);
  }
  void mouseDoubleClickEvent(QMouseEvent*) override { Open(); }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
      Open();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  // Fill and border depend on hover and focus, so each of these four events has to ask for a
  // repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  void Open() {
    // The local copy keeps the callable alive while it runs, even if the call ends in a rebuild
    // that destroys this card.
    auto fn = open_;
    if (fn) fn();
  }
  static constexpr double ShotOpacity = 0.28;
  static constexpr int ShotGap = 4, ShotFade = 14;
  Host host_;
  std::function<void()> open_;
  std::optional<QImage> shot_;
  QPointer<QWidget> shotBelow_;
};

// The badge of a card: the host's colour label (or the accent) behind the title's first letter.
bool Matches(const Host& h, const std::string& folded) {
  // Expects text that is already case-folded, as Refresh passes it; unfolded text could miss. An
  // empty search matches every host, otherwise a part of the title, address, user, group or one
  // tag is enough.
  if (folded.empty()) return true;
  auto has = [&](const std::string& text) { return HostText::FoldCase(text).find(folded) != std::string::npos; };
  if (has(h.Title()) || has(h.Address) || has(h.User) || has(h.Group)) return true;
  for (const auto& t : h.Tags)
    if (has(t)) return true;
  return false;
}
}  // namespace

// ---- Time texts ----

std::string HomePane::AgoText(int64_t unixMs) { return AgoText(unixMs, Sys::UnixMs()); }

// Units are rounded down: 125 minutes reads as 2 hours, and 47 hours as 1 day. A time ahead of the
// clock counts as zero minutes, while zero or less means there is no record.
std::string HomePane::AgoText(int64_t unixMs, int64_t nowMs) {
  if (unixMs <= 0) return Lang::Tr("기록 없음");
  int64_t minutes = std::max<int64_t>(0, nowMs - unixMs) / 60000;
  if (minutes < 1) return Lang::Tr("방금 전");
  if (minutes < 60) return Lang::TrFormat("{0}분 전", minutes);
  if (minutes < 24 * 60) return Lang::TrFormat("{0}시간 전", minutes / 60);
  return Lang::TrFormat("{0}일 전", minutes / (24 * 60));
}

// Gives the time left until the next whole minute since `unixMs`: 150000 ms elapsed leaves a
// remainder of 30000, so the answer is 30000. The result lies between 1 and 60000, never 0, so a
// timer restarted with it cannot spin.
int64_t HomePane::AgoStaysMs(int64_t unixMs, int64_t nowMs) {
  constexpr int64_t Minute = 60000;
  if (unixMs <= 0 || nowMs < unixMs) return Minute;
  return Minute - (nowMs - unixMs) % Minute;
}

// Uses the largest unit reached and drops the rest, so ninety minutes reads as one hour. Negative
// input falls into the first case.
std::string HomePane::DurationText(int64_t ticks) {
  if (ticks < TicksPerMinute) return Lang::Tr("1분 미만");
  if (ticks < TicksPerHour) return Lang::TrFormat("{0}분", ticks / TicksPerMinute);
  if (ticks < TicksPerDay) return Lang::TrFormat("{0}시간", ticks / TicksPerHour);
  return Lang::TrFormat("{0}일", ticks / TicksPerDay);
}

// Compares local calendar dates, not elapsed hours: 23:50 seen at 00:10 already counts as
// yesterday. The year is written only when it differs from the current one.
std::string HomePane::WhenText(int64_t unixMs) {
  if (unixMs <= 0) return Lang::Tr("기록 없음");
  QDateTime when = QDateTime::fromMSecsSinceEpoch(unixMs);
  QDate today = QDateTime::fromMSecsSinceEpoch(Sys::UnixMs()).date();
  std::string time = when.toString("HH:mm").toStdString();
  if (when.date() == today) return Lang::TrFormat("오늘 {0}", time);
  if (when.date() == today.addDays(-1)) return Lang::TrFormat("어제 {0}", time);
  if (when.date().year() == today.year()) return when.toString("MM-dd HH:mm").toStdString();
  return when.toString("yyyy-MM-dd HH:mm").toStdString();
}

// ---- The pane ----

HomePane::HomePane(Hosts::Vault* vault, QWidget* parent) : QWidget(parent), vault_(vault) {
  setObjectName("homePane");
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(32, 26, 32, 20);
  outer_->setSpacing(14);

  // Title and count on the first line; the search and the entries on the second.
  titles_ = new QHBoxLayout;
  titles_->setSpacing(12);
  count_ = Ui::Text("", 12, Ui::SubTone, 400);
  // The count stretches over the rest of the line; PlaceHeading then puts the heading in front of
  // it at index 0.
  titles_->addWidget(count_, 1, Qt::AlignBottom);
  PlaceHeading();
  outer_->addLayout(titles_);
  // A new design brings its own heading and card dress.
  lookLink_ = Look::Changed().connect([this] {
    PlaceHeading();
    Refresh();
  });
  // The search and the entries share a line while both fit whole; else the entries go under
  // the search (a longer language's words never squeeze a button below its label).
  head_ = new QBoxLayout(QBoxLayout::LeftToRight);
  head_->setSpacing(8);
  const QString watermark = Q(Lang::Tr("이름, 주소, 태그로 찾기"));
  search_ = Ui::Input("", watermark);
  search_->setObjectName("homeSearch");
  // Room for the whole watermark: the frame, Qt's two pixels on each side, the clear button.
  search_->setMinimumWidth(std::max(180, QFontMetrics(search_->font()).horizontalAdvance(watermark) + 34));
  search_->setMaximumWidth(360);
  search_->setClearButtonEnabled(true);
  head_->addWidget(search_, 1);
  entries_ = new QHBoxLayout;
  entries_->setSpacing(8);
  entries_->addStretch();
  auto* importButton = Ui::Button(Q(Lang::Tr("가져오기")), false);
  auto* exportButton = Ui::Button(Q(Lang::Tr("내보내기")), false);
  auto* addButton = Ui::Button(Q(Lang::Tr("새 컴퓨터")), true, "+");
  addButton->setObjectName("homeAdd");
  entries_->addWidget(importButton);
  entries_->addWidget(exportButton);
  entries_->addWidget(addButton);
  head_->addLayout(entries_);
  outer_->addLayout(head_);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 4, 0);
  noticeBox_ = new QVBoxLayout;
  noticeBox_->setContentsMargins(0, 0, 0, 0);
  bodyLayout->addLayout(noticeBox_);
  // The grid has a widget of its own so that Refresh can replace its layout and hide it without
  // touching the notices above.
  grid_ = new QWidget;
  gridLayout_ = new QGridLayout(grid_);
  gridLayout_->setContentsMargins(0, 0, 0, 0);
  gridLayout_->setSpacing(14);
  bodyLayout->addWidget(grid_);

  auto* emptyBox = new QWidget;
  auto* ev = new QVBoxLayout(emptyBox);
  ev->setContentsMargins(28, 34, 28, 34);
  ev->setSpacing(8);
  auto* emptyTitle = Ui::Text(Q(Lang::Tr("저장된 컴퓨터가 없습니다")), 16, Ui::TextTone, 700, true);
  emptyTitle->setAlignment(Qt::AlignCenter);
  auto* emptyText = Ui::Text(Q(Lang::Tr("새 컴퓨터를 추가하거나 다른 프로그램의 연결 목록을 가져오세요.")), 12.5,
                             Ui::SubTone, 400, true);
  emptyText->setAlignment(Qt::AlignCenter);
  ev->addWidget(emptyTitle);
  ev->addWidget(emptyText);
  empty_ = Ui::Card(emptyBox, 0);
  bodyLayout->addWidget(empty_);
  bodyLayout->addStretch();
  scroll->setWidget(body);
  // The scroll area fills what it holds; the page's own fill (or the backdrop) shows instead.
  body->setAutoFillBackground(false);
  outer_->addWidget(scroll, 1);

  connect(addButton, &QPushButton::clicked, this, [this] { AddHost(); });
  connect(importButton, &QPushButton::clicked, this, [this] {
    if (vault_) ImportFlow::Choose(window(), *vault_);
  });
  connect(exportButton, &QPushButton::clicked, this, [this] {
    if (vault_) ImportFlow::Export(window(), *vault_);
  });
  connect(search_, &QLineEdit::textChanged, this, [this] { Refresh(); });
  auto* add = new QShortcut(QKeySequence::New, this);
  // The shortcut works wherever the focus is in the window, so the handler checks that this pane
  // is the one on view. The search shortcut below does the same.
  add->setContext(Qt::WindowShortcut);
  connect(add, &QShortcut::activated, this, [this] {
    if (isVisible()) AddHost();
  });
  auto* find = new QShortcut(QKeySequence::Find, this);
  find->setContext(Qt::WindowShortcut);
  connect(find, &QShortcut::activated, this, [this] {
    if (isVisible()) search_->setFocus(Qt::ShortcutFocusReason);
  });
  // Down from the search box moves into the first card.
  auto* down = new QShortcut(QKeySequence(Qt::Key_Down), search_);
  // Limited to the search box itself, so the Down key keeps its usual meaning elsewhere.
  down->setContext(Qt::WidgetShortcut);
  connect(down, &QShortcut::activated, this, [this] {
    // The cards are stored in display order, so the front one is at the top left of the filtered
    // grid.
    if (!cards_.empty()) cards_.front().second->setFocus(Qt::TabFocusReason);
  });

  if (vault_) {
    // The refresh is posted and runs later, when the pane may be gone. It therefore holds only a
    // weak token and a QPointer, and checks both before calling in.
    std::weak_ptr<int> alive = alive_;
    QPointer<HomePane> self = this;
    changed_ = vault_->Changed.connect([alive, self] {
      UiTimer::Post([alive, self] {
        if (!alive.expired() && self) self->Refresh();
      });
    });
  }
  // Has to stay last: it uses the search box, count, notice box, grid and empty card made above.
  // Without a vault it simply shows the empty state.
  Refresh();
}

// Stops later vault changes from reaching a pane that is being destroyed; a refresh already posted
// is stopped by its own checks.
HomePane::~HomePane() { changed_.disconnect(); }

void HomePane::SetTopInset(double inset) {
  // Compared with the last inset applied, not the last one asked for, so a row of tiny steps still
  // takes effect once it adds up to half a pixel.
  if (std::abs(inset - inset_) < 0.5) return;
  inset_ = inset;
  ++insetLayouts_;
  QMargins m = outer_->contentsMargins();
  // Counted from the constructor's top margin of 26, not from the current margin, so repeated
  // calls do not add up: an inset of 30.4 gives 56.
  outer_->setContentsMargins(m.left(), 26 + static_cast<int>(std::lround(inset)), m.right(), m.bottom());
}

int HomePane::Columns() const {
  // 64 is the left and right page margin, 32 each, as set in the constructor.
  int w = std::max(0, width() - 64);
  bool wide = Base::Prefs::GetString(LayoutKey, LayoutNormal) == LayoutWide && width() >= WideWidth;
  // Each column needs its card and one gap, but the last has no gap, hence the extra 14: a pane
  // 900 wide leaves 836, and 850 / 264 gives 3. At least one column is returned because Refresh
  // divides by the result.
  int columns = std::max(1, (w + 14) / (CardWidthMin + 14));
  return wide ? std::min(columns, 4) : std::min(columns, 3);
}

void HomePane::SetNotice(std::function<QWidget*()> make) {
  // The maker is kept, not a widget, because PlaceNotice makes the notice again at every refresh.
  // An empty function or a null result shows nothing.
  makeNotice_ = std::move(make);
  PlaceNotice();
}

void HomePane::AddStrip(std::function<QWidget*()> make) {
  // Strips add up in the order of the calls and lie below the notice; setting a new notice leaves
  // them in place.
  makeStrips_.push_back(std::move(make));
  PlaceNotice();
}

void HomePane::PlaceNotice() {
  if (!noticeBox_) return;
  for (QWidget* w : notices_) {
    noticeBox_->removeWidget(w);
    // Hidden at once, since deleteLater leaves the widget alive until the event loop runs again,
    // and it would otherwise still show beside its replacement.
    w->hide();
    w->deleteLater();
  }
  notices_.clear();
  auto place = [&](const std::function<QWidget*()>& make) {
    if (QWidget* w = make ? make() : nullptr) {
      noticeBox_->addWidget(w);
      notices_.push_back(w);
    }
  };
  place(makeNotice_);
  for (const auto& make : makeStrips_) place(make);
}

// Throws away and rebuilds all cards, so a card pointer from CardOf must not be kept across this
// call.
void HomePane::Refresh() {
  PlaceNotice();
  std::vector<Host> hosts = vault_ ? vault_->Hosts() : std::vector<Host>{};
  std::string folded = HostText::FoldCase(HostText::Trim(search_->text().toStdString()));
  for (auto& [id, card] : cards_) {
    gridLayout_->removeWidget(card);
    // Deletion is deferred because a refresh may be reached from a card's own handler; hiding it
    // keeps the old card from showing under the new ones meanwhile.
    card->hide();
    card->deleteLater();
  }
  cards_.clear();
  shown_.clear();
  // A fresh grid: rows and columns of an earlier arrangement leave no space behind.
  delete gridLayout_;
  // A widget can hold only one layout, so the old one has to be deleted before this one is
  // installed.
  gridLayout_ = new QGridLayout(grid_);
  gridLayout_->setContentsMargins(0, 0, 0, 0);
  gridLayout_->setSpacing(14);
  // Favourites first, then the vault's order.
  std::stable_sort(hosts.begin(), hosts.end(), [](const Host& a, const Host& b) { return a.Favourite && !b.Favourite; });
  // Remembers the count this grid was built for; resizeEvent and showEvent compare against it to
  // tell whether a rebuild is needed.
  columns_ = Columns();
  int n = 0;
  for (const Host& h : hosts) {
    if (!Matches(h, folded)) continue;
    QWidget* card = MakeCard(h);
    // The running number gives the cell: with 3 columns, card 4 goes to row 1, column 1. Only
    // matches are counted, so a filtered grid has no holes.
    gridLayout_->addWidget(card, n / columns_, n % columns_);
    cards_.emplace_back(h.Id, card);
    shown_.push_back(h.Id);
    ++n;
  }
  // Columns without a card get the same stretch, so two cards in a grid of three take a third of
  // the width each instead of half.
  for (int c = 0; c < columns_; ++c) gridLayout_->setColumnStretch(c, 1);
  grid_->setVisible(n > 0);
  // Depends on the vault, not on the search: a search without a match hides the grid but leaves
  // the empty card hidden, and the count line says that none were found.
  empty_->setVisible(hosts.empty());
  if (hosts.empty()) count_->SetFullText(Q(Lang::Tr("컴퓨터를 추가하면 여기에 보입니다")));
  else if (folded.empty()) count_->SetFullText(Q(Base::LangCount::Tr("컴퓨터 {0}대", static_cast<int64_t>(hosts.size()))));
  else count_->SetFullText(Q(Base::LangCount::Tr("{0}대 중 {1}대", static_cast<int64_t>(hosts.size()), n)));
}

void HomePane::SetHeadingWrap(std::function<void(QWidget*)> wrap) {
  // Kept for later, because each change of look makes a new heading that has to be wrapped again.
  wrapHeading_ = std::move(wrap);
  PlaceHeading();
}

void HomePane::PlaceHeading() {
  if (heading_) {
    titles_->removeWidget(heading_);
    heading_->deleteLater();
  }
  heading_ = Designs::DesignHeading::Make(Q(Lang::Tr("저장된 컴퓨터")), false);
  heading_->setObjectName("homeHeading");
  if (wrapHeading_) wrapHeading_(heading_);
  titles_->insertWidget(0, heading_, 0, Qt::AlignBottom);
}

QWidget* HomePane::MakeCard(const Host& host) {
  // The callbacks below capture the id, not the host, so that an action works on what the vault
  // holds at the time of the click.
  const std::string id = host.Id;
  auto* card = new HostCard(host, [this, id] { ConnectHost(id); });
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(16, 14, 10, 12);
  v->setSpacing(8);
  if (Designs::CampBlocks::Active()) {
    // The camp card: its landscape with the reachability fire on top, the protocol tag on it.
    card->setFixedHeight(CardHeight + CampSceneHeight);
    // A margin of 1 keeps the scene inside the card's border line. The inner body's 15 and 9 add
    // to it, giving the same 16 and 10 at the sides as the plain card.
    v->setContentsMargins(1, 1, 1, 12);
    auto* scene = Designs::CampBlocks::SceneFor(host, [host] { return Network::Reachability::Cached(host); });
    scene->setFixedHeight(CampSceneHeight);
    scene->setObjectName("campScene");
    auto* sceneBox = new QVBoxLayout(scene);
    sceneBox->setContentsMargins(0, 0, 0, 0);
    sceneBox->addWidget(Designs::CampBlocks::ProtocolTag(host), 0, Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(scene);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(15, 6, 9, 0);
    body->setSpacing(8);
    v->addLayout(body, 1);
    // From here on the rows go into the body under the scene, so the code below serves both kinds
    // of card.
    v = body;
  }
  auto* topRow = new QWidget;
  topRow->setObjectName("homeCardTitleRow");
  auto* top = new QHBoxLayout(topRow);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(12);
  top->addWidget(new HostBadge(Q(host.Title()), host.Colour), 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  QString title = Q(host.Title());
  if (host.Favourite) title = QString(QChar(0x2605)) + " " + title;
  // The camp card hangs a small lantern in front of its title.
  QLabel* titleText = Ui::Text(title, 14, Ui::TextTone, 700);
  names->addWidget(Designs::CampBlocks::Active() ? Designs::CampBlocks::LanternTitle(titleText) : titleText);
  names->addWidget(Ui::Text(Q(host.Endpoint()), 11.5, Ui::SubTone, 400));
  top->addLayout(names, 1);
  auto* more = Ui::GlyphButton(QString(QChar(0x22EF)), Q(Lang::Tr("메뉴")), 14, Ui::SubTone);
  // The button stays out of the tab order and does not take the focus from the card when clicked.
  more->setFocusPolicy(Qt::NoFocus);
  QPointer<QToolButton> anchor = more;
  connect(more, &QToolButton::clicked, this, [this, id, anchor] {
    if (anchor) ShowMenu(id, anchor, false);
  });
  top->addWidget(more, 0, Qt::AlignTop);
  v->addWidget(topRow);
  // Only the widget is remembered; its position is read at each paint, so it does not matter that
  // the layout has not run yet.
  card->SetShotBelow(topRow);

  auto* tags = new QHBoxLayout;
  tags->setSpacing(4);
  // Shows at most CardTags chips and sums up the rest: a host with 5 tags gets 3 chips and "+2".
  for (size_t i = 0; i < host.Tags.size() && i < CardTags; ++i) tags->addWidget(TagChip::Make(host.Tags[i], 10, false, {}, 1));
  if (host.Tags.size() > CardTags)
    tags->addWidget(Ui::Text("+" + QString::number(host.Tags.size() - CardTags), 10.5, Ui::FaintTone, 600));
  tags->addStretch();
  v->addLayout(tags);
  v->addStretch();

  auto* foot = new QHBoxLayout;
  foot->setSpacing(8);
  QString kind = Q(Hosts::ProtocolName(host.Protocol));
  if (!host.Group.empty()) kind += "  \u00B7  " + Q(host.Group);
  foot->addWidget(Ui::Text(kind, 11, Ui::AccentTone, 700));
  foot->addStretch();
  // The time since the last use moves on at the moment its text changes, as the saved-computers
  // panel's does.
  auto* ago = Ui::Text(Q(AgoText(host.LastConnected)), 11, Ui::FaintTone, 400);
  ago->setObjectName("homeCardAgo");
  // The timer is a child of the label, so it goes when a refresh deletes the card.
  auto* minute = new QTimer(ago);
  minute->setSingleShot(true);
  QObject::connect(minute, &QTimer::timeout, ago, [ago, minute, at = host.LastConnected] {
    // The clock is read once for both the text and the next delay; two readings could fall on
    // either side of a minute and leave the text behind.
    const int64_t now = Sys::UnixMs();
    ago->SetFullText(Q(AgoText(at, now)));
    minute->start(int(AgoStaysMs(at, now)));
  });
  // A host that was never used has a fixed text and needs no timer.
  if (host.LastConnected > 0) minute->start(int(AgoStaysMs(host.LastConnected, Sys::UnixMs())));
  foot->addWidget(ago);
  foot->addSpacing(6);
  v->addLayout(foot);

  HostMenuCard::OnContextRequest(card, [this, id, card](bool fromPointer) { ShowMenu(id, card, fromPointer); });
  return card;
}

void HomePane::ShowMenu(const std::string& id, QWidget* anchor, bool fromPointer) {
  if (!vault_) return;
  // The host may have been removed since the card was made; then no menu opens.
  auto host = vault_->Find(id);
  if (!host) return;
  // A handler set from outside replaces the whole built-in menu, its entries included.
  if (hostMenu_) return hostMenu_(*host, anchor, fromPointer);
  std::vector<MenuAct> top;
  // Connecting is offered only when a connect handler is set. The last flag then goes to this
  // entry, otherwise to editing, so exactly one of the two carries it.
  if (connect_) top.push_back({Q(Lang::Tr("연결")), QString(QChar(0x25B6)), [this, id] { ConnectHost(id); }, true});
  top.push_back({Q(Lang::Tr("편집")), QString(QChar(0x270E)), [this, id] { EditHost(id); }, !connect_});
  MenuAct danger{Q(Lang::Tr("삭제")), QString(QChar(0x2715)), [this, id] { DeleteHost(id); }, false};
  HostMenuCard::Status status{true, Q(Lang::TrFormat("마지막 연결: {0}", AgoText(host->LastConnected))),
                              host->LastConnected > 0};
  HostMenuCard::Show(anchor, fromPointer, *host, status, top, {}, &danger);
}

void HomePane::ConnectHost(const std::string& id) {
  // Without a connect handler, opening a card edits the host instead.
  if (!connect_) return EditHost(id);
  if (!vault_) return;
  if (auto host = vault_->Find(id)) connect_(*host);
}

// Finds only cards now in the grid; a host left out by the search gives null, although it is in
// the vault.
QWidget* HomePane::CardOf(const std::string& id) const {
  for (const auto& [hid, card] : cards_)
    if (hid == id) return card;
  return nullptr;
}

void HomePane::AddHost() {
  if (!vault_) return;
  Host fresh;
  Hosts::Vault* vault = vault_;
  // The save callback captures the vault pointer instead of the pane, so saving does not rely on
  // the pane; the vault itself has to outlive the editor.
  HostEditor editor(window(), fresh, true, vault->Hosts(), vault->AllTags(), [vault](const Host& h) { vault->Put(h); });
  if (editor.Run()) Base::App::Log("Home: a host was added");
}

void HomePane::EditHost(const std::string& id) {
  if (!vault_) return;
  auto host = vault_->Find(id);
  if (!host) return;
  Hosts::Vault* vault = vault_;
  HostEditor editor(window(), *host, false, vault->Hosts(), vault->AllTags(), [vault](const Host& h) { vault->Put(h); });
  editor.Run();
}

void HomePane::DeleteHost(const std::string& id) {
  if (!vault_) return;
  auto host = vault_->Find(id);
  if (!host) return;
  if (!Dialogs::Ask(window(), Q(Lang::Tr("컴퓨터 삭제")),
                    Q(Lang::TrFormat("{0}을(를) 저장된 컴퓨터에서 지웁니다.", host->Title())), Q(Lang::Tr("삭제")), true))
    return;
  // A failed removal is told to the user here, because an exception must not escape through Qt's
  // event handling.
  try {
    vault_->Remove(id);
  } catch (const std::exception& e) {
    Dialogs::Info(window(), Q(Lang::Tr("컴퓨터 삭제")), Q(Lang::TrFormat("지우지 못했습니다: {0}", std::string(e.what()))));
  }
}

void HomePane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const QMargins m = outer_->contentsMargins();
  // The narrowest width that holds the search box and buttons side by side: a minimum of 180, a
  // spacing of 8 and buttons of 300 need 488 between the margins.
  const int oneLine = search_->minimumWidth() + head_->spacing() + entries_->sizeHint().width();
  const auto direction = width() - m.left() - m.right() >= oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (head_->direction() != direction) head_->setDirection(direction);
  // Most steps of a resize keep the column count, and then the cards only stretch; they are
  // rebuilt just when the count changes.
  if (Columns() != columns_) Refresh();
}

void HomePane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The count also depends on the layout preference, which can change without a resize, so it is
  // checked again when the pane is shown.
  if (Columns() != columns_) Refresh();
}

void HomePane::paintEvent(QPaintEvent*) {
  // The page leaves the window clear where the design paints its backdrop behind it.
  const QColor fill = Designs::DesignLooks::Pane(Ui::BackgroundTone, true);
  if (fill.alpha() == 0) return;
  QPainter p(this);
  p.fillRect(rect(), fill);
}

}  // namespace Pylonar::UI
