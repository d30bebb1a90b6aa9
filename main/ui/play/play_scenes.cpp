#include "main/ui/play/play_scenes.h"

#include <QPainter>
#include <QPainterPath>

#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/fish/fish_game.h"
#include "main/play/fish/fish_kinds.h"
#include "main/play/fish/fish_rolls.h"
#include "main/play/time/feed_members.h"
#include "main/ui/play/records_rules.h"

namespace Pylonar::UI {

namespace Member = Play::Time::FeedMember;
using Play::Time::PlayFeed;

FeedMoment::FeedMoment(const std::optional<PlayFeed::Item>& atStart) : last_(atStart ? atStart->Data : nullptr) {}

void FeedMoment::See(const std::optional<PlayFeed::Item>& item, double clock, int64_t nowUnixMs) {
  // Shared pointers are compared, not contents, so the feed must hand out the same Data object for
  // as long as an event stays the newest one.
  const auto data = item ? item->Data : nullptr;
  if (data == last_) return;
  last_ = data;
  // An event 4999 ms old starts at the current clock; at 5000 ms it gets None. Losing the event
  // also resets the start.
  start_ = item && nowUnixMs - item->AtMs < FreshMs ? clock : None;
}

namespace {
QPainterPath Box(const QWidget* w) {
  QPainterPath p;
  p.addRect(QRectF(0, 0, w->width(), w->height()));
  return p;
}
}  // namespace

FeedScene::FeedScene(RecordsServices services, const std::optional<PlayFeed::Item>& atStart, QWidget* parent)
    : PlayClock(parent), s_(std::move(services)), moment_(atStart) {}

void FeedScene::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  Render(c);
}

// The services are copied here, not moved: the second argument reads the same parameter, and the
// order in which arguments are evaluated is not fixed.
PlayLake::PlayLake(RecordsServices services, QWidget* parent)
    : FeedScene(services, services.feed ? services.feed->LastFish() : std::nullopt, parent) {}

const Play::Fish::FishKind& PlayLake::KindFor(const std::optional<PlayFeed::Item>& item,
                                              const Play::Fish::FishLog& log) {
  if (item)
    if (auto n = Member::Int(*item, Member::Fish))
      if (const auto* k = Play::Fish::FishKinds::Find(*n)) return *k;
  if (auto big = Play::Fish::FishRolls::Biggest(log))
    if (const auto* k = Play::Fish::FishKinds::Find(big->first.Id)) return *k;
  return Play::Fish::FishKinds::All().front();
}

void PlayLake::Render(Designs::Canvas& c) {
  const auto item = s_.feed ? s_.feed->LastFish() : std::nullopt;
  // See has to run before Start is read below, or a new event would begin its animation one frame
  // late.
  moment_.See(item, Time, s_.unixMs ? s_.unixMs() : 0);
  const auto& kind = KindFor(item, s_.fish ? s_.fish->Current() : Play::Fish::FishLog{});
  shown_ = kind.Id;
  Designs::Pushed clip(c);
  clip.Clip(Box(this));
  scene_.Render(c, width(), height(), Time, kind, moment_.Start(), s_.hour ? s_.hour() : 12);
}

PlayMeadow::PlayMeadow(RecordsServices services, QWidget* parent)
    : FeedScene(services, services.feed ? services.feed->LastBug() : std::nullopt, parent) {}

int PlayMeadow::KindFor(const std::optional<PlayFeed::Item>& item, const Play::Bugs::BugLog& log, bool sheet) {
  if (!sheet) return 0;
  // Kinds from linked devices are checked against the table: an unknown number shows the
  // collection instead (and never adds a sprite of its own).
  if (item)
    if (auto n = Member::Int(*item, PlayFeed::NumberMember); n && Play::Bugs::BugKinds::Find(*n)) return *n;
  if (auto best = RecordsRules::BestBug(log)) return best->Kind.Id;
  return 1;
}

void PlayMeadow::Render(Designs::Canvas& c) {
  const auto item = s_.feed ? s_.feed->LastBug() : std::nullopt;
  moment_.See(item, Time, s_.unixMs ? s_.unixMs() : 0);
  const auto log = s_.bugs ? s_.bugs->Current() : Play::Bugs::BugLog::Empty();
  shown_ = KindFor(item, log, Play::Bugs::BugSprites::Sheet() != nullptr);
  const bool active = s_.bugs && s_.bugs->IsActive();
  Designs::Pushed clip(c);
  clip.Clip(Box(this));
  // The meadow takes the seconds since the catch, while the lake takes the start itself. With no
  // event to play, Start is -100, so at Time 12 the meadow gets 112, long past any catch.
  scene_.Draw(c, width(), height(), Time, Play::Bugs::BugLog::PhaseOfHour(s_.hour ? s_.hour() : 12), shown_, active,
              Time - moment_.Start());
}

}  // namespace Pylonar::UI
