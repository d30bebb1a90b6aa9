// What the looks page of the settings window lists of the visual designs, and the account's
// share of the chosen look between the person's PCs. Only the interfaces are declared here;
// the designs' own area and the cloud account implement them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Designs {

struct DesignInfo {
  std::string id;
  std::string name;  // in the person's language
  int category = 0;  // 0..4
  int sortKey = 0;
  // "light" or "dark" for a design made for one palette only.
  std::optional<std::string> tag;
  bool operator==(const DesignInfo&) const = default;
};

class DesignRegistry {
 public:
  virtual ~DesignRegistry() = default;
  // Every installed design, the default one included.
  virtual std::vector<DesignInfo> All() = 0;
  // The design that shows the weather, if any.
  virtual std::optional<std::string> WeatherDesign() = 0;
};

class LookShare {
 public:
  virtual ~LookShare() = default;
  // Sends the look to the account; false when it cannot (signed out). `done` runs when the
  // account has taken it.
  virtual bool PushLook(const std::string& design, const std::string& mode, std::function<void()> done) = 0;
};

}  // namespace Pylonar::Designs
