// The current local weather for the design that paints it into the backdrop.
//
// Wx is both one reading and the holder of the last one: the cloud account hands the
// service's answer to Wx::Store when Wx::ShouldFetch (with the shown design's wish, which the
// account is handed) and Wx::IsStale say so, and the design
// painters read Wx::Current. The last reading is kept in the settings store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

namespace Pylonar::Weather {

class Wx {
 public:
  using Json = nlohmann::ordered_json;

  // Condition codes, in the order of Allowed.
  static constexpr const char* Clear = "clear";
  static constexpr const char* Partly = "partly";
  static constexpr const char* Cloudy = "cloudy";
  static constexpr const char* Rain = "rain";
  static constexpr const char* Sleet = "sleet";
  static constexpr const char* Snow = "snow";
  static constexpr const char* Storm = "storm";
  static constexpr const char* Fog = "fog";

  // JSON member names of a reading.
  static constexpr const char* ConditionMember = "condition";
  static constexpr const char* LevelAMember = "levelA";
  static constexpr const char* LevelBMember = "levelB";
  static constexpr const char* LabelMember = "label";
  static constexpr const char* AtMember = "at";

  // Settings keys.
  static constexpr const char* EnabledKey = "weatherOn";
  static constexpr const char* StoredKey = "weatherReading";

  static constexpr int64_t RefetchAgeMs = 3300000;
  static constexpr int64_t ShowAgeMs = 7200000;
  static constexpr size_t MaxLabelUnits = 60;

  std::string Condition;
  double LevelA = 0;
  double LevelB = 0;
  std::string Label;
  int64_t At = 0;

  bool operator==(const Wx& other) const;

  bool GroupA() const;
  bool GroupB() const;
  bool AnyGroup() const { return GroupA() || GroupB(); }
  double Strength() const;
  Json ToJson() const;

  static const std::vector<std::string>& Allowed();
  static boost::signals2::signal<void()>& Changed();
  static std::shared_ptr<const Wx> Last();

  static std::optional<Wx> Current();
  // Whether to ask for readings: the switch is on and `wanted` (the shown design's wish; null:
  // none) says yes.
  static bool ShouldFetch(const std::function<bool()>& wanted);
  static bool IsStale();
  static void Store(const Json& answer);
  static void SetEnabled(bool on);
  static std::optional<Wx> FromJson(const Json& object);
  static std::optional<Wx> Load();
};

}  // namespace Pylonar::Weather
