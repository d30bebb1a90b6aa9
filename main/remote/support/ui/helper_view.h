// The helper's window as a session of the shell: the window is the tab's widget (the tab owns
// it); this object reads the session's phase for the shell and ends the session on close.
#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include <boost/signals2/connection.hpp>

#include "main/remote/support/ui/helper_window.h"
#include "main/ui/kit/session_view.h"

namespace Pylonar::Companion {

class HelperView final : public UI::ISessionView {
 public:
  // A new session in a new window; `host` names the tab.
  explicit HelperView(Hosts::Host host);
  // The screen a device of the account shares, titled `title`.
  static std::unique_ptr<HelperView> ForShare(const std::string& deviceId, const std::string& title);
  ~HelperView() override;

  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return title_; }
  void SetTitle(std::optional<std::string> title) override { title_ = std::move(title); }
  int State() const override;
  QWidget* Widget() override { return window_; }
  void Close() override;
  SupportHelper& Helper() const { return *helper_; }

 private:
  Hosts::Host host_;
  std::optional<std::string> title_;
  std::shared_ptr<SupportHelper> helper_;
  QPointer<HelperWindow> window_;
  boost::signals2::scoped_connection forward_;
};

}  // namespace Pylonar::Companion
