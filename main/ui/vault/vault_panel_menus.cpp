/*
 * Turns what the user does to saved hosts in the vault panel into changes of the vault, the
 * preferences or the open sessions. The menu builders copy a host, a group name or a key into
 * callbacks that run after the builder has returned. Those callbacks hand session work and
 * notifications to owner_ and stored host data to vault_; either pointer may be null, and without
 * an owner the dialogs are placed on window(). Sort mode, list style and group icons live in
 * Base::Prefs, where a menu callback writes the value first and calls Render afterwards. The
 * account bar is driven by the optional callbacks in account_ and is rebuilt whole each time.
 */
#include "main/ui/vault/vault_panel.h"

// The panel's drops, its host, group, sort and view menus with their actions, and the
// account bar.

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "main/activity/usage_stats.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/hosts/vault_dedup.h"
#include "main/network/reachability.h"
#include "main/kit/flow_layout.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/home_shots.h"
#include "main/ui/home/host_badge.h"
#include "main/ui/home/host_editor.h"
#include "main/ui/home/host_menu_card.h"
#include "main/ui/home/tag_chip.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/usage/usage_dialog.h"
#include "main/ui/vault/multi_connect.h"
#include "main/ui/vault/tag_dialog.h"
#include "main/ui/vault/vault_backup_flow.h"
#include "main/ui/vault/vault_marks.h"
#include "main/ui/vault/vault_tiles.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;
using Hosts::Host;
using namespace VaultMarks;

// ---- Drops ----

void VaultPanel::DropOnEntry(const std::string& dragged, const Host& target, const std::optional<std::string>& groupKey,
                             bool after) {
  if (!vault_) return;
  // The free function works out the new order from the sort mode and the current hosts; an empty
  // result leaves the vault untouched. The UI:: prefix is needed because the plain name would find
  // this member instead.
  if (auto order = UI::DropOnEntry(CurrentSort(), dragged, target, groupKey, after, vault_->Hosts())) Apply(*vault_, *order);
}

// Works like DropOnEntry but has no target host, so the group key alone tells the free function
// where the dragged host goes.
void VaultPanel::DropOnHeader(const std::string& dragged, const std::optional<std::string>& groupKey) {
  if (!vault_) return;
  if (auto order = UI::DropOnHeader(CurrentSort(), dragged, groupKey, vault_->Hosts())) Apply(*vault_, *order);
}

// ---- Menus and actions ----

void VaultPanel::HostMenu(const Host& host, QWidget* anchor, bool fromPointer) {
  bool tab = owner_ && owner_->HasTab(host.Id);
  bool source = host.HasSourceHost();
  // The callbacks below run after HostMenu has returned, when the caller's host may be gone, so
  // each one captures this copy or a string taken from it.
  Host h = host;
  std::vector<MenuAct> top;
  // Both labels lead to the same call. The false asks for no new session, unlike the new session
  // item further down, which passes true.
  top.push_back({tab ? Tr("탭으로 가기") : Tr("연결"), QString(QChar(0x25B6)), [this, h] {
                   if (owner_) owner_->Connect(h, false);
                 }, true});
  // Depends on an open tab and not on a live connection, so a tab that has lost its connection can
  // be closed from here too.
  if (tab) top.push_back({Tr("연결 끊기"), QString(QChar(0x25A0)), [this, h] {
                            if (owner_) owner_->CloseTabsOf(h.Id);
                          }, false});
  top.push_back({Tr("편집"), QString(QChar(0x270E)), [this, h] {
                   if (owner_) owner_->OpenHostEditor(h);
                 }, false});
  top.push_back({h.Favourite ? Tr("고정 풀기") : Tr("고정"), PinGlyph, [this, h] { TogglePinned(h); }, false});

  std::vector<MenuAct> first;
  // A further session makes sense only beside an existing tab, and it is not offered for RDP
  // hosts.
  if (tab && h.Protocol != Hosts::Protocol::RDP)
    first.push_back({Tr("새 세션"), "+", [this, h] {
                       if (owner_) owner_->Connect(h, true);
                     }, false});
  // A host reached through another saved host cannot take part in a multi-connect, so the item is
  // left out for it. The dialog needs just the group name to start with.
  if (!source) {
    std::string group = h.Group;
    first.push_back({Tr("여러 대 연결"), QString(QChar(0x25A3)), [this, group] { OpenMultiConnect(group); }, false});
  }
  // The owner decides whether there is a way to choose: without a label from ConnectWayLabel the
  // item is not added. For SSH hosts and hosts behind a source host the owner is not even asked.
  if (owner_ && !source && h.Protocol == Hosts::Protocol::RDP)
    if (auto way = owner_->ConnectWayLabel(h))
      first.push_back({*way, QString(QChar(0x21C4)), [this, h] {
                         if (owner_) owner_->AskConnectWay(h);
                       }, false});
  if (owner_ && owner_->HasPower())
    first.push_back({Tr("전원"), QString(QChar(0x26A1)), [this, h] {
                       if (owner_) owner_->OpenPower(h);
                     }, false});
  if (h.Protocol == Hosts::Protocol::SSH && !source)
    first.push_back({Tr("파일 열기"), QString(QChar(0x25A4)), [this, h] {
                       if (owner_) owner_->ConnectWith(h);
                     }, false});
  // A host known to be offline and without a tab can be watched until it comes online.
  if (!tab && Network::Reachability::Cached(h) == std::optional<bool>(false)) {
    // Cached has three results: true, false and nothing known yet. Comparing with an optional that
    // holds false lets the known offline case through alone, so a host that was never probed does
    // not get this item. Watched or not, the callback is the same; the label alone differs.
    const bool watched = owner_ && owner_->OnlineWatched(h.Id);
    first.push_back({watched ? Tr("켜지면 알림 (대기 중)") : Tr("켜지면 알리기"), QString(QChar(0x25C9)), [this, h] {
                       if (owner_) owner_->WatchOnline(h);
                     }, false});
  }
  first.push_back({Tr("사용 통계"), QString(QChar(0x2630)), [this, h] {
                     // The address passed is that of the callback's own copy of the host, so it
                     // does not depend on the row the menu was opened from.
                     if (vault_) UsageDialog::Show(owner_ ? owner_->Window() : window(), *vault_, usageChoices_, &h);
                   }, false});

  std::vector<MenuAct> second;
  second.push_back({Tr("태그"), "#", [this, h] { TagDialog::Show(owner_ ? owner_->Window() : window(), *vault_, h); }, false});
  second.push_back({Tr("복제"), QString(QChar(0x2750)), [this, h] { DuplicateHost(h); }, false});
  second.push_back({h.LocalOnly ? Tr("클라우드에도 보관") : Tr("이 PC에만 보관"), QString(QChar(0x2601)),
                    [this, h] { ToggleLocalOnly(h); }, false});

  std::vector<MenuAct> third;
  // Read while the menu is built, so the callback carries a plain string and no host.
  std::string endpoint = h.Endpoint();
  third.push_back({Tr("주소 복사"), QString(QChar(0x2750)), [endpoint] {
                     try {
                       // Writing to the clipboard can throw. The exception is swallowed here
                       // because it must not travel out through Qt's event handling; the copy then
                       // simply does not happen.
                       Base::Platform::WriteClipboardText(endpoint);
                     } catch (const std::exception&) {
                     }
                   }, false});
  // Shown when screenshots are switched on and one exists for this host, so the item is not there
  // with nothing to delete.
  if (HomeShots::Enabled() && HomeShots::Has(h.Id))
    third.push_back({Tr("스크린샷 지우기"), TrashGlyph, [this, h] {
                       HomeShots::Delete(h.Id);
                       if (owner_)
                         owner_->Notify(Lang::TrFormat("{0}의 스크린샷을 지웠습니다", h.Title()), TrashGlyph.toStdString(), {}, {},
                                        ToastMs);
                     }, false});

  HostMenuCard::Status status;
  // A live connection outranks the cached probe: a connected host whose last probe failed is still
  // shown as connected. With neither a connection nor a probe result, status keeps its defaults.
  if (owner_ && owner_->IsConnected(h.Id)) status = {true, Tr("연결됨"), true};
  else if (auto r = Network::Reachability::Cached(h)) status = {true, *r ? Tr("응답함") : Tr("응답 없음"), *r};
  // Deletion is kept out of the sections and passed by address. It is a local, so the pointer is
  // good only until HostMenu returns.
  MenuAct danger{Tr("삭제"), TrashGlyph, [this, h] { DeleteHost(h); }, false};
  std::vector<HostMenuCard::Section> sections = {{Tr("열기"), first}, {Tr("관리"), second}, {Tr("기타"), third}};
  HostMenuCard::Show(anchor, fromPointer, h, status, top, sections, &danger);
}

// Builds the menu without showing it. Unlike the sort and view menus it does not delete itself on
// close, so the caller has to show it and dispose of it; otherwise it lives as long as the panel,
// its parent.
QMenu* VaultPanel::GroupMenu(const std::string& group) {
  auto* menu = new QMenu(this);
  bool only = filter_.group == group;
  auto* filterItem = menu->addAction(FolderGlyph + "  " + (only ? Tr("모두 보기") : Tr("이 그룹만 보기")));
  connect(filterItem, &QAction::triggered, this, [this, group] {
    // Compares with the filter as it stands when the item is chosen: with "lab" filtered, choosing
    // it on "lab" clears the filter, while on "office" it switches the filter to "office".
    filter_.group = filter_.group == group ? std::nullopt : std::optional<std::string>(group);
    Render();
  });
  menu->addSeparator();
  // Collects the hosts that can be connected together: in this group, not behind a source host,
  // and with a protocol whose enum value is below 3. Reordering the protocol enum would change
  // this choice.
  std::vector<Host> hosts;
  if (vault_)
    for (const auto& h : vault_->Hosts())
      if (h.Group == group && !h.HasSourceHost() && static_cast<int>(h.Protocol) < 3) hosts.push_back(h);
  // A single host gets no such item. The label shows the capped number but the callback passes the
  // full list: with a limit of 16 and 20 hosts it reads 16 while ConnectMany receives 20, so the
  // owner has to apply the limit.
  if (hosts.size() > 1) {
    int n = static_cast<int>(std::min(hosts.size(), VaultOwner::ManyLimit));
    auto* all = menu->addAction(Q(Lang::TrFormat("{0}대 모두 연결", n)));
    all->setObjectName("vaultConnectAll");
    connect(all, &QAction::triggered, this, [this, hosts] {
      if (owner_) owner_->ConnectMany(hosts);
    });
  }
  connect(menu->addAction(Tr("여러 대 연결")), &QAction::triggered, this, [this, group] { OpenMultiConnect(group); });
  menu->addSeparator();
  // A disabled action serves as a heading that cannot be chosen.
  menu->addAction(Tr("그룹 아이콘"))->setEnabled(false);
  auto* grid = new QWidget;
  grid->setFixedWidth(204);
  auto* flow = new FlowLayout(grid, 2);
  for (const char* g : GroupGlyphs) {
    auto* b = Ui::GlyphButton(QString::fromUtf8(g), {}, 15);
    std::string glyph = g;
    // The click handler may find the menu already deleted; the guarded pointer then reads as null
    // and closing is skipped.
    QPointer<QMenu> m = menu;
    connect(b, &QToolButton::clicked, this, [this, group, glyph, m] {
      SetGroupIcon(group, glyph);
      // A click on a widget inside a menu does not close the menu the way choosing an action does,
      // so it is closed by hand.
      if (m) m->close();
      Render();
    });
    flow->addWidget(b);
  }
  auto* holder = new QWidgetAction(menu);
  // The widget action takes ownership of the grid, which was created without a parent, and the
  // menu owns the action, so all of it goes with the menu.
  holder->setDefaultWidget(grid);
  menu->addAction(holder);
  return menu;
}

// A chosen icon wins, even for the empty group name. Without one, a named group gets the folder
// glyph and the empty name gets nothing.
std::optional<std::string> VaultPanel::GroupIcon(const std::string& group) const {
  auto icons = ReadGroupIcons(Base::Prefs::GetString(VaultKeys::GroupIcons, "{}"));
  if (auto it = icons.find(group); it != icons.end()) return it->second;
  if (!group.empty()) return FolderGlyph.toStdString();
  return std::nullopt;
}

// Reads the whole map, changes one entry and writes all of it back, so the icons of other groups
// survive. It does not redraw; the caller calls Render.
void VaultPanel::SetGroupIcon(const std::string& group, const std::string& glyph) {
  auto icons = ReadGroupIcons(Base::Prefs::GetString(VaultKeys::GroupIcons, "{}"));
  icons[group] = glyph;
  Base::Prefs::SetString(VaultKeys::GroupIcons, GroupIconsText(icons));
}

void VaultPanel::ShowSortMenu() {
  auto* menu = new QMenu(this);
  // popup returns at once and a new menu is made on each call, so the menu must delete itself when
  // it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  SortMode now = CurrentSort();
  std::pair<const char*, std::pair<SortMode, QString>> items[] = {
      {VaultKeys::Grouped, {SortMode::Grouped, Tr("그룹별")}},
      {VaultKeys::ByName, {SortMode::ByName, Tr("이름순")}},
      {VaultKeys::Recent, {SortMode::Recent, Tr("최근 사용순")}}};
  for (const auto& [key, v] : items) {
    std::string k = key;
    // Unselected items start with three spaces where the selected one has its check mark, which
    // keeps the labels roughly in line.
    auto* a = menu->addAction((v.first == now ? CheckGlyph : QString("   ")) + "  " + v.second);
    connect(a, &QAction::triggered, this, [this, k] {
      Base::Prefs::SetString(VaultKeys::Sort, k);
      Render();
    });
  }
  menu->popup(sortButton_->mapToGlobal(QPoint(0, sortButton_->height())));
}

void VaultPanel::ShowViewMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(Tr("목록 모양"))->setEnabled(false);
  bool compact = CompactStyle();
  std::pair<const char*, QString> styles[] = {{VaultKeys::Detailed, Tr("자세히")}, {VaultKeys::Compact, Tr("간단히")}};
  for (const auto& [key, label] : styles) {
    std::string k = key;
    // True for the style in use. With compact false, the detailed key gives false == false and is
    // marked, while the compact key gives true == false and is not.
    bool on = (k == VaultKeys::Compact) == compact;
    connect(menu->addAction((on ? CheckGlyph : QString("   ")) + "  " + label), &QAction::triggered, this, [this, k] {
      Base::Prefs::SetString(VaultKeys::Style, k);
      Render();
    });
  }
  // The backup of every saved computer with its secrets and of the port-forward rules.
  if (vault_) {
    menu->addSeparator();
    menu->addAction(Tr("백업"))->setEnabled(false);
    auto* exportItem = menu->addAction(QString("   ") + "  " + Tr("백업 내보내기…"));
    exportItem->setObjectName("vaultBackupExport");
    connect(exportItem, &QAction::triggered, this, [this] {
      // The owner is looked at when the item is chosen. Without one there is no port-forward
      // store, and the backup flow receives a null pointer in its place.
      VaultBackupFlow::Export(owner_ ? owner_->Window() : window(), *vault_, owner_ ? owner_->Forwards() : nullptr);
    });
    auto* importItem = menu->addAction(QString("   ") + "  " + Tr("백업 가져오기…"));
    importItem->setObjectName("vaultBackupImport");
    connect(importItem, &QAction::triggered, this, [this] {
      VaultBackupFlow::Import(owner_ ? owner_->Window() : window(), *vault_, owner_ ? owner_->Forwards() : nullptr);
    });
  }
  // The button is found by its object name, which must therefore stay "vaultView". Before a header
  // exists, the menu opens below the panel itself.
  QWidget* anchor = header_ ? header_->findChild<QWidget*>("vaultView") : this;
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void VaultPanel::OpenMultiConnect(std::optional<std::string> group) {
  if (!owner_ || !vault_) return;
  MultiConnect::Show(owner_, *vault_, std::move(group));
}

// Asks before merging the pairs in dupes_. The question lists the affected titles, and nothing in
// the vault changes unless it is confirmed.
void VaultPanel::Merge() {
  QWidget* owner = owner_ ? owner_->Window() : window();
  if (!owner || !vault_) return;
  auto hosts = vault_->Hosts();
  std::vector<std::pair<std::string, int>> lines;
  for (const auto& pair : dupes_) {
    const auto& dup = pair.first;
    auto it = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.Id == dup; });
    // A pair whose host has left the vault since dupes_ was filled adds nothing to the question.
    if (it == hosts.end()) continue;
    auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == it->Title(); });
    // Each pair names one duplicate, so a title's first pair stands for two entries, the duplicate
    // and the one it matches. Three entries with the same title make two pairs: the count starts
    // at 2 and goes to 3.
    if (line == lines.end()) lines.emplace_back(it->Title(), 2);
    else ++line->second;
  }
  QString text = Tr("같은 컴퓨터를 가리키는 항목을 하나로 합칩니다.") + "\n";
  for (const auto& [title, n] : lines) text += "\n\u2022 " + Q(Lang::TrFormat("{0} ({1}개)", title, n));
  if (!Dialogs::Ask(owner, Tr("중복 합치기"), text, Tr("합치기"), false)) return;
  int merged = Hosts::VaultDedup::RemoveDuplicates(*vault_, dupes_);
  // The number reported is the one RemoveDuplicates returns, not the count shown in the question.
  if (owner_) owner_->Notify(Base::LangCount::Tr("{0}대를 합쳤습니다", merged), CheckGlyph.toStdString(), {}, {}, ToastMs);
  Render();
}

void VaultPanel::DeleteHost(const Host& host) {
  if (!vault_) return;
  std::string id = host.Id;
  // The host leaves the vault at once, and the returned function puts it back. Screenshots and
  // usage figures are removed in the callback, once the deletion is final, so an undo still finds
  // them. Only the id is captured, as the host is gone by then.
  auto undo = vault_->DeleteWithUndo(host, [id] {
    UiTimer::Post([id] {
      HomeShots::Delete(id);
      Activity::Stats::Remove(id);
    });
  });
  // The vault's undo would restore the host even after the deletion became final; the
  // notification's action is good only while the undo time lasts.
  int64_t deadline = Sys::TickMs() + UndoMs;
  // With an undo time of 10000 ms, an undo after 9000 ms restores the host; at 10000 ms or later
  // it does nothing. The notification is given the same time, so the two must change together.
  auto undoInTime = [undo, deadline] {
    if (Sys::TickMs() < deadline) undo();
  };
  if (owner_)
    owner_->Notify(Lang::TrFormat("{0}을(를) 지웠습니다", host.Title()), TrashGlyph.toStdString(), Lang::Tr("되돌리기"),
                   undoInTime, UndoMs);
}

void VaultPanel::TogglePinned(const Host& host) {
  if (!vault_) return;
  // The flag is flipped on a clone because the host passed in is const; the vault learns of the
  // change through Put.
  Host copy = host.Clone();
  copy.Favourite = !copy.Favourite;
  vault_->Put(copy);
}

void VaultPanel::DuplicateHost(const Host& host) {
  if (!vault_) return;
  vault_->Put(Duplicate(host, vault_->Hosts()));
}

void VaultPanel::ToggleLocalOnly(const Host& host) {
  if (!vault_) return;
  bool becomes = !host.LocalOnly;
  // Going local while signed in removes the host from the cloud and from the other devices, so it
  // is confirmed first. Going back to the cloud, or changing it while signed out, happens without
  // a question.
  if (becomes && account_.signedIn && account_.signedIn()) {
    if (!Dialogs::Ask(owner_ ? owner_->Window() : window(), Tr("이 PC에만 보관"),
                      Tr("이 컴퓨터는 클라우드에서 지워지고 다른 기기에서 보이지 않습니다."), Tr("이 PC에만 보관"), true))
      return;
  }
  vault_->Put(Hosts::Vault::WithLocalOnly(host, becomes));
  if (owner_)
    owner_->Notify(becomes ? Lang::TrFormat("{0}은(는) 이제 이 PC에만 보관됩니다", host.Title())
                           : Lang::TrFormat("{0}을(를) 다시 클라우드에 보관합니다", host.Title()),
                   "\u2601", {}, {}, ToastMs);
}

// ---- The account bar ----

void VaultPanel::RenderAccountBar() {
  // The old bar is cleared first, so calling this again replaces the bar instead of adding a
  // second one.
  ClearLayout(accountHolder_->layout());
  // Each account callback may be unset and is tested before it is called. Without them the bar
  // shows a signed-out user, an empty name and the state None.
  bool signedIn = account_.signedIn && account_.signedIn();
  std::string name = signedIn && account_.name ? account_.name() : std::string();
  AccountState state = account_.state ? account_.state() : AccountState::None;
  bool paused = Base::Prefs::GetBool("syncPaused", false);
  auto [stateText, stateTone] = SyncStateLook(state, paused, account_.networkFailure && account_.networkFailure());
  Tone tone = stateTone == StateTone::Success ? Ui::OkTone
              : stateTone == StateTone::Warning ? Ui::WarningTone
              : stateTone == StateTone::Danger  ? Ui::DangerTone
                                                : Ui::FaintTone;
  // The red border and text are kept for a signed-in account, so a signed-out bar looks normal
  // whatever the sync state is.
  bool danger = signedIn && stateTone == StateTone::Danger;
  QPointer<QWidget> buttons;
  // The click acts on the sign-in state captured when the bar was built, so a change of account
  // needs a new RenderAccountBar. Signed out, it starts the sign-in if there is one and otherwise
  // says that accounts are not available.
  auto* bar = new Pill(Ui::CardTone, 14, [this, signedIn] {
    if (signedIn) {
      if (account_.openSync) account_.openSync();
      RenderAccountBar();
    } else if (account_.signIn) {
      account_.signIn();
    } else if (owner_) {
      owner_->Notify(Lang::Tr("이 프로그램에서는 아직 계정을 쓸 수 없습니다"), "\u2601", {}, {}, ToastMs);
    }
  }, danger ? Ui::DangerTone.WithAlpha(127) : Ui::LineTone);
  bar->setObjectName("vaultAccountBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 10, 10, 10);
  auto* avatar = new Pill(signedIn ? Ui::AccentTone : Ui::SubtleTone, 17);
  avatar->setFixedSize(34, 34);
  auto* al = new QHBoxLayout(avatar);
  al->setContentsMargins(0, 0, 0, 0);
  // A signed-in name "abc" gives "A", a signed-in account without a name gives "?", and signed out
  // the circle stays empty.
  QString letter = signedIn ? (name.empty() ? QString("?") : Q(name).left(1).toUpper()) : QString();
  auto* letterText = Ui::Text(letter, 14, Tone::Fixed(0xFFFFFFFF), 700);
  letterText->setAlignment(Qt::AlignCenter);
  al->addWidget(letterText);
  avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(avatar);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(10, 0, 4, 0);
  texts->setSpacing(3);
  texts->addWidget(Ui::Text(signedIn ? Q(name) : Tr("로그인하지 않음"), 13, Ui::TextTone, 600));
  auto* line = new QHBoxLayout;
  line->setSpacing(5);
  if (signedIn) {
    line->addWidget(new DotMark(tone, 7, 0), 0, Qt::AlignVCenter);
    line->addWidget(Ui::Text(Q(stateText), 11.5, danger ? Ui::DangerTone : Ui::SubTone, danger ? 600 : 400), 1);
  } else {
    line->addWidget(Ui::Text(Tr("로그인하면 컴퓨터 목록을 다른 기기와 맞춥니다"), 11.5, Ui::SubTone, 400, true), 1);
  }
  texts->addLayout(line);
  // Lets clicks on the bar's present children fall through to the bar. It must run before the sync
  // and settings buttons are added below, or they would stop taking clicks.
  for (auto* w : bar->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addLayout(texts, 1);
  // Syncing by hand is offered while sync is running or has failed, but not while it is paused or
  // in another state.
  if (signedIn && !paused && (state == AccountState::Running || state == AccountState::Failed)) {
    auto* sync = Ui::GlyphButton(QString(QChar(0x21BB)), Tr("지금 동기화"), 14);
    connect(sync, &QToolButton::clicked, this, [this] {
      if (account_.syncNow) account_.syncNow();
      if (owner_) owner_->Notify(Lang::Tr("동기화를 시작했습니다"), "\u21BB", {}, {}, ToastMs);
    });
    row->addWidget(sync);
  }
  // The button exists only when the callback is set, which is why its handler calls it without a
  // test. It does not depend on being signed in.
  if (account_.openSettings) {
    auto* settings = Ui::GlyphButton(QString(QChar(0x2699)), Tr("계정 설정"), 15);
    connect(settings, &QToolButton::clicked, this, [this] { account_.openSettings(); });
    row->addWidget(settings);
  }
  accountHolder_->layout()->addWidget(bar);
}

}  // namespace Pylonar::UI
