#include "main/designs/art/design_connect_art.h"

#include <QPainter>

#include "main/designs/art/blueprint_art.h"
#include "main/designs/art/camp_art.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/dan_art.h"
#include "main/designs/art/ink_art.h"
#include "main/designs/art/neon_art.h"
#include "main/designs/art/note_art.h"
#include "main/designs/art/post_art.h"
#include "main/designs/art/space_art.h"
#include "main/designs/registry/design_table.h"
#include "main/ui/connecting/connect_card.h"

namespace Pylonar::Designs {

bool DesignConnectArt::HasStyleArt(const std::string& design) {
  return design == DesignTable::Camp || design == DesignTable::Post || design == DesignTable::Neon ||
         design == DesignTable::Dan || design == DesignTable::Ink || design == DesignTable::Blueprint ||
         design == DesignTable::Note;
}

bool DesignConnectArt::DrawConnectScene(QPainter& p, const UI::SceneArgs& a) {
  if (a.design == DesignTable::Camp) {
    PainterCanvas c(p);
    CampArt::DrawConnectScene(c, a.t, a.terminal, a.clockSeconds);
    return true;
  }
  if (a.design == DesignTable::Post) {
    PainterCanvas c(p);
    PostArt::DrawConnectScene(c, a.t, a.terminal, UI::ConnectCard::LastTitle());
    return true;
  }
  if (a.design == DesignTable::Neon) {
    PainterCanvas c(p);
    NeonArt::DrawConnectScene(c, a.t, a.terminal);
    return true;
  }
  if (a.design == DesignTable::Dan) {
    PainterCanvas c(p);
    DanArt::DrawConnectScene(c, a.t, a.terminal);
    return true;
  }
  if (a.design == DesignTable::Ink) {
    PainterCanvas c(p);
    InkArt::DrawConnectScene(c, a.t, a.terminal);
    return true;
  }
  if (a.design == DesignTable::Blueprint) {
    PainterCanvas c(p);
    BlueprintArt::DrawConnectScene(c, a.t, a.terminal);
    return true;
  }
  if (a.design == DesignTable::Note) {
    PainterCanvas c(p);
    NoteArt::DrawConnectScene(c, a.t, a.terminal);
    return true;
  }
  return false;
}

bool DesignConnectArt::DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) {
  PainterCanvas c(p);
  if (a.design == DesignTable::Camp) CampArt::DrawStepMark(c, a.centre, a.index, a.current, a.age);
  else if (a.design == DesignTable::Post) PostArt::DrawStepMark(c, a.centre, a.index, a.current, a.age);
  else if (a.design == DesignTable::Neon) NeonArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
  else if (a.design == DesignTable::Dan) DanArt::DrawStepMark(c, a.centre, a.index, a.current, a.age);
  else if (a.design == DesignTable::Ink) InkArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age, false);
  else if (a.design == DesignTable::Blueprint)
    BlueprintArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
  else if (a.design == DesignTable::Note) NoteArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
  else SpaceArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
  return true;
}

void DesignConnectArt::DrawRocket(QPainter& p, QPointF centre, double size, double angle, double flame, double opacity) {
  PainterCanvas c(p);
  SpaceArt::DrawRocket(c, centre, size, angle, flame, opacity);
}

}  // namespace Pylonar::Designs
