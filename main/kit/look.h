// The colour look: a visual design and a colour scheme, the palette that maps every key
// colour to its colour in that look, and the design's corner roundness. Looks are immutable;
// a change makes a new one and announces it. LookTheme gives Qt's standard widgets the look
// (one generated style sheet and a Fusion palette), LookWalk repaints the open windows,
// LookFollow re-reads the look when the desktop or the time of day asks for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/signals2/signal.hpp>

namespace Pylonar::UI {

// A design's state mark (StateMark draws it), built by the design texts' area.
struct DesignMark {
  std::string iconPath;
  std::optional<std::string> form2IconPath;
  double angle = 0, form2Scale = 1, form2Angle = 0;
  std::optional<std::string> darkColour, lightColour, form2Colour;
  bool useAccent = false;
};

// What the design catalogue tells the look (the designs' own area provides it; without one,
// only the default design exists).
class DesignSource {
 public:
  virtual ~DesignSource() = default;
  virtual bool Known(const std::string& design) = 0;
  // Whether a design is shown today; designs without a season always are.
  virtual bool InSeason(const std::string& design) = 0;
  // The design's overrides for a scheme: key colour text -> colour text.
  virtual std::map<std::string, std::string> Palette(const std::string& design, const std::string& scheme) = 0;
  virtual double Roundness(const std::string& design) = 0;
  // The design's state mark; none when it has none.
  virtual std::optional<DesignMark> MarkOf(const std::string& /*design*/) { return std::nullopt; }
};

class Look {
 public:
  static constexpr const char* DefaultDesign = "default";
  // The design setting's key.
  static constexpr const char* DesignKey = "design";
  // Scheme names: the dark scheme (the default), the light one and the second dark one.
  static constexpr const char* Dark = "dark";
  static constexpr const char* Light = "light";
  static constexpr const char* Dark2 = "contrast";

  Look(std::string design, std::string scheme);

  const std::string& Design() const { return design_; }
  const std::string& Scheme() const { return scheme_; }
  double CornerScaleOf() const { return cornerScale_; }
  bool IsLight() const { return scheme_ == Light; }
  // The key's colour in this look, with the key's alpha (any thread).
  uint32_t Resolve(uint32_t key) const;

  static std::shared_ptr<const Look> Current();
  static std::shared_ptr<const Look> Previous();
  // Current()->CornerScaleOf(): every radius set in code is its scale-1 radius times this.
  static double CornerScale();
  // UI thread. True when the look changed (then brushes, the theme and Changed follow).
  static bool Set(const std::string& design, const std::string& scheme);
  static boost::signals2::signal<void()>& Changed();

  // The choice used at start: the design setting (an unknown or out-of-season design gives the
  // default, which an out-of-season one also writes back), and the scheme from the colour mode.
  static std::string CurrentDesign();
  static std::string CurrentScheme();
  // The scheme's remapping table ("#RRGGBB" key -> colour text).
  static const std::map<std::string, std::string>& SchemePalette(const std::string& scheme);
  // Anything but light and the second dark scheme is dark.
  static std::string NormalScheme(const std::string& scheme);
  // The key's colour text ("#RRGGBB" of its red, green and blue).
  static std::string KeyText(uint32_t key);

  static void SetDesignSource(std::shared_ptr<DesignSource> source);
  static DesignSource& Designs();
  // Drops the current look so the next use builds it from the settings (tests, start-up).
  static void Reset();

 private:
  std::string design_, scheme_;
  std::map<std::string, std::string> designPalette_;
  const std::map<std::string, std::string>* schemePalette_;
  double cornerScale_ = 1.0;
  mutable std::mutex mu_;
  mutable std::unordered_map<uint32_t, uint32_t> cache_;
};

// Re-reads the look from the settings; true when it changed.
class LookFollow {
 public:
  static bool Reapply();
  // Re-checks every 60 s (the time-of-day mode, and the desktop's preference in the mode that
  // follows the desktop) while the returned handle lives.
  static void Start();
  static void Stop();
  // One check as the timer makes it; true when the look changed.
  static bool Tick();
};

// Qt's standard widgets follow the look through the application's style sheet and palette.
class LookTheme {
 public:
  // Once at start-up, after the QApplication exists: Fusion style, then Apply.
  static void Bind();
  // Applies the current look (called by Look::Set on every change).
  static void Apply();
  // The style sheet for the current look (radii already multiplied by the corner scale).
  static std::string StyleSheet();
};

// Open windows follow a look change: every widget repaints (custom widgets resolve their
// tones and radii when they paint, so nothing is rescaled by hand).
class LookWalk {
 public:
  static void Start();
  static void WalkAll();
};

}  // namespace Pylonar::UI
