// The splash looks and frames the splash tests draw.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QColor>
#include <QFont>
#include <QImage>

#include <gtest/gtest.h>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/splash/native_splash.h"
#include "main/designs/splash/splash_card.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Tests {

// The dark card of a design, its scene on for every design but the default one.
inline UI::SplashLook DarkLook(const std::string& design = "default") {
  UI::SplashLook l;
  l.design = design;
  l.scene = design != "default";
  l.tones = {0xFF0B0E14, 0xFF141A26, 0xFF222A3A, 0xFFFFFFFF, 0xFF3B6FE0};
  l.title = "Pylonar";
  l.subtitle = "subtitle";
  l.titleFamily = l.sceneFamily = "DejaVu Sans";
  return l;
}

inline QImage Frame(const UI::SplashLook& look, double t, double scale = 1) {
  KitApp();
  QImage img(UI::NativeSplash::WindowSize(scale), QImage::Format_ARGB32_Premultiplied);
  UI::SplashCard::Draw(img, scale, t, look, UI::SplashFonts::For(look));
  return img;
}

// What the design's scene draws at scene time t on the dark (or light) card, its pushes all popped.
inline RecordingCanvas RecordScene(const std::string& design, double t, bool light = false) {
  KitApp();
  RecordingCanvas c;
  UI::SplashLook look = DarkLook(design);
  look.light = light;
  UI::ScenePainter p = UI::SplashCard::SceneOf(design);
  EXPECT_TRUE(p) << design;
  if (p) p(c, look, UI::SplashCard::CardRect, t, {210, 108}, QFont("DejaVu Sans"));
  EXPECT_EQ(c.depth, 0) << design;
  return c;
}

// Keeps a frame in shots/ for a person to look at.
inline void Shot(const QImage& img, const std::string& name) {
  std::filesystem::create_directories("shots");
  img.save(QString::fromStdString("shots/" + name + ".png"));
}

// Each channel within `tolerance` of the ARGB colour's.
inline bool Near(QRgb a, uint32_t b, int tolerance = 12) {
  return std::abs(qRed(a) - int((b >> 16) & 0xFF)) <= tolerance && std::abs(qGreen(a) - int((b >> 8) & 0xFF)) <= tolerance &&
         std::abs(qBlue(a) - int(b & 0xFF)) <= tolerance;
}

}  // namespace Pylonar::Tests
