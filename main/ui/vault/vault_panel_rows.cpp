// The rows of the saved-computers list: what each row shows under its title, its actions, and
// its detailed and compact content.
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
#include "main/hosts/vault.h"
#include "main/hosts/vault_dedup.h"
#include "main/network/reachability.h"
#include "main/kit/flow_layout.h"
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

// Gives the line under a title. A host behind another saved host is described by that host and, in
// the detailed form, by its program; a direct host by its user and endpoint.
std::string VaultPanel::SubtitleOf(const Host& host, bool compact) const {
  if (host.HasSourceHost()) {
    auto source = Lookup(host.SourceHostId);
    // The source host may have been deleted while this one still refers to it; a fixed text then
    // takes the place of its title.
    std::string title = source ? source->Title() : Lang::Tr("없는 컴퓨터");
    if (compact) return title;
    std::string program = host.RemoteAppProgram;
    // Removes leading bars, then everything up to the last slash or backslash:
    // "||C:\Apps\calc.exe" becomes "C:\Apps\calc.exe" and then "calc.exe". A text of bars alone
    // has no other character to stop at, so its full size is erased and it ends up empty.
    program.erase(0, program.find_first_not_of('|') == std::string::npos ? program.size() : program.find_first_not_of('|'));
    if (auto slash = program.find_last_of("/\\"); slash != std::string::npos) program = program.substr(slash + 1);
    return Lang::Tr("경유") + " \u00B7 " + title + " \u00B7 " + program;
  }
  // SSH hosts show the endpoint alone even when a user is saved, and an empty user leaves no stray
  // separator.
  if (host.Protocol == Hosts::Protocol::SSH || host.User.empty()) return host.Endpoint();
  return host.User + " \u00B7 " + host.Endpoint();
}

// Makes the connect and menu buttons that both content builders put at the end of a row. The box
// has no parent until one of them adds it to its layout.
QWidget* VaultPanel::RowActions(const Host& host) {
  auto* box = new QWidget;
  box->setObjectName("vaultActions");
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  Host h = host;
  auto* connectButton = Ui::GlyphButton(QString(QChar(0x25B6)), Tr("연결"), 13, Ui::AccentTone);
  connectButton->setObjectName("vaultConnect");
  connect(connectButton, &QToolButton::clicked, this, [this, h] {
    if (owner_) owner_->Connect(h, false);
  });
  auto* more = Ui::GlyphButton(QString(QChar(0x22EF)), Tr("메뉴"), 14);
  more->setObjectName("vaultMore");
  QPointer<QToolButton> anchor = more;
  std::string id = host.Id;
  connect(more, &QToolButton::clicked, this, [this, id, anchor] {
    // Looks the host up again by id, so the menu works on its current data and not on what the row
    // was built from. If the host or the button has gone in the meantime, nothing opens.
    auto now = Lookup(id);
    if (now && anchor) HostMenu(*now, anchor, false);
  });
  l->addWidget(connectButton);
  l->addWidget(more);
  // Starts hidden, and neither content builder shows it, so a row displays its buttons only once
  // something else makes the box visible.
  box->hide();
  return box;
}

// Builds the tall form of a row. Besides the returned widget it hands the subtitle back through
// the pointer, which must not be null, and adds the status text to statusCells_.
QWidget* VaultPanel::DetailedContent(const Host& host, QWidget* actions, TextBlock** subtitle) {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(10, 8, 6, 8);
  row->setSpacing(0);
  auto* left = new QVBoxLayout;
  left->setSpacing(5);
  auto* avatar = new QWidget;
  avatar->setFixedSize(38, 38);
  // The camp design decorates the entry with its ring of stones round a fire that burns while
  // the host answers, and tags the protocol on a scrap of canvas.
  const bool camp = Designs::CampBlocks::Active();
  // The camp badge gets a function instead of a value so that it can ask for the current probe
  // result later; the host is captured by copy for that reason.
  QWidget* badge = camp ? Designs::CampBlocks::ReachBadge(38, [host] { return Network::Reachability::Cached(host); })
                        : HostLook::CardArt(host, 38, 10, 15);
  // The art from CardArt keeps the object name it came with; only the camp badge is renamed.
  badge->setObjectName(camp ? "vaultReachBadge" : badge->objectName());
  badge->setParent(avatar);
  bool tab = owner_ && owner_->HasTab(host.Id);
  bool connected = owner_ && owner_->IsConnected(host.Id);
  if (tab && !connected) {
    auto* mark = new DotMark(Ui::WarningTone, 11, 2);
    // Placed by hand inside the avatar and created after the badge, so it lies over the badge's
    // lower right corner.
    mark->setParent(avatar);
    mark->move(29, 29);
    mark->setToolTip(Tr("탭이 열려 있지만 연결되어 있지 않습니다"));
  }
  left->addWidget(avatar, 0, Qt::AlignHCenter);
  left->addWidget(camp ? Designs::CampBlocks::Tag(Hosts::ProtocolName(host.Protocol),
                                                  host.Protocol == Hosts::Protocol::SSH, 9)
                       : HostLook::ProtocolBadge(host, 9, 5),
                  0, Qt::AlignHCenter);
  row->addLayout(left);

  auto* mid = new QVBoxLayout;
  mid->setContentsMargins(12, 0, 6, 0);
  mid->setSpacing(1);
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(0);
  titleLine->addWidget(Ui::Text(Q(host.Title()), 14, Ui::TextTone, 600), 1);
  if (vault_ && NameClash(*vault_, host)) {
    Host h = host;
    // The pill has no visible background; it is there to make the warning sign clickable, and a
    // click opens the editor where the name can be changed.
    auto* mark = new Pill(Tone::Fixed(0), 4, [this, h] {
      if (owner_) owner_->OpenHostEditor(h);
    });
    mark->setObjectName("vaultClash");
    mark->setToolTip(Tr("같은 이름의 컴퓨터가 또 있습니다. 눌러서 이름을 바꾸세요."));
    auto* ml = new QHBoxLayout(mark);
    ml->setContentsMargins(6, 0, 0, 0);
    ml->addWidget(Ui::IconText(QString(QChar(0x26A0)), 12, Ui::DangerTone));
    titleLine->addWidget(mark);
  }
  if (host.LocalOnly) {
    // The second character is a combining slash, which is drawn over the cloud and strikes it out.
    auto* off = Ui::IconText(QString(QChar(0x2601)) + QString(QChar(0x0338)), 13, Ui::FaintTone);
    off->setToolTip(Tr("이 PC에만 보관됩니다"));
    off->setContentsMargins(6, 0, 0, 0);
    titleLine->addWidget(off);
  }
  mid->addLayout(titleLine);
  *subtitle = Ui::Text(Q(SubtitleOf(host, false)), 12, Ui::SubTone);
  mid->addWidget(*subtitle);

  auto* status = new QWidget;
  auto* sl = new QHBoxLayout(status);
  sl->setContentsMargins(0, 4, 0, 0);
  sl->setSpacing(4);
  auto reach = Network::Reachability::Cached(host);
  // Tells StatusText whether a dot stands before the text. The two dots are independent: a
  // connected host whose last probe failed gets one in OkTone and one in FaintTone, and an
  // unconnected host that was never probed gets none.
  bool dots = connected || reach.has_value();
  if (connected) sl->addWidget(new DotMark(Ui::OkTone, 8, 0));
  if (reach) sl->addWidget(new DotMark(*reach ? Ui::OkTone : Ui::FaintTone, 8, 0));
  auto since = owner_ && connected ? owner_->ConnectedSince(host.Id) : std::nullopt;
  // The tag row is made before the text: the text, made last, is the child that fills.
  QWidget* tags = TagChip::Row(host.Tags, false);
  if (tags) tags->setParent(status);
  auto shutdown = owner_ ? owner_->ShutdownLine(host) : std::nullopt;
  auto* text = Ui::Text(Q(StatusText(host, shutdown, since, dots, Sys::UnixMs())), 12, Ui::SubTone);
  text->setParent(status);
  sl->addWidget(text, 1);
  // Keeps the text together with the host and the dots flag it was built from, the inputs
  // StatusText needs besides the owner's data and the time.
  statusCells_.push_back({text, host, dots});
  // Made before the text but added to the layout after it, so the tags stand to its right.
  if (tags) sl->addWidget(tags);
  mid->addWidget(status);
  row->addLayout(mid, 1);
  row->addWidget(actions, 0, Qt::AlignVCenter);
  return content;
}

// Builds the one-line form of a row. There is no room for a status text, so state, status line and
// tags go into the tooltip and nothing is added to statusCells_.
QWidget* VaultPanel::CompactContent(const Host& host, QWidget* actions, TextBlock** subtitle) {
  auto* content = new QWidget;
  content->setFixedHeight(32);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(8, 3, 6, 3);
  row->setSpacing(0);
  auto* avatar = new QWidget;
  avatar->setFixedSize(20, 20);
  auto* badge = new HostBadge(Q(host.Title()), host.Colour, 20);
  badge->setParent(avatar);
  bool tab = owner_ && owner_->HasTab(host.Id);
  bool connected = owner_ && owner_->IsConnected(host.Id);
  auto reach = Network::Reachability::Cached(host);
  std::optional<Tone> dot;
  // One dot has to stand for everything, so the order decides. An open tab without a connection
  // shows OkTone if the host answers and WarningTone if it does not; without a tab, a host that
  // does not answer shows FaintTone, and one that was never probed has no dot.
  if (connected || (reach && *reach)) dot = Ui::OkTone;
  else if (tab) dot = Ui::WarningTone;
  else if (reach && !*reach) dot = Ui::FaintTone;
  if (dot) {
    auto* mark = new DotMark(*dot, 9, 1.5);
    mark->setParent(avatar);
    mark->move(13, 13);
  }
  row->addWidget(avatar, 0, Qt::AlignVCenter);
  auto* proto = Ui::Text(Q(Hosts::ProtocolName(host.Protocol)), 9.5, Ui::AccentTone, 700);
  proto->setMinimumWidth(34);
  proto->setContentsMargins(8, 0, 0, 0);
  row->addWidget(proto, 0, Qt::AlignVCenter);
  auto* title = Ui::Text(Q(host.Title()), 13, Ui::TextTone, 600);
  // The cap keeps a long title from pushing the subtitle out; the subtitle has the stretch and
  // takes the remaining width.
  title->setMaximumWidth(190);
  title->setContentsMargins(6, 0, 0, 0);
  row->addWidget(title, 0, Qt::AlignVCenter);
  *subtitle = Ui::Text(Q(SubtitleOf(host, true)), 11, Ui::FaintTone);
  (*subtitle)->setContentsMargins(8, 0, 0, 0);
  row->addWidget(*subtitle, 1, Qt::AlignVCenter);
  row->addWidget(actions, 0, Qt::AlignVCenter);
  QStringList tip{Q(host.Title()), Q(SubtitleOf(host, true))};
  QStringList state;
  // Being connected hides the probe result here, while the detailed row shows a dot for each.
  if (connected) state << Tr("연결됨");
  else if (reach) state << (*reach ? Tr("응답함") : Tr("응답 없음"));
  auto line = StatusLine(host, owner_ ? owner_->ShutdownLine(host) : std::nullopt,
                         connected && owner_ ? owner_->ConnectedSince(host.Id) : std::nullopt, false, Sys::UnixMs());
  // Empty parts are left out, so the tooltip has no blank lines or loose separators. An unprobed
  // host without a status line or tags gets just its title and subtitle.
  if (!line.empty()) state << Q(line);
  if (!state.isEmpty()) tip << state.join(" \u00B7 ");
  QStringList tags;
  for (const auto& t : host.Tags) tags << "#" + Q(t);
  if (!tags.isEmpty()) tip << tags.join(" ");
  content->setToolTip(tip.join("\n"));
  return content;
}

}  // namespace Pylonar::UI
