// The fossil museum's drawn controls: its palette for the light and the dark look, a thin
// rounded progress bar, the plinth on which an era's star fossil stands under a slowly breathing
// spotlight, and the glass case of one fossil with a frame in its rarity's colour and a small
// name plate. Found pieces show in their colours, missing ones in a flat colour, and a fossil
// not found yet as a silhouette. UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include <QWidget>

#include "main/play/dig/dig_log.h"

class QTimer;

namespace Pylonar::UI {

// The museum's colours by role (the first value for the dark look).
struct HallInk {
  bool dark = false;
  uint32_t Pick(uint32_t d, uint32_t l) const { return dark ? d : l; }
  uint32_t WallTop() const { return Pick(0xFF2A2420u, 0xFFF3EBDDu); }
  uint32_t WallBottom() const { return Pick(0xFF181412u, 0xFFE2D5BEu); }
  uint32_t Floor() const { return Pick(0xFF3A302Au, 0xFFCDBB9Du); }
  uint32_t Panel() const { return Pick(0xFF2F2824u, 0xFFFFFAF0u); }
  uint32_t Edge() const { return Pick(0xFF4A3F37u, 0xFFDCCCB0u); }
  uint32_t Text() const { return Pick(0xFFF1E8DAu, 0xFF3A2A1Cu); }
  uint32_t SubText() const { return Pick(0xFFA8998Au, 0xFF86735Eu); }
  uint32_t Accent() const { return Pick(0xFFE0A050u, 0xFFB86A24u); }
  uint32_t Track() const { return Pick(0xFF3C332Cu, 0xFFE4D7C0u); }
};

namespace DigExhibits {
// Shared with the detail view: the missing pieces and the silhouette of a fossil not found.
inline constexpr uint32_t MissingPiece = 0xFF4A3E34u, Silhouette = 0xFF2B2420u;
// Frames of rarity 0, 1, 2 and of any other (3 in practice).
uint32_t RarityTint(int rarity);
// The spotlight's alpha at a time of its 12-second breath: 26 without an entry, 91..94 with one.
int PlinthLightAlpha(bool hasEntry, int64_t sinceStartMs);
// The case's glow: 0 without an entry, 127 for a complete fossil, else 38.
int CaseGlowAlpha(const Play::Fossils::DigKind& kind, const std::optional<Play::Fossils::DigEntry>& entry);
}  // namespace DigExhibits

class HallBar final : public QWidget {
 public:
  HallBar(double progress, HallInk ink);
  double Progress() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double progress_;
  HallInk ink_;
};

// Keeps its height at its width / 1.55.
class Plinth : public QWidget {
 public:
  Plinth(const Play::Fossils::DigKind& kind, std::optional<Play::Fossils::DigEntry> entry, bool bonus,
         bool eraComplete, HallInk ink);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;
  bool Breathing() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  const Play::Fossils::DigKind& kind_;
  std::optional<Play::Fossils::DigEntry> entry_;
  bool bonus_, eraComplete_;
  HallInk ink_;
  int64_t start_;
  QTimer* timer_ = nullptr;
};

// Keeps its height at its width / 1.3.
class GlassCase final : public QWidget {
 public:
  GlassCase(const Play::Fossils::DigKind& kind, std::optional<Play::Fossils::DigEntry> entry, bool bonus);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const Play::Fossils::DigKind& kind_;
  std::optional<Play::Fossils::DigEntry> entry_;
  bool bonus_;
};

}  // namespace Pylonar::UI
