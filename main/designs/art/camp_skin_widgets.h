// The camp look's controls: a drawn control of fixed size, the cloth and plank panels, the
// arrow sign, the small building blocks made of them, the host-card scene, the reachability
// badge and the string of bulbs. Panels paint their camp layers only while the camp design is
// the current design; elsewhere they are plain rounded panels.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QFrame>
#include <QWidget>

#include "main/designs/art/camp_skin.h"
#include "main/hosts/host.h"

class QLabel;
class QPushButton;

namespace Pylonar::Designs {

// A control of a fixed size that paints through a callback given the canvas and its rectangle.
class Drawn final : public QWidget {
  Q_OBJECT

 public:
  using Paint = std::function<void(Canvas&, QRectF)>;
  Drawn(QSize size, Paint paint, QWidget* parent = nullptr);
  // The control inside a holder that keeps the given margins around it.
  static QWidget* Margined(QWidget* control, QMargins margins, Qt::Alignment align = Qt::AlignBottom);
  QSize sizeHint() const override { return size_; }
  QSize minimumSizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QSize size_;
  Paint paint_;
};

class CampPanel final : public QFrame {
  Q_OBJECT

 public:
  enum class Kind { Cloth, Plank };
  explicit CampPanel(Kind kind, QWidget* parent = nullptr);
  Kind GetKind() const { return kind_; }
  CampSkin::Cloth cloth;
  void SetFill(std::optional<QColor> fill) { fill_ = fill, update(); }
  void SetEdge(QColor colour, double width) { edge_ = colour, edgeWidth_ = width, update(); }
  void SetRadius(double r) { radius_ = r, update(); }
  // How far its ropes or pins reach above the panel's body (kept free at the top).
  int Reach() const { return reach_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Kind kind_;
  std::optional<QColor> fill_;
  QColor edge_;
  double edgeWidth_ = 0, radius_ = 0;
  int reach_ = 0;
};

class CampArrow final : public QWidget {
  Q_OBJECT

 public:
  explicit CampArrow(QWidget* child, bool selected = false, QWidget* parent = nullptr);
  bool selected;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class CampSceneView final : public QWidget {
  Q_OBJECT

 public:
  CampSceneView(bool ssh, std::optional<bool> reachable, QWidget* parent = nullptr);
  const bool ssh;
  const std::optional<bool> reachable;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The camp string of bulbs over the controls `faces` gives at each paint; a face is lit when
// it fills its background with a visible solid colour, or when it paints one itself and says
// so through its ColouredFace property.
class CampBulbs final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* ColouredFace = "colouredFace";
  explicit CampBulbs(std::function<std::vector<QWidget*>()> faces, QWidget* parent = nullptr);
  std::vector<CampSkin::Bulb> Entries() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<std::vector<QWidget*>()> faces_;
};

class CampBlocks {
 public:
  using Reach = std::function<std::optional<bool>()>;
  // The camp design is the current design of the look.
  static bool Active();
  // Lays the camp canvas over the kit's cards and the board over dialog frames while the camp
  // design is current.
  static void InstallPanelSkin();
  static CampPanel* Tag(const QString& text, bool alternate, double size);
  static QWidget* Heading(const QString& text, std::optional<int> count, bool selected, double size);
  static QWidget* SignHeading(const QString& text, std::optional<int> count);
  static void LogButton(QPushButton* button, const QString& glyph);
  static void TentButton(QPushButton* button, const QString& text);
  // A row of a small lantern and the title.
  static QWidget* LanternTitle(QLabel* title);
  static QWidget* ProtocolTag(const Hosts::Host& host);
  static CampSceneView* SceneFor(const Hosts::Host& host, const Reach& reachable);
  static Drawn* ReachBadge(int size, Reach reachable);
};

}  // namespace Pylonar::Designs
