#include "main/serve/displays/display_scale.h"

#include <algorithm>
#include <stdexcept>

#include "main/base/app.h"

namespace Pylonar::Companion::Displays {

namespace {

// X has no scale of its own per output.
class NoScale final : public ScaleSource {
 public:
  bool Find(const std::string&) override { return false; }
  std::optional<ScaleRange> Read(const std::string&) override { return std::nullopt; }
  int32_t Write(const std::string&, int32_t) override { return -1; }
};

int32_t Last() { return static_cast<int32_t>(ScaleSteps.size()) - 1; }

void Log(const std::string& line) { Base::App::Log("display scale: " + line); }

}  // namespace

DisplayScale::DisplayScale(std::shared_ptr<ScaleSource> source)
    : source_(source ? std::move(source) : std::make_shared<NoScale>()) {}

int32_t DisplayScale::RecommendedIndex(const ScaleRange& r) { return std::clamp(-r.minimum, 0, Last()); }

int32_t DisplayScale::IndexAtOrBelow(int32_t percent) {
  int32_t index = 0;
  for (int32_t i = 0; i <= Last(); ++i)
    if (ScaleSteps[static_cast<size_t>(i)] <= percent) index = i;
  return index;
}

int32_t DisplayScale::GetScale(const std::string& name) {
  auto& s = source_;
  if (!s->Find(name)) return 0;
  auto r = s->Read(name);
  if (!r) return 0;
  return ScaleSteps[static_cast<size_t>(std::clamp(RecommendedIndex(*r) + r->current, 0, Last()))];
}

int32_t DisplayScale::SetScale(const std::string& name, int32_t percent) {
  auto& s = source_;
  if (!s->Find(name)) Log("no active display named " + name);
  auto r = s->Read(name);
  if (!r) {
    Log("the scale of " + name + " cannot be read");
    return 0;
  }
  if (r->minimum > r->maximum)
    throw std::range_error("the scale range of " + name + " is empty");
  const int32_t m = RecommendedIndex(*r);
  const int32_t step = std::clamp(IndexAtOrBelow(percent) - m, r->minimum, r->maximum);
  const int32_t result = ScaleSteps[static_cast<size_t>(std::clamp(m + step, 0, Last()))];
  if (step == r->current) {
    Log(name + " is at " + std::to_string(result) + " %");
    return result;
  }
  const int32_t code = s->Write(name, step);
  if (code != 0) {
    Log(name + ": the scale was refused (" + std::to_string(code) + ")");
    return 0;
  }
  Log(name + " set to " + std::to_string(result) + " % (asked " + std::to_string(percent) + " %)");
  return result;
}

}  // namespace Pylonar::Companion::Displays
