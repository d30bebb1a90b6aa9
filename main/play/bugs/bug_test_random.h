// A generator that returns listed numbers in call order, for exact roll tables.
#pragma once

#include <deque>
#include <stdexcept>

#include "main/play/bugs/bug_log.h"

namespace Pylonar::Play::Bugs {

// Integers and doubles share one queue, so a script lists the draws exactly as the roll makes
// them: {0.05, 3} is a junk test followed by a junk index.
class ScriptedRandom final : public BugRandom {
 public:
  ScriptedRandom(std::initializer_list<double> values) : values_(values) {}
  int NextInt(int bound) override {
    const int v = static_cast<int>(Next());
    if (v < 0 || v >= bound) throw std::logic_error("scripted integer out of bound");
    return v;
  }
  double NextDouble() override { return Next(); }
  // A test expects 0 here to prove that the roll made every scripted draw.
  size_t Left() const { return values_.size(); }

 private:
  double Next() {
    if (values_.empty()) throw std::logic_error("the roll drew more numbers than scripted");
    const double v = values_.front();
    values_.pop_front();
    return v;
  }
  std::deque<double> values_;
};

}  // namespace Pylonar::Play::Bugs
