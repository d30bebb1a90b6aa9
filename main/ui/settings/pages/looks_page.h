// The looks page of the settings window (id `looks`): the connecting card's previews, the
// design and colour-mode pickers, the idle games' progress, the UI font and the look options.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/settings_pages.h"

namespace Pylonar::UI {

class LooksPage {
 public:
  static constexpr const char* Id = "looks";
  // Settings of the look beside the design and the colour mode.
  static constexpr const char* LiveKey = "lookLive";
  static constexpr const char* OwnKey = "lookOwn";
  static constexpr const char* SyncPendingKey = "lookSyncPending";
  static constexpr const char* AccountDesignKey = "lookAccountDesign";
  static constexpr const char* AccountModeKey = "lookAccountMode";
  static constexpr const char* SplashKey = "startupSplash";
  static constexpr const char* WeatherKey = "liveWeather";

  static QWidget* Build(const SettingsPageContext& context);

  // Applies the stored design and mode: asks to restart when looks do not change live, else
  // shares the look with the account (marking it pending when that cannot be done) and
  // applies it, over the pages' `services`.
  static void ApplyLook(const SettingsServices& services, QWidget* window, const QString& title, const QString& message);
  static void MarkLookChanged();
  static void SetOwnLook(const SettingsServices& services, QWidget* window, bool on);
  // The designs listed today, in their order (out-of-season ones left out).
  struct Listed {
    std::string id, name;
    int category = 0;
    std::optional<std::string> tag;
  };
  // The designs of `services`, in their seasons (none: the kit's own table).
  static std::vector<Listed> Designs(const SettingsServices& services, int64_t unixMs);
  // The miniature's colours (background, surface, border, accent) of a design in a mode.
  static std::array<uint32_t, 4> PreviewPalette(const std::string& design, const std::string& mode);
};

// One selectable card of a picker: a miniature and a name, selected by a click, Enter or Space.
class LookCard : public QWidget {
 public:
  LookCard(const QString& name, std::array<uint32_t, 4> palette, std::optional<std::array<uint32_t, 4>> second,
           const QString& caption, bool selected, bool compact, std::function<void()> onClick);
  void SetSelected(bool on);
  bool Selected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  QString name_, caption_;
  std::array<uint32_t, 4> palette_;
  std::optional<std::array<uint32_t, 4>> second_;
  bool selected_, compact_, hovered_ = false;
  std::function<void()> onClick_;
};

// The idle games' section: which of the five games to list.
class PlayProgress {
 public:
  using Facts = PlayFacts;
  // Adventure, fishing, world trip, bug hunt, fossil dig.
  static std::array<bool, 5> Flags(const Facts& facts);
  static bool Any(const Facts& facts);
  // Appends the section when any game of `services` is listed.
  static void Build(const std::shared_ptr<SettingsServices>& services, QWidget* page, QWidget* owner);
};

// The font section of the looks page and its dialog.
class FontSection {
 public:
  static void Build(const std::shared_ptr<SettingsServices>& services, QWidget* page, QWidget* owner);
  static QWidget* List(const std::shared_ptr<SettingsServices>& services, QWidget* dialog);
  // One row's download: progress is shown only while the row is busy.
  struct Download {
    bool busy = false;
    std::optional<int> percent;
    // Shown when the report arrives while busy; a late report changes nothing.
    bool Report(double fraction);
  };
};

}  // namespace Pylonar::UI
