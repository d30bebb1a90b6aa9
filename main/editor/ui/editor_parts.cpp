/*
 * Reads the page's answers, which come as a map or as JSON text, and builds menu entries.
 */
#include "main/editor/ui/editor_parts.h"

#include <QJsonDocument>
#include <QMenu>

namespace Pylonar::Editor::Parts {

QJsonObject ReportOf(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return QJsonDocument::fromJson(v.toString().toUtf8()).object();
  if (v.typeId() == QMetaType::QVariantMap) return QJsonObject::fromVariantMap(v.toMap());
  return {};
}

// Tells an empty object from no answer, which ReportOf cannot: both give {} there.
bool IsReport(const QVariant& v) {
  if (v.typeId() == QMetaType::QVariantMap) return true;
  return v.typeId() == QMetaType::QString && QJsonDocument::fromJson(v.toString().toUtf8()).isObject();
}

// Cuts fractions, 3.9 to 3; a missing key or the text "3" gives `fallback`.
int IntOf(const QJsonObject& o, const char* key, int fallback) {
  const QJsonValue v = o.value(key);
  return v.isDouble() ? static_cast<int>(v.toDouble()) : fallback;
}

// The menu is the connection's context, so `act` goes with it.
QAction* Item(QMenu* m, const QString& glyph, const QString& text, std::function<void()> act) {
  QAction* a = m->addAction(glyph.isEmpty() ? text : glyph + "  " + text);
  QObject::connect(a, &QAction::triggered, m, [act = std::move(act)] { act(); });
  return a;
}

}  // namespace Pylonar::Editor::Parts
