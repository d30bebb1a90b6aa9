/*
 * Builds the side pane and redraws its list from the tab selected: pins and roots taken from the
 * window's places, or rows supplied by ReceivedFiles. Both tabs create their rows through Row and
 * share one layout, which Render empties and fills again. Drawing is skipped while the pane is
 * hidden, so Layout draws when it brings the pane back. Actions leave through the Host callbacks,
 * and a row click is dropped while the window reports a running operation.
 */
#include "main/ui/phone/phone_files_side.h"

#include <filesystem>

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "main/ui/phone/phone_files_shared.h"
#include "main/ui/phone/side_row.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;
using Base::Prefs;

using namespace PhoneFilesShared;

namespace {
const QString SideGlyph(QChar(0x2630));
}  // namespace

// The pane has no parent yet; the window's BuildLayout adopts it together with the toggle. Both
// are hidden explicitly so that showing the window does not reveal them before Layout has decided
// by width.
PhoneFilesSide::PhoneFilesSide(Host host) : h_(std::move(host)) {
  toggle_ = Ui::GlyphButton(SideGlyph, Tr("받은 파일"), 15);
  toggle_->setObjectName("phoneFilesSideToggle");
  pane_ = new QWidget;
  pane_->setObjectName("phoneFilesSide");
  pane_->setFixedWidth(260);
  auto* v = new QVBoxLayout(pane_);
  v->setContentsMargins(14, 0, 0, 0);
  v->setSpacing(8);
  tabs_ = new Segment({Tr("바로 가기"), Tr("받은 파일")}, 0, true);
  tabs_->setObjectName("phoneFilesTabs");
  v->addWidget(tabs_);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setObjectName("phoneFilesSideList");
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(2);
  scroll->setWidget(list_);
  v->addWidget(scroll, 1);
  buttons_ = new QWidget;
  auto* bh = new QHBoxLayout(buttons_);
  bh->setContentsMargins(0, 0, 0, 0);
  bh->setSpacing(6);
  auto* openFolder = Ui::Button(Tr("폴더 열기"), false, FolderGlyph);
  openFolder->setObjectName("phoneFilesOpenReceived");
  auto* clean = Ui::Button(Tr("정리"), false);
  clean->setObjectName("phoneFilesClean");
  bh->addWidget(openFolder);
  bh->addWidget(clean);
  bh->addStretch(1);
  v->addWidget(buttons_);
  pane_->hide();
  toggle_->hide();

  // ReceivedFiles draws into this pane through these callbacks: it gets rows from Row, adds its
  // other widgets to the same layout and asks for a redraw through Render. The callbacks capture
  // this, so received_ must not outlive the pane object.
  ReceivedFiles::Host r;
  r.owner = h_.owner;
  r.row = [this](const QString& glyph, Tone tone, const QString& title, bool selected, bool enabled,
                 std::function<void()> click, const QString& subtitle, QWidget* thumbnail) {
    return Row(glyph, tone, title, selected, enabled, std::move(click), subtitle, thumbnail);
  };
  r.add = [this](QWidget* w) { rows_->addWidget(w); };
  r.render = [this] { Render(); };
  r.busy = h_.busy;
  r.hasFolder = [this] { return h_.places->InFolder(); };
  r.shown = [this] { return receivedTab_; };
  r.upload = h_.upload;
  r.uploadFolder = h_.uploadFolder;
  r.status = h_.status;
  // Index 1 is the received tab; its mark stays until SelectTab opens that tab.
  r.mark = [this] { tabs_->SetMark(1, true); };
  r.openFile = h_.openFile;
  r.showInFolder = h_.showInFolder;
  r.openFolder = h_.openFolder;
  r.recycle = h_.recycle;
  received_ = std::make_unique<ReceivedFiles>(std::move(r));

  tabs_->Changed.connect([this](int index) { SelectTab(index == 1); });
  connect(openFolder, &QPushButton::clicked, this, [this] {
    // The error code overload keeps a failed creation from throwing out of the click handler; the
    // folder is still passed on to be opened.
    std::error_code ec;
    fs::create_directories(Prefs::DownloadFolder(), ec);
    if (h_.openFolder) h_.openFolder(received_->Root());
  });
  connect(clean, &QPushButton::clicked, this, [this] { received_->Clean(); });
  connect(toggle_, &QToolButton::clicked, this, [this] {
    forcedOpen_ = !forcedOpen_;
    // Forcing the pane open leads to the received files. The pane is still hidden here, so the
    // Render inside SelectTab returns early and Layout draws the rows once.
    if (forcedOpen_ && !receivedTab_) SelectTab(true);
    Layout(h_.owner->width());
  });

  // A missing or unknown setting compares unequal to ReceivedTab and so gives the places tab.
  receivedTab_ = Prefs::GetString(SideTabKey, PlacesTab) == ReceivedTab;
  tabs_->Select(receivedTab_ ? 1 : 0);
  received_->Watch();
}

PhoneFilesSide::~PhoneFilesSide() = default;

// Saves the choice even while the pane is hidden; the rows then follow when Layout shows it.
void PhoneFilesSide::SelectTab(bool received) {
  receivedTab_ = received;
  tabs_->Select(received ? 1 : 0);
  if (received) tabs_->SetMark(1, false);
  Prefs::SetString(SideTabKey, received ? ReceivedTab : PlacesTab);
  Render();
}

// isHidden reports the pane's own flag, so the answer does not depend on whether the window itself
// is on screen.
bool PhoneFilesSide::Shown() const { return !pane_->isHidden(); }
bool PhoneFilesSide::ToggleShown() const { return !toggle_->isHidden(); }
bool PhoneFilesSide::ReceivedMarked() const { return tabs_->Marked(1); }

void PhoneFilesSide::Layout(int width) {
  // At width 819 the pane gives way to the toggle; at 820 it stands on its own and forcedOpen_ no
  // longer matters. The flag is kept, so a pane forced open is open again when the window narrows.
  const bool narrow = width < SideBreakpoint;
  toggle_->setVisible(narrow);
  toggle_->setStyleSheet(forcedOpen_ ? QString("QToolButton { color: %1; background: %2; }")
                                           .arg(Ui::AccentTone.Color().name(),
                                                Ui::HighlightTone.WithAlpha(45).Color().name(QColor::HexArgb))
                                     : QString());
  const bool show = !narrow || forcedOpen_;
  const bool was = !pane_->isHidden();
  pane_->setVisible(show);
  // Render ignored changes while the pane was hidden, so the rows may be old and are drawn afresh
  // on the way back. It has to follow setVisible, or Render would return early.
  if (show && !was) Render();
}

void PhoneFilesSide::AddHeader(const QString& text) {
  auto* h = Ui::Text(text, 11.5, Ui::MutedTone, 600);
  h->setContentsMargins(8, 10, 8, 2);
  rows_->addWidget(h);
}

QWidget* PhoneFilesSide::Row(const QString& glyph, Tone tone, const QString& title, bool selected, bool enabled,
                             std::function<void()> click, const QString& subtitle, QWidget* thumbnail) {
  auto* row = new SideRowWidget;
  row->selected = selected;
  row->enabled = enabled;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(10, 7, 8, 7);
  // A row that cannot be chosen is drawn at half strength.
  auto faded = [enabled](Tone t) { return enabled ? t : t.WithAlpha(uint8_t(t.Alpha() / 2)); };
  if (thumbnail) {
    h->addWidget(thumbnail, 0, Qt::AlignVCenter);
  } else {
    auto* box = new QWidget;
    box->setObjectName("glyphBox");
    box->setFixedSize(26, 26);
    // The selector by object name limits the background to the box and keeps the glyph inside it
    // from inheriting the style.
    box->setStyleSheet(QString("#glyphBox { background: %1; border-radius: %2px; }")
                           .arg(tone.WithAlpha(enabled ? 35 : 17).Color().name(QColor::HexArgb))
                           .arg(6 * Look::CornerScale()));
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(Ui::IconText(glyph, 13, faded(tone)), 0, Qt::AlignCenter);
    h->addWidget(box, 0, Qt::AlignVCenter);
  }
  h->addSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(Ui::Text(title, 13.5, faded(Ui::TextTone), selected ? 600 : 400));
  if (!subtitle.isEmpty()) texts->addWidget(Ui::Text(subtitle, 11.5, faded(Ui::MutedTone)));
  h->addLayout(texts, 1);
  row->setToolTip(PlainTip(title));
  if (enabled) row->setCursor(Qt::PointingHandCursor);
  // Busy is asked at the moment of release, because an operation may have started after the row
  // was drawn.
  if (click)
    row->released = [this, click](Qt::KeyboardModifiers) {
      if (!h_.busy()) click();
    };
  rows_->addWidget(row);
  return row;
}

void PhoneFilesSide::Render() {
  if (!pane_ || pane_->isHidden()) return;
  ++renders_;
  // ReceivedFiles is told before the loop below, while its row widgets still exist.
  received_->ClearRows();
  // takeAt hands over the layout item but not its widget, so both are disposed of here. A click on
  // a place can reach this loop while its own handler runs, through enter, Load and a cached
  // listing. Deferred deletion keeps that row and the path its handler holds alive until the
  // handler returns, and hiding it at once keeps old rows from showing among new ones.
  while (auto* it = rows_->takeAt(0)) {
    if (auto* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
  buttons_->setVisible(receivedTab_);
  if (receivedTab_) received_->Render();
  else RenderPlaces();
  // The stretch holds a short list at the top; it is a layout item without a widget, which the
  // next clearing also removes.
  rows_->addStretch(1);
}

void PhoneFilesSide::RenderPlaces() {
  const auto& places = *h_.places;
  const auto pins = places.Pins();
  if (!pins.empty()) {
    AddHeader(Tr("고정한 폴더"));
    for (const auto& p : pins) {
      // A pin is kept even when no known root contains it, for example before the roots are
      // loaded; its row is then disabled.
      const bool there = places.RootOf(p) != nullptr;
      Row(PinGlyph, Ui::HighlightTone, Q(places.PinTitle(p)), places.Current() == p, there,
          [this, p] { h_.enter(p, true); });
    }
  }
  if (places.Roots().empty() && pins.empty()) {
    auto* hint = Ui::Text(Tr("휴대폰의 저장소를 불러오면 여기에 보입니다."), 12.5, Ui::MutedTone, std::nullopt, true);
    hint->setContentsMargins(10, 12, 10, 0);
    rows_->addWidget(hint);
    return;
  }
  if (!places.Roots().empty()) {
    AddHeader(Tr("저장소"));
    for (const auto& r : places.Roots()) {
      // The handler needs its own copy of the path, since SetRoots can replace the roots while the
      // row exists.
      const std::string path = r.Path;
      Row(FolderGlyph, Ui::WarningTone, Q(r.Name.empty() ? r.Path : r.Name), places.Current() == path, true,
              [this, path] { h_.enter(path, false); });
    }
  }
}

}  // namespace Pylonar::UI
