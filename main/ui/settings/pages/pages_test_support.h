// Helpers of the page tests: finding the kit's painted controls, clicking, and a fresh set of
// page services per test.
#pragma once

#include <memory>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QWidget>

#include "main/kit/controls.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/settings_pages.h"

namespace Pylonar::Tests {

template <class T>
std::vector<T*> AllOf(QWidget* in) {
  std::vector<T*> out;
  for (auto* w : in->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
  return out;
}
template <class T>
T* NamedIn(QWidget* in, const QString& name) {
  for (auto* w : AllOf<T>(in))
    if (w->accessibleName() == name || w->objectName() == name) return w;
  return nullptr;
}
inline void ClickOn(QWidget* w) {
  QPoint at(w->width() / 2, w->height() / 2);
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
    QApplication::sendEvent(w, &e);
  }
}
inline void Choose(QComboBox* combo, const QString& key) { combo->setCurrentIndex(combo->findData(key)); }
inline QString ChosenKey(QComboBox* combo) { return combo->currentData().toString(); }
// A page's context over `services`, as the settings window gives it from its opener.
inline UI::SettingsPageContext With(std::shared_ptr<UI::SettingsServices> services) {
  UI::SettingsPageContext context;
  context.services = std::move(services);
  return context;
}

}  // namespace Pylonar::Tests
