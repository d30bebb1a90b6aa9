// The fixture of the account pages' widget tests: an offscreen main window, the fake clock, a
// recording account, and a session view that counts its closes.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "main/ui/account/recording_account.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/session_view.h"
#include "main/ui/shell/main_window.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Tests {

// The window takes ownership of each view, so the count is written through a pointer to a counter
// outside it and can still be read once the view is gone.
class CountedView : public UI::ISessionView {
 public:
  CountedView(std::string id, int* closes) : closes_(closes), widget_(new QWidget) { host_.Id = std::move(id); }
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return std::nullopt; }
  void SetTitle(std::optional<std::string>) override {}
  int State() const override { return 1; }
  QWidget* Widget() override { return widget_; }
  bool Has(std::string_view) const override { return false; }
  void Close() override { ++*closes_; }

 private:
  Hosts::Host host_;
  int* closes_;
  QWidget* widget_;
};


struct AccountWindow : WithKitApp {
  AccountWindow() {
    // This setting is static and outlives the fixture, so the destructor turns it back on for the
    // tests that follow.
    UI::Motion::SetEnabled(false);
    window = std::make_unique<UI::MainWindow>(UI::MainWindow::Neighbours{});
    window->resize(1000, 700);
  }
  ~AccountWindow() { UI::Motion::SetEnabled(true); }
  // Views added here share one counter, so closes is a total: one Close on each of two tabs gives
  // 2.
  UI::MainWindow::Tab* AddTab(const std::string& id) {
    return window->AddTab(std::make_unique<CountedView>(id, &closes));
  }
  ScopedFakeClock clock;
  RecordingAccount account;
  int closes = 0;
  // Keep this member last. Members are destroyed in reverse order, so the window goes first, while
  // the clock, the account and the counter its views point to still exist.
  std::unique_ptr<UI::MainWindow> window;
};

}  // namespace Pylonar::Tests
