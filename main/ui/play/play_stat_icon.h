// The tiny icons beside the titles of the fishing records' cards: a grid of letters, each a
// 2 × 2 cell in its letter's colour, with an outline around the filled cells.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "main/designs/art/canvas.h"

namespace Pylonar::UI {

class FishStatIcon final : public QWidget {
 public:
  struct Icon {
    std::vector<std::string> Rows;
    std::map<char, uint32_t> Colours;
  };
  static constexpr uint32_t Outline = 0xFF2A2E44u;
  // The index, the trophy and the medal.
  static const Icon& Index();
  static const Icon& Trophy();
  static const Icon& Medal();

  explicit FishStatIcon(const Icon& icon, QWidget* parent = nullptr);
  static QSize SizeOf(const Icon& icon);
  static void Paint(::Pylonar::Designs::Canvas& c, const Icon& icon);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Icon icon_;
};

}  // namespace Pylonar::UI
