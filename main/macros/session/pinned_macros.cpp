/*
 * Fills a menu with the host's macros that have OnBar set and plays the chosen one. Entries hold
 * only a macro id, so a click looks the macro up in the store again before handing it to Run with
 * the view's RdpMacroView.
 */
#include "main/macros/session/pinned_macros.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "main/base/lang.h"
#include "main/macros/macro_store.h"
#include "main/macros/macro_texts.h"
#include "main/macros/session/rdp_macro_view.h"
#include "main/rdp/session/rdp_view.h"

namespace Pylonar::MacroUi {

void AddPinnedMacros(QMenu& menu, Rdp::RdpView* view, QWidget* owner, const RdpMacros& macros) {
  if (!view) return;
  bool any = false;
  for (const Macro& macro : Macros::MacroStore::Instance().ForHost(view->Host().Id)) {
    if (!macro.OnBar) continue;
    any = true;
    auto* entry = menu.addAction(QString::fromUtf8(Macros::MacroGlyphs::Play) + "  " + QString::fromStdString(macro.Name) +
                                 "\t" + QString::fromStdString(Base::Lang::Tr("고정한 매크로")));
    entry->setObjectName("pinnedMacro");
    // The view and the owner can be destroyed while the menu is open; these guarded pointers then
    // read null. Without a view the click does nothing, without an owner the view's own window is
    // the parent.
    QPointer<Rdp::RdpView> alive(view);
    QPointer<QWidget> over(owner);
    QObject::connect(entry, &QAction::triggered, &menu, [alive, over, macros, id = macro.Id] {
      if (!alive) return;
      // The stored macro as it is now (the menu may have stood open while it changed).
      for (const Macro& now : Macros::MacroStore::Instance().ForHost(alive->Host().Id))
        if (now.Id == id) {
          Run(over ? over.data() : alive->window(), *macros.Of(alive), now, Macros::MacroLog::Vias::BAR);
          return;
        }
    });
  }
  if (any) menu.addSeparator();
}

}  // namespace Pylonar::MacroUi
