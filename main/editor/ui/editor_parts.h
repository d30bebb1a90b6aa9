// Small pieces the editor window's files share: what the page answered and a menu entry.
#pragma once

#include <functional>

#include <QJsonObject>
#include <QString>
#include <QVariant>

class QAction;
class QMenu;

namespace Pylonar::Editor::Parts {

// The object a page operation answered: a JSON text of an object, or the object itself.
QJsonObject ReportOf(const QVariant& v);
// Whether a page operation answered an object (a map, or a JSON text of one).
bool IsReport(const QVariant& v);
int IntOf(const QJsonObject& o, const char* key, int fallback);
// A menu entry: its glyph (none: the text alone), its text and what it does.
QAction* Item(QMenu* m, const QString& glyph, const QString& text, std::function<void()> act);

}  // namespace Pylonar::Editor::Parts
