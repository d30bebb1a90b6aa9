// Small builders shared by the macro windows (not part of their interface).
#pragma once

#include <QHBoxLayout>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

#include "main/base/lang.h"
#include "main/kit/controls.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::MacroUi {

using UI::ClearLayout;

using UI::Q;
inline QString TrQ(const char* korean) { return Q(Base::Lang::Tr(korean)); }
inline QString G(const char* glyph) { return QString::fromUtf8(glyph); }

// A rounded panel holding `content` with the given padding.
inline UI::CardFrame* Framed(QWidget* content, UI::Tone fill, UI::Tone border, double radius, int l, int t, int r,
                             int b) {
  auto* f = new UI::CardFrame(radius);
  f->fill = fill;
  f->border = border;
  auto* box = new QVBoxLayout(f);
  box->setContentsMargins(l, t, r, b);
  box->setSpacing(0);
  box->addWidget(content);
  return f;
}

// A small rounded label (a tag, a chip, a badge).
inline QWidget* Chip(const QString& text, double size, UI::Tone textTone, UI::Tone fill, double radius, int padX,
                     int padY, int weight = 400) {
  return Framed(UI::Ui::Text(text, size, textTone, weight), fill, UI::Tone::Fixed(0), radius, padX, padY, padX, padY);
}

// A vertical scroll viewer of at most `maxHeight` around `content`.
inline QScrollArea* Scroll(QWidget* content, int maxHeight, bool fixed = false) {
  auto* s = new QScrollArea;
  s->setWidget(content);
  s->setWidgetResizable(true);
  s->setFrameShape(QFrame::NoFrame);
  s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (fixed) s->setFixedHeight(maxHeight);
  else s->setMaximumHeight(maxHeight);
  s->setStyleSheet("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }");
  return s;
}

inline QWidget* Column(int spacing, QVBoxLayout** out = nullptr) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(spacing);
  if (out) *out = v;
  return w;
}

}  // namespace Pylonar::MacroUi
