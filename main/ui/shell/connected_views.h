// The sessions of a window that reached the connected state and have not ended, each with the
// serial of its entry, so that a view freed and another made at the same address never share
// one. The window tells it every state change of its views. A saved host's session counts in
// the usage statistics from its entry to its drop. UI thread only.
#pragma once

#include <cstdint>
#include <map>

#include <boost/signals2/signal.hpp>

#include "main/kit/session_view.h"

namespace Pylonar::UI {

class ConnectedViews {
 public:
  // Enters a view that is connected, drops one that ended; a connecting view stays as it is.
  void Track(ISessionView* view);
  // Drops the view (closed with its tab or replaced).
  void Drop(const ISessionView* view);
  // Forgets every view (the window goes); their sessions end in the usage statistics.
  void Clear();

  const std::map<const ISessionView*, uint64_t>& Views() const { return views_; }
  bool Has(const ISessionView* view, uint64_t serial) const {
    auto it = views_.find(view);
    return it != views_.end() && it->second == serial;
  }

  // Raised when a view enters (with its serial), and after one left.
  boost::signals2::signal<void(ISessionView& view, uint64_t serial)> Entered;
  boost::signals2::signal<void()> Left;

 private:
  std::map<const ISessionView*, uint64_t> views_;
  uint64_t serial_ = 0;
};

}  // namespace Pylonar::UI
