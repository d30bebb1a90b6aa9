// What the program's composition root uses of the tools windows: the tray icon with its toasts,
// the Send-to entry and the shortcuts. Only the interface is declared here; the program hands
// the tools windows in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace Pylonar::UI {

class Tray {
 public:
  virtual ~Tray() = default;
  // The tooltip; the empty text restores the default tooltip.
  virtual void SetTip(const std::string& text) = 0;
  // Shows a toast; the returned action closes it.
  virtual std::function<void()> Toast(const std::string& title, const std::string& text, const std::string& glyph,
                                      const std::string& actionLabel, std::function<void()> action) = 0;
  virtual void Hide() = 0;
};

class Tools {
 public:
  virtual ~Tools() = default;
  // The files handed over by the shell's Send-to entry; empty without the switch.
  virtual std::vector<std::string> SendToFiles(const std::vector<std::string>& args) = 0;
  virtual void DeliverSendTo(const std::vector<std::string>& files) = 0;
  // Writes the Send-to entry when its setting is on, removes it when off.
  virtual void InstallSendTo() = 0;
  virtual bool OnlineWatchHasEntries() = 0;
  boost::signals2::signal<void()> ShortcutsChanged;
};

}  // namespace Pylonar::UI
