// What the program's composition root uses of the designs: the news designs, the desktop
// wallpaper and the native splash, as interfaces its caller implements.
#pragma once

#include <string>
#include <vector>

namespace Pylonar::Designs {

// The splash window's handle: a clicked flag set by a left-button release on it, and a close
// request from the application.
class SplashHandle {
 public:
  virtual ~SplashHandle() = default;
  virtual bool Clicked() = 0;
  virtual void Close() = 0;
};

class DesignNews {
 public:
  virtual ~DesignNews() = default;
  virtual std::vector<std::string> Designs() = 0;
  virtual bool IsDesign(const std::string& id) = 0;
  virtual void StartWallpaperIfEnabled() = 0;
};

}  // namespace Pylonar::Designs
