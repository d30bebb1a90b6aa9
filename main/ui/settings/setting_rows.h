// The row builders every settings page is made of, and the tracking behind them: a toggle or
// choice row finds the setting it shows among the keys the page's Prefs getters read right
// before it was built, marks itself when that setting differs from its default, offers a reset
// of that one row, registers for the page's reset button and offers an undo after each change.
// The builders never write settings: the page's change handler does. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "main/base/prefs.h"

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace Pylonar::UI {

class Modal;
class Switch;

// A tracked row: its setting and how to put a value into its control (which runs the page's
// change handler in turn). Apply is false when the control is gone or the value fits no item.
struct UndoRow {
  std::string Key;
  std::function<bool(const Base::Prefs::Boxed&)> Apply;
};

// Which part of a page a child is, for search (the "settingsRole" property).
struct SettingsRole {
  static constexpr const char* Property = "settingsRole";
  static constexpr const char* Heading = "heading";
  static constexpr const char* Card = "card";
  // A page's first child with this role stays above the scrolling area.
  static constexpr const char* PinnedHeader = "pinnedHeader";
};

// What the rows reach of the window that shows them: its undo offer and the shown page's reset
// bar. The window makes one and builds its pages with it; empty members do nothing.
struct SettingsWindowLink {
  std::function<void(std::optional<std::string> key, const QString& text, std::function<void()> undo)> offerUndo;
  std::function<void()> refreshResetBar;
};

class SettingRows {
 public:
  // ---- Builders ----
  // The page panel: title and optional subtitle; every page starts with it.
  static QWidget* PageHead(const QString& title, const QString& subtitle = {});
  // A heading and a card; returns the card's row panel.
  static QWidget* Section(QWidget* page, const QString& title, bool isNew = false,
                          std::optional<std::pair<QString, QString>> help = std::nullopt);
  static Switch* ToggleRow(QWidget* section, const QString& label, const QString& hint, bool on,
                           std::function<void(bool)> onChanged);
  static QComboBox* ChoiceRow(QWidget* section, const QString& label, const QString& hint,
                              const std::vector<std::pair<std::string, QString>>& items, const std::string& currentKey,
                              std::function<void(const std::string&)> onChanged, const QString& note = {});
  static QWidget* NoteRow(QWidget* section, const QString& text);
  static QPushButton* ButtonRow(QWidget* section, const QString& text, const QString& glyph,
                                std::function<void()> onClick);
  struct ButtonSpec {
    QString text, glyph;
    std::function<void()> onClick;
  };
  static QWidget* ButtonBar(QWidget* section, const std::vector<ButtonSpec>& buttons);
  // A secondary-tone paragraph; a part after U+0001 is help behind a link mark.
  static QWidget* HintText(const QString& helpTitle, const QString& text, double size, int topMargin);
  static QWidget* HelpButton(const QString& title, const QString& body);
  static QWidget* HelpCard(const QString& title, const QString& body);
  static QWidget* NewBadge();
  // The page reset button (in its right-aligned holder) for the registrations of a page;
  // `rebuild` shows the page again.
  static constexpr const char* ResetButtonName = "settingsReset";
  static QWidget* ResetBar(std::shared_ptr<SettingsWindowLink> link, QWidget* dialog, std::vector<UndoRow> registrations,
                           std::function<void()> rebuild);

  // The character that separates the short text of a hint from its help.
  static constexpr QChar HelpSeparator = QChar(0x0001);
  // Korean words kept together: a word joiner between two adjacent non-space characters when
  // either is a Korean letter.
  static QString KeepWords(const QString& text);
  // The keys of a stored value that a choice key can match: a text gives itself, a number its
  // integer (saturated) and its number text.
  static std::vector<std::string> ValueKeys(const Base::Prefs::Boxed& value);

  // ---- Tracking ----
  // The heading of the one section whose rows stay untracked, and the labels of rows that are
  // never tracked (rows whose change needs more than an undo can give, such as a restart).
  static QString UntrackedSectionTitle();
  static std::vector<QString> UntrackedRowLabels();

  // Set by the frame while a tracked page is built: the page's registrations.
  static void BeginPage(bool tracked);
  static std::vector<UndoRow> EndPage();
  // Puts a value back through the shown page's row of the key; when no row of the shown page
  // takes it (another page is shown by now), the value is stored as it is.
  static void ApplyByKey(const std::string& key, const Base::Prefs::Boxed& value);
  // True while a reset or undo applies values: the rows then offer no undo of their own.
  static bool Quiet();
  // Runs `apply` with Quiet() true; the flag is cleared also when it throws.
  static void RunQuiet(const std::function<void()>& apply);

  // The window whose pages and search results are built from now on; rows keep the link they
  // were built with.
  static void BuildFor(std::shared_ptr<SettingsWindowLink> link);
  // Stops building for `link` when it is the current one (its window goes).
  static void StopBuildingFor(const std::shared_ptr<SettingsWindowLink>& link);

 private:
  static std::optional<std::string> RowKey(const QString& label, const std::function<bool(const Base::Prefs::Boxed&)>& fits);
  static void AttachReset(QWidget* mark, const std::string& key, const QString& label, const QString& defaultText,
                          std::function<bool(const Base::Prefs::Boxed&)> apply);
};

// A small round dot that says a setting differs from its default; pressing it offers the reset.
class ChangedMark : public QWidget {
 public:
  ChangedMark();
  QSize sizeHint() const override { return {22, 22}; }
  std::function<void()> pressed;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
};

// A pop-up card under a control, gone on a click elsewhere.
class Flyout {
 public:
  static QWidget* Show(QWidget* anchor, QWidget* content);
};

}  // namespace Pylonar::UI
