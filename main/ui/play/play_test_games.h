// Recording stand-ins of the games and their art for this folder's tests and its on-screen
// demo: a session view whose state the test sets, and games that count what the window asked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPainter>
#include <QWidget>

#include "main/play/play_games.h"
#include "main/kit/session_view.h"
#include "main/ui/play/play_art.h"
#include "main/ui/play/play_events.h"

namespace Pylonar::Tests::PlayFakes {

using UI::ISessionView;
using UI::PlayArt;
using UI::PlayEvents;

// A session view without a real session. Its widget starts without a parent, and the view holds
// only a plain pointer to it, so a parent that takes it in also takes over its lifetime.
class View : public ISessionView {
 public:
  View(std::string id, std::string title) : widget_(new QWidget) {
    host_.Id = std::move(id);
    host_.Name = std::move(title);
  }
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return std::nullopt; }
  void SetTitle(std::optional<std::string>) override {}
  int State() const override { return state_; }
  QWidget* Widget() override { return widget_; }
  // Only the two features backed by the flags below can be true; any other name gives false.
  bool Has(std::string_view f) const override {
    return (f == PlayEvents::NotReadyFeature && notReady) || (f == PlayEvents::ReopenedFeature && reopened);
  }
  void Close() override {}
  // The state is stored before the signal goes out, so a listener that asks State() already gets
  // the new value.
  void SetState(int s) {
    state_ = s;
    StatusChanged();
  }
  // Setting these flags announces nothing by itself. Where a listener has to notice the change,
  // set them first and then call SetState.
  bool notReady = false, reopened = false;

 private:
  Hosts::Host host_;
  QWidget* widget_;
  int state_ = Connecting;
};

// Keeps the callbacks it is given in public fields, so a test can fire a toast, a boss fight or a
// change by hand, and counts the calls it gets. A callback is empty until its setter has run, so
// check or set it before calling.
struct FakeAdventure : Play::Adventure {
  Providers providers;
  std::function<void(const Play::AdventureToast&)> toast;
  std::function<void(std::shared_ptr<Play::BossLive>)> live;
  std::function<void()> changed;
  int level = 1;
  int64_t counter = 0;
  int started = 0, ended = 0, minutes = 0, activated = 0, peeks = 0;
  std::vector<std::function<bool()>> sounds;
  void SetProviders(Providers p) override { providers = std::move(p); }
  void SetToastCallback(std::function<void(const Play::AdventureToast&)> t) override { toast = std::move(t); }
  void SetBossLiveCallback(std::function<void(std::shared_ptr<Play::BossLive>)> l) override { live = std::move(l); }
  void OnChanged(std::function<void()> c) override { changed = std::move(c); }
  int DisplayLevel() const override { return level; }
  int64_t Counter() const override { return counter; }
  void SessionStarted() override { ++started; }
  void SessionsEnded() override { ++ended; }
  void SetLastSessionTick(int64_t) override {}
  void SessionMinute(int64_t) override { ++minutes; }
  void OnActivated() override { ++activated; }
  // Live and other peeks share one number: two live ones and one other make 102. The split can be
  // read back as long as there are fewer than 100 live ones.
  void Peek(bool live) override { peeks += live ? 1 : 100; }
  bool EndedNow() const override { return false; }
  // Nothing is played. The permission check is kept uncalled, so a test can run it later, after
  // changing the state it depends on.
  void PlaySound(const std::string&, const std::string&, std::function<bool()> mayPlay) override {
    sounds.push_back(std::move(mayPlay));
  }
  std::string BossName(int) const override { return "Slime King"; }
  std::string RewardText(int) const override { return "a chest"; }
  // The value is echoed in the text, so a test can see which number reached the card: 500 gives
  // "500 steps".
  std::string GoalText(int, int64_t v) const override { return std::to_string(v) + " steps"; }
  std::string GoalTitle(int) const override { return "Walker"; }
  std::string ItemName(Play::AdventureToast::Kind, int) const override { return "Egg"; }
  std::string ItemSubtitle(Play::AdventureToast::Kind, int) const override { return "Nest"; }
  std::vector<std::string> SkillNamesAt(int) const override { return {"Dash", "Guard"}; }
};

// Holds the activity check and the catch callback for the test to call: `active` tells what the
// window would answer at that moment, `caught` delivers a find as the game would.
struct FakeBugs : Play::BugHunt {
  std::function<bool()> active;
  std::function<void(const Play::BugFind&)> caught;
  std::string place;
  int minutes = 0;
  void SetSessionActive(std::function<bool()> a) override { active = std::move(a); }
  void SetPlace(const std::string& p) override { place = p; }
  void SetLastSessionTick(int64_t) override {}
  void SessionMinute() override { ++minutes; }
  void OnCatch(std::function<void(const Play::BugFind&)> c) override { caught = std::move(c); }
  std::string LabelAt(int) const override { return "Mystery bug"; }
  std::string TierName(int) const override { return "Uncommon"; }
};

struct FakeDig : Play::Dig {
  // One entry per started session, in call order, with the place and the flag as they were passed.
  std::vector<std::pair<std::string, bool>> started;
  int minutes = 0;
  std::function<void(const Play::DigFind&)> found;
  void SessionStarted(const std::string& place, bool first) override { started.emplace_back(place, first); }
  // Dropped, unlike in FakeBugs, so the activity check cannot be tested through this fake.
  void SetSessionActive(std::function<bool()>) override {}
  void SetLastSessionTick(int64_t) override {}
  void SessionMinute() override { ++minutes; }
  void OnFind(std::function<void(const Play::DigFind&)> f) override { found = std::move(f); }
  // The same count for every kind, so texts built from it are predictable.
  int Count(const Play::DigKind&) const override { return 3; }
  std::string TierName(int) const override { return "Rare"; }
};

struct FakeFishing : Play::Fishing {
  std::vector<std::string> asked;
  // Every call yields the same trout and notes the id, so `asked` shows both how often and for
  // which ids a catch was requested.
  std::optional<Play::FishCatch> CatchAt(const std::string& id, const std::string&) override {
    asked.push_back(id);
    return Play::FishCatch{std::string("Trout"), 31.5, 1};
  }
  // The callback is not kept: this fake gives out catches through CatchAt alone.
  void OnCatch(std::function<void(const Play::FishCatch&)>) override {}
};

// Draws plain marks where the games' sprites go, and records what it drew.
struct FakeArt : PlayArt {
  // Names in call order; a test can check both that something was drawn and what came first.
  std::vector<std::string> drawn;
  void DrawAdventure(QPainter& p, const Play::AdventureToast&, QRectF box) override {
    drawn.push_back("adventure");
    p.fillRect(box.adjusted(6, 6, -6, -6), QColor(0xE0, 0x70, 0x40));
  }
  void DrawBug(QPainter& p, const Play::BugFind&, QRectF box) override {
    drawn.push_back("bug");
    p.setBrush(QColor(0x60, 0xC0, 0x60));
    p.drawEllipse(box.adjusted(8, 10, -8, -10));
  }
  void DrawDig(QPainter& p, const Play::DigFind&, QRectF box) override {
    drawn.push_back("dig");
    p.fillRect(box.adjusted(10, 10, -10, -10), QColor(0xEE, 0xE4, 0xD0));
  }
  // The sprite number becomes part of the entry, so sprite 4 is found as "dig sprite 4".
  void DrawDigSprite(QPainter& p, int sprite, QRectF box, double) override {
    drawn.push_back("dig sprite " + std::to_string(sprite));
    p.fillRect(box, QColor(0xDD, 0xDD, 0xDD));
  }
  // Reads the species without a check, so the catch must have one, as FakeFishing's does. The
  // label has no parent; the caller takes it over.
  QWidget* CatchCard(const Play::FishCatch& f) override { return new QLabel(QString::fromStdString(*f.species)); }
  void ShowBossLive(QWidget*, std::shared_ptr<Play::BossLive>) override { drawn.push_back("boss live"); }
  void ShowEnding(QWidget*) override {}
};

}  // namespace Pylonar::Tests::PlayFakes
