// Test support of the records windows: the shown dialog, a left or right release on a control,
// the texts of named blocks, a control drawn into a picture.
#pragma once

#include <set>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

// A hero of a class at level 12, 400 steps in.
inline Play::AdvState HeroState(int heroClass = 0) {
  Play::AdvState s;
  s.HeroClass = heroClass;
  s.HeroLevel = 12;
  s.Steps = 400;
  return s;
}

// A real adventure in a folder of its own, from a state, while the adventure's look is chosen.
inline std::shared_ptr<Play::AdvGame> AdvGameInLook(const Play::AdvState& s) {
  const auto folder = MakeTempDir("adv-records");
  Base::Storage::WriteFileAtomic(folder / Play::AdvSaveFile::FileName,
                                 nlohmann::json{{"state", nlohmann::json::parse(s.ToJson())}}.dump());
  Play::AdvGame::Neighbours neighbours;
  neighbours.designCurrent = [] { return true; };
  return std::make_shared<Play::AdvGame>(folder, std::move(neighbours));
}

inline UI::Modal* ShownModal() {
  for (auto* w : QApplication::topLevelWidgets())
    if (auto* m = dynamic_cast<UI::Modal*>(w); m && m->isVisible()) return m;
  return nullptr;
}

inline void ReleaseOn(QWidget* w, Qt::MouseButton b = Qt::LeftButton) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), b, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

inline std::vector<QString> TextsOf(QWidget* w, const char* name = nullptr) {
  std::vector<QString> out;
  for (auto* t : w->findChildren<UI::TextBlock*>(name ? QString::fromLatin1(name) : QString()))
    out.push_back(t->FullText());
  return out;
}

inline bool HasText(QWidget* w, const QString& part) {
  for (const auto& t : TextsOf(w))
    if (t.contains(part)) return true;
  return false;
}

// The control laid out at a width and drawn into a picture.
inline QImage Drawn(QWidget* w, int width) {
  w->setFixedWidth(width);
  w->adjustSize();
  return w->grab().toImage();
}

inline size_t ColourCount(const QImage& shot) {
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
  return colours.size();
}

}  // namespace Pylonar::Tests
