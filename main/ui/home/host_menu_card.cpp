#include "main/ui/home/host_menu_card.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "main/kit/controls.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {
class ContextFilter : public QObject {
 public:
  ContextFilter(QWidget* control, std::function<void(bool)> action) : QObject(control), action_(std::move(action)) {
    control->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::ContextMenu) return false;
    auto* c = static_cast<QContextMenuEvent*>(e);
    c->accept();
    auto a = action_;
    a(c->reason() == QContextMenuEvent::Mouse);
    return true;
  }

 private:
  std::function<void(bool)> action_;
};

void AddAct(QMenu* menu, const MenuAct& act) {
  QString text = act.Glyph.isEmpty() ? act.Text : act.Glyph + "  " + act.Text;
  QAction* a = menu->addAction(text);
  if (act.Primary) {
    QFont f = a->font();
    f.setBold(true);
    a->setFont(f);
  }
  auto fn = act.Action;
  QObject::connect(a, &QAction::triggered, menu, [fn] {
    if (fn) fn();
  });
}
}  // namespace

QMenu* HostMenuCard::Build(QWidget* anchor, const Hosts::Host& host, const Status& status,
                           const std::vector<MenuAct>& top, const std::vector<Section>& sections,
                           const MenuAct* danger) {
  auto* menu = new QMenu(anchor);
  menu->setObjectName("hostMenu");
  // The head: the host's title, its endpoint and the status line.
  auto* head = new QWidget;
  auto* v = new QVBoxLayout(head);
  v->setContentsMargins(14, 10, 14, 8);
  v->setSpacing(2);
  v->addWidget(Ui::Text(QString::fromStdString(host.Title()), 14, Ui::TextTone, 700));
  v->addWidget(Ui::Text(QString::fromStdString(host.Endpoint()), 11.5, Ui::SubTone, 400));
  if (status.Shown) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    Tone tone = status.Positive ? Ui::OkTone : Ui::FaintTone;
    row->addWidget(StateMark::Dot(tone, 8, status.Positive));
    row->addWidget(Ui::Text(status.Text, 11.5, tone, 600));
    row->addStretch();
    v->addLayout(row);
  }
  auto* headAction = new QWidgetAction(menu);
  headAction->setDefaultWidget(head);
  headAction->setEnabled(false);
  menu->addAction(headAction);
  menu->addSeparator();
  for (const auto& act : top) AddAct(menu, act);
  for (const auto& [title, acts] : sections) {
    if (acts.empty()) continue;
    menu->addSection(title);
    for (const auto& act : acts) AddAct(menu, act);
  }
  if (danger) {
    menu->addSeparator();
    AddAct(menu, *danger);
  }
  return menu;
}

void HostMenuCard::Show(QWidget* anchor, bool fromPointer, const Hosts::Host& host, const Status& status,
                        const std::vector<MenuAct>& top, const std::vector<Section>& sections, const MenuAct* danger) {
  QMenu* menu = Build(anchor, host, status, top, sections, danger);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  Ui::Menu(menu, anchor, fromPointer ? Ui::Below : Ui::BelowRight);
}

void HostMenuCard::OnContextRequest(QWidget* control, std::function<void(bool fromPointer)> action) {
  new ContextFilter(control, std::move(action));
}

}  // namespace Pylonar::UI
