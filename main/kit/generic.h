// Small helpers several windows share: the file lists' sort order and weighted picks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace Pylonar::UI {

class FileSortOrder {
 public:
  static constexpr const char* SettingKey = "fileSort";
  static constexpr const char* Default = "name";
  enum class Key { Name, Size, Time };
  struct Order {
    Key key = Key::Name;
    bool descending = false;
  };
  // "size" or "time" (anything else: name), a trailing "-" for descending.
  static Order Parse(std::string text);
  static Order Current();
};

// Folders first, then by the setting's key, name ascending last.
template <class T>
std::vector<T> FileSort(std::vector<T> entries, std::function<bool(const T&)> isFolder,
                        std::function<std::string(const T&)> name, std::function<int64_t(const T&)> size,
                        std::function<int64_t(const T&)> time,
                        FileSortOrder::Order order = FileSortOrder::Current()) {
  std::stable_sort(entries.begin(), entries.end(), [&](const T& a, const T& b) {
    bool fa = isFolder(a), fb = isFolder(b);
    if (fa != fb) return fa;
    int c = 0;
    if (order.key == FileSortOrder::Key::Size) c = size(a) < size(b) ? -1 : size(a) > size(b) ? 1 : 0;
    else if (order.key == FileSortOrder::Key::Time) c = time(a) < time(b) ? -1 : time(a) > time(b) ? 1 : 0;
    else c = name(a).compare(name(b)) < 0 ? -1 : name(a).compare(name(b)) > 0 ? 1 : 0;
    if (order.descending) c = -c;
    if (c != 0) return c < 0;
    return name(a) < name(b);
  });
  return entries;
}

// r = uniform [0, 1) x sum; the first item after whose weight r < 0, else the last.
template <class T, class Rng>
bool TryWeightedPick(Rng& random, const std::vector<T>& items, const std::vector<double>& weights, T& picked) {
  double sum = 0;
  for (size_t i = 0; i < items.size() && i < weights.size(); ++i) sum += weights[i];
  if (items.empty() || sum <= 0) {
    picked = T{};
    return false;
  }
  double r = std::uniform_real_distribution<double>(0.0, 1.0)(random) * sum;
  for (size_t i = 0; i < items.size() && i < weights.size(); ++i) {
    r -= weights[i];
    if (r < 0) {
      picked = items[i];
      return true;
    }
  }
  picked = items.back();
  return true;
}

template <class T, class Rng>
T WeightedPick(Rng& random, const std::vector<T>& items, const std::vector<double>& weights) {
  T picked{};
  if (!TryWeightedPick(random, items, weights, picked) && !items.empty()) picked = items.back();
  return picked;
}

}  // namespace Pylonar::UI
