// The host page: the stream host's rows, the master switch of the game features and the list
// of installed games.
#include "main/ui/settings/pages/host_page.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/serve/displays/virtual_monitor.h"
#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/game_features/game_pause.h"
#include "main/serve/game_features/gpu_hold.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/serve/input/local_input.h"
#include "main/serve/stream/link_stream.h"
#include "main/ui/games/cover_picture.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/components.h"
#include "main/ui/settings/pages/components_page.h"
#include "main/ui/settings/pages/page_parts.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/rdp_page.h"
#include "main/ui/settings/setting_rows.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

using Base::Prefs;
using Companion::Displays::VirtualMonitor;
using Games::GameLibrary;

namespace {
using Held = std::shared_ptr<HostPageServices>;

// The host services of the page's context, an empty record when it has none.
Held HostOf(const SettingsPageContext& context) {
  auto services = SettingsPagesSetup::Of(context);
  return services->host ? services->host : std::make_shared<HostPageServices>();
}

// The sources the library's scanners name, in the filter's order, with their colours.
struct Source {
  const char* key;
  uint32_t colour;
};
constexpr Source Sources[] = {
    {GameLibrary::SteamTag, 0xFF1B6FB3},   {GameLibrary::EpicTag, 0xFF4B4B4B},    {GameLibrary::GogTag, 0xFF8A3FD1},
    {GameLibrary::UbisoftTag, 0xFF1A73E8}, {GameLibrary::RiotTag, 0xFFD13639},    {GameLibrary::DetectedTag, 0xFF2E9D6A},
    {GameLibrary::AddedTag, 0xFFC07A12},
};
constexpr uint32_t NeutralColour = 0xFF7A8290;
constexpr const char* PathMark = "…/";

// ---- The virtual display row ----

struct DisplayRow {
  Held s;
  bool busy = false;
  QPointer<QComboBox> box;
  QPointer<TextBlock> error;
};

void ChangeDisplay(const std::shared_ptr<DisplayRow>& row, const std::string& wish) {
  if (row->busy) return;
  if (row->error) row->error->hide();
  const bool available = row->s->virtualDisplayAvailable && row->s->virtualDisplayAvailable();
  if (wish == VirtualMonitor::WishOff || available || !row->s->installVirtualDisplay) {
    Prefs::SetString(VirtualMonitor::WishSetting, wish);
    return;
  }
  // The driver comes first; the row waits for it.
  row->busy = true;
  if (row->box) row->box->setEnabled(false);
  auto install = row->s->installVirtualDisplay;
  std::thread([row, wish, install] {
    std::optional<std::string> failure;
    try {
      failure = install();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Settings: the virtual display driver did not install: ") + e.what());
      failure = Base::Lang::Tr("가상 디스플레이 드라이버를 설치하지 못했습니다.");
    }
    UiTimer::Post([row, wish, failure] {
      if (failure) {
        if (row->error) {
          row->error->SetFullText(Q(*failure));
          row->error->show();
        }
        if (row->box) row->box->setCurrentIndex(0);
        Prefs::SetString(VirtualMonitor::WishSetting, VirtualMonitor::WishOff);
      } else {
        Prefs::SetString(VirtualMonitor::WishSetting, wish);
      }
      if (row->box) row->box->setEnabled(true);
      row->busy = false;
    });
  }).detach();
}

// ---- The game list ----

struct GameList {
  Held s;
  QPointer<QWidget> root;
  QPointer<QLineEdit> search;
  QPointer<QComboBox> source;
  QPointer<QVBoxLayout> rows;
  QPointer<QWidget> pager;
  QPointer<QPushButton> previous, next, scanButton;
  QPointer<TextBlock> pageLabel, status;
  QPointer<QVBoxLayout> found;
  int page = 0;
  bool rendering = false;
  bool scanning = false;
};

// One game of the list: a card that opens the game's details; its show switch does not.
class GameCard : public CardFrame {
 public:
  GameCard(Held services, HostGame game, std::function<void()> changed)
      : CardFrame(12), services_(std::move(services)), game_(std::move(game)), changed_(std::move(changed)) {
    fill = Ui::Surface;
    border = Ui::Line;
    setCursor(Qt::PointingHandCursor);
  }
  QPointer<Switch> show;

 protected:
  void enterEvent(QEnterEvent*) override {
    fill = Ui::Subtle;
    update();
  }
  void leaveEvent(QEvent*) override {
    fill = Ui::Surface;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    QWidget* hit = childAt(e->position().toPoint());
    if (show && hit && (hit == show || show->isAncestorOf(hit))) return;
    // The dialog opens once this handler has returned: a change made there rebuilds the list,
    // and with it this card.
    QPointer<QWidget> owner = window();
    QTimer::singleShot(0, [owner, services = services_, game = game_, changed = changed_] {
      if (owner) HostPage::GameDetails(services, owner, game, changed);
    });
  }

 private:
  Held services_;
  HostGame game_;
  std::function<void()> changed_;
};

QWidget* CoverCell(const HostPageServices& services, const HostGame& game) {
  const Tone tone = Tone::Fixed(HostPage::SourceColour(game.source));
  const QImage picture = HostPage::CoverImage(services, game.id);
  auto* cell = new QWidget;
  auto* l = new QHBoxLayout(cell);
  CoverPicture* cover = nullptr;
  if (!picture.isNull()) {
    l->setContentsMargins(6, 0, 6, 0);
    cover = new CoverPicture(QSize(24, 36), 5, tone.WithAlpha(35));
    cover->SetPicture(picture);
  } else {
    l->setContentsMargins(0, 0, 0, 0);
    cover = new CoverPicture(QSize(36, 36), 9, tone.WithAlpha(35));
    cover->SetGlyph(HostPage::GameGlyph, tone, 17);
  }
  cover->setObjectName("hostGameCover");
  l->addWidget(cover);
  return cell;
}

QWidget* GameRow(const Held& services, const HostGame& game, std::function<void()> changed) {
  auto* row = new GameCard(services, game, std::move(changed));
  row->setObjectName("hostGameRow");
  row->setAccessibleName(Q(game.name));
  auto* g = new QGridLayout(row);
  g->setContentsMargins(12, 10, 12, 10);
  g->setHorizontalSpacing(12);
  auto* text = new QVBoxLayout;
  text->setSpacing(3);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* name = Ui::Text(Q(game.name), 13.5, game.hidden ? Ui::Secondary : Ui::Strong, 600);
  const Tone tone = Tone::Fixed(HostPage::SourceColour(game.source));
  auto* badge = Ui::Text(HostPage::SourceName(game.source), 11.5, tone, 600);
  badge->setObjectName("hostGameSource");
  badge->setContentsMargins(7, 2, 7, 2);
  badge->setStyleSheet(QString("background: rgba(%1, %2, %3, 40); border-radius: %4px;")
                           .arg(tone.Color().red())
                           .arg(tone.Color().green())
                           .arg(tone.Color().blue())
                           .arg(qRound(6 * Look::CornerScale())));
  top->addWidget(name);
  top->addWidget(badge, 0, Qt::AlignVCenter);
  top->addStretch(1);
  text->addLayout(top);
  text->addWidget(Ui::Text(HostPage::ShortPath(HostPage::LaunchPath(game)), 12, Ui::SubTone));
  auto* show = new Switch(QString(), !game.hidden);
  show->setObjectName("hostGameShow");
  show->setAccessibleName(Q(game.name));
  show->setToolTip(Tr("다른 기기의 게임 목록에 보이기"));
  row->show = show;
  const std::string id = game.id;
  QPointer<TextBlock> shownName = name;
  show->Toggled.connect([services, id, shownName](bool on) {
    if (services->setHidden) services->setHidden(id, !on);
    if (shownName) shownName->SetTone(on ? Ui::Strong : Ui::Secondary);
  });
  g->addWidget(CoverCell(*services, game), 0, 0, Qt::AlignVCenter);
  g->addLayout(text, 0, 1, Qt::AlignVCenter);
  g->addWidget(show, 0, 2, Qt::AlignVCenter);
  g->addWidget(Ui::IconText(QString(QChar(0x203A)), 12, Ui::SubTone), 0, 3, Qt::AlignVCenter);
  g->setColumnStretch(1, 1);
  return row;
}

void Render(const std::shared_ptr<GameList>& list) {
  if (list->rendering || !list->rows || !list->source) return;
  list->rendering = true;
  const std::vector<HostGame> all = list->s->games ? list->s->games() : std::vector<HostGame>{};

  // The filter offers the sources present; a source that is gone falls back to all.
  std::vector<std::string> present;
  for (const HostGame& g : all) {
    if (std::find(present.begin(), present.end(), g.source) == present.end()) present.push_back(g.source);
  }
  std::stable_sort(present.begin(), present.end(),
                   [](const std::string& a, const std::string& b) { return HostPage::SourceOrder(a) < HostPage::SourceOrder(b); });
  const std::string chosen = list->source->currentData().toString().toStdString();
  list->source->clear();
  list->source->addItem(Tr("모든 출처"), QString());
  for (const std::string& s : present) list->source->addItem(HostPage::SourceName(s), Q(s));
  const int keep = list->source->findData(Q(chosen));
  list->source->setCurrentIndex(keep >= 0 ? keep : 0);
  const std::string source = list->source->currentData().toString().toStdString();

  const QString query = list->search ? list->search->text().trimmed() : QString();
  std::vector<const HostGame*> shown;
  for (const HostGame& g : all) {
    if (!source.empty() && g.source != source) continue;
    if (!query.isEmpty() && !Q(g.name).contains(query, Qt::CaseInsensitive) &&
        !Q(g.folder).contains(query, Qt::CaseInsensitive) && !Q(g.launch).contains(query, Qt::CaseInsensitive)) {
      continue;
    }
    shown.push_back(&g);
  }
  ClearLayout(list->rows);
  const int pages = static_cast<int>((shown.size() + HostPage::PageSize - 1) / HostPage::PageSize);
  list->page = ProtectSection::ClampPage(list->page, shown.size());
  std::weak_ptr<GameList> weak = list;
  auto again = [weak] {
    if (auto l = weak.lock()) Render(l);
  };
  if (all.empty()) {
    list->rows->addWidget(Ui::Text(Tr("아직 찾은 게임이 없습니다."), 12.5, Ui::SubTone, std::nullopt, true));
  } else if (shown.empty()) {
    list->rows->addWidget(Ui::Text(Tr("조건에 맞는 게임이 없습니다."), 12.5, Ui::SubTone, std::nullopt, true));
  }
  const size_t from = static_cast<size_t>(list->page) * HostPage::PageSize;
  for (size_t i = from; i < shown.size() && i < from + HostPage::PageSize; ++i) list->rows->addWidget(GameRow(list->s, *shown[i], again));
  if (list->pager) list->pager->setVisible(pages > 1);
  if (list->pageLabel) list->pageLabel->SetFullText(Q(Base::Lang::TrFormat("{0} / {1}쪽 · {2}개 표시", list->page + 1, std::max(pages, 1),
                                                                              static_cast<int64_t>(shown.size()))));
  if (list->previous) list->previous->setEnabled(list->page > 0);
  if (list->next) list->next->setEnabled(list->page + 1 < pages);
  list->rendering = false;
}

void Scan(const std::shared_ptr<GameList>& list) {
  if (list->scanning || !list->s->scan || !list->status) return;
  list->scanning = true;
  list->status->SetFullText(Tr("드라이브에서 게임을 찾는 중…"));
  list->status->show();
  if (list->scanButton) list->scanButton->setEnabled(false);
  auto scan = list->s->scan;
  std::weak_ptr<GameList> weak = list;
  std::thread([scan, weak] {
    std::vector<std::pair<std::string, std::string>> found;
    try {
      found = scan();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Settings: the game scan failed: ") + e.what());
    }
    UiTimer::Post([weak, found] {
      auto l = weak.lock();
      if (!l || !l->status || !l->found) return;
      l->scanning = false;
      if (l->scanButton) l->scanButton->setEnabled(true);
      ClearLayout(l->found);
      if (found.empty()) {
        l->status->SetFullText(Tr("새로 찾은 게임이 없습니다."));
        return;
      }
      l->status->SetFullText(Q(Base::Lang::TrFormat("게임일 수 있는 프로그램 {0}개를 찾았습니다. 목록에 넣을 것을 고르세요.",
                                                static_cast<int64_t>(found.size()))));
      for (const auto& [name, path] : found) {
        auto* box = new QCheckBox(Q(name) + "  ·  " + HostPage::ShortPath(Q(path)));
        box->setObjectName("hostFoundGame");
        QObject::connect(box, &QCheckBox::toggled, box, [weak, box, name = name, path = path](bool on) {
          if (!on) return;
          box->setEnabled(false);
          auto again = weak.lock();
          if (!again) return;
          if (again->s->addGame) again->s->addGame(name, path);
          Render(again);
        });
        l->found->addWidget(box);
      }
    });
  }).detach();
}

void Add(const std::shared_ptr<GameList>& list) {
  if (!list->s->pickProgram || !list->s->addGame || !list->root) return;
  const auto path = list->s->pickProgram(list->root->window());
  if (!path || path->empty()) return;
  std::string name = std::filesystem::path(*path).stem().string();
  if (name.empty()) name = std::filesystem::path(*path).filename().string();
  list->s->addGame(name, *path);
  Render(list);
}

// Appends the game list section; returns its heading and card (the dependents).
std::vector<QWidget*> GameListSection(QWidget* page, const Held& services, bool forSearch) {
  const int before = page->layout()->count();
  QWidget* s = SettingRows::Section(page, Tr("설치된 게임"));
  SettingRows::NoteRow(s, Tr("다른 기기의 게임 목록에 보일 게임입니다. 게임을 숨기면 이 목록에는 남고 기기에는 보이지 않습니다."));
  if (services->coversEnabled && services->coversEnabled()) {
    auto* covers = new Switch(Tr("게임 표지 자동으로 찾기"), Prefs::GetBool(Games::GameCovers::LookupSetting, true));
    covers->setObjectName("hostGameCovers");
    covers->setContentsMargins(0, 0, 0, 8);
    covers->Toggled.connect([services](bool on) {
      Prefs::SetBool(Games::GameCovers::LookupSetting, on);
      if (on && services->refetchCovers) services->refetchCovers();
    });
    if (auto* l = qobject_cast<QVBoxLayout*>(s->layout())) l->addWidget(covers);
    SettingRows::NoteRow(s, Tr("표지가 없는 게임의 표지를 표지 서비스에서 찾아 기기의 게임 목록에 보여 줍니다."));
  }
  auto list = std::make_shared<GameList>();
  list->s = services;
  auto* root = new QWidget;
  root->setObjectName("hostGameList");
  list->root = root;
  auto* v = new QVBoxLayout(root);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* top = new QGridLayout;
  top->setHorizontalSpacing(8);
  top->setContentsMargins(0, 0, 0, 8);
  list->search = Ui::Input(QString(), Tr("게임 이름으로 찾기"));
  list->search->setObjectName("hostGameSearch");
  list->source = new QComboBox;
  list->source->setObjectName("hostGameSource");
  list->source->setMinimumWidth(150);
  list->source->addItem(Tr("모든 출처"), QString());
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  list->scanButton = Ui::Button(Tr("드라이브에서 찾기"), false, QString(QChar(0x26B2)));
  list->scanButton->setObjectName("hostGameScan");
  auto* add = Ui::Button(Tr("프로그램 추가"), false, QString(QChar(0x002B)));
  add->setObjectName("hostGameAdd");
  buttons->addWidget(list->scanButton);
  buttons->addWidget(add);
  top->addWidget(list->search, 0, 0);
  top->addWidget(list->source, 0, 1);
  top->addLayout(buttons, 0, 2);
  top->setColumnStretch(0, 1);
  v->addLayout(top);

  list->status = Ui::Text(QString(), 12, Ui::SubTone, std::nullopt, true);
  list->status->setObjectName("hostGameStatus");
  list->status->setContentsMargins(0, 0, 0, 6);
  list->status->hide();
  v->addWidget(list->status);
  list->found = new QVBoxLayout;
  list->found->setSpacing(2);
  list->found->setContentsMargins(0, 0, 0, 6);
  v->addLayout(list->found);
  list->rows = new QVBoxLayout;
  list->rows->setSpacing(6);
  list->rows->setContentsMargins(0, 0, 0, 8);
  v->addLayout(list->rows);

  auto* pager = new QWidget;
  pager->setObjectName("hostGamePager");
  auto* pg = new QGridLayout(pager);
  pg->setContentsMargins(0, 0, 0, 8);
  pg->setHorizontalSpacing(8);
  list->previous = Ui::Button(Tr("이전"), false);
  list->previous->setObjectName("hostGamePrevious");
  list->next = Ui::Button(Tr("다음"), false);
  list->next->setObjectName("hostGameNext");
  list->pageLabel = Ui::Text(QString(), 12.5, Ui::SubTone);
  list->pageLabel->setObjectName("hostGamePage");
  list->pageLabel->setAlignment(Qt::AlignCenter);
  pg->addWidget(list->previous, 0, 0);
  pg->addWidget(list->pageLabel, 0, 1);
  pg->addWidget(list->next, 0, 2);
  pg->setColumnStretch(1, 1);
  pager->hide();
  list->pager = pager;
  v->addWidget(pager);
  if (auto* l = qobject_cast<QVBoxLayout*>(s->layout())) l->addWidget(root);

  // The list lives as long as its root: the connection holds it.
  QObject::connect(root, &QObject::destroyed, [list] {});
  std::weak_ptr<GameList> weak = list;
  auto step = [weak](int by) {
    if (auto l = weak.lock()) {
      l->page += by;
      Render(l);
    }
  };
  QObject::connect(list->previous, &QPushButton::clicked, root, [step] { step(-1); });
  QObject::connect(list->next, &QPushButton::clicked, root, [step] { step(1); });
  auto fromStart = [weak] {
    auto l = weak.lock();
    if (!l || l->rendering) return;
    l->page = 0;
    Render(l);
  };
  Ui::WatchText(list->search, [fromStart](const QString&) { fromStart(); });
  QObject::connect(list->source, &QComboBox::currentIndexChanged, root, [fromStart](int) { fromStart(); });
  QObject::connect(list->scanButton, &QPushButton::clicked, root, [weak] {
    if (auto l = weak.lock()) Scan(l);
  });
  QObject::connect(add, &QPushButton::clicked, root, [weak] {
    if (auto l = weak.lock()) Add(l);
  });
  list->scanButton->setVisible(static_cast<bool>(services->scan));
  add->setVisible(services->pickProgram && services->addGame);
  // A search build shows no list: reading the library scans the launchers' records.
  if (!forSearch) Render(list);

  std::vector<QWidget*> added;
  for (int i = before; i < page->layout()->count(); ++i) {
    if (QWidget* w = page->layout()->itemAt(i)->widget()) added.push_back(w);
  }
  return added;
}

}  // namespace

// ---- Helpers ----

int HostPage::SourceOrder(const std::string& source) {
  for (int i = 0; i < static_cast<int>(std::size(Sources)); ++i) {
    if (source == Sources[i].key) return i;
  }
  return static_cast<int>(std::size(Sources));
}

QString HostPage::SourceName(const std::string& source) {
  if (source == GameLibrary::SteamTag) return "Steam";
  if (source == GameLibrary::EpicTag) return "Epic Games";
  if (source == GameLibrary::GogTag) return "GOG";
  if (source == GameLibrary::UbisoftTag) return "Ubisoft Connect";
  if (source == GameLibrary::RiotTag) return "Riot";
  if (source == GameLibrary::DetectedTag) return Tr("설치된 프로그램");
  if (source == GameLibrary::AddedTag) return Tr("직접 추가");
  return Tr("프로그램 추가");
}

uint32_t HostPage::SourceColour(const std::string& source) {
  const int i = SourceOrder(source);
  return i < static_cast<int>(std::size(Sources)) ? Sources[i].colour : NeutralColour;
}

QString HostPage::LaunchPath(const HostGame& game) {
  const QString launch = Q(game.launch);
  if (launch.isEmpty() || launch.startsWith('/') || launch.contains(GameLibrary::UriMarker) || game.folder.empty()) {
    return launch;
  }
  return Q((std::filesystem::path(game.folder) / game.launch).lexically_normal().string());
}

QString HostPage::ShortPath(const QString& path, int parts) {
  QStringList all = path.split('/');
  all.removeAll(QString());
  if (all.size() <= parts || path.contains(GameLibrary::UriMarker)) return path;
  return PathMark + all.mid(all.size() - parts).join('/');
}

// ---- The page ----

QWidget* HostPage::Build(const SettingsPageContext& context) {
  const Held services = HostOf(context);
  QWidget* page = SettingRows::PageHead(Tr("스트리밍 호스트"), Tr("내 다른 기기가 이 PC를 볼 때와 게임을 할 때의 설정입니다."));

  // The master switch stands before the host's section and shows or hides what needs it.
  auto dependents = std::make_shared<std::vector<QPointer<QWidget>>>();
  const bool featuresOn = Prefs::GetBool(Companion::GameFeatures::SettingKey, false);
  QWidget* master = SettingRows::Section(page, Tr("게임 기능"));
  SettingRows::ToggleRow(master, Tr("게임 기능 켜기"),
                         Tr("다른 기기에서 이 PC의 게임을 할 때 쓰는 기능입니다.") + SettingRows::HelpSeparator +
                             Tr("켜면 기기에 설치된 게임 목록을 보여 주고, 게임을 GPU에 붙잡아 두거나 화면 빈도를 맞추고, 원할 때 게임을 멈출 수 있습니다."),
                         featuresOn, [services, dependents](bool on) {
                           if (services->setGameFeatures) services->setGameFeatures(on);
                           else Prefs::SetBool(Companion::GameFeatures::SettingKey, on);
                           for (const auto& w : *dependents) {
                             if (w) w->setVisible(on);
                           }
                         });

  QWidget* s = SettingRows::Section(page, Tr("스트리밍 호스트"));
  // A stored wish reads as off while the driver is missing. A search build reads no state.
  const std::string stored = Prefs::GetString(VirtualMonitor::WishSetting, VirtualMonitor::WishAuto);
  const bool available = context.forSearch || (services->virtualDisplayAvailable && services->virtualDisplayAvailable());
  auto row = std::make_shared<DisplayRow>();
  row->s = services;
  row->box = SettingRows::ChoiceRow(
      s, Tr("가상 디스플레이"),
      Tr("켜진 화면이 없을 때도 다른 기기가 이 PC를 볼 수 있게 가상 화면을 만듭니다.") + " · " +
          Tr("처음 고르면 드라이버를 설치합니다."),
      {{VirtualMonitor::WishOff, Tr("끄기")}, {VirtualMonitor::WishAuto, Tr("화면이 없을 때만")}, {VirtualMonitor::WishAlways, Tr("스트리밍할 때마다")}},
      stored == VirtualMonitor::WishOff || available ? stored : VirtualMonitor::WishOff,
      [row](const std::string& wish) { ChangeDisplay(row, wish); });
  if (row->box) row->box->setObjectName("hostVirtualDisplay");
  row->error = Ui::Text(QString(), 12, Ui::DangerTone, std::nullopt, true);
  row->error->setObjectName("hostVirtualDisplayError");
  row->error->setContentsMargins(0, 4, 0, 0);
  row->error->hide();
  auto* rows = qobject_cast<QVBoxLayout*>(s->layout());
  if (rows) rows->addWidget(row->error);
  ComponentsPage::Banner(s, Components::VirtualDisplay, context);
  SettingRows::ToggleRow(s, Tr("가상 디스플레이 두 배 빈도"),
                         Tr("가상 화면을 스트림의 두 배 빈도(최대 240Hz)로 바꿔 움직임을 더 매끄럽게 합니다."),
                         Prefs::GetBool(Companion::LinkStream::DoubleRefreshSetting, false),
                         [](bool on) { Prefs::SetBool(Companion::LinkStream::DoubleRefreshSetting, on); });
  // GNOME's own screen-cast and remote-desktop services ask no one; they serve only where the
  // person turned this on.
  if (context.forSearch || Companion::CompositorServicesOffered()) {
    SettingRows::ToggleRow(s, Tr("묻지 않고 이 PC 화면 넘기기 (GNOME)"),
                           Tr("GNOME의 Wayland 세션에서 화면 공유 창을 띄우지 않고 이 PC의 화면과 입력을 내 다른 기기에 넘깁니다."),
                           Companion::CompositorUnattended(), [](bool on) { Companion::SetCompositorUnattended(on); });
  }
  if (services->gpuDriver && services->gpuDriver()) {
    SettingRows::ToggleRow(s, Tr("게임을 외장 GPU에 붙잡기"), Tr("스트리밍하는 동안 게임이 외장 GPU에서 돌도록 붙잡아 둡니다."),
                           Prefs::GetBool(Companion::RovOdad::SettingKey, true),
                           [](bool on) { Prefs::SetBool(Companion::RovOdad::SettingKey, on); });
  }
  const int shared = rows ? rows->count() : 0;
  SettingRows::ToggleRow(s, Tr("게임 화면 빈도 맞추기"), Tr("게임의 초당 화면 수를 스트림의 빈도(20~240)에 맞춰 제한합니다."),
                         Prefs::GetBool(Companion::FpsCap::SettingKey, true),
                         [](bool on) { Prefs::SetBool(Companion::FpsCap::SettingKey, on); });
  SettingRows::ToggleRow(s, Tr("게임 멈추기 허용"), Tr("브라우저에서 요청하면 앞에 있는 게임을 잠시 멈춥니다."),
                         Prefs::GetBool(Companion::GamePause::SettingKey, false),
                         [](bool on) { Prefs::SetBool(Companion::GamePause::SettingKey, on); });
  ComponentsPage::Banner(s, Components::GamepadBus, context);
  ComponentsPage::Banner(s, Components::UsbClient, context);
  if (rows) {
    for (int i = shared; i < rows->count(); ++i) {
      if (QWidget* w = rows->itemAt(i)->widget()) dependents->push_back(w);
    }
  }
  for (QWidget* w : GameListSection(page, services, context.forSearch)) dependents->push_back(w);
  for (const auto& w : *dependents) {
    if (w) w->setVisible(featuresOn);
  }
  return page;
}

void HostPage::Shown(const SettingsPageContext& context) {
  if (context.owner) ComponentsPage::PromptComponents(context.owner->window(), context);
}

}  // namespace Pylonar::UI
