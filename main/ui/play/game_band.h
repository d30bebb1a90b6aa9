// A collection game's strip on the home screen: a 38 × 38 picture, a title with a status after
// it, a bar that fills during each minute of play and a count. It reads the game again when the
// game tells of a change (from any thread) and every five seconds, and animates at about 30
// frames a second while its window is seen and the game counts time. A left click opens the
// game's own window. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QRectF>
#include <QWidget>

class QPainter;
class QTimer;

namespace Pylonar::UI {

class TextBlock;

class GameBand : public QWidget {
 public:
  using Paint = std::function<void(QPainter&, QRectF)>;
  // A colour in the dark and in the light scheme.
  struct Pair {
    uint32_t dark, light;
    uint32_t Of(bool d) const { return d ? dark : light; }
  };
  // The strip's own colours: its back, the title and count's ink, the status's ink.
  struct Inks {
    Pair back, title, status;
  };

  ~GameBand() override;

  bool Active() const { return active_; }
  int TimerInterval() const;

 protected:
  // `name` names the strip and, as a prefix, its title, status, bar and count ("DigTitle").
  // `picture` and `bar` paint the picture and the bar; `scaledCorner` scales the back's corners with the look's corner scale.
  GameBand(const QString& name, Inks inks, bool scaledCorner, Paint picture, Paint bar, QWidget* parent);
  // Starts listening to the game and the timer and reads the game once; the subclass calls it
  // at the end of its constructor. `unsubscribe` is called with the id when the strip goes.
  void Listen(const std::function<int(std::function<void()>)>& subscribe, std::function<void(int)> unsubscribe);
  // Reads the game again: the texts, `active_`, the picture and the bar.
  virtual void Refresh() = 0;
  // What opens the game's window over a window; it holds no reference to the strip, which
  // may be gone by the time the game's window closes.
  virtual std::function<void(QWidget*)> GameOpener() const = 0;
  // The share of the current minute the bar adds while the game counts time.
  double MinutePart(int64_t lastTickMs) const;
  // Sets the three texts and repaints the picture and the bar.
  void Show(const QString& title, const QString& status, const QString& count);

  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

  bool dark_ = false, active_ = false;
  int64_t created_ = 0;

 private:
  void Tick();
  Inks inks_;
  bool scaledCorner_ = false;
  int64_t lastRefresh_ = -1;
  TextBlock *title_ = nullptr, *status_ = nullptr, *count_ = nullptr;
  QWidget *picture_ = nullptr, *bar_ = nullptr;
  QTimer* timer_ = nullptr;
  int listener_ = -1;
  std::function<void(int)> unsubscribe_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pylonar::UI
