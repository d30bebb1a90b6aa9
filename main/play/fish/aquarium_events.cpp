/*
 * Runs the visitors' timetable as a small state machine driven by Tick. Tick plans the first
 * start, ends a visit whose duration has run out, and when one is due gathers the kinds CanStart
 * allows and passes one to Begin. Begin fills current_ and last_; last_ outlives the visit, which
 * is how a repeat is barred.
 */
#include "main/play/fish/aquarium_events.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

namespace Pylonar::Play::Fish {

double TankEvent::Duration() const {
  switch (Kind) {
    case EventKind::Whale: return 45;
    case EventKind::Turtle: return 32;
    case EventKind::Jelly: return 36;
    case EventKind::Duck: return 28;
    case EventKind::Leaf: return 22;
    case EventKind::Frog: return 24;
  }
  return 0;
}

double TankEvent::Tint() const {
  switch (Kind) {
    case EventKind::Whale: return 0.3;
    case EventKind::Turtle: return 0.12;
    case EventKind::Jelly:
    case EventKind::Frog: return 0.5;
    case EventKind::Duck:
    case EventKind::Leaf: return 0.45;
  }
  return 0;
}

std::string TankEvent::Text() const {
  std::ostringstream o;
  o << "TankEvent { Kind = " << static_cast<int>(Kind) << ", Start = " << Start << ", Dir = " << Dir
    << ", Y = " << Y << ", Seed = " << Seed << ", Duration = " << Duration() << ", Tint = " << Tint() << " }";
  return o.str();
}

TankEvents::TankEvents(bool sea, double floor, std::function<double()> random)
    : sea_(sea), floor_(floor), random_(std::move(random)) {}

double TankEvents::Random() {
  // Kept below 1 even if the given source returns 1, as callers scale the result to a range.
  if (random_) return std::clamp(random_(), 0.0, 0.9999999999);
  static thread_local std::mt19937_64 shared{std::random_device{}()};
  // The top 53 bits fill a double's precision exactly, so the result stays below 1.
  return static_cast<double>(shared() >> 11) * 0x1.0p-53;
}

int TankEvents::RandomInt(int n) { return std::min(n - 1, static_cast<int>(Random() * n)); }

// An empty last_ differs from every kind, so the first visit is not restricted by it.
bool TankEvents::CanStart(EventKind kind) const {
  return TankEvent::IsSea(kind) == sea_ && last_ != kind && (Big || kind != EventKind::Whale);
}

// Replaces a visit under way and does not ask CanStart; Tick does that beforehand.
TankEvent TankEvents::Begin(EventKind kind, double now) {
  TankEvent e;
  e.Kind = kind;
  e.Start = now;
  switch (kind) {
    case EventKind::Whale: e.Y = 0.20 + 0.08 * Random(); break;
    case EventKind::Turtle: e.Y = RandomInt(2) == 1 ? 0.38 + 0.2 * Random() : 2; break;
    case EventKind::Frog: e.Y = 0.45 + 0.25 * Random(); break;
    default: e.Y = 0; break;
  }
  e.Dir = RandomInt(2) == 1 ? -1 : 1;
  e.Seed = RandomInt(1000);
  current_ = e;
  last_ = kind;
  return e;
}

bool TankEvents::Tick(double now) {
  // A negative time means nothing is planned yet. With a draw of 0.5 at time 100 the first visit
  // is due at 125.
  if (nextAt_ < 0) nextAt_ = now + 20 + 10 * Random();
  if (current_ && now - current_->Start > current_->Duration()) {
    current_.reset();
    nextAt_ = now + 240 + 240 * Random();
  }
  if (!current_ && now >= nextAt_) {
    std::vector<EventKind> kinds;
    // The bound is the number of EventKind values and must grow with the enum.
    for (int k = 0; k < 6; ++k)
      if (CanStart(static_cast<EventKind>(k))) kinds.push_back(static_cast<EventKind>(k));
    if (!kinds.empty()) Begin(kinds[static_cast<size_t>(RandomInt(static_cast<int>(kinds.size())))], now);
  }
  if (!current_ || current_->Kind != EventKind::Whale) return false;
  // A whale that began at 100 gives true from 104.5 to 140.5.
  const double p = (now - current_->Start) / WhaleLength;
  return p >= 0.1 && p <= 0.9;
}

}  // namespace Pylonar::Play::Fish
