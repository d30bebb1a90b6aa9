// What a device's desk and its parts work with: the program's neighbours every desk shares, the
// sender of one device session, the session's budget, and the three ways a part runs work (on
// the UI thread, waiting for it there, off it).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/serve/desk/desk_window.h"
#include "main/serve/desk/screen.h"
#include "main/serve/neighbours/desk_neighbours.h"

namespace Pylonar::Companion {

// An extra display made for a device: its size, the rectangle its stream captures, and its
// removal.
struct ExtendedScreen {
  int width = 0, height = 0;
  MonitorRect target;
  std::function<void()> dispose;
};

// What the session's link allows now: bytes a second, the best JPEG quality, and the shortest
// pause between pictures (ms).
struct DeskBudget {
  int byteBudget = 1'500'000;
  int imageQuality = 72;
  int shortestInterval = 33;
};

// (kind, body) sent to the device.
using DeskSendFn = std::function<void(const std::string&, nlohmann::json)>;
// The session's budget now.
using DeskBudgetFn = std::function<DeskBudget()>;

// What every desk works with, made by the program (shared by every desk; members the program
// has not filled yet are empty).
struct DeviceDeskNeighbours {
  std::shared_ptr<LocalInput> input;
  std::shared_ptr<PenInput> pen;
  std::shared_ptr<DeskScreen> screen;
  // The main window's session view of a session id; none when there is none.
  std::function<std::shared_ptr<DeskView>(const std::string&)> findView;
  // Runs a function on the UI thread.
  std::function<void(std::function<void()>)> post;
  // The main window's named commands.
  std::function<void(const std::string&)> runCommand;
  // Starts a screen stream of the rectangle (width and height 0: its own size); `ended` runs
  // when the stream ends by itself. None, with the reason in `error`, when it cannot.
  std::function<std::shared_ptr<ScreenStream>(const MonitorRect& target, int width, int height, int fps, int kbps,
                                              std::function<void()> ended, std::string& error)>
      startStream;
  // The main window (none: the PC-control requests do nothing) and the screen recorder.
  std::shared_ptr<DeskWindow> window;
  std::shared_ptr<Obs> obs;
  // Runs a function off the UI thread (none: on the caller's thread).
  std::function<void(std::function<void()>)> task;
  // The extended-monitor mode: whether this PC can make an extra display now (unset: never),
  // and making one of the device's size and scale percent for the device `owner`, which may
  // take seconds (none, with the text for the device in `error`, when it cannot).
  std::function<bool()> extendedAvailable;
  std::function<std::shared_ptr<ExtendedScreen>(int width, int height, int scale, const std::string& owner,
                                                std::string& error)>
      openExtended;
};
using DeviceDeskNeighboursPtr = std::shared_ptr<const DeviceDeskNeighbours>;

namespace DeskRuns {

// On the UI thread (on the caller's without one).
inline void OnUi(const DeviceDeskNeighbours& n, std::function<void()> fn) {
  if (n.post) n.post(std::move(fn));
  else fn();
}

// On the UI thread, waited for (inline without a UI thread).
inline void WaitOnUi(const DeviceDeskNeighbours& n, const std::function<void()>& fn) {
  if (!n.post) return fn();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  n.post([fn, done] {
    try {
      fn();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Companion host: a request failed on the UI thread: ") + e.what());
    }
    done->set_value();
  });
  finished.wait();
}

// Off the UI thread (on the caller's without a task runner).
inline void OffUi(const DeviceDeskNeighbours& n, std::function<void()> fn) {
  if (n.task) n.task(std::move(fn));
  else fn();
}

// Timer callbacks stay short: a loop's work runs as a task of its own.
inline std::function<void()> AsTask(DeviceDeskNeighboursPtr n, std::function<void()> fn) {
  return [n = std::move(n), fn = std::move(fn)] { OffUi(*n, fn); };
}

}  // namespace DeskRuns

}  // namespace Pylonar::Companion
