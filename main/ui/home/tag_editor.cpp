/*
 * Keeps the tag list in tags_ and rebuilds the chips and suggestions from it after each change.
 * Typed text, commas, Enter and clicked suggestions all go through Add, and remove marks and
 * Backspace through RemoveAt; both end in Render, which also switches the input and the warning.
 * Tags are compared without regard to case. Since a rebuild clears the very widgets whose clicks
 * started it, click actions run from copies.
 */
#include "main/ui/home/tag_editor.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "main/hosts/host.h"
#include "main/kit/qt_text.h"
#include "main/text/host_text.h"
#include "main/base/lang.h"
#include "main/kit/flow_layout.h"
#include "main/ui/home/tag_chip.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

using Base::Lang;
namespace HostText = Text::HostText;

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& tag) {
  for (const auto& t : list)
    if (HostText::EqualsIgnoreCase(t, tag)) return true;
  return false;
}

// A suggestion: clicking it adds the tag.
class Pick : public QObject {
 public:
  // The chip is the parent, so the filter goes when its chip goes.
  Pick(QWidget* chip, std::function<void()> action) : QObject(chip), action_(std::move(action)) {
    chip->installEventFilter(this);
    chip->setCursor(Qt::PointingHandCursor);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      // The action leads to Add, which clears the suggestions and may take this object with them.
      // Add also gets the tag by reference out of the closure, so the closure has to be a copy
      // that lasts through the call. Returning true then ends the event without passing it to the
      // chip.
      auto a = action_;
      a();
      return true;
    }
    return false;
  }

 private:
  std::function<void()> action_;
};
}  // namespace

TagEditor::TagEditor(std::vector<std::string> tags, std::vector<std::string> suggestions, QWidget* parent)
    : QWidget(parent), all_(std::move(suggestions)) {
  // Starting tags beyond the tenth and repeats that differ only in case are dropped.
  for (const auto& t : tags)
    if (tags_.size() < MaxTags && !Contains(tags_, t)) tags_.push_back(t);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  chips_ = new QWidget;
  new FlowLayout(chips_, 6);
  v->addWidget(chips_);
  input_ = Ui::Input("", Q(Lang::Tr("태그 입력 후 Enter (쉼표로 여러 개)")));
  input_->setObjectName("tagInput");
  input_->setMaxLength(MaxInput);
  input_->installEventFilter(this);
  v->addWidget(input_);
  warning_ = Ui::Text("", 11.5, Ui::WarningTone, 600, true);
  warning_->hide();
  v->addWidget(warning_);
  suggest_ = new QWidget;
  new FlowLayout(suggest_, 5);
  v->addWidget(suggest_);

  connect(input_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.contains(',')) {
      // A comma ends the tags before it at once; what follows the last comma stays typed.
      int cut = text.lastIndexOf(',');
      std::string done = text.left(cut).toStdString();
      QString rest = text.mid(cut + 1);
      Add(done);
      // Without the block, setText would enter this handler again. The suggestions are therefore
      // refreshed by hand below. Pasting "a,b,c" adds a and b and leaves c in the input.
      input_->blockSignals(true);
      input_->setText(rest);
      input_->blockSignals(false);
    }
    RenderSuggestions();
  });
  connect(input_, &QLineEdit::returnPressed, this, [this] { Commit(); });
  // Comes last, since Render uses the input, the warning and both flow rows.
  Render();
}

bool TagEditor::Add(const std::string& text) {
  bool any = false, all = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // One past the end stops the loop. After "a," start equals the size, so one more, blank piece
    // is read and skipped.
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (HostText::IsBlank(piece)) continue;
    any = true;
    auto tag = Hosts::Host::NormalizeTag(piece);
    if (!tag) {
      all = false;
      continue;
    }
    // Tested before the limit, so a tag already present is accepted even when the list is full.
    if (Contains(tags_, *tag)) continue;  // already there: accepted
    if (tags_.size() >= MaxTags) {
      // Pieces added before this one stay: with nine tags, "x,y" adds x, warns about y and gives
      // false.
      Warn(Q(Lang::TrFormat("태그는 {0}개까지 달 수 있습니다.", static_cast<int>(MaxTags))));
      all = false;
      continue;
    }
    tags_.push_back(*tag);
  }
  Render();
  return any && all;
}

void TagEditor::RemoveAt(size_t index) {
  if (index >= tags_.size()) return;
  tags_.erase(tags_.begin() + static_cast<std::ptrdiff_t>(index));
  Render();
}

void TagEditor::Commit() {
  if (Add(input_->text().toStdString())) input_->clear();
}

void TagEditor::Focus() { input_->setFocus(Qt::OtherFocusReason); }

// isHidden reports the explicit hide alone, so this also works while the editor itself is not on
// screen.
QString TagEditor::WarningText() const { return warning_->isHidden() ? QString() : warning_->FullText(); }

bool TagEditor::SuggestionsShown() const { return !suggest_->isHidden() && !shown_.empty(); }

void TagEditor::Warn(const QString& text) {
  warning_->SetFullText(text);
  warning_->setVisible(!text.isEmpty());
}

bool TagEditor::eventFilter(QObject* o, QEvent* e) {
  if (o == input_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Key repeats count as presses, so holding Backspace goes on from the typed text to the tags.
    if (k->key() == Qt::Key_Backspace && input_->text().isEmpty() && !tags_.empty()) {
      RemoveAt(tags_.size() - 1);
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

void TagEditor::Render() {
  auto* flow = static_cast<FlowLayout*>(chips_->layout());
  flow->Clear();
  for (size_t i = 0; i < tags_.size(); ++i) {
    // The captured index stays right because every change of tags_ rebuilds all chips.
    QWidget* chip = TagChip::Make(tags_[i], 12, false, [this, i] { RemoveAt(i); }, 3);
    flow->addWidget(chip);
  }
  chips_->setVisible(!tags_.empty());
  const bool full = tags_.size() >= MaxTags;
  input_->setEnabled(!full);
  // The warning goes only once there is room, so one raised in Add survives the Render that
  // follows it.
  if (!full && !warning_->isHidden()) Warn({});
  RenderSuggestions();
  updateGeometry();
}

void TagEditor::RenderSuggestions() {
  auto* flow = static_cast<FlowLayout*>(suggest_->layout());
  flow->Clear();
  shown_.clear();
  if (tags_.size() < MaxTags) {
    std::string typed = HostText::FoldCase(HostText::Trim(input_->text().toStdString()));
    for (const auto& tag : all_) {
      if (shown_.size() >= MaxSuggestions) break;
      if (Contains(tags_, tag) || Contains(shown_, tag)) continue;
      // Matches anywhere in the tag, ignoring case: "AG1" finds tag1 and tag10 but not tag2.
      if (!typed.empty() && HostText::FoldCase(tag).find(typed) == std::string::npos) continue;
      shown_.push_back(tag);
      QWidget* chip = TagChip::Make(tag, 11.5, false, {}, 2);
      auto* fade = new QGraphicsOpacityEffect(chip);
      fade->setOpacity(0.8);
      chip->setGraphicsEffect(fade);
      new Pick(chip, [this, tag] {
        Add(tag);
        input_->setFocus(Qt::OtherFocusReason);
      });
      flow->addWidget(chip);
    }
  }
  suggest_->setVisible(!shown_.empty());
}

}  // namespace Pylonar::UI
