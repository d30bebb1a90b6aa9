#include "main/app/program/designs_wiring.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>

#include "main/app/program/cloud_wiring.h"
#include "main/app/program/play_run_wiring.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/designs/news/deletion_band.h"
#include "main/ui/account/account_overlay.h"
#include "main/ui/home/home_pane.h"
#include "main/ui/play/trip_band.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/main_window_side.h"

#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/animal_backdrop.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/design_backdrop.h"
#include "main/designs/art/design_connect_art.h"
#include "main/designs/art/design_looks.h"
#include "main/designs/art/style_art.h"
#include "main/designs/art/pixel_art.h"
#include "main/designs/news/design_colours.h"
#include "main/designs/packs/theme_packs.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/seasonal/season_art.h"
#include "main/designs/seasonal/year_round_art.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/design_wash.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/designs/connecting/designs.h"
#include "main/ui/hostlook/host_look.h"
#include "main/kit/theme_design.h"
#include "platform/clock.h"

namespace Pylonar {

namespace {
// The title's marks of the chosen design, placed again whenever the look changes.
class SeasonMarks final : public QObject {
 public:
  explicit SeasonMarks(UI::MainWindow* window) : window_(window) {
    Place();
    look_ = UI::Look::Changed().connect([this] { Place(); });
  }

 private:
  void Place() {
    const std::string design = UI::Look::Current()->Design();
    if (design == UI::Designs::Sprite) return window_->Title().SetMarks(Designs::PixelArt::TitleMarks());
    window_->Title().SetMarks(Designs::SeasonArt::Covers(design)    ? Designs::SeasonArt::TitleMarks(design)
                              : Designs::YearRoundArt::Covers(design) ? Designs::YearRoundArt::TitleMarks(design)
                                                                    : std::vector<QWidget*>{});
  }
  UI::MainWindow* window_;
  boost::signals2::scoped_connection look_;
};

// The settings value with the address of the content server the packs come from.
constexpr const char* PacksUrlKey = "designPacksUrl";

class TableSource final : public UI::DesignSource {
 public:
  explicit TableSource(std::shared_ptr<const UI::ThemeDesign> seasons) : seasons_(std::move(seasons)) {}
  bool Known(const std::string& design) override { return Designs::DesignTable::Find(design) != nullptr; }
  bool InSeason(const std::string& design) override { return seasons_->InSeason(design, Sys::UnixMs()); }
  std::map<std::string, std::string> Palette(const std::string& design, const std::string& scheme) override {
    return Designs::DesignColours::Build(design, scheme);
  }
  double Roundness(const std::string& design) override { return UI::DesignNews::CornerScaleOf(design); }
  std::optional<UI::DesignMark> MarkOf(const std::string& design) override {
    auto mark = UI::DesignNews::MarkFor(design);
    if (mark.iconPath == UI::DesignNews::NoMark) return std::nullopt;
    return mark;
  }

 private:
  std::shared_ptr<const UI::ThemeDesign> seasons_;
};
}  // namespace

ProgramDesigns::ProgramDesigns()
    : registry(std::make_shared<Designs::TableRegistry>()),
      seasons(std::make_shared<const UI::ThemeDesign>(UI::ThemeDesign::Catalogue{
          [](const std::string& id) -> std::optional<UI::ThemeDesign::Window> {
            if (auto w = Designs::DesignTable::SeasonOf(id)) return UI::ThemeDesign::Window{w->first, w->second};
            return std::nullopt;
          },
          nullptr})) {}

void InstallDesigns(const ProgramDesigns& designs) {
  UI::Look::SetDesignSource(std::make_shared<TableSource>(designs.seasons));
  UI::Look::Reset();
  UI::ConnectArt::Install(std::make_shared<Designs::DesignConnectArt>());
  using Designs::SeasonArt;
  Designs::DesignConnectArt::AddScene(SeasonArt::Christmas, SeasonArt::ConnectScene, SeasonArt::StepMark,
                                      SeasonArt::StepWire);
  Designs::DesignConnectArt::AddScene(SeasonArt::Winter, SeasonArt::ConnectScene, SeasonArt::StepMark);
  // The other seasonal designs: backdrop, preview tile, connecting scene and step markers.
  using Designs::YearRoundArt;
  auto season = [](const char* id) {
    Designs::StyleArt::Register(id, Designs::StyleArt::Route::Direct, YearRoundArt::HooksFor(id));
  };
  season(YearRoundArt::NewYear);
  season(YearRoundArt::February);
  season(YearRoundArt::EarlyMarch);
  season(YearRoundArt::Spring);
  season(YearRoundArt::Summer);
  season(YearRoundArt::Autumn);
  Designs::CampBlocks::InstallPanelSkin();
  // Host cards and badges take each design's card style and protocol colours.
  UI::HostLook::SetDesignFacts(
      {[](const std::string& d) {
         const std::string style = UI::DesignNews::CardStyleOf(d);
         return style == UI::DesignNews::PairedStyle    ? UI::HostLook::Family::Gradient
                : style == UI::DesignNews::DefaultStyle ? UI::HostLook::Family::Default
                                                        : UI::HostLook::Family::Outline;
       },
       [](const std::string& d) {
         return UI::HostLook::Colours{UI::DesignNews::ProtocolColoursOf(d, true), UI::DesignNews::ProtocolColoursOf(d, false)};
       }});
  // What the window's backdrop layer takes from the painters above the design painters.
  Designs::AnimalBackdrop::SetUpperLayers(
      {.covers = [](const std::string& d, bool light) {
         return SeasonArt::Covers(d) || !UI::DesignWash::LayersOf(d, light).empty();
       },
       .paint = [](QPainter& p, QSizeF size, const std::string& d, bool light) {
         UI::DesignWash::Paint(p, QRectF(QPointF(0, 0), size), UI::DesignWash::LayersOf(d, light),
                               UI::Tone::Resolve(UI::Ui::AccentTone));
         if (SeasonArt::Covers(d)) {
           Designs::PainterCanvas c(p);
           SeasonArt::DrawBackdrop(c, size, d, light);
         }
       },
       .mini = [](QPainter& p, QSizeF size, const std::string& d, bool light) {
         if (!SeasonArt::Covers(d)) return;
         Designs::PainterCanvas c(p);
         SeasonArt::DrawMini(c, size, d, light);
       }});
}

std::shared_ptr<Designs::ThemePacks> MakeDesignPacks() {
  Designs::ThemePacks::Options o;
  const auto& data = Base::Storage::DataFolder();
  o.root = data / "packs";
  o.allowedBase = data;
  o.legacyFolder = data / "themepacks";
  o.baseUrl = Base::Prefs::GetString(PacksUrlKey, "");
  o.version = Base::Prefs::Version();
  o.paused = [] { return Base::Prefs::IsAltChannel(); };
  return std::make_shared<Designs::ThemePacks>(std::move(o));
}

void AttachDeletionBand(UI::MainWindow* window, UI::HomePane* home, Cloud::CloudSync* cloud) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  if (!link || !home) return;
  QPointer<UI::MainWindow> win(window);
  home->SetNotice([link, win]() -> QWidget* {
    std::optional<Cloud::AccountDeletion> pending = link->Deletions().Deletion();
    if (!pending) return nullptr;
    Designs::DeletionBand::Services services;
    services.cancel = [link](std::function<void(std::optional<std::string>)> done) {
      RunAccountCall(*link, [link] { return link->Deletions().CancelDeletion(); }, std::move(done));
    };
    services.notify = [win](const QString& text, const QString& glyph, int ms) {
      if (win) win->Notify(text, glyph, std::nullopt, ms);
    };
    return Designs::DeletionBand::Build(*pending, 20, std::move(services));
  });
  // The record changes on the account's threads; the page places its band again on the UI thread.
  auto pane = std::make_shared<QPointer<UI::HomePane>>(home);
  link->Deletions().DeletionChanged.connect([pane](const std::optional<Cloud::AccountDeletion>&) {
    UI::UiTimer::Post([pane] {
      if (*pane) (*pane)->PlaceNotice();
    });
  });
}

void AttachVersionCard(UI::HomePane* home, std::function<bool()> required, boost::signals2::signal<void()>& changed) {
  if (!home || !required) return;
  home->AddStrip([required]() -> QWidget* {
    if (!required()) return nullptr;
    QWidget* card = UI::AccountOverlay::VersionCard();
    card->setObjectName("homeVersionCard");
    return card;
  });
  // The checker reports on its own thread; the page places its strips again on the UI thread.
  auto pane = std::make_shared<QPointer<UI::HomePane>>(home);
  changed.connect([pane] {
    UI::UiTimer::Post([pane] {
      if (*pane) (*pane)->PlaceNotice();
    });
  });
}

void AttachSeasonDress(UI::MainWindow* window, UI::HomePane* home) {
  if (home) {
    home->AddStrip([] { return Designs::SeasonArt::HomeStrip(UI::Look::Current()->Design()); });
    // The other seasonal designs open the home page with a band of their backdrop.
    home->AddStrip([]() -> QWidget* {
      if (!Designs::YearRoundArt::Covers(UI::Look::Current()->Design())) return nullptr;
      return new Designs::DesignBackdrop;
    });
  }
  if (window) window->Keep(std::make_unique<SeasonMarks>(window));
}

void AttachTripScene(PlayTime& play, UI::HomePane* home, std::function<void()> openRecords) {
  if (!home) return;
  QPointer<UI::HomePane> pane(home);
  // The play time is kept to the end of the process with its holder.
  home->AddStrip([play = &play, pane, openRecords]() -> QWidget* {
    if (UI::Look::CurrentDesign() != Designs::DesignTable::WorldTrip) return nullptr;
    if (play->trip->CurrentState().Mode < 0) return nullptr;
    // A press on the scene opens the play records window (the trip's record opens from the
    // looks page's game progress); without one, the record.
    return new UI::TravelBand(ProgramTripFeed(*play), [play, pane, openRecords] {
      if (openRecords) openRecords();
      else if (pane) UI::TravelRecord::Show(pane->window(), ProgramTripRecord(*play));
    });
  });
  play.tripDrew.connect([pane] {
    if (pane && UI::Look::CurrentDesign() == Designs::DesignTable::WorldTrip) pane->PlaceNotice();
  });
}

namespace {
// Keeps the backdrop the size of the window's root, shown while the look wants it.
class BackdropLayer final : public QObject {
 public:
  BackdropLayer(QWidget* root, Designs::AnimalBackdrop* backdrop) : QObject(root), root_(root), backdrop_(backdrop) {
    root->installEventFilter(this);
    Place();
    look_ = UI::Look::Changed().connect([this] {
      Place();
      // The window's background and the panes over it change their fill with the look as well.
      if (root_) root_->window()->update();
    });
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == root_ && e->type() == QEvent::Resize) Place();
    return QObject::eventFilter(o, e);
  }

 private:
  void Place() {
    if (!backdrop_ || !root_) return;
    backdrop_->setGeometry(root_->rect());
    backdrop_->lower();
    backdrop_->setVisible(Designs::AnimalBackdrop::Wanted());
  }
  QPointer<QWidget> root_;
  QPointer<Designs::AnimalBackdrop> backdrop_;
  boost::signals2::scoped_connection look_;
};

// The side column's frames fill themselves with the band tone under the saved-computers panel
// and rail; while the design paints a backdrop they stay clear, and the panel and rail lay
// their translucent fill over the backdrop themselves.
class ClearOverBackdrop final : public QObject {
 public:
  explicit ClearOverBackdrop(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    return e->type() == QEvent::Paint && Designs::AnimalBackdrop::Wanted();
  }
};

// The glass design's window background: its opaque diagonal gradient in place of the window's
// plain fill (the panes over it are translucent in this design).
class GlassBackground final : public QObject {
 public:
  explicit GlassBackground(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint) return false;
    auto look = UI::Look::Current();
    auto glass = Designs::DesignLooks::GlassGradient(look->Design(), look->IsLight(),
                                                     UI::Tone::Resolve(UI::Ui::BackgroundTone));
    if (!glass) return false;
    auto* w = static_cast<QWidget*>(o);
    QPainter p(w);
    p.fillRect(w->rect(), *glass);
    return true;
  }
};
}  // namespace

void AttachBackdrop(UI::MainWindow* window) {
  if (!window || !window->RootWidget()) return;
  QWidget* root = window->RootWidget();
  new BackdropLayer(root, new Designs::AnimalBackdrop(root));
  auto* clear = new ClearOverBackdrop(root);
  for (QWidget* frame : {window->Side().Panel(), window->Side().Rail()})
    if (frame) frame->installEventFilter(clear);
  window->installEventFilter(new GlassBackground(window));
}

void AttachSkyBand(UI::HomePane* home) {
  if (!home) return;
  home->AddStrip([]() -> QWidget* {
    if (UI::Look::CurrentDesign() != Designs::DesignTable::Sky) return nullptr;
    return new Designs::DesignBackdrop;
  });
}

}  // namespace Pylonar
