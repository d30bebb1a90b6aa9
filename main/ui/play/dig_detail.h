// One fossil kind in a modal dialog: a lit stage with the fossil (whole, partly found, or as a
// dark silhouette), its name and rarity, its group, size and pieces, when and where its first
// piece was found, and for a kind not found yet a hint on when it turns up. It shows the log as
// it was when it opened and changes nothing. UI thread only.
#pragma once

#include <optional>

#include <QWidget>

#include "main/play/dig/dig_log.h"

namespace Pylonar::UI {

class DigDetail {
 public:
  // The stage: light from its top edge and the fossil.
  class Lit final : public QWidget {
   public:
    Lit(int kindId, std::optional<Play::Fossils::DigEntry> entry, bool bonus);

   protected:
    void paintEvent(QPaintEvent*) override;

   private:
    int kindId_;
    std::optional<Play::Fossils::DigEntry> entry_;
    bool bonus_;
  };

  // The size as the facts show it: with its fraction below 10, else whole (cut, saturating).
  static QString SizeText(double size);
  // The dialog's content for a kind, or null when no kind has that id.
  static QWidget* Build(int kindId, const Play::Fossils::DigLog& log);
  // Shows the dialog over the owner and returns its result when it closes; none (and nothing
  // shown) for an id without a kind.
  static std::optional<bool> Open(QWidget* owner, int kindId, const Play::Fossils::DigLog& log);
};

}  // namespace Pylonar::UI
