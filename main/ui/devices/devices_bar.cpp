/*
 * Shows the known devices as one title bar button with a count badge, and builds the menus that
 * send files, folders or the clipboard to them. A change in the phone link posts RenderDevicesBar,
 * which compares a fingerprint of the devices with the last one and rebuilds the button only when
 * it differs. The menus are built anew at each opening from the current peers, so they can show
 * state that the fingerprint leaves out. Buttons and menus can go away before a callback runs,
 * which is why callbacks hold QPointers and their own copies of a peer.
 */
#include "main/ui/devices/devices_bar.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/kit/file_drop.h"
#include "main/kit/look.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;
using Base::Lang;

const QString DevicesBar::DevicesGlyphText(QChar(0x260F));
const QString DevicesBar::ClipboardGlyph(QChar(0x2702));
const QString DevicesBar::FilesGlyph(QChar(0x2709));
const QString DevicesBar::FolderGlyph(QChar(0x25A4));
const QString DevicesBar::NearbyGlyph(QChar(0x25CF));
const QString DevicesBar::AwayGlyph(QChar(0x25CB));
const QString DevicesBar::DropNearbyGlyph(QChar(0x25C9));
const QString DevicesBar::StreamGlyph(QChar(0x25B6));
const QString DevicesBar::ManageGlyph(QChar(0x2699));
const QString DevicesBar::ForgetGlyph(QChar(0x2715));
const QString DevicesBar::BrowseGlyph(QChar(0x2630));

namespace {

// The fingerprint's marks and separator.
constexpr const char* NearbyMark = "+";
constexpr const char* AwayMark = "-";
constexpr const char* LinkedMark = "!";
// Keeps the entries of the fingerprint apart with a control character that a device name would
// hardly contain.
constexpr const char* PeerSeparator = "\x1f";
constexpr const char* MenuSeparator = " · ";

// A menu row that runs its action on a click of its own (the action buttons inside take theirs).
class MenuRow : public QWidget {
 public:
  MenuRow(QMenu* menu, std::function<void()> click) : menu_(menu), click_(std::move(click)) {
    setMouseTracking(true);
    // Repaints the row when the pointer enters or leaves, which the highlight in paintEvent
    // depends on.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Closed before the action runs, so that a file dialog does not open while the popup still
    // holds the mouse and keyboard.
    if (menu_) menu_->close();
    if (click_) click_();
  }
  void paintEvent(QPaintEvent*) override {
    if (!underMouse()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Ui::HighlightTone.WithAlpha(40).Color());
    double r = 6 * Look::CornerScale();
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), r, r);
  }

 private:
  QPointer<QMenu> menu_;
  std::function<void()> click_;
};
}  // namespace

DevicesGlyph::DevicesGlyph(int count, bool idle, QWidget* parent) : QWidget(parent), count_(count), idle_(idle) {
  // Mouse events fall through to the tool button around this widget, which would otherwise get no
  // clicks on its middle.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

Tone DevicesGlyph::BadgeTone() const { return idle_ ? Ui::FaintTone : Ui::OkTone; }

QSize DevicesGlyph::sizeHint() const { return {30, 26}; }

void DevicesGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The glyph at size 14, centred a little up and left so that the badge overlaps its corner.
  QRectF glyph(2, 2, 20, 20);
  p.setFont(Ui::FontOf(14));
  QFont f = p.font();
  f.setFamilies({Ui::IconFont(), "Noto Sans Symbols"});
  p.setFont(f);
  p.setPen((idle_ ? Ui::MutedTone : Ui::TextTone).Color());
  p.drawText(glyph, Qt::AlignCenter, DevicesBar::DevicesGlyphText);
  // The badge: at least 13 wide, 13 high, padding 3 on the sides, ringed in the title bar's tone.
  QFont bf = Ui::FontOf(8.5, 700);
  QString n = QString::number(count_);
  // A number 5 wide gives max(13, 11) = 13; one 20 wide gives 26.
  double w = std::max(13.0, QFontMetricsF(bf).horizontalAdvance(n) + 6);
  // The right edge stays at 22 + 8 = 30, the widget's preferred width, so a longer number grows to
  // the left over the glyph: 26 wide runs from 4 to 30.
  QRectF badge(glyph.right() + 8 - w, glyph.bottom() + 5 - 13, w, 13);
  double r = 7 * Look::CornerScale();
  p.setPen(QPen(Ui::BandTone.Color(), 1.5));
  p.setBrush(BadgeTone().Color());
  // The radius is held to half the height: 7 at scale 1 becomes 6.5, a full half circle.
  p.drawRoundedRect(badge, std::min(r, badge.height() / 2), std::min(r, badge.height() / 2));
  p.setFont(bf);
  p.setPen(Ui::BandTone.Color());
  p.drawText(badge, Qt::AlignCenter, n);
}

// `phone` is not owned and must outlive the bar. It may be null: then nothing is subscribed and
// RenderDevicesBar draws nothing.
DevicesBar::DevicesBar(Link::PhoneDevices* phone, Neighbours neighbours, QWidget* parent)
    : QWidget(parent), phone_(phone), neighbours_(std::move(neighbours)) {
  setObjectName("DevicesBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  devicesText_ = Ui::Text({}, 11, Ui::MutedTone, 600);
  devicesText_->setContentsMargins(0, 0, 8, 0);
  devicesText_->hide();
  row->addWidget(devicesText_, 0, Qt::AlignVCenter);
  // A caller may supply its own picker; without one Qt's file dialogs are used. A cancelled dialog
  // gives an empty list, which the senders treat as nothing to do.
  if (!neighbours_.pick) {
    neighbours_.pick = [](QWidget* owner, const QString& title, bool folders) {
      std::vector<std::string> out;
      if (folders) {
        QString dir = QFileDialog::getExistingDirectory(owner, title);
        if (!dir.isEmpty()) out.push_back(dir.toStdString());
      } else {
        for (const QString& f : QFileDialog::getOpenFileNames(owner, title)) out.push_back(f.toStdString());
      }
      return out;
    };
  }
  if (!neighbours_.openFolder) {
    neighbours_.openFolder = [](const fs::path& p) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(p.string()))); };
  }
  if (phone_) {
    QPointer<DevicesBar> self(this);
    changed_ = phone_->Changed.connect([self] {
      // The rebuild is posted instead of run inside the signal, and `self` turns null if the bar
      // is destroyed before.
      UiTimer::Post([self] {
        if (self) self->RenderDevicesBar();
      });
    });
  }
}

DevicesBar::~DevicesBar() = default;

QString DevicesBar::DisplayName(const Link::Peer& peer) { return Q(phone_->DisplayName(peer)); }

// Without `openStream` a PC has nothing to open, so it is treated like a phone: its row sends
// files, and dropped files can go to it.
bool DevicesBar::IsPc(const Link::Peer& peer) const { return neighbours_.openStream && peer.Kind == "pc"; }

std::vector<PairedDevice> DevicesBar::Paired() const {
  return neighbours_.pairedDevices ? neighbours_.pairedDevices() : std::vector<PairedDevice>{};
}

// Ids, states and names in list order. A nearby linked peer `a` named Tab and an offline paired
// device `b` named Desk give "a+!Tab", the separator, then "b-Desk".
std::string DevicesBar::Key(const std::vector<Link::Peer>& peers, const std::vector<PairedDevice>& paired) {
  // The linked mark is part of the fingerprint, so that the badge's count and colour follow a
  // device that drops from linked to only nearby.
  std::string key;
  for (size_t i = 0; i < peers.size(); ++i) {
    const auto& p = peers[i];
    if (i) key += PeerSeparator;
    key += p.Id + (phone_->IsNearby(p) ? NearbyMark : AwayMark) + (phone_->IsLinked(p) ? LinkedMark : "") + p.Name;
  }
  for (const auto& d : paired) key += PeerSeparator + d.id + (d.online ? LinkedMark : AwayMark) + d.name;
  return key;
}

void DevicesBar::RenderDevicesBar() {
  if (!phone_) return;
  auto peers = phone_->Peers();
  const auto paired = Paired();
  std::string key = Key(peers, paired);
  // While `devicesKey_` has no value the drawing goes ahead, even when the new key is empty.
  if (devicesKey_ && *devicesKey_ == key) return;
  devicesKey_ = key;
  if (button_) {
    layout()->removeWidget(button_);
    // Deleted later, not here: forgetting a device calls this from a button inside a menu that is
    // a child of `button_`, so an immediate delete would destroy the sender in the middle of its
    // click.
    button_->deleteLater();
    button_ = nullptr;
  }
  if (peers.empty() && paired.empty()) {
    devicesText_->hide();
    return;
  }
  int n = static_cast<int>(peers.size() + paired.size());
  // `n` counts all devices and `k` those connected now: two peers, one linked, and one online
  // paired device give 3 and 2. The badge shows `n`; `k` decides its colour.
  int k = 0;
  for (const auto& p : peers) k += phone_->IsLinked(p) ? 1 : 0;
  for (const auto& d : paired) k += d.online ? 1 : 0;
  bool idle = k == 0;

  auto* b = new QToolButton(this);
  Ui::Classed(Ui::StyleClasses::Tool, b);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedSize(34, 30);
  auto* content = new QHBoxLayout(b);
  content->setContentsMargins(2, 2, 2, 2);
  glyph_ = new DevicesGlyph(n, idle, b);
  content->addWidget(glyph_, 0, Qt::AlignCenter);
  b->setToolTip(idle ? Q(Base::LangCount::Tr("기기 {0}대", n)) : Q(Base::LangCount::Tr("기기 {0}대, 연결됨 {1}대", n, k)));
  QPointer<QToolButton> weak(b);
  connect(b, &QToolButton::clicked, this, [this, weak] {
    if (weak) DevicesMenu(weak);
  });
  FileDrop::Attach(
      b,
      [weak](bool hovering) {
        if (!weak) return;
        weak->setStyleSheet(hovering ? QString("QToolButton { border: 1.5px solid %1; border-radius: %2px; }")
                                           .arg(Ui::HighlightTone.Color().name())
                                           .arg(6 * Look::CornerScale())
                                     : QString());
      },
      [this, weak](const std::vector<std::string>& paths) {
        if (weak) SendDroppedFiles(weak, paths);
      });
  // At index 0, before `devicesText_`, which stays in the row through every rebuild.
  static_cast<QHBoxLayout*>(layout())->insertWidget(0, b, 0, Qt::AlignVCenter);
  static_cast<QHBoxLayout*>(layout())->setContentsMargins(0, 0, 6, 0);
  button_ = b;
}

// Needs a non-null `phone_`, which holds for clicks because the button exists only then. With
// `open` false the filled menu is returned without being shown. It deletes itself on closing.
QMenu* DevicesBar::DevicesMenu(QWidget* button, bool open) {
  auto* menu = new QMenu(button);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QMenu> weakMenu(menu);
  for (const auto& peer : phone_->Peers()) {
    bool nearby = phone_->IsNearby(peer);
    bool linked = phone_->IsLinked(peer);
    const bool pc = IsPc(peer);
    // Holds a copy of the peer, since the list it came from is gone once the menu is built.
    auto* row = new MenuRow(menu, [this, peer, pc] {
      if (pc) neighbours_.openStream(peer);
      else SendFilesTo(peer);
    });
    row->setObjectName("DeviceRow");
    auto* dock = new QHBoxLayout(row);
    dock->setContentsMargins(10, 4, 8, 4);
    dock->setSpacing(8);
    dock->addWidget(Ui::IconText(nearby ? NearbyGlyph : AwayGlyph, 13, nearby ? Ui::OkTone : Ui::HighlightTone), 0,
                    Qt::AlignVCenter);
    dock->addWidget(Ui::Text(DisplayName(peer), 13), 1, Qt::AlignVCenter);
    auto action = [this, weakMenu, peer](QToolButton* b, std::function<void(const Link::Peer&)> run) {
      // Connected with the bar as context, so the connection ends with it; the menu closes before
      // `run`, as in MenuRow.
      connect(b, &QToolButton::clicked, this, [weakMenu, peer, run] {
        if (weakMenu) weakMenu->close();
        run(peer);
      });
    };
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 0, 0, 0);
    buttons->setSpacing(2);
    auto add = [&](const QString& glyph, const std::string& tip, const char* name, std::function<void(const Link::Peer&)> run) {
      auto* b = Ui::GlyphButton(glyph, Q(tip), 13);
      b->setObjectName(name);
      action(b, std::move(run));
      buttons->addWidget(b);
    };
    if (pc) {
      add(StreamGlyph, Lang::Tr("PC 화면 보기"), "OpenStream", [this](const Link::Peer& p) { neighbours_.openStream(p); });
      if (neighbours_.manage) add(ManageGlyph, Lang::Tr("PC 관리"), "ManagePc", [this](const Link::Peer& p) { neighbours_.manage(p); });
    } else {
      // The clipboard is offered only for a linked phone; files and folders are offered whatever
      // the state.
      if (linked) add(ClipboardGlyph, Lang::Tr("클립보드 보내기"), "SendClipboard", [this](const Link::Peer& p) { phone_->SendClipboard(p); });
      add(FilesGlyph, Lang::Tr("파일 보내기"), "SendFiles", [this](const Link::Peer& p) { SendFilesTo(p); });
      add(FolderGlyph, Lang::Tr("폴더 보내기"), "SendFolder", [this](const Link::Peer& p) { SendFolderTo(p); });
      if (neighbours_.browseFiles)
        add(BrowseGlyph, Lang::Tr("휴대폰 파일 보기"), "BrowseFiles", [this](const Link::Peer& p) { neighbours_.browseFiles(p); });
    }
    dock->addLayout(buttons);
    std::string tip = neighbours_.peerStatus ? neighbours_.peerStatus(peer) : std::string();
    if (linked) tip += Lang::Tr(" · 지금 연결됨");
    row->setToolTip(Q(tip));
    auto* item = new QWidgetAction(menu);
    // The action takes ownership of the row and is itself a child of the menu, so deleting the
    // menu frees both.
    item->setDefaultWidget(row);
    menu->addAction(item);
  }
  AddPairedRows(menu);
  menu->addSeparator();
  auto* downloads = menu->addAction(FolderGlyph + "  " + Q(Lang::Tr("받은 파일 폴더 열기")));
  connect(downloads, &QAction::triggered, this, [this] {
    fs::path folder = Base::Prefs::DownloadFolder();
    // An existing folder is no error here, so `ec` is set only when the folder could not be made.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      Base::App::Log("Devices: the download folder could not be made: " + ec.message());
      return;
    }
    neighbours_.openFolder(folder);
  });
  if (open) Ui::Menu(menu, button, Ui::BelowRight);
  return menu;
}

void DevicesBar::AddPairedRows(QMenu* menu) {
  const auto paired = Paired();
  if (paired.empty()) return;
  menu->addSeparator();
  auto* header = menu->addAction(Q(Lang::Tr("이 PC와 페어링된 기기")));
  header->setEnabled(false);
  QPointer<QMenu> weakMenu(menu);
  for (const auto& device : paired) {
    // No click action: a click on the row itself only closes the menu.
    auto* row = new MenuRow(menu, nullptr);
    row->setObjectName("PairedRow");
    auto* dock = new QHBoxLayout(row);
    dock->setContentsMargins(10, 4, 8, 4);
    dock->setSpacing(8);
    dock->addWidget(Ui::IconText(device.online ? NearbyGlyph : AwayGlyph, 13, device.online ? Ui::OkTone : Ui::FaintTone), 0,
                    Qt::AlignVCenter);
    dock->addWidget(Ui::Text(Q(device.name), 13), 1, Qt::AlignVCenter);
    row->setToolTip(Q(device.online ? Lang::Tr("지금 연결됨") : Lang::Tr("연결되지 않음")));
    if (neighbours_.forgetPaired) {
      auto* forget = Ui::GlyphButton(ForgetGlyph, Q(Lang::Tr("이 기기 잊기")), 13);
      forget->setObjectName("ForgetPaired");
      connect(forget, &QToolButton::clicked, this, [this, weakMenu, id = device.id] {
        if (weakMenu) weakMenu->close();
        neighbours_.forgetPaired(id);
        // Drawn at once instead of waiting for a change notice; it does nothing if the fingerprint
        // is still the same.
        RenderDevicesBar();
      });
      dock->addWidget(forget, 0, Qt::AlignVCenter);
    }
    auto* item = new QWidgetAction(menu);
    item->setDefaultWidget(row);
    menu->addAction(item);
  }
}

void DevicesBar::SendFilesTo(const Link::Peer& peer) {
  auto paths = neighbours_.pick(window(), Q(Lang::TrFormat("{0}(으)로 보낼 파일", phone_->DisplayName(peer))), false);
  if (!paths.empty()) phone_->SendFiles(peer, paths);
}

void DevicesBar::SendFolderTo(const Link::Peer& peer) {
  auto paths = neighbours_.pick(window(), Q(Lang::TrFormat("{0}(으)로 보낼 폴더", phone_->DisplayName(peer))), true);
  if (!paths.empty()) phone_->SendFiles(peer, paths);
}

// Chooses by the number of receivers left once the PCs are taken out: none returns null, a single
// one gets the files without a question, several get a menu. One phone and two PCs therefore send
// at once.
QMenu* DevicesBar::SendDroppedFiles(QWidget* anchor, const std::vector<std::string>& paths, bool open) {
  if (!phone_ || paths.empty()) return nullptr;
  auto peers = phone_->Peers();
  std::erase_if(peers, [this](const Link::Peer& p) { return IsPc(p); });
  if (peers.empty()) return nullptr;
  if (peers.size() == 1) {
    phone_->SendFiles(peers[0], paths);
    return nullptr;
  }
  auto* menu = new QMenu(anchor);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& peer : peers) {
    std::string header = Lang::TrFormat("{0}(으)로 {1}개 보내기", phone_->DisplayName(peer), static_cast<int64_t>(paths.size()));
    if (neighbours_.peerStatus) header += MenuSeparator + neighbours_.peerStatus(peer);
    auto* a = menu->addAction((phone_->IsNearby(peer) ? DropNearbyGlyph : AwayGlyph) + "  " + Q(header));
    // The paths are copied, because the drop's list need not live until an entry is chosen.
    connect(a, &QAction::triggered, this, [this, peer, paths] { phone_->SendFiles(peer, paths); });
  }
  if (open) Ui::Menu(menu, anchor, Ui::BelowRight);
  return menu;
}

}  // namespace Pylonar::UI
