/*
 * Keeps the position in one phone's folders and turns phone paths into labels by matching them
 * against the storage roots. An empty current_ stands for the places view, and pinBase_ marks the
 * pinned folder from which Up returns there, so the methods that move the position update both.
 * Pins are read from the settings on each call, while roots and listings stay in memory. Until
 * SetRoots has run no path has a root, and labels fall back to the path's first segment.
 */
#include "main/ui/phone/phone_files_places.h"

#include <algorithm>

#include "main/base/prefs.h"
#include "main/ui/phone/phone_files_rows.h"
#include "main/ui/phone/phone_files_shared.h"

namespace Pylonar::UI {

using Base::Prefs;

PhoneFilesPlaces::PhoneFilesPlaces(std::string phoneId) : phoneId_(std::move(phoneId)) {}

std::vector<std::string> PhoneFilesPlaces::Pins() const {
  return Prefs::GetStringList(std::string(PinsKey) + "." + phoneId_);
}

bool PhoneFilesPlaces::Pinned(const std::string& path) const {
  const auto pins = Pins();
  return std::find(pins.begin(), pins.end(), path) != pins.end();
}

void PhoneFilesPlaces::TogglePin(const std::string& path) {
  auto pins = Pins();
  auto it = std::find(pins.begin(), pins.end(), path);
  if (it != pins.end()) pins.erase(it);
  else pins.push_back(path);
  Prefs::SetStringList(std::string(PinsKey) + "." + phoneId_, pins);
}

// The longest matching root wins, so a root nested in another claims its own paths. The match must
// end at a segment boundary: root "/a/b" holds "/a/b/c" but not "/a/bc". The result points into
// roots_ and dies with the next SetRoots.
const PhoneFilesPlaces::Client::Root* PhoneFilesPlaces::RootOf(const std::string& path) const {
  const Client::Root* best = nullptr;
  for (const auto& r : roots_) {
    const bool under = path == r.Path || (path.size() > r.Path.size() && path.compare(0, r.Path.size(), r.Path) == 0 &&
                                          (path[r.Path.size()] == '/' || r.Path.back() == '/'));
    if (under && (!best || r.Path.size() > best->Path.size())) best = &r;
  }
  return best;
}

std::string PhoneFilesPlaces::RootLabel(const std::string& path) const {
  if (const auto* r = RootOf(path)) return r->Name.empty() ? r->Path : r->Name;
  return path.substr(0, path.find('/', 1));
}

std::string PhoneFilesPlaces::DisplayPath(const std::string& path) const {
  const auto* r = RootOf(path);
  std::string out = RootLabel(path);
  const size_t start = r ? r->Path.size() : path.find('/', 1);
  if (start == std::string::npos || start >= path.size()) return out;
  // With root "/s" named "Phone", "/s/a/b" starts at 2 and gives "Phone › a › b"; doubled or
  // trailing slashes yield empty segments, which are skipped.
  size_t at = start;
  while (at < path.size()) {
    if (path[at] == '/') ++at;
    size_t next = path.find('/', at);
    std::string seg = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (!seg.empty()) out += PhoneFilesShared::kPathSep + seg;
    if (next == std::string::npos) break;
    at = next;
  }
  return out;
}

std::string PhoneFilesPlaces::PinTitle(const std::string& path) const {
  const auto* root = RootOf(path);
  return (root && root->Path == path) || path.find('/') == std::string::npos ? RootLabel(path)
                                                                            : PhoneFilesRows::LastSegment(path);
}

void PhoneFilesPlaces::Enter(const std::string& path) {
  if (!current_ && Pinned(path)) {
    pinBase_ = path;
  } else if (pinBase_ && path != *pinBase_) {
    std::string base = *pinBase_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The added slash keeps a sibling out: base "/a/b" survives "/a/b/c" and is dropped for
    // "/a/bc".
    if (path.rfind(base + "/", 0) != 0) pinBase_.reset();
  }
  current_ = path;
  deep_.reset();
}

void PhoneFilesPlaces::EnterPlace(const std::string& path, bool pinned) {
  if (pinned) pinBase_ = path;
  else pinBase_.reset();
  current_ = path;
  deep_.reset();
}

bool PhoneFilesPlaces::Up() {
  if (!current_) return false;
  if (pinBase_ && *pinBase_ == *current_) {
    pinBase_.reset();
    current_.reset();
  } else if (auto parent = Client::Parent(*current_); parent && !(RootOf(*current_) && RootOf(*current_)->Path == *current_)) {
    current_ = *parent;
  } else {
    // With one root and no pins, Load would enter that root again at once, so no step is offered.
    if (roots_.size() <= 1 && Pins().empty()) return false;
    current_.reset();
  }
  return true;
}

const std::vector<PhoneFilesPlaces::Client::Entry>* PhoneFilesPlaces::Cached(const std::string& path) const {
  auto it = cache_.find(path);
  return it == cache_.end() ? nullptr : &it->second;
}

}  // namespace Pylonar::UI
