// The scenes of the play records window for the fishing and the bug designs: the pixel lake and
// the pixel meadow on the scene clock. Each shows the kind of the newest play event of its game
// (else the best catch) and plays a fresh event once: the newest event at construction counts
// as seen, and one older than 5 s when first seen is shown without its animation. UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "main/play/bugs/bug_log.h"
#include "main/play/fish/art/fish_pixel_scene.h"
#include "main/play/fish/fish_log.h"
#include "main/play/time/play_feed.h"
#include "main/ui/play/play_clock.h"
#include "main/ui/play/play_meadow.h"
#include "main/ui/play/records_services.h"

namespace Pylonar::UI {

// When a scene first saw its game's newest event (by identity: two equal pushes are two
// events); -100 while there is none to play.
class FeedMoment {
 public:
  static constexpr double None = -100;
  static constexpr int64_t FreshMs = 5000;
  explicit FeedMoment(const std::optional<Play::Time::PlayFeed::Item>& atStart);
  void See(const std::optional<Play::Time::PlayFeed::Item>& item, double clock, int64_t nowUnixMs);
  double Start() const { return start_; }

 private:
  std::shared_ptr<const nlohmann::json> last_;
  double start_ = None;
};

// A scene that shows its game's newest play event: the services, the moment the event was
// first seen and the kind shown at the last frame.
class FeedScene : public PlayClock {
 public:
  const FeedMoment& Moment() const { return moment_; }
  int ShownKind() const { return shown_; }
  virtual void Render(::Pylonar::Designs::Canvas& c) = 0;

 protected:
  FeedScene(RecordsServices services, const std::optional<Play::Time::PlayFeed::Item>& atStart, QWidget* parent);
  void paintEvent(QPaintEvent*) override;
  RecordsServices s_;
  FeedMoment moment_;
  int shown_ = 0;
};

class PlayLake final : public FeedScene {
 public:
  explicit PlayLake(RecordsServices services, QWidget* parent = nullptr);
  // The kind of the event when the table has it, else the biggest catch, else the first kind.
  static const Play::Fish::FishKind& KindFor(const std::optional<Play::Time::PlayFeed::Item>& item,
                                             const Play::Fish::FishLog& log);
  void Render(::Pylonar::Designs::Canvas& c) override;
  const Play::Fish::FishPixelScene& Scene() const { return scene_; }

 private:
  Play::Fish::FishPixelScene scene_;
};

class PlayMeadow final : public FeedScene {
 public:
  explicit PlayMeadow(RecordsServices services, QWidget* parent = nullptr);
  // The event's kind when it is a kind of the table, else the best bug, else 1; 0 without the
  // sprite sheet.
  static int KindFor(const std::optional<Play::Time::PlayFeed::Item>& item, const Play::Bugs::BugLog& log, bool sheet);
  void Render(::Pylonar::Designs::Canvas& c) override;
  const BugPixelScene& Scene() const { return scene_; }

 private:
  BugPixelScene scene_;
};

}  // namespace Pylonar::UI
