/*
 * Lets a person pick several hosts and open them together, and keeps named sets of hosts as
 * bundles in the preferences. Make builds the dialog around one shared State, which holds the
 * eligible hosts, the group filter and the picked ids; the list and the footer are drawn from that
 * state. A click on a row changes the state at once but posts the redraw, because the redraw
 * deletes the row being clicked. Picked hosts and bundles both end in the owner's ConnectMany,
 * after the dialog has been closed. The owner may be null: nothing is then opened or announced.
 */
#include "main/ui/vault/multi_connect.h"

#include <algorithm>
#include <fstream>
#include <map>

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/kit/qt_text.h"
#include "main/text/host_text.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/vault/vault_owner.h"
#include "main/ui/vault/vault_tiles.h"
#include "main/base/storage.h"

namespace Pylonar::UI {

using Base::Lang;
using Hosts::Host;

namespace {

const std::string SuccessGlyph = "\u2713";
const std::string WarningGlyph = "\u26A0";

}  // namespace

// With nothing stored, the default is an empty JSON list, which means no bundles.
std::vector<Bundle> MultiConnect::LoadBundles() { return ParseBundles(Base::Prefs::GetString(VaultKeys::Bundles, "[]")); }

// Overwrites the whole stored list, so callers load it, change it and pass all of it back. The
// owner is told only after the write, so it can read the new list at once.
void MultiConnect::SaveBundles(VaultOwner* owner, const std::vector<Bundle>& bundles) {
  Base::Prefs::SetString(VaultKeys::Bundles, BundlesText(bundles));
  if (owner) owner->BundlesChanged();
}

void MultiConnect::SaveAs(VaultOwner* owner, QWidget* dialogOwner, const std::vector<std::string>& ids,
                          const std::string& suggested) {
  auto answer = Dialogs::Prompt(dialogOwner, Tr("묶음으로 저장"), Tr("묶음 이름"), Q(suggested), Tr("저장"));
  // A cancelled prompt gives no answer and leaves the stored bundles alone.
  if (!answer) return;
  std::string name = Text::HostText::Trim(answer->toStdString());
  auto list = WithBundle(LoadBundles(), name, ids);
  // When WithBundle gives no list back, nothing is written and no message appears.
  if (!list) return;
  SaveBundles(owner, *list);
  if (owner)
    owner->Notify(Lang::TrFormat("묶음 {0}을(를) 저장했습니다 ({1}대)", name, static_cast<int64_t>(ids.size())), SuccessGlyph,
                  {}, {}, 4500);
}

// An empty folder means the person's desktop. A standard exception thrown on the way ends in the
// log and a warning notice instead of reaching the caller.
void MultiConnect::MakeShortcut(VaultOwner* owner, const Bundle& bundle, std::filesystem::path folder) {
  try {
    if (folder.empty()) folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    if (folder.empty()) throw std::runtime_error("no desktop folder");
    std::error_code ec;
    // This link leads to the running binary, so the shortcut starts the same program wherever it
    // is installed.
    std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    auto entry = BundleEntry(bundle, program,
                             Lang::TrFormat("Pylonar로 {0} 묶음({1}대)을 엽니다", bundle.name,
                                            static_cast<int64_t>(bundle.hostIds.size())),
                             folder);
    std::filesystem::create_directories(folder);
    Base::Storage::WriteFileAtomic(entry.path, entry.text);
    // Adds the execute bit to the mode the file already has and leaves the other bits alone. The
    // file must exist by now, so this follows the write.
    std::filesystem::permissions(entry.path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    Base::App::Log("Multi-connect: shortcut written to " + entry.path.string());
    if (owner) owner->Notify(Lang::TrFormat("바탕 화면에 {0} 바로 가기를 만들었습니다", bundle.name), SuccessGlyph, {}, {}, 4500);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Multi-connect: shortcut failed: ") + e.what());
    if (owner) owner->Notify(Lang::Tr("바로 가기를 만들지 못했습니다"), WarningGlyph, {}, {}, 4500);
  }
}

// A host must pass both the group filter and the search. The ids come back in the order of
// eligible, and a blank search lets the whole group through.
std::vector<std::string> MultiConnect::State::Visible(const std::string& searchText) const {
  std::string q = Text::HostText::Trim(searchText);
  std::vector<std::string> out;
  for (const auto& h : eligible) {
    // Hosts without a group have an empty Group, while the filter marks them with the key NoGroup,
    // so that key is turned back into an empty string before comparing.
    if (filterKey != AllGroups && h.Group != (filterKey == NoGroup ? std::string() : filterKey)) continue;
    bool pass = q.empty();
    // A leading # limits the search to tags: "#web" finds a host tagged "Webserver" but not one
    // merely titled "web". Without it, tags are searched along with the other texts.
    if (!pass && q[0] == '#') {
      std::string tq = q.substr(1);
      pass = std::any_of(h.Tags.begin(), h.Tags.end(), [&](const std::string& t) { return ContainsIgnoringCase(t, tq); });
    } else if (!pass) {
      const std::string texts[] = {h.Title(), h.Address, h.Endpoint(), h.User, h.Group, Hosts::ProtocolName(h.Protocol)};
      pass = std::any_of(std::begin(texts), std::end(texts), [&](const std::string& t) { return ContainsIgnoringCase(t, q); }) ||
             std::any_of(h.Tags.begin(), h.Tags.end(), [&](const std::string& t) { return ContainsIgnoringCase(t, q); });
    }
    if (pass) out.push_back(h.Id);
  }
  return out;
}

bool MultiConnect::State::IsSelected(const std::string& id) const {
  return std::find(selected.begin(), selected.end(), id) != selected.end();
}

// Together with SelectAll this keeps each id at most once in selected, in the order of picking;
// the footer relies on that when it shows the size as the number of hosts.
void MultiConnect::State::Toggle(const std::string& id) {
  auto it = std::find(selected.begin(), selected.end(), id);
  if (it != selected.end()) selected.erase(it);
  else selected.push_back(id);
}

// Walks eligible and not selected, so the hosts come in list order whatever the order of the
// clicks. Picking c and then a gives a, c.
std::vector<Host> MultiConnect::State::SelectedHosts() const {
  std::vector<Host> out;
  for (const auto& h : eligible)
    if (IsSelected(h.Id)) out.push_back(h);
  return out;
}

// Works only on the hosts now visible; picks hidden by the filter or search stay. With a, b, c
// visible and a picked, the first call adds b and c, and the next removes all three.
void MultiConnect::State::SelectAll(const std::string& search) {
  auto visible = Visible(search);
  bool all = std::all_of(visible.begin(), visible.end(), [&](const std::string& id) { return IsSelected(id); });
  for (const auto& id : visible) {
    if (all) std::erase(selected, id);
    else if (!IsSelected(id)) selected.push_back(id);
  }
}

namespace {

using Chips = std::vector<std::pair<std::string, QString>>;
using Redraw = std::shared_ptr<std::function<void()>>;

// The group chips: every host, then the groups by the person's text order, the empty group last.
Chips GroupChips(const std::vector<Host>& eligible) {
  std::vector<std::string> groups;
  for (const auto& h : eligible)
    if (std::find(groups.begin(), groups.end(), h.Group) == groups.end()) groups.push_back(h.Group);
  std::stable_sort(groups.begin(), groups.end(), [](const std::string& a, const std::string& b) {
    // When just one of the two names is empty, the other goes first, which puts the empty group at
    // the end. The text comparison is reached only when both or neither are empty.
    if (a.empty() != b.empty()) return b.empty();
    return QString::localeAwareCompare(Q(a), Q(b)) < 0;
  });
  Chips chips;
  chips.emplace_back(MultiConnect::AllGroups, Q(Lang::TrFormat("전체 {0}", static_cast<int64_t>(eligible.size()))));
  for (const auto& g : groups) {
    // Counts over all eligible hosts, so the number on a chip does not depend on the search text.
    auto n = std::count_if(eligible.begin(), eligible.end(), [&](const Host& h) { return h.Group == g; });
    chips.emplace_back(g.empty() ? MultiConnect::NoGroup : g,
                       (g.empty() ? Tr("그룹 없음") : Q(g)) + " (" + QString::number(n) + ")");
  }
  return chips;
}

// The controls of the dialog that its drawing and its buttons reach.
struct Parts {
  // Body fills these except saveAs and connect, which Footer fills; both must run before a copy is
  // captured by a handler. The pointers own nothing, as the widgets belong to the dialog.
  QVBoxLayout* bundles = nullptr;
  FlowLayout* chips = nullptr;
  QLineEdit* search = nullptr;
  TextBlock* count = nullptr;
  QPushButton* selectAll = nullptr;
  QVBoxLayout* list = nullptr;
  QPushButton* saveAs = nullptr;
  QPushButton* connect = nullptr;
};

// The saved bundles, the group chips, the search box, the count with select-all, and the list.
QWidget* Body(Parts& p) {
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* bundles = new QWidget;
  p.bundles = new QVBoxLayout(bundles);
  p.bundles->setContentsMargins(0, 0, 0, 0);
  auto* chipBox = new QWidget;
  p.chips = new FlowLayout(chipBox, 6);
  chipBox->setContentsMargins(0, 0, 0, 8);
  p.search = Ui::Input({}, Tr("이름, 주소, #태그로 찾기"));
  p.search->setObjectName("multiSearch");
  p.count = Ui::Text({}, 12.5, Ui::WarningTone, 600);
  p.selectAll = Ui::Button(Tr("모두 선택"), false);
  p.selectAll->setObjectName("multiSelectAll");
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(p.count, 1, Qt::AlignVCenter | Qt::AlignLeft);
  countRow->addWidget(p.selectAll);
  auto* list = new QWidget;
  p.list = new QVBoxLayout(list);
  p.list->setContentsMargins(0, 0, 14, 0);
  p.list->setSpacing(4);
  auto* scroll = new QScrollArea;
  // The list widget follows the width of the viewport, which is why the horizontal bar can be
  // turned off below.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(MultiConnect::ListHeight);
  scroll->setMinimumHeight(220);
  scroll->setWidget(list);
  v->addWidget(bundles);
  v->addWidget(chipBox);
  v->addWidget(p.search);
  v->addSpacing(8);
  v->addLayout(countRow);
  v->addSpacing(8);
  v->addWidget(scroll, 1);
  return content;
}

// Save as a bundle on the left; cancel and connect on the right.
void Footer(Modal* dialog, Parts& p) {
  p.saveAs = Ui::Button(Tr("묶음으로 저장"), false, "\u2606");
  p.saveAs->setObjectName("multiSaveAs");
  dialog->Footer()->addWidget(p.saveAs);
  dialog->AddButton(Tr("취소"), false);
  // The label stays empty here because the footer function in Make writes it together with the
  // count.
  p.connect = dialog->AddButton({}, true, {}, std::nullopt, false);
  p.connect->setObjectName("multiConnect");
}

// One host of the list: its tick, protocol, title, user and address; a click anywhere toggles it.
QWidget* HostRow(const Host& h, bool on, std::function<void(bool checked)> ticked, std::function<void()> toggle) {
  auto* row = new Pill(on ? Ui::AccentTone.WithAlpha(40) : Ui::SubtleTone, 10, std::move(toggle));
  row->setObjectName("multiRow");
  row->setAccessibleName(Q(h.Title()));
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(10, 6, 10, 6);
  auto* box = new QCheckBox;
  // Set before the signal is connected; otherwise drawing a picked host would already call the
  // tick handler.
  box->setChecked(on);
  QObject::connect(box, &QCheckBox::toggled, row, std::move(ticked));
  l->addWidget(box, 0, Qt::AlignVCenter);
  auto* proto = Ui::Text(Q(Hosts::ProtocolName(h.Protocol)), 10.5, Ui::AccentTone, 700);
  proto->setContentsMargins(4, 0, 8, 0);
  l->addWidget(proto);
  l->addWidget(Ui::Text(Q(h.Title()), 13.5, Ui::TextTone), 1, Qt::AlignVCenter);
  std::string second = (h.User.empty() ? "" : h.User + " \u00B7 ") + h.Endpoint();
  l->addWidget(Ui::Text(Q(second), 12, Ui::SubTone), 0, Qt::AlignVCenter);
  return row;
}

// The visible hosts by the chosen group and the search text; a toggle draws the list again
// after the click that made it.
void RenderList(const std::shared_ptr<MultiConnect::State>& state, const Parts& p, std::function<void()> footer,
                std::weak_ptr<std::function<void()>> again) {
  ClearLayout(p.list);
  auto visible = state->Visible(p.search->text().toStdString());
  if (visible.empty()) p.list->addWidget(Ui::Text(Tr("맞는 컴퓨터가 없습니다."), 13, Ui::SubTone));
  for (const auto& id : visible) {
    // Visible takes its ids from eligible, so this search finds a host each time and h can be
    // dereferenced below.
    auto h = std::find_if(state->eligible.begin(), state->eligible.end(), [&](const Host& x) { return x.Id == id; });
    auto toggle = [state, id, again, footer] {
      state->Toggle(id);
      footer();
      // Drawing at once would delete the row whose click is still being handled, so it is posted.
      // The captured strong pointer keeps the function alive until then.
      if (auto r = again.lock()) UiTimer::Post([r] { (*r)(); });
    };
    auto ticked = [state, id, toggle](bool checked) {
      // Acts only when the box disagrees with the state, so a tick that matches the selection does
      // not flip it back.
      if (checked != state->IsSelected(id)) toggle();
    };
    p.list->addWidget(HostRow(*h, state->IsSelected(id), ticked, toggle));
  }
  p.list->addStretch(1);
}

// The group chips; a click chooses the group and draws the chips and the list again.
void RenderChips(const std::shared_ptr<MultiConnect::State>& state, const Parts& p, const Chips& chips,
                 std::weak_ptr<std::function<void()>> chipsAgain, std::weak_ptr<std::function<void()>> listAgain) {
  p.chips->Clear();
  for (const auto& [key, label] : chips) {
    bool on = key == state->filterKey;
    std::string k = key;
    auto* chip = new Pill(on ? Ui::AccentTone.WithAlpha(56) : Ui::SubtleTone, 8, [state, k, chipsAgain, listAgain] {
      state->filterKey = k;
      auto chipsNow = chipsAgain.lock();
      auto listNow = listAgain.lock();
      if (chipsNow && listNow) UiTimer::Post([chipsNow, listNow] {
        (*chipsNow)();
        (*listNow)();
      });
    });
    auto* l = new QHBoxLayout(chip);
    l->setContentsMargins(10, 4, 10, 4);
    l->addWidget(Ui::Text(label, 12.5, on ? Ui::AccentTone : Ui::TextTone, on ? 600 : 400));
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    p.chips->addWidget(chip);
  }
}

// A saved bundle's button: a click opens its hosts, its menu makes a desktop shortcut or
// removes the bundle.
QPushButton* BundleButton(VaultOwner* owner, Hosts::Vault* store, const Bundle& b, QPointer<Modal> dlg) {
  // The number counts the saved ids, including hosts no longer in the vault, while the tooltip
  // names only those still found. Three ids with one host deleted show 3 and two titles.
  auto* button = Ui::Button(Q(b.name) + " \u00B7 " + QString::number(b.hostIds.size()), false, "\u25A3");
  button->setObjectName("multiBundle");
  QStringList titles;
  for (const auto& id : b.hostIds)
    if (auto h = store->Find(id)) titles << Q(h->Title());
  button->setToolTip(titles.join(", ") + "\n" + Tr("오른쪽 단추로 바로 가기를 만들거나 지웁니다"));
  // The bundle is captured by value because the list it came from ends with RenderBundles. The
  // vault is held as a bare pointer and must outlive the button.
  QObject::connect(button, &QPushButton::clicked, button, [owner, store, b, dlg] {
    std::vector<Host> hosts;
    for (const auto& id : b.hostIds)
      if (auto h = store->Find(id)) hosts.push_back(*h);
    // The dialog closes even when none of the bundle's hosts exist any more; in that case nothing
    // is opened.
    if (dlg) dlg->Close(true);
    if (owner && !hosts.empty()) owner->ConnectMany(hosts);
  });
  button->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu and the question below run their own event loops, during which the button may be
  // deleted; the guarded pointer then becomes null.
  QPointer<QPushButton> self = button;
  QObject::connect(button, &QWidget::customContextMenuRequested, button, [owner, b, dlg, self](const QPoint& at) {
    QMenu menu;
    auto* shortcut = menu.addAction("\u2197  " + Tr("바탕 화면 바로 가기 만들기"));
    auto* remove = menu.addAction("\u2715  " + Q(Lang::TrFormat("{0} 묶음 지우기", b.name)));
    // A dismissed menu returns null, which matches neither action.
    QAction* chosen = menu.exec(self->mapToGlobal(at));
    if (chosen == shortcut) MultiConnect::MakeShortcut(owner, b);
    if (chosen == remove && dlg &&
        Dialogs::Ask(dlg, Q(Lang::TrFormat("{0} 묶음 지우기", b.name)), Tr("묶음만 지우고 컴퓨터는 그대로 둡니다."),
                     Tr("지우기"), true)) {
      // Read afresh, since the stored list may have changed after this button was made. Removal
      // goes by name, so every entry with that name is dropped.
      auto rest = MultiConnect::LoadBundles();
      std::erase_if(rest, [&](const Bundle& x) { return x.name == b.name; });
      MultiConnect::SaveBundles(owner, rest);
      // The button's own signal is still being handled here, so its deletion is left to the event
      // loop.
      if (self) self->deleteLater();
    }
  });
  return button;
}

// The saved bundles over the chips, when there are any.
void RenderBundles(VaultOwner* owner, Hosts::Vault& vault, QVBoxLayout* layout, QPointer<Modal> dlg) {
  ClearLayout(layout);
  auto saved = MultiConnect::LoadBundles();
  if (saved.empty()) return;
  layout->addWidget(Ui::Text(Tr("저장한 묶음"), 12, Ui::SubTone));
  auto* wrap = new QWidget;
  auto* flow = new FlowLayout(wrap, 6);
  wrap->setContentsMargins(0, 6, 0, 12);
  for (const auto& b : saved) flow->addWidget(BundleButton(owner, &vault, b, dlg));
  layout->addWidget(wrap);
}

}  // namespace

// Builds the dialog without showing it. A caller that passes stateOut shares the state the dialog
// works on, so its changes affect what the dialog draws and connects.
Modal* MultiConnect::Make(VaultOwner* owner, Hosts::Vault& vault, std::optional<std::string> group,
                          std::shared_ptr<State>* stateOut) {
  QWidget* parent = owner ? owner->Window() : nullptr;
  auto* dialog = new Modal(parent, Tr("여러 대 연결"), Tr("함께 열 컴퓨터를 고르세요"), "\u25A3", std::nullopt, Width);
  auto state = std::make_shared<State>();
  for (const auto& h : vault.Hosts())
    if (static_cast<int>(h.Protocol) < 3 && !h.HasSourceHost()) state->eligible.push_back(h);
  // No group starts with all hosts, an empty string with the hosts that have no group, and any
  // other text with the group of that name.
  state->filterKey = !group ? AllGroups : group->empty() ? NoGroup : *group;
  if (stateOut) *stateOut = state;

  Parts p;
  dialog->SetContent(Body(p));
  Footer(dialog, p);

  QPointer<Modal> dlg = dialog;
  // Must be called after each change to selected, since the count, the button's label and its
  // enabled state are not updated elsewhere.
  auto footer = [state, count = p.count, connectButton = p.connect] {
    auto n = static_cast<int64_t>(state->selected.size());
    count->SetFullText(Q(Lang::TrFormat("{0}대 선택됨", n)));
    connectButton->setText(Q(Lang::TrFormat("{0}대 연결", n)));
    connectButton->setEnabled(n > 0);
  };
  auto renderList = std::make_shared<std::function<void()>>();
  auto renderChips = std::make_shared<std::function<void()>>();
  // The stored functions get weak pointers to themselves: one that held its own shared pointer
  // would never be freed.
  std::weak_ptr<std::function<void()>> listAgain = renderList, chipsAgain = renderChips;
  *renderList = [state, p, footer, listAgain] { RenderList(state, p, footer, listAgain); };
  *renderChips = [state, p, chips = GroupChips(state->eligible), listAgain, chipsAgain] {
    RenderChips(state, p, chips, chipsAgain, listAgain);
  };
  RenderBundles(owner, vault, p.bundles, dlg);
  (*renderChips)();
  (*renderList)();
  footer();

  // This handler and the select-all one hold the list's redraw strongly, which keeps it alive
  // after Make returns; the rows reach it only through the weak pointer.
  Ui::WatchText(p.search, [renderList](const QString&) { (*renderList)(); });
  QObject::connect(p.selectAll, &QPushButton::clicked, dialog,
                   [state, search = p.search, selectAll = p.selectAll, renderList, footer] {
                     // The selection changes first, because the label, the list and the footer
                     // below are all worked out from the new state.
                     state->SelectAll(search->text().toStdString());
                     auto visible = state->Visible(search->text().toStdString());
                     bool all = std::all_of(visible.begin(), visible.end(),
                                            [&](const std::string& id) { return state->IsSelected(id); });
                     selectAll->setText(all ? Tr("모두 해제") : Tr("모두 선택"));
                     (*renderList)();
                     footer();
                   });
  QObject::connect(p.connect, &QPushButton::clicked, dialog, [state, owner, dlg] {
    if (state->selected.empty()) return;
    // The hosts are copied out before the dialog closes, so the connection does not depend on the
    // dialog still existing.
    auto hosts = state->SelectedHosts();
    if (dlg) dlg->Close(true);
    if (owner) owner->ConnectMany(hosts);
  });
  std::string suggested = group.value_or("");
  QObject::connect(p.saveAs, &QPushButton::clicked, dialog, [state, owner, dlg, suggested] {
    if (state->selected.empty()) return;
    // Taken through SelectedHosts, so a bundle keeps its ids in list order and not in the order of
    // the clicks.
    std::vector<std::string> ids;
    for (const auto& h : state->SelectedHosts()) ids.push_back(h.Id);
    SaveAs(owner, dlg, ids, suggested);
  });
  QPointer<QLineEdit> box = p.search;
  // Posted so that the focus is set from the event loop and not while the dialog is still being
  // built. The guarded pointer covers a dialog deleted before then.
  UiTimer::Post([box] {
    if (box) box->setFocus();
  });
  return dialog;
}

// Make leaves the dialog to its caller, so it is scheduled for deletion here once ShowModal has
// returned and its result is held.
std::optional<bool> MultiConnect::Show(VaultOwner* owner, Hosts::Vault& vault, std::optional<std::string> group) {
  Modal* dialog = Make(owner, vault, std::move(group));
  auto result = dialog->ShowModal();
  dialog->deleteLater();
  return result;
}

}  // namespace Pylonar::UI
