// The editor window's find and replace box and its go to line, both over the page.
#include "main/editor/ui/editor_find.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "main/base/lang.h"
#include "main/editor/ui/editor_parts.h"
#include "main/editor/ui/editor_window.h"
#include "main/editor/ui/qt_texts.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::Editor {

using Base::Lang;
using Parts::IntOf;
using Parts::IsReport;
using Parts::ReportOf;

namespace {

const QString LineGlyph = QString::fromUtf8("\xE2\x86\xB3");  // ↳

struct Pattern {
  const char* Label;
  const char* Snippet;
};
// Built on the first call and kept for the life of the process, so the labels stay in the language
// that was current then.
const std::vector<std::pair<QString, QString>>& Snippets() {
  static const std::vector<std::pair<QString, QString>> table = [] {
    const Pattern raw[] = {{"숫자", "\\d+"},
                           {"단어", "\\w+"},
                           {"빈칸", "\\s+"},
                           {"줄 처음", "^"},
                           {"줄 끝", "$"},
                           {"빈 줄", "^\\s*$"},
                           {"IPv4 주소", "\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"},
                           {"전자 우편", "[\\w.+-]+@[\\w-]+\\.[\\w.]+"},
                           {"따옴표 속 글", "\"[^\"]*\""},
                           {"날짜 (YYYY-MM-DD)", "\\d{4}-\\d{2}-\\d{2}"},
                           {"16진수", "0x[0-9a-fA-F]+"},
                           {"줄 끝 빈칸", "[ \\t]+$"}};
    std::vector<std::pair<QString, QString>> out;
    for (const auto& p : raw) out.emplace_back(Tr(p.Label), QString::fromUtf8(p.Snippet));
    return out;
  }();
  return table;
}

}  // namespace

// The page is asked for its selection first, so the box opens or changes only when the answer
// arrives. The window may be gone by then, hence the guarded pointer; an answer that is no object
// opens nothing.
void EditorFind::Show(bool replace) {
  QPointer<EditorWindow> window(&window_);
  window_.RunScript("PylonarEditor.where()", [this, window, replace](const QVariant& v) {
    if (!window || !IsReport(v)) return;
    QString text = ReportOf(v).value("selected").toString();
    // The query field holds one line, so a selection across lines is dropped. An empty text makes
    // SetMode keep the query already in an open box.
    if (text.contains('\n')) text.clear();
    // A visible box is reused, which keeps its query and options. A closed one deletes itself and
    // `box_` turns null, so a new one is made below.
    if (box_ && box_->isVisible()) {
      box_->SetMode(replace, text);
      box_->activateWindow();
      box_->raise();
      return;
    }
    box_ = new FindBox(window, replace, text);
    box_->show();
  });
}

void EditorFind::Search(const QString& find, const QString& replace, bool caseSensitive, bool wholeWord, bool regexp,
                        std::function<void(int)> done) {
  // The query travels as compact JSON, which the script reads as an object literal. Quotes and
  // backslashes typed by the person arrive escaped: a"b is sent as "a\"b" and cannot end the
  // string early.
  const QJsonObject o{{"find", find},
                      {"replace", replace},
                      {"caseSensitive", caseSensitive},
                      {"wholeWord", wholeWord},
                      {"regexp", regexp}};
  window_.RunScript("PylonarEditor.search(" + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + ")",
                    [done = std::move(done)](const QVariant& v) {
                      bool ok = false;
                      // The page may answer a number or a text of one. Whatever does not parse
                      // counts as 0 matches, while -1 passes through and marks an invalid pattern.
                      int n = v.typeId() == QMetaType::QString ? v.toString().trimmed().toInt(&ok) : v.toInt(&ok);
                      if (done) done(ok ? n : 0);
                    });
}

// The signals are connected before SetMode runs at the end, so a prefilled query is searched at
// once through textChanged. With no text given, nothing is searched until the person types or
// changes an option.
FindBox::FindBox(EditorWindow* owner, bool replace, const QString& text)
    : QWidget(owner, Qt::Tool | Qt::WindowCloseButtonHint), owner_(owner) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Tr("찾기와 바꾸기"));
  setFixedWidth(Width);
  setFont(UI::Ui::FontOf(12.5));
  const bool light = UI::Look::Current()->IsLight();
  setStyleSheet(QString("FindBox { background: %1; } QLabel, QCheckBox { color: %2; }")
                    .arg(light ? "#ffffff" : "#1e2127", light ? "#1f2328" : "#e6e9ef"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(10);
  find_ = UI::Ui::Input({}, Tr("찾을 글"));
  v->addWidget(find_);
  auto* options = new QHBoxLayout;
  case_ = new QCheckBox(Tr("대소문자 구분"));
  word_ = new QCheckBox(Tr("단어 단위"));
  regex_ = new QCheckBox(Tr("정규식"));
  for (QCheckBox* c : {case_, word_, regex_}) {
    options->addWidget(c);
    options->addSpacing(14);
    connect(c, &QCheckBox::toggled, this, [this] { Run(); });
  }
  options->addStretch();
  patterns_ = new QComboBox;
  patterns_->setMinimumWidth(150);
  patterns_->setPlaceholderText(Tr("정규식 조각"));
  for (const auto& [label, snippet] : Snippets()) patterns_->addItem(label + "  ·  " + snippet, snippet);
  patterns_->setCurrentIndex(-1);
  // `activated` fires on the person's choice only, so setting the index back to -1 below does not
  // call this again, and the same piece can be picked twice in a row.
  connect(patterns_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
    if (i < 0) return;
    const QString snippet = patterns_->itemData(i).toString();
    QString t = find_->text();
    // The cursor is read before setText, which moves it to the end. With "ab", the cursor at 1 and
    // the piece \d+, the text becomes "a\d+b" and the cursor lands at 4, just after the piece.
    const int at = std::clamp(find_->cursorPosition(), 0, static_cast<int>(t.size()));
    find_->setText(t.insert(at, snippet));
    find_->setCursorPosition(at + static_cast<int>(snippet.size()));
    // The piece means nothing as plain text, so the regex option goes on with it. If it was off,
    // its toggle runs the search again, now as a pattern.
    regex_->setChecked(true);
    patterns_->setCurrentIndex(-1);
    find_->setFocus();
  });
  options->addWidget(patterns_);
  v->addLayout(options);
  replaceRow_ = new QWidget;
  auto* rv = new QVBoxLayout(replaceRow_);
  rv->setContentsMargins(0, 0, 0, 0);
  rv->setSpacing(8);
  replace_ = UI::Ui::Input({}, Tr("바꿀 글"));
  rv->addWidget(replace_);
  auto* rb = new QHBoxLayout;
  rb->setSpacing(8);
  rb->addStretch();
  QPushButton* one = UI::Ui::Button(Q(Base::Lang::TrContext("바꾸기#replace")), false);
  QPushButton* all = UI::Ui::Button(Tr("모두 바꾸기"), false);
  all->setObjectName("replaceAll");
  connect(one, &QPushButton::clicked, this, [this] { ReplaceOne(); });
  connect(all, &QPushButton::clicked, this, [this] { ReplaceAll(); });
  rb->addWidget(one);
  rb->addWidget(all);
  rv->addLayout(rb);
  v->addWidget(replaceRow_);
  replaceRow_->setVisible(false);
  auto* bottom = new QHBoxLayout;
  count_ = new QLabel;
  count_->setFont(UI::Ui::FontOf(12));
  bottom->addWidget(count_, 1);
  QPushButton* prev = UI::Ui::Button(Tr("이전"), false);
  QPushButton* next = UI::Ui::Button(Tr("다음"), true);
  connect(prev, &QPushButton::clicked, this, [this] { Next(true); });
  connect(next, &QPushButton::clicked, this, [this] { Next(false); });
  bottom->addWidget(prev);
  bottom->addSpacing(8);
  bottom->addWidget(next);
  v->addLayout(bottom);
  connect(find_, &QLineEdit::textChanged, this, [this] { Run(); });
  // The replacement is part of the pushed query, so the page has to hear of its changes too.
  connect(replace_, &QLineEdit::textChanged, this, [this] { Run(); });
  // Key presses go to the focused child, not to the box, so each control is watched to make Escape
  // and F3 work wherever the focus is.
  for (QWidget* w :
       std::initializer_list<QWidget*>{this, find_, replace_, case_, word_, regex_, patterns_, one, all, prev, next})
    w->installEventFilter(this);
  SetMode(replace, text);
}

// A replace row already showing stays, even when plain find is asked for. During construction the
// box is not visible yet, so `replace` alone decides.
void FindBox::SetMode(bool replace, const QString& text) {
  replaceRow_->setVisible(replace || (replaceRow_->isVisible() && isVisible()));
  adjustSize();
  if (!text.isEmpty()) find_->setText(text);
  find_->setFocus();
  find_->selectAll();
}

// The count comes back later, when the box may already be deleted; then neither the label nor
// `done` is touched. `empty` is taken at the call, so the label fits the query that was sent. With
// a query, -1 shows the pattern error, 0 shows not found, 9998 shows the number itself, and 9999
// shows "9999 or more".
void FindBox::Run(std::function<void(int)> done) {
  QPointer<FindBox> self(this);
  const bool empty = find_->text().isEmpty();
  owner_->Find().Search(
      find_->text(), replace_->text(), case_->isChecked(), word_->isChecked(), regex_->isChecked(),
      [self, empty, done = std::move(done)](int n) {
        if (!self) return;
        const bool light = UI::Look::Current()->IsLight();
        if (empty)
          self->count_->clear();
        else if (n < 0)
          self->count_->setText(Tr("정규식이 올바르지 않습니다"));
        else if (n == 0)
          self->count_->setText(Tr("찾지 못했습니다"));
        else if (n > 9998)
          self->count_->setText(Tr("9999곳 이상"));
        else
          self->count_->setText(Q(Lang::TrFormat("{0}곳", n)));
        self->count_->setStyleSheet(n < 0 ? "color: #e5534b;" : (light ? "color: #6b7280;" : "color: #9aa4b5;"));
        if (done) done(n);
      });
}

// The current query is pushed first and the step waits for its count, so the page moves by what
// the box shows. Nothing moves on 0 matches or an invalid pattern.
void FindBox::Next(bool back) {
  QPointer<EditorWindow> owner(owner_);
  Run([owner, back](int n) {
    if (owner && n > 0) owner->RunPage(back ? "findPrev()" : "findNext()");
  });
}

// Pushes the query, replaces, then runs the query again, because the replacement changes the
// number of matches shown.
void FindBox::ReplaceOne() {
  QPointer<FindBox> self(this);
  Run([self](int) {
    if (!self) return;
    self->owner_->RunPage("replaceOne()");
    self->Run();
  });
}

// The query is counted first so that the question can name the number; with no match nothing is
// asked. `Ask` on the window, when set, answers in place of the dialog.
void FindBox::ReplaceAll() {
  QPointer<FindBox> self(this);
  Run([self](int n) {
    if (!self || n <= 0) return;
    const QString title = Tr("모두 바꾸기");
    const QString msg = Q(Lang::TrFormat("{0}곳을 모두 바꿀까요?", n));
    const bool yes = self->owner_->Ask ? self->owner_->Ask(title, msg, title, false)
                                       : UI::Dialogs::Ask(self, title, msg, title, false);
    // The box can be closed and deleted while the question is open, so the pointer is checked
    // again before use.
    if (!yes || !self) return;
    self->owner_->RunPage("replaceAllMatches()");
    self->Run();
  });
}

// F3 steps without a new push, since every edit has already sent the query; Enter in the find
// field goes through Next, which pushes it again. Returning true keeps a handled key from the
// control.
bool FindBox::eventFilter(QObject* o, QEvent* e) {
  if (e->type() != QEvent::KeyPress) return QWidget::eventFilter(o, e);
  auto* k = static_cast<QKeyEvent*>(e);
  const bool shift = k->modifiers() & Qt::ShiftModifier;
  if (k->key() == Qt::Key_Escape) {
    // Closing deletes the box only later, from the event loop, so returning from here is still
    // valid.
    close();
    return true;
  }
  if (k->key() == Qt::Key_F3) {
    owner_->RunPage(shift ? "findPrev()" : "findNext()");
    return true;
  }
  if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && o == find_) {
    Next(shift);
    return true;
  }
  return QWidget::eventFilter(o, e);
}

// Puts the box 24 units inside the owner's right edge and 90 below its top. Offsets are cut to
// whole device pixels and scaled back: width 1001 at scale 1.5 gives 497 * 1.5 = 745.5, cut to
// 745, then 496.67. An owner narrower than 504 gives a negative offset, so the box starts left of
// it.
void FindBox::Place() {
  const double scale = owner_->devicePixelRatioF();
  // Casting a double outside the range of int is undefined, so values that are not finite become 0
  // and large ones stop at INT_MAX.
  auto clamp = [](double v) {
    if (!std::isfinite(v)) return 0;
    return v >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(v);
  };
  const QPoint at = owner_->pos();
  move(at.x() + clamp((owner_->width() - Width - 24) * scale) / std::max(1.0, scale),
       at.y() + clamp(90 * scale) / std::max(1.0, scale));
}

void FindBox::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  Place();
  find_->setFocus();
  find_->selectAll();
}

void FindBox::closeEvent(QCloseEvent* e) {
  owner_->RunPage("focus()");
  QWidget::closeEvent(e);
}

void EditorFind::GoToLine() {
  QPointer<EditorWindow> self(&window_);
  window_.RunScript("PylonarEditor.where()", [self](const QVariant& v) {
    if (!self || !IsReport(v)) return;
    const QJsonObject r = ReportOf(v);
    const int total = IntOf(r, "lines", 0), current = IntOf(r, "line", 1);
    auto* m = new UI::Modal(self, Tr("줄로 이동"),
                            total > 0 ? Q(Lang::TrFormat("전체 {0}줄 중 {1}번째 줄", total, current)) : QString(),
                            LineGlyph, std::nullopt, 360);
    QLineEdit* box = UI::Ui::Input(QString::number(current), Tr("줄 번호"));
    box->setObjectName("lineBox");
    m->SetContent(box);
    // Shared because the result is read after the dialog has closed, when its widgets and their
    // handlers may be gone. It stays empty on cancel, which tells cancelling from any number.
    auto target = std::make_shared<std::optional<int>>();
    // Text that is not a whole number, "abc" or nothing, leaves the dialog open with no target
    // set.
    auto accept = [box, target, m] {
      bool ok = false;
      const int n = box->text().trimmed().toInt(&ok);
      if (!ok) return false;
      *target = n;
      m->Close(true);
      return true;
    };
    QObject::connect(box, &QLineEdit::returnPressed, m, [accept] { accept(); });
    m->AddButton(Tr("취소"), false);
    m->AddButton(Tr("이동"), true, [accept] { accept(); });
    // Queued so that the focus is set once the dialog's event loop runs, after it is shown. With
    // `box` as the context, the call is dropped if the field is gone.
    QMetaObject::invokeMethod(
        box, [box] { box->setFocus(), box->selectAll(); }, Qt::QueuedConnection);
    self->ShowDialog(m);
    // The window can be destroyed while the dialog is open, so it is checked again before the page
    // is told anything.
    if (!self) return;
    if (*target)
      self->RunPage("goto(" + QString::number(**target) + ")");
    else
      self->RunPage("focus()");
  });
}

}  // namespace Pylonar::Editor
