#include "main/ui/split/keys_menu.h"

#include <QMenu>

#include "main/base/lang.h"
#include "main/kit/modal.h"
#include "main/ui/split/key_combo.h"
#include "main/ui/split/key_combo_dialog.h"

namespace Pylonar::UI {

namespace {
void Invalid(const std::string& combo, const KeysMenu::Neighbours& neighbours) {
  if (neighbours.warn) neighbours.warn(QString::fromStdString(Base::Lang::TrFormat("키 조합이 올바르지 않습니다: {0}", combo)));
}
}  // namespace

bool KeysMenu::SendComboTo(RdpComboSender* view, const std::string& combo, const Neighbours& neighbours) {
  KeyCombo k = KeyCombos::Parse(combo);
  if (!k.HasValue) {
    Invalid(combo, neighbours);
    return false;
  }
  if (view) view->SendCombo(k.Key, k.Ctrl, k.Alt, k.Shift, k.Win);
  return true;
}

void KeysMenu::AddCombo(QWidget* owner, const Neighbours& neighbours) {
  std::pair<bool, std::pair<std::string, std::string>> got;
  if (neighbours.askCombo) {
    got = neighbours.askCombo(owner);
  } else {
    auto r = KeyComboDialog::Show(owner, true);
    got = {r.Ok, {r.Name.value_or(""), r.Keys.value_or("")}};
  }
  if (!got.first) return;
  if (!KeyCombos::Parse(got.second.second).HasValue) return Invalid(got.second.second, neighbours);
  auto list = KeyCombos::Load();
  list.push_back(got.second);
  KeyCombos::Save(list);
}

void KeysMenu::RemoveCombo(QWidget* owner, const std::string& label, const std::string& combo, const Neighbours& neighbours) {
  bool yes = neighbours.askRemove ? neighbours.askRemove(owner, label)
                             : Dialogs::Ask(owner, QString::fromStdString(Base::Lang::TrFormat("'{0}' 지우기", label)),
                                            Tr("이 키 조합을 목록에서 지웁니다."), Tr("지우기"), true);
  if (!yes) return;
  auto list = KeyCombos::Load();
  std::erase_if(list, [&](const auto& p) { return p.first == label && p.second == combo; });
  KeyCombos::Save(list);
}

void KeysMenu::Fill(QMenu& menu, RdpComboSender* view, QWidget* owner, Neighbours neighbours) {
  auto list = KeyCombos::Load();
  for (const auto& [label, combo] : list) {
    auto* a = menu.addAction(QString::fromStdString(label) + "\t" + QString::fromStdString(combo));
    QObject::connect(a, &QAction::triggered, &menu, [view, combo = combo, neighbours] { SendComboTo(view, combo, neighbours); });
  }
  if (list.empty()) menu.addAction(Tr("저장된 키 조합이 없습니다"))->setEnabled(false);
  menu.addSeparator();
  QObject::connect(menu.addAction(QString(QChar('+')) + "  " + Tr("키 조합 추가…")), &QAction::triggered, &menu,
                   [owner, neighbours] { AddCombo(owner, neighbours); });
  if (!list.empty()) {
    QMenu* remove = menu.addMenu(Tr("키 조합 지우기"));
    for (const auto& [label, combo] : list)
      QObject::connect(remove->addAction(QString::fromStdString(label + "  -  " + combo)), &QAction::triggered, &menu,
                       [owner, label = label, combo = combo, neighbours] { RemoveCombo(owner, label, combo, neighbours); });
  }
}

}  // namespace Pylonar::UI
