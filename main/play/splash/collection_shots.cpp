/*
 * Cuts one sprite cell out of each game's shared sheet and hands it to the splash as an image of
 * its own; a missing sheet gives an empty shot.
 */
#include "main/play/splash/collection_shots.h"

#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/fish/art/fish_sprites.h"

namespace Pylonar::Play::Splash {

using namespace UI::Splash;

namespace {
constexpr int BugKind = 7;   // the sheet's cell 6
constexpr int FishKind = 2;  // the atlas's cell 1
}  // namespace

BugShot BugShotNow() {
  const QImage* sheet = Play::Bugs::BugSprites::Sheet();
  if (!sheet || sheet->isNull()) return {};
  // copy() takes its own pixels, so the shot stays valid after the sheet is dropped.
  return BugShotOf(sheet->copy(Play::Bugs::BugSprites::Cell(BugKind)).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

FishShot FishShotNow() {
  const QImage* atlas = Play::Fish::FishSprites::Atlas(false);
  if (!atlas || atlas->isNull()) return {};
  return {atlas->copy(Play::Fish::FishSprites::SourceRect(FishKind, false))
              .convertToFormat(QImage::Format_ARGB32_Premultiplied)};
}

}  // namespace Pylonar::Play::Splash
