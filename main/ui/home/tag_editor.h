// Edits a host's tag list: chips with remove marks, an input that takes typed tags, and the
// vault's other tags as suggestions.
#pragma once

#include <string>
#include <vector>

#include <QWidget>

class QLineEdit;

namespace Pylonar::UI {

class TextBlock;

class TagEditor : public QWidget {
 public:
  static constexpr size_t MaxTags = 10;
  static constexpr int MaxInput = 21;
  static constexpr size_t MaxSuggestions = 12;

  TagEditor(std::vector<std::string> tags, std::vector<std::string> suggestions, QWidget* parent = nullptr);

  // The tags in order, after the person's changes.
  const std::vector<std::string>& Tags() const { return tags_; }
  // Adds the typed text as Enter does, and clears the input when it was accepted.
  void Commit();
  void Focus();

  // Adds a text (split at commas). True when every piece was added or already present; an
  // empty text or a piece with nothing left after cleaning is not accepted.
  bool Add(const std::string& text);
  void RemoveAt(size_t index);

  // For tests and the dialogs around it.
  QLineEdit* Input() const { return input_; }
  QString WarningText() const;
  bool SuggestionsShown() const;
  std::vector<std::string> ShownSuggestions() const { return shown_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Render();
  void RenderSuggestions();
  void Warn(const QString& text);

  std::vector<std::string> tags_;
  std::vector<std::string> all_;
  std::vector<std::string> shown_;
  QWidget* chips_ = nullptr;
  QWidget* suggest_ = nullptr;
  QLineEdit* input_ = nullptr;
  TextBlock* warning_ = nullptr;
};

}  // namespace Pylonar::UI
