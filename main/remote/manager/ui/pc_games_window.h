// The games picker of a linked PC: a search box and a grid of tiles (the PC's desktop, then
// one per game with its cover); a click on a tile picks it. The list and the covers load in
// the background and stop when the picker closes. A game tile's menu changes or removes its
// cover on the PC.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "main/remote/manager/pc_games.h"

class QLabel;
class QLineEdit;

namespace Pylonar::UI {

class Modal;
class TextBlock;
class FlowLayout;

class PcGameTile : public QWidget {
 public:
  PcGameTile(const QString& id, const QString& name, const QString& glyph);
  const QString& Id() const { return id_; }
  const QString& Name() const { return name_; }
  void SetPicture(const QPixmap& picture);
  void ResetPicture();
  bool HasPicture() const { return hasPicture_; }
  std::function<void()> Clicked;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  QString id_, name_;
  QWidget* plain_ = nullptr;
  QPixmap picture_;
  bool hasPicture_ = false, hover_ = false;
};

class PcGamesWindow {
 public:
  static constexpr int Width = 720;
  static constexpr int TileWidth = 120, TileHeight = 180, PictureWidth = 240;

  // Picture -> the cover sent to the PC (none: not readable); unset: the picture goes as it is.
  using CoverShrink = std::function<std::optional<std::string>(const std::string& picture)>;

  PcGamesWindow(QWidget* owner, Link::Peer peer, std::string name, Companion::PcGames::Opener opener,
                CoverShrink shrink = {});
  ~PcGamesWindow();

  // The picked id (empty: the desktop), or none when dismissed.
  static std::optional<std::string> Pick(QWidget* owner, const Link::Peer& peer, const std::string& name,
                                         Companion::PcGames::Opener opener, CoverShrink shrink = {});

  // ---- in steps, for tests ----
  // Builds the dialog and starts the loader.
  void Open();
  std::optional<std::string> Result() const { return picked_; }
  // Closes (as the cancel button does) and waits for the loader.
  void Close();
  Modal* Frame() const { return frame_; }
  QLineEdit* Search() const { return search_; }
  TextBlock* Status() const { return status_; }
  const std::vector<PcGameTile*>& Tiles() const { return tiles_; }
  PcGameTile* TileOf(const std::string& id) const;
  // For tests: whether the cover loader still runs.
  bool LoaderRunning() const;
  // The picker's end: remembers a game pick, logs, gives the result.
  std::optional<std::string> Finish();

  // The cover choice of a tile's menu: a picture file's bytes, or none.
  std::function<std::optional<std::vector<uint8_t>>()> ChooseCoverFile;
  // The information dialog (tests record it).
  std::function<void(const QString& title, const QString& text)> Info;
  void ChangeCover(PcGameTile* tile);
  void RemoveCover(PcGameTile* tile);

 private:
  void Filter();
  void AddTile(PcGameTile* tile);
  void Post(std::function<void()> action);

  QPointer<QWidget> owner_;
  Link::Peer peer_;
  std::string name_;
  Companion::PcGames::Opener opener_;
  CoverShrink shrink_;
  QPointer<Modal> frame_;
  QLineEdit* search_ = nullptr;
  TextBlock* status_ = nullptr;
  QWidget* panel_ = nullptr;
  FlowLayout* flow_ = nullptr;
  std::vector<PcGameTile*> tiles_;
  std::map<std::string, PcGameTile*> byId_;
  std::optional<std::string> picked_;
  std::shared_ptr<Companion::PcGames::Loader> loader_;
  std::thread loaderThread_;
  std::vector<std::thread> jobs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pylonar::UI
