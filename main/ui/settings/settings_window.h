// The settings window: one modal dialog with the page list on its left (under a search box)
// and the selected page on its right. Pages are built in code each time they are shown and
// write the settings store at once through their rows; the window offers undo of the last
// change and reset to the defaults, and search over every page. Below 720 px of width the
// list shrinks to its icons and the search box moves above the page. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "main/kit/ui_timer.h"
#include "main/ui/settings/settings_pages.h"

class QGridLayout;
class QScrollArea;
class QVBoxLayout;

namespace Pylonar::UI {

struct SettingsWindowLink;

class Modal;
class SettingsWindow;
class NavItem;
class SearchBox;
class SearchCache;
class TextBlock;

// Opens the settings window for the program: one at a time (asking again shows the page in the
// open one), and nothing while the owner shows the app lock. The composition root makes one with
// its neighbours and the pages' services and hands it to what opens settings; the pages reach it
// and the services through their context.
class SettingsOpener {
 public:
  // What the program around the window provides; each may be empty.
  struct Neighbours {
    std::function<bool(QWidget* owner)> lockShown;  // the owner shows the app lock
    std::function<void(QWidget* owner)> bringToFront;
  };
  explicit SettingsOpener(Neighbours neighbours = {}, std::shared_ptr<SettingsServices> services = nullptr)
      : neighbours_(std::move(neighbours)), services_(std::move(services)) {}

  // Opens the window modally over the owner at the page (general when the id is unknown);
  // returns the dialog's result. While the owner shows the app lock nothing opens and the owner
  // comes to the front.
  std::optional<bool> Open(QWidget* owner, const std::string& pageId, bool singlePage = false);
  // Shows the page in the open window, else opens the window at it over the owner.
  void Show(QWidget* owner, const std::string& pageId);
  // Shows a page of the open window; false while none is open.
  bool GoTo(const std::string& id);
  // The owner shows the app lock.
  bool LockShown(QWidget* owner) const { return neighbours_.lockShown && neighbours_.lockShown(owner); }
  // What the pages of its windows use of the program (none: nothing).
  const std::shared_ptr<SettingsServices>& Services() const { return services_; }

 private:
  Neighbours neighbours_;
  std::shared_ptr<SettingsServices> services_;
  SettingsWindow* open_ = nullptr;  // the window Open shows now
};

class SettingsWindow {
 public:
  static constexpr int Width = 920;
  static constexpr int SinglePageWidth = 760;
  static constexpr int WideNavWidth = 190;
  static constexpr int CompactNavWidth = 56;
  // The wide page list grows past WideNavWidth to its longest label, up to this.
  static constexpr int MaxNavWidth = 260;
  static constexpr int NavRightMargin = 16;
  static constexpr int CompactBelow = 720;
  static constexpr int MaxContentHeight = 660;
  static constexpr int MinContentHeight = 240;
  static constexpr int HeightReserve = 220;
  static constexpr int SearchDelayMs = 600;
  static constexpr int RefreshDelayMs = 3000;
  static constexpr int UndoShownMs = 5000;

  // Builds the window over the pages (the registered ones when empty) without showing it; its
  // pages reach the opener through their context (none: they open nothing).
  SettingsWindow(QWidget* owner, const std::string& pageId, bool singlePage, std::vector<SettingsPage> pages = {},
                 SettingsOpener* opener = nullptr);
  ~SettingsWindow();
  std::optional<bool> Run();

  void ShowPage(const std::string& id);
  void OfferUndo(std::optional<std::string> key, const QString& text, std::function<void()> undo);
  void RunUndo();
  // The layout for a content width (the root grid's size changes call it).
  void Arrange(int width);
  // Typing in the box (with the composition), and the timers' ticks.
  void OnTyped();
  void OnSearchTimer();
  void Refresh();
  void WarmUp();

  // Height of the working area of the control's screen, 900 without a screen.
  static int WorkAreaHeight(QWidget* control);

  // What tests look at.
  Modal* Dialog() const { return dialog_; }
  QWidget* Root() const { return root_; }
  const std::string& CurrentPage() const { return current_; }
  QWidget* NavColumn() const;
  const std::vector<std::pair<std::string, NavItem*>>& NavItems() const { return nav_; }
  SearchBox* Search() const { return search_; }
  QWidget* CompactSearchHost() const { return compactHost_; }
  QWidget* HeaderHost() const { return headerHost_; }
  QScrollArea* Scroller() const { return scroller_; }
  QWidget* Content() const;
  QWidget* UndoBar() const { return undoBar_; }
  bool Compact() const { return compact_; }
  bool ResultsShown() const { return resultsShown_; }
  const std::string& LastShownQuery() const { return lastShown_; }
  // The dialog has closed: the window shows no more pages.
  bool Closed() const { return closed_; }

 private:
  void Build();
  void SetContent(QWidget* content, bool keepOffset, int offset);
  void SelectNav(const std::string& id);
  std::pair<QWidget*, bool> RunSearch(const std::string& query);
  void ShowResults(QWidget* view, const std::string& query);
  void DropCache();
  SettingsPageContext Context() const;

  QPointer<QWidget> owner_;
  SettingsOpener* opener_;
  std::string requested_;
  bool single_;
  std::vector<SettingsPage> pages_;
  Modal* dialog_ = nullptr;
  QWidget* root_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QScrollArea* navScroller_ = nullptr;
  QWidget* navPanel_ = nullptr;
  QVBoxLayout* navLayout_ = nullptr;
  QWidget* searchHolder_ = nullptr;
  SearchBox* search_ = nullptr;
  QWidget* compactHost_ = nullptr;
  QWidget* headerHost_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  QWidget* undoBar_ = nullptr;
  TextBlock* undoText_ = nullptr;
  std::vector<std::pair<std::string, NavItem*>> nav_;
  std::string current_;
  int wideNavWidth_ = WideNavWidth;
  bool compact_ = false;
  bool closed_ = false;  // the dialog has closed: the window shows no more pages
  // Made with the window, before anything is built: the rows keep it.
  std::shared_ptr<SettingsWindowLink> link_;

  // Search.
  std::string lastQuery_, lastShown_;
  std::unique_ptr<SearchCache> cache_;
  bool resultsShown_ = false;
  bool cacheDropped_ = false;
  UiTimer searchTimer_, refreshTimer_;

  // Undo.
  std::optional<std::string> pendingKey_;
  std::function<void()> pendingUndo_;
  uint64_t generation_ = 0;
  UiTimer undoTimer_;
};

// One entry of the page list: an icon and a label, coloured by its state.
class NavItem : public QWidget {
 public:
  NavItem(const QString& glyph, const QString& label, bool textMark, std::function<void()> pressed);
  void SetCurrent(bool current);
  bool IsCurrent() const { return current_; }
  void SetCompact(bool compact);
  TextBlock* Label() const { return label_; }
  // The width that shows the glyph and the whole label.
  int WholeWidth() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  TextBlock* icon_ = nullptr;
  TextBlock* label_ = nullptr;
  std::function<void()> pressed_;
  bool current_ = false, hover_ = false;
};

}  // namespace Pylonar::UI
