// What a browser's screen sends of the host beside the picture: the host's pointer (hidden,
// the default arrow, or its picture as a PNG of up to 256 x 256 pixels) and the host's
// clipboard (kept for the browser's later ask, never sent where the session's grant holds
// the clipboard back, and not even kept past a million UTF-16 units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Web {

class ScreenExtras {
 public:
  using Json = nlohmann::json;
  static constexpr const char* CursorKind = "cursor";
  static constexpr const char* ClipboardKind = "clipboard";
  static constexpr size_t MaxClipboardUnits = 1'048'576;

  // `send` sends a message of the screen, `restricted` tells whether the grant holds the
  // clipboard back.
  ScreenExtras(std::function<void(Json)> send, std::function<bool()> restricted,
               std::function<void(const std::string&)> log)
      : send_(std::move(send)), restricted_(std::move(restricted)), log_(std::move(log)) {}

  // `bgra` none: no picture (the default arrow unless hidden).
  void Cursor(const std::vector<uint8_t>* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY, bool hidden);
  // The host's clipboard changed; the browser asks for the last one.
  void ClipboardToBrowser(const std::string& text);
  void SendClipboard();

 private:
  const std::function<void(Json)> send_;
  const std::function<bool()> restricted_;
  const std::function<void(const std::string&)> log_;
  std::mutex lock_;
  std::string last_;
};

}  // namespace Pylonar::Web
