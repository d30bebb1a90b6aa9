/*
 * Makes all the widgets of the three layouts up front, then switches between them by hiding,
 * resizing and moving cards in one grid. ApplyWidth picks the mode and passes on to ShowSide,
 * which places the cards, paints the switch and refreshes the narrow transfer button. Selection
 * counts come in through ShowSelection, which sets the two tiles first, since the narrow button
 * copies its enabled state from them. The constructor chooses no mode, so the window has to call
 * ApplyWidth once before the arrangement is settled.
 */
#include "main/ssh/sftp/ui/transfer_layout.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ssh/sftp/ui/round_frame.h"

namespace Pylonar::Sftp {

using Base::App;
using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;

const QString UploadGlyph = QString::fromUtf8("\xE2\x86\x92");    // →
const QString DownloadGlyph = QString::fromUtf8("\xE2\x86\x90");  // ←
const QString PairsGlyph = QString::fromUtf8("\xE2\x87\x86");     // ⇆

QWidget* PaneCard(QWidget* content) {
  auto* card = new RoundFrame(Ui::CardTone, 12, Ui::LineTone);
  auto* l = new QVBoxLayout(card);
  // Inside the outline and clear of the rounded corners.
  l->setContentsMargins(1, 3, 1, 3);
  l->addWidget(content);
  return card;
}

// Builds the glyph and the caption as child labels on a button without text of its own, and hands
// the caption back so that it can be reworded, or hidden when the tile shrinks.
QPushButton* Tile(const QString& glyph, const QString& caption, QLabel** captionLabel) {
  auto* b = Ui::Button(QString(), false);
  b->setFixedSize(60, 46);
  auto* l = new QVBoxLayout(b);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  l->addStretch(1);
  auto* g = Ui::IconText(glyph, 15);
  g->setAlignment(Qt::AlignCenter);
  // Lets presses on the label reach the button below; the caption needs the same.
  g->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->addWidget(g, 0, Qt::AlignHCenter);
  auto* c = new QLabel(caption);
  c->setFont(Ui::FontOf(11));
  c->setAlignment(Qt::AlignCenter);
  c->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->addWidget(c, 0, Qt::AlignHCenter);
  l->addStretch(1);
  *captionLabel = c;
  return b;
}

// The number appears only from two up: 0 and 1 give the plain word, 3 gives "3개 올리기".
QString UploadCount(size_t n) { return n < 2 ? Q(Lang::Tr("올리기")) : Q(Lang::TrFormat("{0}개 올리기", static_cast<int64_t>(n))); }
QString DownloadCount(size_t n) { return n < 2 ? Q(Lang::Tr("내려받기")) : Q(Lang::TrFormat("{0}개 받기", static_cast<int64_t>(n))); }

}  // namespace

TransferLayout::TransferLayout(QWidget* local, QWidget* remote, const QString& remoteName, Neighbours neighbours)
    : neighbours_(std::move(neighbours)), local_(local), remote_(remote) {
  body_ = new QWidget;
  grid_ = new QGridLayout(body_);
  grid_->setContentsMargins(6, 0, 6, 0);
  grid_->setHorizontalSpacing(0);
  // A rail starts with just a stretch in it, so tools have to be inserted before that stretch to
  // sit at the top.
  auto rail = [](QVBoxLayout** layout, const QMargins& m) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(m);
    l->setSpacing(3);
    l->addStretch(1);
    *layout = l;
    return box;
  };
  leftRailBox_ = rail(&leftRail_, QMargins(0, 6, 6, 6));
  rightRailBox_ = rail(&rightRail_, QMargins(6, 6, 0, 6));
  localCard_ = PaneCard(local_);
  localCard_->setObjectName("localCard");
  remoteCard_ = PaneCard(remote_);
  remoteCard_->setObjectName("remoteCard");
  MakeMiddle();
  // Columns 0 to 4 are rail, local card, middle, remote card, rail. Only the two card columns
  // stretch, equally, so extra width is shared between the panes.
  grid_->addWidget(leftRailBox_, 0, 0, Qt::AlignTop);
  grid_->addWidget(localCard_, 0, 1);
  grid_->addWidget(middle_, 0, 2);
  grid_->addWidget(remoteCard_, 0, 3);
  grid_->addWidget(rightRailBox_, 0, 4, Qt::AlignTop);
  grid_->setColumnStretch(1, 1);
  grid_->setColumnStretch(3, 1);

  // The slot buttons the window puts in the panes' headers.
  auto slotButton = [this](bool remoteSide, const QString& tip) {
    auto* b = Ui::Button(QString(), false);
    b->setObjectName(remoteSide ? "remoteSlot" : "localSlot");
    Ui::Classed(Ui::StyleClasses::Small, b);
    b->setFont(Ui::FontOf(12, 600));
    b->setMinimumHeight(22);
    b->setContentsMargins(7, 1, 7, 1);
    b->setToolTip(tip);
    b->setVisible(false);
    // This class is no QObject, so body_ stands as the connection's context. The lambda still
    // holds this, so the layout object has to live as long as its buttons can be clicked.
    QObject::connect(b, &QPushButton::clicked, body_, [this, b, remoteSide] {
      if (neighbours_.slotMenu) neighbours_.slotMenu(remoteSide, b);
    });
    return b;
  };
  // The layout gives the slot buttons no place of their own. The window should put them in the
  // panes' headers before they are made visible, because a Qt widget without a parent shows as a
  // window of its own.
  localSlot_ = slotButton(false, Q(Lang::Tr("이 컴퓨터의 폴더 칸")));
  remoteSlot_ = slotButton(true, Q(Lang::Tr("서버의 폴더 칸")));
  MakeBars(remoteName);
  // Touches the slot buttons, the pairs label, the rule and the pairs button, so it can run only
  // after MakeMiddle and MakeBars have made them.
  ShowFolderTools(false);
}

void TransferLayout::MakeMiddle() {
  middle_ = new QWidget;
  middle_->setObjectName("middle");
  middle_->setFixedWidth(80);
  auto* ml = new QVBoxLayout(middle_);
  ml->setContentsMargins(4, 0, 4, 0);
  ml->setSpacing(8);
  // With the matching stretch at the end, this keeps the tiles and pairs centred in height.
  ml->addStretch(1);
  upload_ = Tile(UploadGlyph, Q(Lang::Tr("올리기")), &uploadCaption_);
  upload_->setObjectName("uploadTile");
  upload_->setToolTip(Q(Lang::Tr("고른 파일을 서버로 올립니다 (Ctrl+→)")));
  QObject::connect(upload_, &QPushButton::clicked, body_, [this] {
    if (neighbours_.upload) neighbours_.upload();
  });
  download_ = Tile(DownloadGlyph, Q(Lang::Tr("내려받기")), &downloadCaption_);
  download_->setObjectName("downloadTile");
  download_->setToolTip(Q(Lang::Tr("고른 파일을 이 컴퓨터로 내려받습니다 (Ctrl+←)")));
  QObject::connect(download_, &QPushButton::clicked, body_, [this] {
    if (neighbours_.download) neighbours_.download();
  });
  ml->addWidget(upload_, 0, Qt::AlignHCenter);
  ml->addWidget(download_, 0, Qt::AlignHCenter);
  auto* line = new RoundFrame(Ui::LineTone, 0);
  line->setFixedHeight(1);
  // Wraps the one-pixel line to give it margins, and lets line and margins be hidden together.
  rule_ = new QWidget;
  auto* rw = new QVBoxLayout(rule_);
  rw->setContentsMargins(4, 4, 4, 4);
  rw->addWidget(line);
  ml->addWidget(rule_);
  pairsLabel_ = new QWidget;
  pairsLabel_->setObjectName("pairsLabel");
  auto* pl = new QHBoxLayout(pairsLabel_);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->setSpacing(5);
  pl->addStretch(1);
  pl->addWidget(Ui::Text(Q(Lang::Tr("폴더 짝")), 11, Ui::MutedTone, 600));
  pl->addStretch(1);
  pairsLabel_->setToolTip(Q(Lang::Tr("짝지은 두 폴더를 한 번에 엽니다")));
  ml->addWidget(pairsLabel_);
  auto* pairsBox = new QWidget;
  pairsBar_ = new QVBoxLayout(pairsBox);
  pairsBar_->setContentsMargins(0, 0, 0, 0);
  pairsBar_->setSpacing(3);
  ml->addWidget(pairsBox);
  ml->addStretch(1);
}

void TransferLayout::MakeBars(const QString& remoteName) {
  switchBar_ = new QWidget;
  switchBar_->setObjectName("switchBar");
  {
    auto* g = new QGridLayout(switchBar_);
    g->setContentsMargins(12, 0, 12, 8);
    g->setSpacing(0);
    switchLocal_ = new QPushButton(Q(Lang::Tr("이 컴퓨터")));
    switchLocal_->setObjectName("switchLocal");
    switchRemote_ = new QPushButton(remoteName);
    switchRemote_->setObjectName("switchRemote");
    for (auto* b : {switchLocal_, switchRemote_}) {
      b->setFlat(true);
      b->setMinimumHeight(30);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    auto* lw = new QWidget;
    (new QHBoxLayout(lw))->setContentsMargins(0, 0, 3, 0);
    lw->layout()->addWidget(switchLocal_);
    auto* rw = new QWidget;
    (new QHBoxLayout(rw))->setContentsMargins(3, 0, 0, 0);
    rw->layout()->addWidget(switchRemote_);
    g->addWidget(lw, 0, 0);
    g->addWidget(rw, 0, 1);
    QObject::connect(switchLocal_, &QPushButton::clicked, switchBar_, [this] { ShowSide(false); });
    QObject::connect(switchRemote_, &QPushButton::clicked, switchBar_, [this] { ShowSide(true); });
  }
  // An explicit hide holds when the parent window is shown, so the bar stays away until ApplyWidth
  // finds the narrow layout.
  switchBar_->setVisible(false);
  bottomBar_ = new QWidget;
  bottomBar_->setObjectName("bottomBar");
  {
    auto* g = new QGridLayout(bottomBar_);
    g->setContentsMargins(12, 10, 12, 14);
    g->setSpacing(0);
    narrowTransfer_ = Ui::Button(Q(Lang::Tr("올리기")), true);
    narrowTransfer_->setObjectName("narrowTransfer");
    narrowTransfer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(narrowTransfer_, &QPushButton::clicked, bottomBar_, [this] {
      // The side is read at each click, not when connecting, so this one button follows the
      // switch.
      const auto& move = remoteShown_ ? neighbours_.download : neighbours_.upload;
      if (move) move();
    });
    pairsButton_ = Ui::Button(Q(Lang::Tr("폴더 짝")), false, PairsGlyph);
    pairsButton_->setObjectName("pairsButton");
    QObject::connect(pairsButton_, &QPushButton::clicked, bottomBar_, [this] {
      if (neighbours_.pairsMenu) neighbours_.pairsMenu(pairsButton_);
    });
    auto* pw = new QWidget;
    (new QHBoxLayout(pw))->setContentsMargins(6, 0, 0, 0);
    pw->layout()->addWidget(pairsButton_);
    g->addWidget(narrowTransfer_, 0, 0);
    g->addWidget(pw, 0, 1);
    g->setColumnStretch(0, 1);
  }
  bottomBar_->setVisible(false);
}

// The pairs button gets no test of the mode because its bar is hidden outside the narrow layout.
// Before the first ApplyWidth the mode is Unset, which counts here as wide: label allowed, slot
// buttons hidden. The flag is kept so that ApplyWidth can apply it again in a new mode.
void TransferLayout::ShowFolderTools(bool shown) {
  folderTools_ = shown;
  pairsButton_->setVisible(shown);
  pairsLabel_->setVisible(shown && mode_ != Medium && mode_ != Narrow);
  rule_->setVisible(shown);
  localSlot_->setVisible(shown && (mode_ == Medium || mode_ == Narrow));
  remoteSlot_->setVisible(shown && (mode_ == Medium || mode_ == Narrow));
}

void TransferLayout::ApplyWidth(int width) {
  // Both limits are inclusive: 1000 is wide, 999 and 520 are medium, 519 is narrow.
  const Mode mode = width >= WideFrom ? Wide : (width >= MediumFrom ? Medium : Narrow);
  // Makes it cheap to call on every resize. The first call always passes, since mode_ starts as
  // Unset.
  if (mode == mode_) return;
  // Set before ShowSide below, which reads the mode from the member.
  mode_ = mode;
  static const char* words[] = {"wide", "medium", "narrow"};
  // The enum values 0 to 2 index the words; Unset, at -1, cannot come out of the choice above.
  App::Log("Transfer window: layout " + std::string(words[mode]) + " at " + std::to_string(width) + " px");
  const bool wide = mode == Wide, narrow = mode == Narrow;
  leftRailBox_->setVisible(wide);
  rightRailBox_->setVisible(wide);
  localSlot_->setVisible(!wide && folderTools_);
  remoteSlot_->setVisible(!wide && folderTools_);
  middle_->setVisible(!narrow);
  middle_->setFixedWidth(wide ? 80 : 48);
  pairsLabel_->setVisible(wide && folderTools_);
  for (QPushButton* tile : {upload_, download_}) tile->setFixedSize(wide ? QSize(60, 46) : QSize(40, 36));
  uploadCaption_->setVisible(wide);
  downloadCaption_->setVisible(wide);
  switchBar_->setVisible(narrow);
  bottomBar_->setVisible(narrow);
  // Keeps the side chosen earlier and places the cards anew for the new mode.
  ShowSide(remoteShown_);
  // Told last, so the window finds the new layout complete, and only when the mode has really
  // changed.
  if (neighbours_.laidOut) neighbours_.laidOut(mode);
}

// Works in any mode, but hides a card only in the narrow one; elsewhere the side is just
// remembered for the next time the window gets narrow.
void TransferLayout::ShowSide(bool remote) {
  remoteShown_ = remote;
  const bool narrow = mode_ == Narrow;
  localCard_->setVisible(!(narrow && remote));
  remoteCard_->setVisible(!(narrow && !remote));
  // A card's cell and span change by taking it out and adding it again; removeWidget neither
  // deletes nor hides it. In the narrow layout both cards get columns 1 to 3, which works because
  // one of them is hidden.
  grid_->removeWidget(remoteCard_);
  grid_->removeWidget(localCard_);
  grid_->addWidget(localCard_, 0, 1, 1, narrow ? 3 : 1);
  grid_->addWidget(remoteCard_, 0, narrow ? 1 : 3, 1, narrow ? 3 : 1);
  PaintSwitch();
  // Moves the keyboard to the pane left in view. This also happens when a resize makes the layout
  // narrow, not only on a press of the switch.
  if (narrow) {
    if (remote) remote_->setFocus();
    else local_->setFocus();
  }
  ShowTransferButton();
}

// Each direction needs a connection and something chosen on its source side. Connected with 3
// local and 0 remote, upload is enabled as "3개 올리기" and download is disabled with its plain word.
void TransferLayout::ShowSelection(bool connected, size_t local, size_t remote) {
  connected_ = connected;
  localChosen_ = local;
  remoteChosen_ = remote;
  upload_->setEnabled(connected && local > 0);
  download_->setEnabled(connected && remote > 0);
  uploadCaption_->setText(UploadCount(local));
  downloadCaption_->setText(DownloadCount(remote));
  ShowTransferButton();
}

// Must run after any change to the side, the counts or the tiles. It can rely on the tiles in the
// narrow layout too, since being hidden does not change isEnabled.
void TransferLayout::ShowTransferButton() {
  if (remoteShown_) {
    narrowTransfer_->setText(DownloadGlyph + "  " + DownloadCount(remoteChosen_));
    narrowTransfer_->setEnabled(download_->isEnabled());
  } else {
    narrowTransfer_->setText(UploadCount(localChosen_) + "  " + UploadGlyph);
    narrowTransfer_->setEnabled(upload_->isEnabled());
  }
}

void TransferLayout::PaintSwitch() {
  auto paint = [](QPushButton* b, bool shown) {
    const QColor back = shown ? Ui::HighlightTone.WithAlpha(45).Color() : Ui::SubtleTone.Color();
    const QColor text = shown ? Ui::AccentTone.Color() : Ui::MutedTone.Color();
    // The two-string arg fills %1 and %2 together, and the later ones take %3 and %4 in turn.
    // HexArgb keeps the highlight's alpha, which the plain name would drop. The corner scale is
    // read at each painting, so a change to it shows only after the next ShowSide.
    b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                             " padding: 5px 8px; font-size: 12.5px; font-weight: %4; }")
                         .arg(back.name(QColor::HexArgb), text.name(QColor::HexArgb))
                         .arg(static_cast<int>(8 * UI::Look::CornerScale()))
                         .arg(shown ? 600 : 400));
    b->setProperty("shown", shown);
  };
  paint(switchLocal_, !remoteShown_);
  paint(switchRemote_, remoteShown_);
}

}  // namespace Pylonar::Sftp
