// One bug kind in a modal dialog: a large picture that zooms with the wheel (1 to 4 times, the
// point under the pointer staying put) and pans by dragging, the kind's name and rarity, its
// case, and the person's catches of it or, for a kind not caught yet, a hint. UI thread only.
#pragma once

#include <memory>
#include <optional>

#include <QPointF>
#include <QWidget>

#include "main/play/bugs/bug_game.h"

namespace Pylonar::UI {

class BugDetail {
 public:
  // The zoomable picture.
  class Zoomer final : public QWidget {
   public:
    Zoomer(int kind, std::optional<Play::Bugs::BugEntry> entry);
    double Zoom() const { return zoom_; }
    QPointF Pan() const { return pan_; }
    // A wheel turn of `notches` (up is positive) at the point.
    void Turn(QPointF at, double notches);
    QSize sizeHint() const override { return QSize(376, 240); }

   protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

   private:
    void ClampPan();
    int kind_;
    int tier_ = 0;
    std::optional<Play::Bugs::BugEntry> entry_;
    double zoom_ = 1;
    QPointF pan_{0, 0}, last_{0, 0};
    bool dragging_ = false;
  };

  // A label and its value side by side (the facts of the games' detail views).
  static QWidget* Row(const QString& label, const QString& value, int valueWeight = 600);
  // The dialog's content for a kind 1..72 (std::invalid_argument outside).
  static QWidget* Build(int kind, const Play::Bugs::BugLog& log);
  // Shows the dialog over the owner; returns when it closes.
  static void Open(QWidget* owner, int kind, const Play::Bugs::BugLog& log);
};

}  // namespace Pylonar::UI
