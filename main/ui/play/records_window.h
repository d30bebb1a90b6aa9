// The play records window: the scene of the play design that was current when it opened, large
// on the left (with the catch card of the collection games and a badge saying whether the game
// counts time), the game's records and the newest play events on the right. While it is the
// active window it feeds the watch minutes. There is at most one; it closes itself at the next
// refresh after another design is chosen. PlayRecords, one per program, opens it and makes the
// home screen's strips open it. UI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "main/play/adventure/adv_state.h"
#include "main/play/time/trip.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/records_services.h"

class QLabel;

namespace Pylonar::Play {
class AdvSceneView;
}

namespace Pylonar::UI {

class PlayRecords;

class RecordsWindow final : public QWidget {
 public:
  static constexpr int TickMs = 500;
  static constexpr int64_t WatchMinuteMs = 60'000;
  static constexpr int AdventureRefetchTicks = 10;
  static constexpr int Width = 1100, Height = 640, MinWidth = 720, MinHeight = 420;
  static constexpr const char* KeySep = "|";

  RecordsWindow(std::string design, RecordsServices services, PlayRecords* owner);
  ~RecordsWindow() override;

  const std::string& Design() const { return design_; }
  // One step of the 500 ms timer: the count, the watch and the refresh.
  void Tick();
  void TickActivity();
  void Refresh();
  // The play feed changed (on any thread): the panel is built again.
  void FeedChanged();
  // The adventure changed (on any thread): it is read again.
  void AdventureChanged();

  // What tests read.
  int Ticks() const { return ticks_; }
  int64_t WatchStamp() const { return watchStamp_; }
  const std::string& PanelKey() const { return panelKey_; }
  int Builds() const { return builds_; }
  int AdventureFetches() const { return advFetches_; }
  QWidget* Scene() const { return scene_; }
  QWidget* PanelHost() const { return panelHost_; }
  QWidget* ToastHost() const { return toastHost_; }
  QWidget* Badge() const { return badge_; }
  QString BadgeText() const;
  TextBlock* BigText() const { return big_; }
  QWidget* LegScene() const { return legScene_; }
  Play::Time::PlayLive* Live() const { return live_.get(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QWidget* BuildScene();
  QWidget* Header();
  void SetAdvState(const Play::AdvState& s);
  void Replace(QWidget* host, QWidget* content);

  const std::string design_;
  RecordsServices s_;
  PlayRecords* owner_;
  std::unique_ptr<Play::Time::PlayLive> live_;
  QWidget* scene_ = nullptr;
  QWidget* panelHost_ = nullptr;
  QWidget* toastHost_ = nullptr;
  QWidget* badge_ = nullptr;
  TextBlock* badgeText_ = nullptr;
  QPointer<TextBlock> big_;
  QWidget* legScene_ = nullptr;
  Play::AdvSceneView* advScene_ = nullptr;
  std::optional<Play::AdvState> lastAdv_;
  bool advDirty_ = true;
  int ticks_ = 0;
  int64_t watchStamp_ = 0;
  std::string panelKey_, sceneKey_;
  int builds_ = 0, advFetches_ = 0;
  int feedListener_ = -1;
  bool closed_ = false;
  UiTimer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class PlayRecords final : public QObject {
 public:
  explicit PlayRecords(RecordsServices services);
  ~PlayRecords();

  // The six play designs.
  static bool IsPlayDesign(const std::string& design);
  // Opens the window for the current design: brings back the open one of the same design, or
  // closes one of another design and opens a new one. Nothing for other designs.
  void Open();
  RecordsWindow* Window() const { return window_; }
  // The child in a frame that takes the whole box's presses: a left press opens the window.
  QWidget* Clickable(QWidget* child);
  // Under the fishing, plant, bug and dig designs, a horizontal strip of two or more children
  // keeps its first one and gets the others back inside one clickable frame.
  void WrapStrip(QWidget* strip);
  // The adventure changed (UI thread); the open window reads it again.
  void AdventureChanged();
  void Forget(RecordsWindow* w);
  // Gone with this object: callbacks from other threads test it first.
  std::weak_ptr<int> Alive() const { return alive_; }

 private:
  RecordsServices s_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  QPointer<RecordsWindow> window_;
};

}  // namespace Pylonar::UI
