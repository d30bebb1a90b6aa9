// The menus, drop-down lists, tool tips and small dialogs of an application whose window is
// streamed alone: they are top-level windows of their own that the window's picture does not
// hold. One tracker per stream session that follows a window finds them several times a
// second, gives each a number that is never used again, sends the viewer a shown message
// (place and size as fractions of the streamed picture, a PNG picture when its pixels changed)
// whenever one opens, moves or changes, and a closed message when it is gone; the session maps
// the viewer's pointer on a pop-up back to the screen through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

// The message types and keys of pop-ups in the stream (the viewer reads the same texts; the
// shown type is also the key of a pop-up's number in the viewer's pointer messages).
namespace PopupProtocol {
inline constexpr const char* Type = "type";
inline constexpr const char* Shown = "popup";
inline constexpr const char* Closed = "popupClosed";
inline constexpr const char* Id = "id";
inline constexpr const char* Order = "order";
inline constexpr const char* X = "x";
inline constexpr const char* Y = "y";
inline constexpr const char* W = "w";
inline constexpr const char* H = "h";
inline constexpr const char* PixelWidth = "pixelWidth";
inline constexpr const char* PixelHeight = "pixelHeight";
inline constexpr const char* Picture = "picture";
}  // namespace PopupProtocol

class StreamPopups {
 public:
  using Handle = uint64_t;
  using Json = nlohmann::json;

  static constexpr size_t MaxPopups = 24;
  static constexpr size_t MaxCandidates = 64;
  static constexpr int32_t MinSide = 4;
  static constexpr int32_t MaxCaptureSide = 2000;
  static constexpr int32_t MaxWindowSide = 8000;
  static constexpr int OwnerSteps = 8;
  static constexpr int64_t BusyPassMs = 100, IdlePassMs = 200;
  // What a shown message holds beside its picture, at the most.
  static constexpr size_t MessageRoom = 1024;

  // Screen pixels; right and bottom exclusive.
  struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RECT&) const = default;
  };
  struct Pop {
    int32_t Id = 0;
    uint32_t Hash = 0;
    bool Shown = false;
    RECT Rect;
  };

  // The window system as the tracker sees it.
  class Desktop {
   public:
    virtual ~Desktop() = default;
    // Top-level windows, the top one first.
    virtual std::vector<Handle> TopLevel() = 0;
    virtual std::optional<RECT> WindowRect(Handle window) = 0;
    virtual bool Visible(Handle window) = 0;
    // The owning process (0: unknown).
    virtual uint32_t ProcessOf(Handle window) = 0;
    // The window it is transient for (0: none).
    virtual Handle Owner(Handle window) = 0;
    // A menu, list or tip of its application: a window the window manager does not frame.
    virtual bool PopupStyle(Handle window) = 0;
    virtual std::string ClassOf(Handle window) = 0;
    // The monitor nearest to the rectangle; none when the monitors cannot be read.
    virtual std::optional<RECT> MonitorOf(const RECT& rect) = 0;
    // Rows of blue, green, red and an ignored byte, top-down; none when they cannot be copied.
    virtual std::optional<std::vector<uint8_t>> Pixels(const RECT& rect) = 0;
  };
  // The X display (empty: $DISPLAY); none when it cannot be opened.
  static std::shared_ptr<Desktop> XDesktop(const std::string& display = {});

  using TargetWindowFn = std::function<Handle()>;
  using TargetRectFn = std::function<std::tuple<bool, int32_t, int32_t, int32_t, int32_t>()>;
  using DeliverFn = std::function<void(const Json&)>;

  StreamPopups(TargetWindowFn targetWindow, TargetRectFn targetRect, DeliverFn deliver,
               std::shared_ptr<Desktop> desktop);
  ~StreamPopups();

  // Repeats Scan on a thread of its own until `stop` answers true (100 ms apart while pop-ups
  // are known, else 200 ms), then forgets every pop-up. A failed pass is logged.
  void Run(std::function<bool()> stop);
  void Join();
  void Scan();

  // A viewer point (fractions of the streamed picture) on pop-up `id` as a screen point inside
  // it; false for an unknown pop-up or without a picture rectangle.
  std::tuple<bool, int32_t, int32_t> MapPoint(int32_t id, double fx, double fy);
  bool Contains(int32_t x, int32_t y);

  std::vector<Handle> ListPopups(Handle window);
  std::vector<Handle> Candidates(Handle window);
  bool ClipToMonitor(RECT& rect);
  bool IsOwnedBy(Handle window, Handle owner);
  std::pair<std::optional<std::vector<uint8_t>>, bool> Capture(const RECT& rect, Pop& entry);
  std::string ClassOf(Handle window);

  // The 32-bit hash of a picture: its bytes, then its width and height.
  static uint32_t PictureHash(const std::vector<uint8_t>& pixels, int32_t width, int32_t height);

 private:
  TargetWindowFn targetWindow_;
  TargetRectFn targetRect_;
  DeliverFn deliver_;
  std::shared_ptr<Desktop> desktop_;
  std::mutex gate_;
  std::map<Handle, Pop> pops_;
  int32_t nextId_ = 1;
  int32_t viewX_ = 0, viewY_ = 0, viewW_ = 0, viewH_ = 0;
  std::thread loop_;
  std::atomic<bool> ending_{false};
};

}  // namespace Pylonar::Companion
