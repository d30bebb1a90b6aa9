// The terminal page of an SSH view and what it says: that it is ready (the first attempt may
// start), its size, typing, links, its title, copy and paste, and the program's shortcuts
// pressed in it; and the look the view sends it (the settings' with the host's choices laid
// over them, or this connection's own, kept while the tab is open and written nowhere). A view
// with a given output (tests) has no page: then the page's messages come from the caller.
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/hosts/host.h"
#include "main/ssh/ui/term_look.h"
#include "main/ssh/ui/term_page_messages.h"

class QWidget;

namespace Pylonar::Ssh {

class TermPage;

class SshViewPage : public ITermPageView {
 public:
  // What the page's messages ask of the view; empty members do nothing.
  struct Parts {
    std::function<void()> ready;  // the first attempt starts
    std::function<void(int cols, int rows)> size;
    std::function<void(const std::string& text)> input;
    std::function<void()> titleChanged;
    std::function<void(const std::string& id)> programCommand;
    // The program's shortcuts the terminal hands back (a JSON array; none: every key is typed).
    std::function<nlohmann::json()> terminalKeys;
    std::function<bool()> closed;
  };

  // With `withPage`, makes the page as a child of `view`.
  SshViewPage(QWidget& view, const Hosts::Host& host, bool withPage, Parts parts);

  // The page (none with a given output).
  TermPage* Page() const { return page_; }
  // Whether the connection may start now: the page said it is ready, or there is no page.
  bool MayStart();
  bool Ready() const { return ready_; }
  // The title the shell set (empty: none).
  const std::string& ShellTitle() const { return title_; }
  void Focus();

  // Sends the terminal settings, with the host's own choices laid over them, to the page: when
  // the page is ready and again whenever a setting or the program's shortcuts change.
  void ApplyLook();
  // The look of this connection only; none: the settings' look with the host's choices.
  // Setting it sends the effective look to the page.
  const std::optional<TermLook::Look>& OwnLook() const { return ownLook_; }
  void SetOwnLook(std::optional<TermLook::Look> look);
  TermLook::Look EffectiveLook() const;

  // ---- the page's messages ----
  void OnReady() override;
  void OnSize(int cols, int rows) override;
  void OnInput(const std::string& text) override;
  void OnLink(const std::string& uri) override;
  void OnBell() override {}
  void OnTitle(const std::string& title) override;
  void OnFocus() override {}
  void OnCopy(const std::string& text) override;
  void OnPaste() override;
  void OnFullScreen() override {}
  // A program shortcut pressed in the terminal, which the page hands back by its command id.
  void OnCommand(const std::string& id) override;
  void OnFont(double) override {}

 private:
  bool Closed() const { return parts_.closed && parts_.closed(); }

  QWidget& view_;
  const Hosts::Host& host_;
  Parts parts_;
  TermPage* page_ = nullptr;
  bool ready_ = false;
  std::string title_;
  std::optional<TermLook::Look> ownLook_;
};

}  // namespace Pylonar::Ssh
