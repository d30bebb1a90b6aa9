// The controls that show a design's backdrops through the dispatcher: the band across the top
// of a page in the current look's design (the sky design's moves with its weather), and the
// small backdrop of a design's preview tile. UI thread only.
#pragma once

#include <string>

#include <QWidget>

namespace Pylonar::Designs {

class DesignBackdrop final : public QWidget {
 public:
  static constexpr int Height = 140;
  explicit DesignBackdrop(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class DesignMini final : public QWidget {
 public:
  DesignMini(std::string design, bool light, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string design_;
  bool light_;
};

}  // namespace Pylonar::Designs
