// Search over every settings page: the pages are built for search once and kept; a query hides
// the sections and rows that do not match and stacks what is left of each page into one view
// of live rows. Korean still being composed matches the words it will become. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QLineEdit>
#include <QMargins>
#include <QPointer>

#include "main/ui/settings/settings_pages.h"

namespace Pylonar::UI {

// The search box: the text plus the input method's composition at the caret.
class SearchBox : public QLineEdit {
 public:
  SearchBox();
  QString TextWithPreedit() const;
  // Raised when the text or the composition changes.
  std::function<void()> changed;

 protected:
  void inputMethodEvent(QInputMethodEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 public:
  std::function<void()> focused;

 private:
  QString preedit_;
};

class SearchCache {
 public:
  ~SearchCache();
  // The page built for search, or null when none is cached.
  QWidget* Page(const std::string& id) const;
  // Keeps a built page and records the visibility and margins of its parts.
  void Remember(const std::string& id, QWidget* page);
  // Puts every recorded part back as it was built.
  void Restore();
  // Takes the cached pages out of the view they sit in (before that view goes).
  void Detach();

 private:
  struct State {
    QPointer<QWidget> control;
    bool shown;
    QMargins margins;
  };
  std::vector<std::pair<std::string, QPointer<QWidget>>> pages_;
  std::vector<State> states_;
};

class SettingsSearch {
 public:
  // Drops trailing letters that only begin a Korean syllable, separators and spaces.
  static std::string TrimPending(const std::string& text);
  // Whether a control or anything inside it shows a text the matcher accepts.
  static bool Matches(QWidget* control, const std::function<bool(std::string_view)>& matcher);
  // The result view of a query over the pages (built into `cache` when missing) and whether
  // anything matched; pressing a page heading calls onHeadingPressed with its id.
  static std::pair<QWidget*, bool> BuildResults(const std::vector<SettingsPage>& pages, const SettingsPageContext& context,
                                                const std::string& query,
                                                std::function<void(const std::string&)> onHeadingPressed,
                                                SearchCache& cache);
};

}  // namespace Pylonar::UI
