// The editor window's tools: the tools menu (JSON and XML layout, the YAML check), the settings
// and language menus, and the server commands suggested after a save, typed in the terminal the
// window was opened from.
#include "main/editor/ui/editor_tools.h"

#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMenu>
#include <QToolButton>

#include <exception>
#include <utility>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/editor/tools.h"
#include "main/editor/ui/editor_parts.h"
#include "main/editor/ui/editor_window.h"
#include "main/editor/ui/qt_texts.h"

namespace Pylonar::Editor {

using Base::Lang;
using Parts::Item;

namespace {

const QString CheckGlyph = QString::fromUtf8("\xE2\x9C\x93");  // ✓
const QString RawGlyph = QString::fromUtf8("\xE2\x8C\xA8");    // ⌨

}  // namespace

EditorTools::EditorTools(EditorWindow& window, EditorOrigin origin)
    : window_(window), origin_(std::move(origin)), chips_(new QWidget(&window)), chipsRow_(new QHBoxLayout(chips_)) {
  chipsRow_->setContentsMargins(0, 0, 0, 0);
  chipsRow_->setSpacing(4);
}

QMenu* EditorTools::ToolsMenu() {
  auto* m = new QMenu(&window_);
  Item(m, {}, Tr("JSON 보기 좋게"), [this] { ApplyTransform(FormatJson, Tr("JSON 보기 좋게")); });
  Item(m, {}, Tr("JSON 한 줄로"), [this] { ApplyTransform(CompactJson, Tr("JSON 한 줄로")); });
  Item(m, {}, Tr("XML 보기 좋게"), [this] { ApplyTransform(FormatXml, Tr("XML 보기 좋게")); });
  Item(m, {}, Tr("YAML 검사"), [this] { CheckYamlNow(); });
  return m;
}

// The text arrives later through the callback. A transform that throws never reaches PushText, so
// malformed input leaves the page as it was and only the status line changes.
void EditorTools::ApplyTransform(std::function<std::string(const std::string&)> transform, const QString& name) {
  window_.FetchPageText("text", [this, transform = std::move(transform), name](const std::string& text) {
    try {
      const std::string out = transform(text);
      // Text that is already in the wanted layout is not pushed back, yet the status still says
      // the work is done.
      if (out != text) window_.PushText(out, false);
      window_.SetStatus(Q(Lang::TrFormat("{0}: 마쳤습니다", name.toStdString())), false);
    } catch (const SyntaxError& e) {
      // The line number and message come from the parser; any kind other than Json is reported as
      // XML.
      window_.SetStatus(e.Of == SyntaxError::Kind::Json
                            ? Q(Lang::TrFormat("JSON 오류 ({0}번째 줄): {1}", e.Line, std::string(e.what())))
                            : Q(Lang::TrFormat("XML 오류 ({0}번째 줄): {1}", e.Line, std::string(e.what()))),
                        true);
    } catch (const std::exception& e) {
      window_.SetStatus(Q(e.what()), true);
    }
  });
}

// Only reads the page: CheckYaml gives a message for a problem, or nothing when it finds none.
void EditorTools::CheckYamlNow() {
  window_.FetchPageText("text", [this](const std::string& text) {
    if (auto problem = CheckYaml(text))
      window_.SetStatus(Q(*problem), true);
    else
      window_.SetStatus(Tr("YAML에서 문제를 찾지 못했습니다"), false);
  });
}

QMenu* EditorTools::SettingsMenu() {
  auto* m = new QMenu(&window_);
  // A setting never stored counts as on, so its first click stores false. The mark shows the value
  // when the menu was built, while the click reads it afresh. The entry keeps `key` by value,
  // because it runs after this function has returned.
  auto toggle = [&](const char* key, const char* text) {
    const bool on = Base::Prefs::GetBool(key, true);
    Item(m, on ? CheckGlyph : QString(), Tr(text),
         [key] { Base::Prefs::SetBool(key, !Base::Prefs::GetBool(key, true)); });
  };
  toggle(EditorWindow::BackupKey, "저장할 때 처음 내용 백업");
  toggle(EditorWindow::ReviewKey, "저장하기 전에 바뀐 줄 확인");
  if (window_.File().IsClass) {
    m->addSeparator();
    // The label names the view the click leads to, not the one showing now.
    Item(m, RawGlyph, window_.File().Rendered ? Tr("클래스 개요 보기") : Tr("디컴파일한 소스 보기"),
         [this] { window_.ToggleRaw(); });
  }
  return m;
}

QMenu* EditorTools::LanguageMenu() {
  auto* m = new QMenu(&window_);
  for (const auto& [name, label] : EditorWindow::LanguageTable()) {
    // Each entry keeps its own copy of the name for the later click.
    const std::string n = name;
    Item(m, window_.File().Lang == n ? CheckGlyph : QString(), Q(label), [this, n] { window_.SetLanguage(n); });
  }
  return m;
}

// Always empties the row first, so repeated calls do not pile up chips and `show` false only
// clears.
void EditorTools::ShowCommands(bool show) {
  while (QLayoutItem* it = chipsRow_->takeAt(0)) {
    // takeAt hands over the layout item but leaves the widget alive. deleteLater lets a chip
    // finish a click still being handled.
    if (it->widget()) it->widget()->deleteLater();
    delete it;
  }
  if (!show || !origin_.IsTerminal || !origin_.Host) return;
  for (const Suggestion& s : SuggestCommands(window_.Path())) {
    auto* b = new QToolButton(chips_);
    b->setText(QString::fromUtf8(s.Confirm ? "\xE2\x9A\xA0  " : "\xE2\x96\xB6  ") + Q(s.Label));
    b->setToolTip(Q(s.Command));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setObjectName("chip");
    // The suggestion is copied into the handler, since the list it comes from ends with the loop.
    QObject::connect(b, &QToolButton::clicked, &window_, [this, s] {
      // Typing reaches whatever runs in the terminal now, so every chip asks first.
      const QString title = Q(s.Label);
      if (!window_.AskUser(title, Q(Lang::TrFormat("터미널에 이 명령을 입력합니다:\n{0}", s.Command)), Tr("실행"),
                           s.Confirm))
        return;
      // The newline enters the command, so it runs without another key press.
      origin_.Host->SendText(s.Command + "\n");
      if (origin_.FocusTerminal) origin_.FocusTerminal();
    });
    chipsRow_->addWidget(b);
  }
}

// Reads the layout rather than the children of `chips_`, so chips already taken out but still
// waiting for deletion are not listed.
QList<QToolButton*> EditorTools::CommandChips() const {
  QList<QToolButton*> out;
  for (int i = 0; i < chipsRow_->count(); ++i)
    if (auto* b = qobject_cast<QToolButton*>(chipsRow_->itemAt(i)->widget())) out.push_back(b);
  return out;
}

}  // namespace Pylonar::Editor
