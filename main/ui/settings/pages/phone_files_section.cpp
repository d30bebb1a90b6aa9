// The folders of this PC that paired phones may browse: the switch, one row per shared folder
// (the profile folder while the list is empty), drives and the all-drives entry, each share of
// a drive confirmed first. The list is one setting; the section is drawn again after each change.
#include <algorithm>
#include <memory>

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/phone/folders/phone_folders.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/page_parts.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/phone_page.h"
#include "main/ui/settings/setting_rows.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

using Base::Prefs;
using Link::PhoneFolders;

namespace {

// The panel is a view of one stored list, and this state is what its handlers share. A handler
// reads the list from PhoneFolders, changes a copy of the lines and passes it to Save, which
// stores it and has Draw rebuild the rows. No copy of the list is held here, so each step starts
// from what is stored at that moment. The panel is a guarded pointer because a dialog or menu can
// still be open when the page goes away.
struct FilesState {
  std::shared_ptr<SettingsServices> services;
  QPointer<QWidget> panel;
  // When true, Draw still creates the two add buttons with their texts but leaves their clicks
  // unconnected.
  bool forSearch = false;
};

// "label - root" for a drive root, else the path as stored.
QString FolderText(const std::string& folder, const std::vector<PhoneFolders::Drive>& drives) {
  // Each drive is tested in a list of its own, so a match also tells which drive's description
  // belongs in front of the path.
  for (const auto& d : drives)
    if (PhoneFolders::IsDriveRoot(folder, {d})) return Q(PhoneFolders::DescribeDrive(d)) + " — " + Q(folder);
  return Q(folder);
}

// Returns the user's answer. On false the callers store nothing for this item.
bool ConfirmShare(QWidget* owner, const QString& what) {
  return Dialogs::Ask(owner, Tr("휴대폰과 나눌까요?"),
                      Q(Base::Lang::TrFormat("{0} 안의 모든 파일을 휴대폰에서 보고 받을 수 있게 됩니다.", what.toStdString())),
                      Tr("나누기"), true);
}

// Declared ahead because Save calls Draw, while the handlers that Draw connects call Save.
void Draw(const std::shared_ptr<FilesState>& state);

// Stores the lines and draws the panel again.
void Save(const std::shared_ptr<FilesState>& state, const std::vector<std::string>& lines) {
  // Storing comes first because Draw takes no lines; it reads the list back from the settings.
  PhoneFolders::Store(lines);
  Draw(state);
}

void AddFolders(const std::shared_ptr<FilesState>& state) {
  auto& pick = state->services->phone.pickFolders;
  // Without a folder picker in the services, or once the panel is gone, the click does nothing.
  if (!pick || !state->panel) return;
  QWidget* owner = state->panel->window();
  auto chosen = pick(owner, Tr("휴대폰과 나눌 폴더"), true, {});
  auto stored = PhoneFolders::Stored();
  // Starts from the effective list, not the stored one. With nothing stored that is the profile
  // folder, so adding /srv/a stores both the profile folder and /srv/a instead of replacing the
  // folder shared until now.
  auto lines = PhoneFolders::Effective(stored, PhoneFolders::Profile());
  // The all-drives entry is put back by hand; otherwise adding a folder would switch that sharing
  // off.
  if (PhoneFolders::HasAllDrives(stored)) lines.push_back(PhoneFolders::AllDrivesEntry);
  const auto drives = PhoneFolders::Drives();
  bool added = false;
  for (const auto& folder : chosen) {
    if (folder.empty() || folder[0] != '/') continue;  // not a local path
    // Refusing one drive root skips only that root; the other chosen folders are still added.
    if (PhoneFolders::IsDriveRoot(folder, drives) && !ConfirmShare(owner, FolderText(folder, drives))) continue;
    lines.push_back(folder);
    added = true;
  }
  // A cancelled or fully refused choice must not be saved, since that would turn the implied
  // profile folder into a stored entry.
  if (added) Save(state, lines);
}

void AddDrive(const std::shared_ptr<FilesState>& state, QWidget* anchor) {
  auto* menu = new QMenu(anchor);
  // Each click makes a new menu under the same anchor, so without this the closed ones would pile
  // up until the anchor is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& d : PhoneFolders::Drives()) {
    QString text = Q(PhoneFolders::DescribeDrive(d)) + " — " + Q(d.root);
    std::string root = d.root;
    // The root and text are captured as copies because the drive list lives only as long as this
    // loop.
    menu->addAction(text, menu, [state, root, text] {
      if (!state->panel || !ConfirmShare(state->panel->window(), text)) return;
      // The list is read when the entry is clicked, not when the menu opens, so a change made in
      // between is kept.
      auto stored = PhoneFolders::Stored();
      auto lines = PhoneFolders::Effective(stored, PhoneFolders::Profile());
      if (PhoneFolders::HasAllDrives(stored)) lines.push_back(PhoneFolders::AllDrivesEntry);
      lines.push_back(root);
      Save(state, lines);
    });
  }
  // This returns at once while the menu stays open; the offset puts it at the button's lower left
  // corner.
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void Draw(const std::shared_ptr<FilesState>& state) {
  if (!state->panel) return;
  // The panel must have a vertical box layout, because the result is used unchecked.
  auto* v = qobject_cast<QVBoxLayout*>(state->panel->layout());
  ClearLayout(v);
  const auto stored = PhoneFolders::Stored();
  const bool all = PhoneFolders::HasAllDrives(stored);
  const auto folders = PhoneFolders::Effective(stored, PhoneFolders::Profile());
  const auto drives = PhoneFolders::Drives();
  const bool hideCovered = Prefs::GetBool(PhoneFolders::HideCoveredKey, false);
  const auto served = PhoneFolders::ServedRoots(stored, PhoneFolders::Profile(), hideCovered, drives);
  bool anyDrive = false;
  for (const auto& f : folders) anyDrive = anyDrive || PhoneFolders::IsDriveRoot(f, drives);

  v->addWidget(Ui::Text(Tr("휴대폰에서 보이는 폴더"), 12.5, Ui::SubTone));
  // The option to hide covered folders appears only when all drives are shared and at least one
  // listed folder is not itself a drive root.
  if (all && std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return !PhoneFolders::IsDriveRoot(f, drives); })) {
    v->addWidget(Ui::Text(Tr("모든 드라이브를 나누는 동안의 폴더"), 12.5, Ui::SubTone));
    auto* hide = new QCheckBox(Tr("나눈 드라이브 안의 폴더는 따로 보이지 않기"));
    hide->setFont(Ui::FontOf(13));
    hide->setObjectName("phoneHideCovered");
    // Set before the signal is connected. The other way round, a ticked box would call Draw, which
    // would build another ticked box, without end.
    hide->setChecked(hideCovered);
    QObject::connect(hide, &QCheckBox::toggled, hide, [state](bool on) {
      Prefs::SetBool(PhoneFolders::HideCoveredKey, on);
      Draw(state);
    });
    v->addWidget(hide);
  }
  for (const auto& folder : folders) {
    auto* row = new QWidget;
    row->setObjectName("phoneFolderRow");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    const bool isDrive = PhoneFolders::IsDriveRoot(folder, drives);
    // A folder that is not served now stays listed with a note, so its row and remove button
    // remain.
    const bool available = PhoneFolders::IsServed(folder, served);
    QString text = FolderText(folder, drives);
    if (!available) text += " " + Tr("(지금은 쓸 수 없음)");
    const bool dim = !available || (all && !isDrive);
    auto* label = Ui::Text(text, 13, dim ? Ui::SubTone : Ui::TextTone, std::nullopt, true);
    // Keeps a folder name that contains markup characters from being shown as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName("phoneFolderText");
    h->addWidget(label, 1);
    if (all && !isDrive) {
      auto* fade = new QGraphicsOpacityEffect(row);
      fade->setOpacity(0.6);
      row->setGraphicsEffect(fade);
    }
    // With an empty list the row shows the implied profile folder, and there is no stored entry to
    // remove.
    if (!stored.empty()) {
      auto* remove = Ui::GlyphButton(QString(QChar(0x2715)), Tr("이 폴더를 나누지 않기"), 13);
      remove->setObjectName("phoneFolderRemove");
      std::string f = folder;
      QObject::connect(remove, &QToolButton::clicked, remove, [state, f] {
        // Edits the stored list itself, so an all-drives entry survives. Removing the last entry
        // leaves the list empty, which brings the profile folder back.
        auto lines = PhoneFolders::Stored();
        lines.erase(std::remove(lines.begin(), lines.end(), f), lines.end());
        Save(state, lines);
      });
      h->addWidget(remove, 0, Qt::AlignVCenter);
    }
    v->addWidget(row);
  }
  auto* every = new QCheckBox(Tr("모든 드라이브 나누기"));
  every->setFont(Ui::FontOf(13));
  every->setObjectName("phoneAllDrives");
  every->setChecked(all);
  QObject::connect(every, &QCheckBox::toggled, every, [state, every](bool on) {
    const auto now = PhoneFolders::Stored();
    // Acts only when the box and the stored list disagree.
    if (on == PhoneFolders::HasAllDrives(now)) return;
    if (!on) {
      auto lines = now;
      lines.erase(std::remove(lines.begin(), lines.end(), std::string(PhoneFolders::AllDrivesEntry)), lines.end());
      Save(state, lines);
      return;
    }
    if (!ConfirmShare(state->panel ? state->panel->window() : nullptr, Tr("이 PC의 모든 드라이브"))) {
      // Undoes the tick after a refusal without running this handler a second time.
      QSignalBlocker quiet(every);
      every->setChecked(false);
      return;
    }
    // The listed folders are stored along with the all-drives entry, so unticking later removes
    // that entry alone and leaves them in place.
    auto lines = PhoneFolders::Effective(now, PhoneFolders::Profile());
    lines.push_back(PhoneFolders::AllDrivesEntry);
    Save(state, lines);
  });
  v->addWidget(every);
  if (all || anyDrive) {
    auto* warn = Ui::Text(Tr("드라이브를 나누면 그 안의 시스템 파일과 개인 파일도 휴대폰에서 보입니다."), 12.5, Ui::WarningTone,
                          std::nullopt, true);
    warn->setObjectName("phoneDriveWarning");
    v->addWidget(warn);
  }
  auto* bar = new QWidget;
  auto* bh = new QHBoxLayout(bar);
  bh->setContentsMargins(0, 0, 0, 0);
  bh->setSpacing(8);
  bh->addStretch(1);
  auto* addFolder = Ui::Button(Tr("폴더 더하기"), false, "+");
  addFolder->setObjectName("phoneAddFolder");
  auto* addDrive = Ui::Button(Tr("드라이브 더하기"), false, QString(QChar(0x26C1)));
  addDrive->setObjectName("phoneAddDrive");
  if (!state->forSearch) {
    QObject::connect(addFolder, &QPushButton::clicked, addFolder, [state] { AddFolders(state); });
    QObject::connect(addDrive, &QPushButton::clicked, addDrive, [state, addDrive] { AddDrive(state, addDrive); });
  }
  bh->addWidget(addFolder);
  bh->addWidget(addDrive);
  v->addWidget(bar);
}

}  // namespace

void PhoneFilesSection::Build(QWidget* page, const std::shared_ptr<SettingsServices>& services, bool forSearch) {
  QWidget* section = SettingRows::Section(page, Tr("휴대폰에서 볼 폴더"));
  auto state = std::make_shared<FilesState>();
  state->services = services;
  state->forSearch = forSearch;
  QWidget* panel = RowsPanel("phoneFolderPanel", 6, 6);
  state->panel = panel;
  const bool on = Prefs::GetBool(PhoneFolders::OnKey, true);
  QPointer<QWidget> p(panel);
  SettingRows::ToggleRow(section, Tr("휴대폰이 이 PC의 폴더 보기"),
                         Tr("짝지은 휴대폰이 아래 폴더의 파일을 보고 받아 갈 수 있습니다.") + "\n" +
                             Tr("목록이 비면 내 홈 폴더만 나눕니다."),
                         on, [p](bool v) {
    Prefs::SetBool(PhoneFolders::OnKey, v);
    // Hiding the panel leaves the stored list untouched, so the same folders are back when the
    // switch is turned on again.
    if (p) p->setVisible(v);
  });
  // Placed first: a widget shown before it has a parent would become a window of its own.
  section->layout()->addWidget(panel);
  // Drawn even when the switch is off, so turning it on only has to show the panel.
  Draw(state);
  panel->setVisible(on);
}

}  // namespace Pylonar::UI
