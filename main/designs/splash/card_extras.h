// What some designs add to the splash card itself, around the logo and the title: the traced
// and poured logo and the subtitle rule of `trace`, the iris reveal and sheen of `mesh`, the
// liquid logo fill and the shining title of `liquid`, and the settling letters of `glowline`.
// Each is a function of the card's time t; the logo extras draw in logo units (inside the
// card's logo transform), the others in splash units. Any thread.
#pragma once

#include <cstdint>

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "main/designs/art/canvas.h"

namespace Pylonar::UI::Splash {

double PathDistance(QPointF a, QPointF b);

// The logo's outline drawn up to `progress` of each figure's length, with a glowing tip while
// it runs, at `alpha`; logo units.
void TraceLogo(Designs::Canvas& c, uint32_t ink, double progress, double alpha);
// The logo filled by a falling drop and a rising, wavy level (in place of its plain fill);
// nothing of the logo before t = 0.5, all of it from t = 1; logo units.
void PourLogo(Designs::Canvas& c, const Designs::Brush& ink, double t);
// The rule under the subtitle growing out from x = 210 to 160 units, with a dot at its right end.
void DrawSubtitleRule(Designs::Canvas& c, uint32_t ink, double t);

// The cover over the card that opens a widening hole on the logo, gone from t = 1.35.
void DrawIrisReveal(Designs::Canvas& c, const QRectF& card, double t, bool light);
// A bright band across the card between t = 0.85 and 1.4, then a twinkle.
void DrawCardSheen(Designs::Canvas& c, const QRectF& card, double t, bool light);
// The liquid rising in the logo with droplets and a final sparkle; logo units at logo `scale`.
void DrawLogoFill(Designs::Canvas& c, double t, double scale);

// The title centred in the top of `box`, with a highlight sweeping across it from t = 0.72 to 1.22.
void DrawTitleShine(Designs::Canvas& c, const QString& text, const QFont& font, uint32_t colour, double t,
                    const QRectF& box, bool light);
// The title centred on x = 210 with its top at y, its letters settling out of a blur one
// after another: letter i from 0.1 + 0.06 i to 0.85 + 0.06 i.
void DrawTitleDrop(Designs::Canvas& c, const QString& text, const QFont& font, uint32_t colour, double t, double y);

}  // namespace Pylonar::UI::Splash
