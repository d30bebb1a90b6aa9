#include "main/remote/support/ui/helper_tab.h"

#include <QApplication>
#include <algorithm>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/remote/viewer/stream_decoder.h"
#include "main/remote/support/ui/support_chat_panel.h"
#include "main/remote/support/helper_protocol.h"
#include "main/serve/support/support_protocol.h"
#include "main/kit/controls.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {

using Base::Lang;
using Phase = SupportHelper::Phase;
namespace R = HelperRules;

using UI::Q;
constexpr const char* Success = "#52c41a";
constexpr const char* Warning = "#faad14";

QLabel* Text(const QString& text, const char* style, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setStyleSheet(style);
  return l;
}

// One line that gives up its width before the toolbar's buttons and chips do: cut with an
// ellipsis, down to nothing, the whole text in its tooltip (before its own tip) once cut.
class LineThatGives final : public QLabel {
 public:
  LineThatGives(const QString& text, const char* style) : full_(text) {
    setStyleSheet(style);
    setText(text);
  }
  void SetTip(const QString& tip) {
    tip_ = tip;
    const bool cut = text() != full_;
    setToolTip(cut && !tip_.isEmpty() ? full_ + "\n" + tip_ : cut ? full_ : tip_);
  }
  QSize sizeHint() const override {
    ensurePolished();
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2, QLabel::sizeHint().height()};
  }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()));
    SetTip(tip_);
  }

 private:
  const QString full_;
  QString tip_;
};

}  // namespace

// The session's events reach the tab through this while it lives.
struct HelperTab::Gate {
  std::mutex m;
  HelperTab* tab = nullptr;
  void Post(std::function<void(HelperTab*)> work) {
    std::lock_guard lock(m);
    if (HelperTab* t = tab) QMetaObject::invokeMethod(t, [t, work = std::move(work)] { work(t); }, Qt::QueuedConnection);
  }
};

HelperTab::HelperTab(std::shared_ptr<SupportHelper> session, std::string deviceId, std::string deviceName, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), deviceId_(std::move(deviceId)), deviceName_(std::move(deviceName)),
      roomMode_(RoomProtocol::FullControl) {
  setObjectName(ObjectName);
  setAutoFillBackground(true);
  setStyleSheet("#PylonarHelperTab { background: #16191d; } QLabel { color: #e6e8eb; }");
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  toolbar_ = new QWidget(this);
  toolbar_->setObjectName("helperToolbar");
  toolbar_->setStyleSheet("#helperToolbar { background: #101215; border-bottom: 1px solid #2a2e35; }");
  new QHBoxLayout(toolbar_);
  toolbar_->layout()->setContentsMargins(10, 6, 10, 6);
  toolbar_->hide();
  rows->addWidget(toolbar_);
  centre_ = new QWidget(this);
  centre_->setObjectName("helperCentre");
  rows->addWidget(centre_, 1);
  surface_ = new HelperSurface(*this);
  surface_->setParent(centre_);
  surface_->hide();
  lobby_ = new QScrollArea(centre_);
  lobby_->setObjectName("helperLobby");
  lobby_->setWidgetResizable(true);
  lobby_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lobby_->setFrameShape(QFrame::NoFrame);
  lobby_->setStyleSheet("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }");
  deviceSlot_ = new QWidget(centre_);
  deviceSlot_->setObjectName("helperDevice");
  deviceSlot_->hide();
  new QVBoxLayout(deviceSlot_);
  auto card = [this](const char* name) {
    auto* l = Text({}, "background: rgba(16,18,21,217); color: white; border-radius: 10px; padding: 8px 14px;", centre_);
    l->setObjectName(name);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->hide();
    return l;
  };
  blocked_ = card("helperBlocked");
  blocked_->setText(QString::fromUtf8("⊘ ") + Q(Lang::Tr("상대가 입력을 막았습니다")));
  note_ = card("helperNote");
  note_->setMaximumWidth(520);
  note_->setAlignment(Qt::AlignCenter);
  note_->setStyleSheet("background: rgba(16,18,21,217); color: white; border-radius: 12px; padding: 14px 18px; font-size: 13.5px;");
  toast_ = card("helperToast");
  toast_->setMaximumWidth(420);
  chat_ = std::make_unique<HelperChat>(centre_, session_, [this] { RebuildToolbar(); }, [this] {
    if (!session_->State().ViewOnly && !DeviceMode()) PickFiles();
  });

  gate_ = std::make_shared<Gate>();
  gate_->tab = this;
  auto gate = gate_;
  links_.emplace_back(session_->Changed.connect([gate] { gate->Post([](HelperTab* t) { t->Refresh(); }); }));
  links_.emplace_back(session_->Notice.connect([gate](const std::string& text) { gate->Post([text](HelperTab* t) { t->ShowToast(Q(text)); }); }));
  links_.emplace_back(session_->Messages().CursorMoved.connect([gate](double x, double y, bool visible) {
    gate->Post([x, y, visible](HelperTab* t) { t->surface_->SetRemotePointer(x, y, visible); });
  }));
  links_.emplace_back(session_->Messages().CursorImage.connect([gate](const std::vector<uint8_t>& png, int hotX, int hotY) {
    gate->Post([png, hotX, hotY](HelperTab* t) { t->surface_->SetRemoteCursor(png, hotX, hotY); });
  }));
  links_.emplace_back(session_->PictureReady.connect(
      [gate](int32_t w, int32_t h, const std::function<bool(uint8_t*, int32_t)>& copy) {
        if (w < 1 || h < 1) return;
        QImage image(w, h, QImage::Format_RGB32);
        if (image.isNull() || !copy(image.bits(), static_cast<int32_t>(image.bytesPerLine()))) return;
        std::lock_guard lock(gate->m);
        if (gate->tab) gate->tab->surface_->OnFrame(std::move(image));
      }));
  links_.emplace_back(session_->Messages().ChatReceived.connect([gate](const std::string& text) {
    gate->Post([text](HelperTab* t) { t->chat_->OnText(text); });
  }));
  links_.emplace_back(session_->Messages().ChatAnswered.connect([gate](bool accepted) {
    gate->Post([accepted](HelperTab* t) { t->chat_->OnAnswer(accepted); });
  }));
  links_.emplace_back(session_->TransferStarted.connect([gate](const std::string& key, bool outgoing, const std::string& name) {
    gate->Post([key, outgoing, name](HelperTab* t) { t->chat_->Log().AddFileOnce(key, name, outgoing); });
  }));
  links_.emplace_back(session_->TransferProgress.connect([gate](const std::string& key, int percent) {
    gate->Post([key, percent](HelperTab* t) { t->chat_->Log().SetProgress(key, percent); });
  }));
  links_.emplace_back(session_->TransferEnded.connect(
      [gate](const std::string& key, bool, const std::string& text, const std::optional<std::string>&) {
        gate->Post([key, text](HelperTab* t) { t->chat_->Log().FailFile(key, text); });
      }));
  links_.emplace_back(session_->FileNote.connect([gate](const std::string& text, bool outgoing, const std::optional<std::string>& path) {
    gate->Post([text, outgoing, path](HelperTab* t) { t->chat_->Log().AddFile(text, outgoing, path); });
  }));
  Opener = [](const std::string& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); };
  tick_.Start(1000, 1000, [this] { Tick(); });
  // The centre changes height with the toolbar's rows as well as with the tab.
  centre_->installEventFilter(this);
  if (DeviceMode()) session_->Share(deviceId_, deviceName_);
  Refresh();
}

HelperTab::~HelperTab() {
  {
    std::lock_guard lock(gate_->m);
    gate_->tab = nullptr;
  }
  links_.clear();
}

void HelperTab::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PlaceOverlays();
  if (session_->GetPhase() == Phase::Connected) {
    const int room = ToolbarRoom(width());
    if ((CompactAt(width()) || wordsNeed_ > room) != compact_ || (oneRowNeed_ > room) != twoRows_) RebuildToolbar();
  }
  if (!DeviceMode() && session_->GetPhase() != Phase::Connected && (lobby_->width() >= R::WideLobbyFrom) != wide_) BuildLobby();
}

bool HelperTab::eventFilter(QObject* watched, QEvent* e) {
  if (watched == centre_ && e->type() == QEvent::Resize) PlaceOverlays();
  return QWidget::eventFilter(watched, e);
}

void HelperTab::PlaceOverlays() {
  const QRect r = centre_->rect();
  surface_->setGeometry(r);
  lobby_->setGeometry(r);
  deviceSlot_->setGeometry(r);
  blocked_->adjustSize();
  blocked_->move((r.width() - blocked_->width()) / 2, 14);
  note_->adjustSize();
  note_->move((r.width() - note_->width()) / 2, (r.height() - note_->height()) / 2);
  toast_->adjustSize();
  toast_->move(r.width() - toast_->width() - 14, r.height() - toast_->height() - 14);
  chat_->Place();
}

void HelperTab::Refresh() {
  const Phase phase = session_->GetPhase();
  const bool connected = phase == Phase::Connected;
  lobby_->setVisible(!connected && !DeviceMode());
  deviceSlot_->setVisible(!connected && DeviceMode());
  toolbar_->setVisible(connected);
  surface_->setVisible(connected);
  surface_->PickCursor();
  if (!connected) {
    chat_->Reset();
    surface_->Forget();
  }
  blocked_->setVisible(connected && session_->State().InputPaused);
  const std::string note = connected ? session_->State().LabelText() : std::string();
  note_->setText(Q(note));
  if (!note.empty()) {
    // One line as wide as the text, wrapping only beyond the card's widest.
    note_->ensurePolished();
    note_->setFixedWidth(std::clamp(note_->fontMetrics().horizontalAdvance(note_->text()) + 40, 60, 520));
  }
  note_->setVisible(!note.empty());
  if (connected) {
    typedCode_.clear();
    RebuildToolbar();
    if (static_cast<int>(phase) != lastPhase_) surface_->setFocus(Qt::OtherFocusReason);
  } else if (DeviceMode()) {
    BuildDeviceCentre();
  } else {
    BuildLobby();
  }
  PlaceOverlays();
  surface_->UpdateKeyboardGrab();
  if (static_cast<int>(phase) != lastPhase_) {
    lastPhase_ = static_cast<int>(phase);
    StatusChanged();
  }
}

QWidget* HelperTab::Chip(const QString& text, const QString& colour) {
  QColor c(colour);
  auto* chip = new QLabel(text);
  chip->setObjectName("helperChip");
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  chip->setStyleSheet(QString("background: rgba(%1,%2,%3,41); border: 1px solid rgba(%1,%2,%3,128); border-radius: 8px;"
                              " padding: 2px 8px; font-size: 12px; color: %4;")
                          .arg(c.red()).arg(c.green()).arg(c.blue()).arg(colour));
  return chip;
}

bool HelperTab::CompactAt(int w) const {
  // The drawing tools need room of their own beside the buttons: while they show, the buttons
  // hold their glyphs alone below a wider width.
  const auto& st = session_->State();
  const bool inking = st.DrawPermitted && st.HostVersion() > 1 && st.DrawModeOn;
  return w > 0 && w < (inking ? R::CompactBelow + R::InkBarRoom : R::CompactBelow);
}

int HelperTab::ToolbarRoom(int w) const {
  const QMargins m = toolbar_->layout()->contentsMargins();
  return w - m.left() - m.right();
}

void HelperTab::RebuildToolbar() {
  if (session_->GetPhase() != Phase::Connected) return;
  // The old buttons leave the tab at once (a click on one may still be running).
  auto* holder = toolbar_->layout();
  auto drop = [](QWidget* w) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  };
  while (QLayoutItem* item = holder->takeAt(0)) {
    if (QWidget* child = item->widget()) drop(child);
    delete item;
  }
  // The toolbar spans the tab; its own width lags behind a resize until the layout runs.
  const int room = ToolbarRoom(width());
  // What the first row needs: every button and chip at its size and the title's first words
  // (a title cut down to its ellipsis names nobody); `bare` without the drawing tools, which
  // can take a row of their own.
  auto title = [](const Toolbar& t) { return std::min(t.title->sizeHint().width(), R::TitleAtLeast); };
  auto tools = [](const Toolbar& t) { return t.ink ? t.ink->sizeHint().width() + t.left->spacing() : 0; };
  auto oneRow = [&](const Toolbar& t) { return t.row->minimumSize().width() + title(t); };
  auto bare = [&](const Toolbar& t) { return oneRow(t) - tools(t); };
  // The glyphs alone in two rows, the title given up, are the narrowest the toolbar gets: the
  // tab may be as narrow as they allow, whichever form shows now.
  compact_ = true;
  Toolbar bar = FillToolbar();
  const int least = std::max(bare(bar) - title(bar), bar.ink ? bar.ink->sizeHint().width() : 0);
  wordsNeed_ = 0;
  if (!CompactAt(width())) {
    // Long words may not fit beside one another even where the width rule allows them: then
    // the buttons keep their glyphs alone.
    compact_ = false;
    Toolbar words = FillToolbar();
    wordsNeed_ = bare(words);
    if (wordsNeed_ <= room) {
      drop(bar.content);
      bar = words;
    } else {
      drop(words.content);
      compact_ = true;
    }
  }
  // The drawing tools keep the first row while it holds them beside every button at its size;
  // else they take a second row of their own, and the picture starts below it.
  oneRowNeed_ = bar.ink ? oneRow(bar) : 0;
  twoRows_ = bar.ink && oneRowNeed_ > room;
  if (twoRows_) {
    bar.left->removeWidget(bar.ink);
    auto* second = new QHBoxLayout;
    second->setContentsMargins(0, 0, 0, 0);
    second->addWidget(bar.ink);
    second->addStretch();
    bar.rows->addLayout(second);
  }
  bar.content->setMinimumWidth(least);
  holder->addWidget(bar.content);
}

HelperTab::Toolbar HelperTab::FillToolbar() {
  // Made inside the toolbar, so that its style sheets reach the new widgets as they are measured.
  auto* content = new QWidget(toolbar_);
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  rows->addLayout(row);
  auto* left = new QHBoxLayout;
  left->setSpacing(8);
  left->addWidget(Text(QString::fromUtf8("●"), "color: #52c41a; font-size: 14px;"));
  const std::string peer = session_->State().PeerName();
  auto* title = new LineThatGives(Q(DeviceMode()       ? Lang::TrFormat("{0}의 화면", deviceName_)
                                     : !peer.empty() ? Lang::TrFormat("{0} 님을 돕는 중", peer)
                                                     : Lang::Tr("이름 없는 상대를 돕는 중")),
                                   "font-size: 13px; font-weight: 600;");
  title->setObjectName("helperTitle");
  title->setMaximumWidth(280);
  left->addWidget(title);
  if (!DeviceMode()) {
    if (session_->State().Stalled) left->addWidget(Chip(Q(Lang::Tr("화면 멈춤")), Warning));
    else if (session_->State().ViewOnly) left->addWidget(Chip(Q(Lang::Tr("보기만")), Warning));
    else left->addWidget(Chip(Q(Lang::Tr("전체 제어")), Success));
  }
  QWidget* ink = nullptr;
  if (session_->State().DrawPermitted && session_->State().HostVersion() > 1 && session_->State().DrawModeOn) {
    ink = surface_->Ink().BuildBar(compact_, [this] { RebuildToolbar(); }, [this] {
      surface_->ClearInk(true);
      surface_->setFocus();
    });
    left->addWidget(ink);
  } else if (session_->State().DrawModeOn && session_->State().DrawPermitted) {
    left->addWidget(Chip(Q(Lang::Tr("상대 버전은 그리기를 보여 주지 못합니다")), Warning));
  } else if (session_->State().DrawModeOn && !session_->State().DrawPermitted) {
    left->addWidget(Chip(Q(Lang::Tr("상대가 그리기를 허용하지 않았습니다")), Warning));
  }
  if (!session_->State().DrawPermitted) surface_->ClearInk(false);
  if (session_->State().Relayed) left->addWidget(Chip(Q(Lang::Tr("중계 연결")), Warning));
  if (!DeviceMode()) {
    // Narrow, the state is the clipboard's glyph in the state's colour, its words in the tooltip.
    const QString state = Q(session_->State().ClipboardAllowed ? Lang::Tr("클립보드 공유 중") : Lang::Tr("클립보드 공유 안 함"));
    auto* clip = new LineThatGives(compact_ ? QString::fromUtf8("❐") : state,
                                   session_->State().ClipboardAllowed ? "font-size: 12px; color: #52c41a;" : "font-size: 12px; color: #faad14;");
    clip->setObjectName("helperClipState");
    if (compact_) clip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // In words the state is read whole or not shown in words at all: the row's width it needs
    // counts, so the drawing tools take a row of their own before it or the title is cut.
    else clip->setMinimumWidth(clip->sizeHint().width());
    clip->SetTip((compact_ ? state + "\n" : QString()) + Q(Lang::Tr("상대가 클립보드 공유를 정합니다")));
    left->addWidget(clip);
  }
  left->addStretch();
  row->addLayout(left, 1);
  auto* right = new QHBoxLayout;
  right->setSpacing(6);
  // Narrow, a button holds its glyph alone, with less room around it.
  auto look = [this](QPushButton* b, const char* colours) {
    b->setStyleSheet(QString("QPushButton { %1%2 }").arg(compact_ ? "padding: 7px 9px; " : "", colours));
  };
  auto button = [&](const char* name, const QString& glyph, const QString& text, std::function<void()> act, bool accent = false) {
    auto* b = new QPushButton(compact_ ? glyph : glyph + " " + text);
    b->setObjectName(name);
    // Squeezed, a button would show a sliver of its glyph: the title and states give way first.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setToolTip(text);
    b->setFocusPolicy(Qt::NoFocus);
    look(b, accent ? "background: #4096ff; color: white;" : "");
    connect(b, &QPushButton::clicked, this, [this, act = std::move(act)] {
      act();
      surface_->setFocus(Qt::OtherFocusReason);
    });
    right->addWidget(b);
    return b;
  };
  if (!DeviceMode()) {
    const bool on = session_->State().DrawModeOn;
    auto* pen = button("helperPen", QString::fromUtf8("✎"), Q(on ? Lang::Tr("그리기 끝") : Lang::Tr("그리기")), [this] {
      session_->Drawing().SetDrawModeOn(!session_->State().DrawModeOn);
      Refresh();
    }, on);
    pen->setEnabled(session_->State().DrawPermitted || on);
  }
  button("helperZoom", QString::fromUtf8("⚲"), Q(surface_->Zoom().Label()), [this] { ZoomMenu(Anchor("helperZoom")); });
  if (!DeviceMode() && session_->State().ChatLevel)
    button("helperChat", QString::fromUtf8("✉"), Q(chat_->Label()), [this] { chat_->Toggle(true); },
           chat_->IsOpen() || chat_->Log().Unread > 0);
  if (!DeviceMode() && session_->State().ClipboardAllowed && !session_->State().ViewOnly)
    button("helperClip", QString::fromUtf8("❐"), Q(Lang::Tr("클립보드 보내기")), [this] { session_->Input().SendClipboard(true); });
  if (!DeviceMode() && !session_->State().ViewOnly)
    button("helperFiles", QString::fromUtf8("⇪"), Q(Lang::Tr("파일 보내기")), [this] { PickFiles(); });
  if (const size_t offers = session_->Received().PendingFiles().size(); offers > 0) {
    auto* b = button("helperOffers", QString::fromUtf8("⇩"), Q(Base::LangCount::Tr("받을 파일 {0}개", static_cast<int64_t>(offers))),
                     [this] { OffersMenu(Anchor("helperOffers")); });
    look(b, "background: rgba(64,150,255,89); color: white;");
  }
  if (const size_t saved = session_->Received().SavedFiles().size(); saved > 0)
    button("helperReceived", QString::fromUtf8("▭"), Q(Base::LangCount::Tr("받은 파일 {0}개", static_cast<int64_t>(saved))), [this] { OpenDownloads(); });
  if (!DeviceMode() && !session_->State().ViewOnly) {
    button("helperKeys", QString::fromUtf8("⌨"), Q(Lang::Tr("특수 키")), [this] { KeysMenu(Anchor("helperKeys")); });
  }
  if (!DeviceMode() || FullScreen)
    button("helperFull", QString::fromUtf8(FullScreen ? "⇲" : "⇱"), Q(FullScreen ? Lang::Tr("전체 화면 끝") : Lang::Tr("전체 화면")),
           [this] { FullscreenRequested(); });
  button("helperInfo", QString::fromUtf8("ⓘ"), Q(Lang::Tr("연결 정보")), [this] { ShowConnectionInfo(); });
  if (DeviceMode())
    button("helperShareToggle", QString::fromUtf8("■"), Q(Lang::Tr("화면 공유 끝내기")), [this] { DeviceShareToggle(); });
  auto* end = button("helperEnd", QString::fromUtf8("✕"), Q(Lang::Tr("끝내기")), [this] { session_->Leave(""); });
  look(end, "background: #d9363e; color: white;");
  row->addLayout(right);
  // The sizes below count the style sheets' paddings only once the new widgets are polished.
  content->ensurePolished();
  return {content, rows, row, left, title, ink};
}

QWidget* HelperTab::Anchor(const char* name) const {
  for (auto* b : toolbar_->findChildren<QPushButton*>(name))
    if (b->isVisible()) return b;
  return toolbar_;
}

void HelperTab::ZoomMenu(QWidget* anchor) {
  QMenu menu(this);
  for (auto mode : {HelperZoom::Mode::Fit, HelperZoom::Mode::Fill, HelperZoom::Mode::Actual}) {
    const bool current = surface_->Zoom().CurrentMode() == mode && std::abs(surface_->Zoom().Factor() - 1) < 0.01;
    connect(menu.addAction(QString::fromUtf8(current ? "✓ " : "   ") + Q(HelperZoom::ModeName(mode))), &QAction::triggered, this,
            [this, mode] {
              surface_->Zoom().SetMode(mode);
              surface_->RequestRender();
              RebuildToolbar();
              surface_->setFocus();
            });
  }
  menu.addSeparator();
  menu.addAction(Q(Lang::Tr("Ctrl+휠로 확대, Ctrl+끌기로 이동")))->setEnabled(false);
  menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void HelperTab::KeysMenu(QWidget* anchor) {
  QMenu menu(this);
  // Label and the virtual keys pressed together.
  const std::vector<std::pair<std::string, std::vector<int>>> combos = {
      {Lang::Tr("Ctrl+Alt+Del"), {}},           {Lang::Tr("Alt+Tab"), {164, 9}},       {Lang::Tr("Alt+F4"), {164, 115}},
      {Lang::Tr("Win 키"), {91 + R::Extended}}, {Lang::Tr("Win+R"), {91 + R::Extended, 82}}, {Lang::Tr("Win+D"), {91 + R::Extended, 68}},
      {Lang::Tr("Ctrl+Shift+Esc"), {162, 160, 27}}, {Lang::Tr("Print Screen"), {44 + R::Extended}}, {Lang::Tr("Esc"), {27}}};
  for (const auto& combo : combos) {
    const std::vector<int>& keys = combo.second;
    connect(menu.addAction(Q(combo.first)), &QAction::triggered, this, [this, keys] {
      if (keys.empty()) session_->Input().SendText(ChannelProtocol::SecureAttentionToken);
      for (int k : keys) session_->Input().SendKey(k, true);
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) session_->Input().SendKey(*it, false);
      surface_->setFocus();
    });
  }
  menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void HelperTab::PickFiles() {
  const QStringList files = QFileDialog::getOpenFileNames(this, Q(Lang::Tr("보낼 파일 고르기")));
  std::vector<std::string> paths;
  for (const QString& f : files)
    if (!f.isEmpty()) paths.push_back(f.toStdString());
  if (!paths.empty()) session_->SendFiles(paths);
}

void HelperTab::BuildLobby() {
  wide_ = lobby_->width() >= R::WideLobbyFrom;
  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  auto* inner = new QWidget(page);
  inner->setFixedWidth(wide_ ? 880 : 560);
  outer->addStretch();
  outer->addWidget(inner, 0, Qt::AlignTop);
  outer->addStretch();
  auto* stack = new QVBoxLayout(inner);
  stack->setContentsMargins(24, 22, 24, 22);
  stack->setSpacing(14);
  stack->addWidget(Text(Q(Lang::Tr("• 상대가 알려 준 코드를 넣어 참여하거나, 방을 만들어 코드를 알려 주세요.\n"
                                     "• 연결되면 상대의 화면을 보고, 허락을 받으면 조작하거나 그릴 수 있습니다.")),
                        "font-size: 13.5px; color: #9aa1ab;"));
  const Phase phase = session_->GetPhase();
  countdown_ = nullptr;
  codeBox_ = nullptr;
  if (phase == Phase::Ended && !session_->StatusText().empty()) {
    auto* reason = Text(Q(session_->StatusText()), "font-size: 13.5px; background: rgba(80,86,96,30); border: 1px solid rgba(80,86,96,89);"
                                                    " border-radius: 10px; padding: 10px 12px;");
    reason->setObjectName("helperReason");
    stack->addWidget(reason);
  }
  const char* cardStyle = "background: #1f2329; border: 1px solid #2a2e35; border-radius: 10px;";
  auto makeCard = [&](const char* name) {
    auto* c = new QFrame;
    c->setObjectName(name);
    c->setStyleSheet(QString("#%1 { %2 }").arg(name, cardStyle));
    auto* l = new QVBoxLayout(c);
    l->setContentsMargins(16, 16, 16, 16);
    return std::pair{c, l};
  };
  auto cancel = [this] { session_->Leave(Lang::Tr("사용자가 취소했습니다.")); };
  const bool lobbyPhase = phase == Phase::Idle || phase == Phase::Connected || phase == Phase::Ended;
  lobbySignedIn_ = session_->Connection().SignedIn();
  if (lobbyPhase && !lobbySignedIn_) {
    // Rooms and joins go through the account: a signed-out helper is offered the sign-in.
    auto [signIn, sl] = makeCard("helperSignInCard");
    sl->addWidget(
        Text(Q(Lang::Tr("다른 PC를 도우려면 먼저 계정에 로그인하세요.")), "font-size: 13.5px; font-weight: 600;"));
    if (session_->Connection().CanSignIn()) {
      auto* go = new QPushButton(Q(Lang::Tr("로그인")));
      go->setObjectName("helperSignIn");
      connect(go, &QPushButton::clicked, this, [this] { session_->Connection().SignIn(); });
      sl->addSpacing(8);
      sl->addWidget(go, 0, Qt::AlignLeft);
    }
    stack->addWidget(signIn);
  } else if (lobbyPhase) {
    auto [join, jl] = makeCard("helperJoinCard");
    jl->addWidget(Text(Q(Lang::Tr("코드로 참여")), "font-size: 12.5px; font-weight: 600;"));
    auto* line = new QHBoxLayout;
    codeBox_ = new QLineEdit(Q(typedCode_));
    codeBox_->setObjectName("helperCode");
    codeBox_->setPlaceholderText(Q(Lang::Tr("상대가 알려 준 9자리 코드")));
    connect(codeBox_, &QLineEdit::textChanged, this, [this](const QString& t) { typedCode_ = t.toStdString(); });
    auto* go = new QPushButton(Q(Lang::Tr("참여")));
    go->setObjectName("helperJoin");
    auto doJoin = [this] { session_->Join(typedCode_); };
    connect(codeBox_, &QLineEdit::returnPressed, this, doJoin);
    connect(go, &QPushButton::clicked, this, doJoin);
    line->addWidget(codeBox_, 1);
    line->addSpacing(8);
    line->addWidget(go);
    jl->addLayout(line);
    jl->addWidget(Text(Q(Lang::Tr("상대의 지원 창에 보이는 코드를 넣으세요.")), "font-size: 12.5px; color: #9aa1ab;"));
    auto [invite, il] = makeCard("helperInviteCard");
    il->addWidget(Text(Q(Lang::Tr("방 만들기")), "font-size: 12.5px; font-weight: 600;"));
    auto* control = new QRadioButton(Q(Lang::Tr("조작 요청")));
    auto* view = new QRadioButton(Q(Lang::Tr("보기만 요청")));
    control->setToolTip(Q(Lang::Tr("상대가 허락하면 화면을 조작합니다")));
    view->setToolTip(Q(Lang::Tr("상대의 화면을 보기만 합니다")));
    control->setChecked(roomMode_ == RoomProtocol::FullControl);
    view->setChecked(roomMode_ == RoomProtocol::ViewOnly);
    connect(control, &QRadioButton::toggled, this, [this](bool on) { if (on) roomMode_ = RoomProtocol::FullControl; });
    connect(view, &QRadioButton::toggled, this, [this](bool on) { if (on) roomMode_ = RoomProtocol::ViewOnly; });
    il->addWidget(control);
    il->addWidget(view);
    auto* make = new QPushButton(QString::fromUtf8("＋ ") + Q(Lang::Tr("방 만들기")));
    make->setObjectName("helperMake");
    connect(make, &QPushButton::clicked, this, [this] { session_->Make(roomMode_); });
    il->addWidget(make);
    if (wide_) {
      auto* both = new QHBoxLayout;
      both->addWidget(join, 1);
      both->addSpacing(14);
      both->addWidget(invite, 1);
      stack->addLayout(both);
    } else {
      stack->addWidget(join);
      stack->addWidget(invite);
    }
  } else if (phase == Phase::Waiting) {
    auto [wait, wl] = makeCard("helperWaitCard");
    wl->addWidget(Text(Q(Lang::Tr("상대에게 이 코드를 알려 주세요")), "font-size: 12.5px;"));
    auto* code = Text(Q(R::FormatCode(session_->Connection().Code())), "font-size: 36px; font-weight: 700; color: #4096ff;");
    code->setObjectName("helperRoomCode");
    code->setAlignment(Qt::AlignCenter);
    wl->addWidget(code);
    countdown_ = Text({}, "font-size: 12.5px;");
    countdown_->setObjectName("helperCountdown");
    countdown_->setAlignment(Qt::AlignCenter);
    wl->addWidget(countdown_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* copy = new QPushButton(Q(Lang::Tr("복사")));
    connect(copy, &QPushButton::clicked, this, [this] {
      QApplication::clipboard()->setText(Q(Lang::TrFormat("지원 코드: {0}", session_->Connection().Code())));
      ShowToast(Q(Lang::Tr("코드를 복사했습니다.")));
    });
    auto* again = new QPushButton(Q(Lang::Tr("새 코드")));
    connect(again, &QPushButton::clicked, this, [this] { session_->Make(roomMode_); });
    auto* stop = new QPushButton(Q(Lang::Tr("취소")));
    connect(stop, &QPushButton::clicked, this, cancel);
    buttons->addWidget(copy);
    buttons->addWidget(again);
    buttons->addWidget(stop);
    buttons->addStretch();
    wl->addLayout(buttons);
    stack->addWidget(wait);
  } else {
    auto [busy, bl] = makeCard("helperConnectingCard");
    const std::string peer = session_->State().PeerName();
    const std::string text = phase == Phase::Making ? Lang::Tr("방을 만드는 중…")
                             : phase == Phase::Asking ? (peer.empty() ? Lang::Tr("이름 없는 상대에게 수락을 묻는 중…")
                                                                      : Lang::TrFormat("{0} 님에게 수락을 묻는 중…", peer))
                             : !session_->StatusText().empty() ? session_->StatusText()
                                                               : Lang::Tr("연결하는 중…");
    bl->addWidget(Text(Q(text), "font-size: 15px; font-weight: 600;"));
    if (phase == Phase::Asking) bl->addWidget(Text(Q(Lang::Tr("상대가 화면에서 수락하면 연결됩니다.")), "font-size: 13px;"));
    auto* stop = new QPushButton(Q(Lang::Tr("취소")));
    connect(stop, &QPushButton::clicked, this, cancel);
    bl->addWidget(stop, 0, Qt::AlignLeft);
    stack->addWidget(busy);
  }
  stack->addWidget(Text(QString::fromUtf8("ⓘ ") + Q(Lang::Tr("상대가 허락한 것만 할 수 있고, 상대는 언제든 연결을 끊을 수 있습니다.")),
                        "font-size: 12.5px; color: #9aa1ab;"));
  stack->addStretch();
  lobby_->setWidget(page);
  if (countdown_) Tick();
  if (codeBox_) {
    QPointer<QLineEdit> box = codeBox_;
    focusCode_.Start(80, 0, [box] {
      if (box && box->isVisible()) box->setFocus(Qt::OtherFocusReason);
    });
  }
}

void HelperTab::BuildDeviceCentre() {
  auto* slot = deviceSlot_->layout();
  while (QLayoutItem* item = slot->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  auto* box = new QWidget;
  box->setFixedWidth(520);
  auto* stack = new QVBoxLayout(box);
  stack->setSpacing(10);
  const Phase phase = session_->GetPhase();
  const bool over = phase == Phase::Idle || phase == Phase::Ended;
  const std::string status = session_->StatusText();
  auto* text = Text(Q(over ? (status.empty() ? Lang::Tr("화면 공유가 끝났습니다.") : status)
                           : phase == Phase::Asking || status.empty() ? Lang::TrFormat("{0}에 화면 공유를 요청하는 중…", deviceName_)
                                                                       : status),
                    "font-size: 15px; font-weight: 600;");
  text->setObjectName("helperDeviceText");
  text->setAlignment(Qt::AlignCenter);
  if (over) {
    stack->addWidget(Text(QString::fromUtf8("▣"), "font-size: 34px;"), 0, Qt::AlignCenter);
  } else {
    // While the share is asked for and set up, the busy indicator turns above the text.
    auto* spinner = new UI::Spinner;
    spinner->setObjectName("helperDeviceSpinner");
    spinner->setFixedSize(34, 34);
    stack->addWidget(spinner, 0, Qt::AlignCenter);
  }
  stack->addWidget(text);
  stack->addWidget(Text(Q(Lang::Tr("계정의 기기가 화면을 공유하면 여기에 보입니다.")), "font-size: 12.5px; color: #9aa1ab;"), 0, Qt::AlignCenter);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  if (over) {
    auto* retry = new QPushButton(Q(Lang::Tr("다시 시도")));
    connect(retry, &QPushButton::clicked, this, [this] { ShareAgain(); });
    auto* close = new QPushButton(Q(Lang::Tr("닫기")));
    connect(close, &QPushButton::clicked, this, [this] { CloseRequested(); });
    buttons->addWidget(retry);
    buttons->addWidget(close);
  } else {
    auto* stop = new QPushButton(Q(Lang::Tr("취소")));
    connect(stop, &QPushButton::clicked, this, [this] { session_->Leave(Lang::Tr("사용자가 취소했습니다.")); });
    buttons->addWidget(stop);
  }
  buttons->addStretch();
  stack->addLayout(buttons);
  static_cast<QVBoxLayout*>(slot)->addStretch();
  static_cast<QVBoxLayout*>(slot)->addWidget(box, 0, Qt::AlignCenter);
  static_cast<QVBoxLayout*>(slot)->addStretch();
}

void HelperTab::ShareAgain() {
  const Phase phase = session_->GetPhase();
  if (DeviceMode() && (phase == Phase::Idle || phase == Phase::Ended)) session_->Share(deviceId_, deviceName_);
}

void HelperTab::Tick() {
  // The lobby follows a sign-in or a sign-out made meanwhile.
  if (!DeviceMode() && lobby_->isVisible() && session_->Connection().SignedIn() != lobbySignedIn_) Refresh();
  if (countdown_ && session_->GetPhase() == Phase::Waiting) {
    const std::string trouble = session_->Connection().Trouble();
    countdown_->setText(Q(trouble.empty() ? R::CountdownText(session_->Connection().Deadline() - Sys::TickMs()) : trouble));
  }
  if (toast_->isVisible() && Sys::TickMs() - toastAt_ > R::ToastMs) toast_->hide();
}

QString HelperTab::CountdownShown() const { return countdown_ ? countdown_->text() : QString(); }
bool HelperTab::ToastShown() const { return toast_->isVisible(); }

void HelperTab::ShowToast(const QString& text) {
  toast_->setText(text);
  toast_->show();
  toast_->raise();
  toastAt_ = Sys::TickMs();
  PlaceOverlays();
}

std::string HelperTab::DisplayName(const std::optional<std::string>& title) const {
  if (title && !title->empty()) return *title;
  if (DeviceMode()) return Lang::TrFormat("{0}의 화면", deviceName_);
  const std::string peer = session_->State().PeerName();
  std::string name = session_->GetPhase() == Phase::Connected && !peer.empty() ? Lang::TrFormat("{0} 님", peer) : Lang::Tr("원격 지원");
  return name + " · " + Lang::Tr("돕기");
}

QString HelperTab::NoteShown() const { return note_->isVisible() ? note_->text() : QString(); }

void HelperTab::AfterFullscreen() {
  if (session_->GetPhase() == Phase::Connected) RebuildToolbar();
  ChromeChanged();
}

void HelperTab::DeviceShareToggle() {
  if (!DeviceMode()) return;
  const Phase phase = session_->GetPhase();
  if (phase == Phase::Idle || phase == Phase::Ended) {
    ShareAgain();
    return;
  }
  session_->Leave("");
  shareSettle_.Start(ShareToggleSettleMs, 0, [this] {
    if (session_->GetPhase() == Phase::Connected) RebuildToolbar();
    else Refresh();
  });
}

std::vector<UI::InfoSection> HelperTab::ConnectionInfo() {
  const std::string dash = Lang::Tr("—");
  const Phase phase = session_->GetPhase();
  const int64_t now = Sys::TickMs();
  const std::string peer = session_->State().PeerName();
  UI::InfoSection session{Lang::Tr("세션"), {}};
  session.Rows.push_back({Lang::Tr("상대"), peer.empty() ? dash : peer, std::nullopt});
  const int state = R::TabState(static_cast<int>(phase));
  session.Rows.push_back({Lang::Tr("상태"),
                          state == 2 ? Lang::Tr("끝남") : state == 1 ? Lang::Tr("연결됨") : Lang::Tr("연결하는 중"),
                          state == 2 ? UI::Ui::FaintTone : state == 1 ? UI::Ui::OkTone : UI::Ui::AccentTone});
  session.Rows.push_back({Lang::Tr("모드"), session_->State().ViewOnly ? Lang::Tr("보기만") : Lang::Tr("전체 제어"), std::nullopt});
  session.Rows.push_back({Lang::Tr("연결"), session_->State().Relayed ? Lang::Tr("중계") : Lang::Tr("직접"), std::nullopt});

  const auto source = session_->FrameSource();
  const int64_t frames = source ? source->Pictures() : 0;
  const int64_t bytes = session_->State().BytesReceived();
  const bool rates = sample_.Taken && phase == Phase::Connected;
  const int64_t elapsed = now - sample_.Tick;
  UI::InfoSection video{Lang::Tr("화면"), {}};
  video.Rows.push_back({Lang::Tr("크기"), source && source->Width() > 0
                                              ? std::to_string(source->Width()) + " × " + std::to_string(source->Height())
                                              : dash, std::nullopt});
  char fps[32];
  std::snprintf(fps, sizeof fps, "%.1f", R::PerSecond(frames - sample_.Frames, elapsed));
  video.Rows.push_back({Lang::Tr("초당 프레임"), source && rates ? std::string(fps) : dash, std::nullopt});
  video.Rows.push_back({Lang::Tr("디코더"), source && source->DecoderOpen() ? std::string("H.264 (FFmpeg)") : dash, std::nullopt});
  video.Rows.push_back({Lang::Tr("버린 프레임"), source ? std::to_string(source->Dropped()) : dash, std::nullopt});

  UI::InfoSection traffic{Lang::Tr("전송"), {}};
  traffic.Rows.push_back({Lang::Tr("받는 속도"),
                          rates ? "↓ " + UI::ConnInfo::FormatRate(static_cast<int64_t>(R::PerSecond(bytes - sample_.Bytes, elapsed)))
                                : dash, std::nullopt});
  traffic.Rows.push_back({Lang::Tr("받은 양"), "Σ " + UI::ConnInfo::FormatBytes(bytes), std::nullopt});
  sample_ = {true, now, bytes, frames};
  return {std::move(session), std::move(video), std::move(traffic)};
}

void HelperTab::ShowConnectionInfo() {
  std::weak_ptr<int> alive = alive_;
  UI::ConnInfo::Show(window(), DisplayName(std::nullopt), Lang::Tr("원격 지원"), [this, alive] {
    return alive.lock() ? ConnectionInfo() : std::vector<UI::InfoSection>{};
  }, {}, alive_);
}

void HelperTab::FillOffersMenu(QMenu& menu) {
  const std::vector<SupportHelper::Pending> offers = session_->Received().PendingFiles();
  for (const auto& offer : offers) {
    QMenu* one = menu.addMenu(Q(offer.Name + " · " + R::FormatSize(offer.Size)));
    connect(one->addAction(Q(Lang::Tr("수락"))), &QAction::triggered, this, [this, offer] {
      session_->Received().Accept(offer);
      Refresh();
    });
    connect(one->addAction(Q(Lang::Tr("거절"))), &QAction::triggered, this, [this, offer] {
      session_->Received().Decline(offer);
      Refresh();
    });
  }
  if (offers.size() < 2) return;
  menu.addSeparator();
  connect(menu.addAction(Q(Lang::Tr("모두 받기"))), &QAction::triggered, this, [this, offers] {
    for (const auto& offer : offers) session_->Received().Accept(offer);
    Refresh();
  });
  connect(menu.addAction(Q(Lang::Tr("모두 거절"))), &QAction::triggered, this, [this, offers] {
    for (const auto& offer : offers) session_->Received().Decline(offer);
    Refresh();
  });
}

void HelperTab::OffersMenu(QWidget* anchor) {
  QMenu menu(this);
  FillOffersMenu(menu);
  menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void HelperTab::OpenDownloads() {
  const std::filesystem::path folder = Base::Prefs::DownloadFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) Base::App::Log("Support tab: the download folder could not be made: " + error.message());
  if (Opener && !Opener(folder.string())) Base::App::Log("Support tab: the download folder could not be opened");
}

HelperTabView::HelperTabView(SupportHelper::Neighbours helper, std::string deviceId, std::string deviceName)
    : session_(SupportHelper::Create(std::move(helper))) {
  host_.Id = HostPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  host_.Name = deviceId.empty() ? Lang::Tr("원격 지원") : deviceName;
  tab_ = new HelperTab(session_, std::move(deviceId), std::move(deviceName));
  forward_ = tab_->StatusChanged.connect([this] { StatusChanged(); });
}

HelperTabView::~HelperTabView() {
  forward_.disconnect();
  if (tab_) delete tab_.data();
  session_->Dispose();
}

int HelperTabView::State() const {
  switch (R::TabState(static_cast<int>(session_->GetPhase()))) {
    case 1: return Connected;
    case 2: return Ended;
    default: return Connecting;
  }
}

void HelperTabView::Close() { session_->Leave(""); }

}  // namespace Pylonar::Companion
