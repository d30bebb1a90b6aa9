// What every session view (RDP, VNC, SSH, PC stream, support) offers the shell. The shell,
// tabs, split view and toolbar know only this contract; they ask a view for a feature by id
// and never test which protocol it speaks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/signals2/signal.hpp>

#include "main/hosts/host.h"

class QWidget;

namespace Pylonar::UI {

class ISessionView {
 public:
  // States as the shell reads them.
  enum { Connecting = 0, Connected = 1, Ended = 2 };

  virtual ~ISessionView() = default;
  virtual const Hosts::Host& Host() const = 0;
  // The title the person gave the tab, or none.
  virtual std::optional<std::string> Title() const = 0;
  virtual void SetTitle(std::optional<std::string> title) = 0;
  // The title, else the host's title (views may append a second label).
  virtual std::string DisplayName() const {
    if (auto t = Title(); t && !t->empty()) return *t;
    return Host().Title();
  }
  virtual int State() const = 0;
  // The widget the tab shows.
  virtual QWidget* Widget() = 0;
  // Whether the view offers a feature the shell asks for by id ("files", "keys" ...).
  virtual bool Has(std::string_view feature) const {
    (void)feature;
    return false;
  }
  // Ends the session and frees its resources.
  virtual void Close() = 0;
  // Asked before the person's close of the tab: `go(true)` closes it, `go(false)` keeps it.
  // A view may ask the person first (`owner` parents the question) and answer later, on the
  // UI thread; it answers exactly once.
  virtual void AskBeforeClose(QWidget* owner, std::function<void(bool)> go) {
    (void)owner;
    go(true);
  }

  // Raised on status or title changes, possibly off the UI thread.
  boost::signals2::signal<void()> StatusChanged;
};

}  // namespace Pylonar::UI
