#include "main/remote/manager/ui/pc_games_window.h"

#include <future>
#include <set>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {

using Companion::PcGames;
const QString GamesGlyph = QString(QChar(0x265F));
const QString DesktopGlyph = QString(QChar(0x25A3));
constexpr const char* LogPrefix = "Games of a linked PC: ";
// A file larger than this is not read for a cover.
constexpr qint64 MaxCoverFile = 16 * 1024 * 1024;

// Any thread: a picture at the tiles' width, or a null image.
QImage Decode(const std::vector<uint8_t>& bytes) {
  QImage p;
  if (!p.loadFromData(bytes.data(), int(bytes.size()))) return {};
  return p.scaledToWidth(PcGamesWindow::PictureWidth, Qt::SmoothTransformation);
}

}  // namespace

// ---- tile ----

PcGameTile::PcGameTile(const QString& id, const QString& name, const QString& glyph) : id_(id), name_(name) {
  setFixedSize(PcGamesWindow::TileWidth, PcGamesWindow::TileHeight);
  setCursor(Qt::PointingHandCursor);
  setToolTip(name);
  setAttribute(Qt::WA_Hover);
  plain_ = new QWidget(this);
  plain_->setGeometry(rect());
  plain_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* v = new QVBoxLayout(plain_);
  v->setContentsMargins(8, 8, 8, 8);
  v->setSpacing(10);
  v->addStretch(1);
  v->addWidget(Ui::IconText(glyph, 28, Ui::SubTone), 0, Qt::AlignHCenter);
  auto* label = Ui::Text(name, 12.5, Tone::Fixed(0xFFFFFFFFu), std::nullopt, true);
  label->setAlignment(Qt::AlignCenter);
  label->setMaximumHeight(70);
  v->addWidget(label);
  v->addStretch(1);
}

void PcGameTile::SetPicture(const QPixmap& picture) {
  if (picture.isNull()) return;
  picture_ = picture;
  hasPicture_ = true;
  plain_->hide();
  update();
}

void PcGameTile::ResetPicture() {
  picture_ = {};
  hasPicture_ = false;
  plain_->show();
  update();
}

void PcGameTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double r = 10 * Look::CornerScale();
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  p.fillPath(clip, QColor(0x22, 0x26, 0x30));
  if (hasPicture_) {
    p.save();
    p.setClipPath(clip);
    QSize fill = picture_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawPixmap(QRect(QPoint((width() - fill.width()) / 2, (height() - fill.height()) / 2), fill), picture_);
    p.restore();
  }
  p.setPen(QPen(hover_ ? Ui::AccentTone.Color() : QColor(0x3A, 0x40, 0x4C), 1));
  p.drawPath(clip);
}

void PcGameTile::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && Clicked) Clicked();
}

void PcGameTile::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void PcGameTile::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

// ---- window ----

PcGamesWindow::PcGamesWindow(QWidget* owner, Link::Peer peer, std::string name, Companion::PcGames::Opener opener,
                             CoverShrink shrink)
    : owner_(owner), peer_(std::move(peer)), name_(std::move(name)), opener_(std::move(opener)), shrink_(std::move(shrink)) {
  Info = [this](const QString& title, const QString& text) { Dialogs::Info(frame_, title, text); };
  ChooseCoverFile = [this]() -> std::optional<std::vector<uint8_t>> {
    const QString path = QFileDialog::getOpenFileName(frame_ ? frame_->window() : nullptr, Tr("표지 바꾸기"), QString(),
                                                      Tr("그림 파일") + " (*.png *.jpg *.jpeg *.webp *.bmp *.gif)");
    if (path.isEmpty()) return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxCoverFile) return std::vector<uint8_t>{};
    const QByteArray data = f.readAll();
    return std::vector<uint8_t>(data.begin(), data.end());
  };
}

PcGamesWindow::~PcGamesWindow() {
  *alive_ = false;
  Close();
  for (auto& j : jobs_) j.join();
  if (frame_) delete frame_.data();
}

void PcGamesWindow::Post(std::function<void()> action) {
  QMetaObject::invokeMethod(qApp, [alive = alive_, action = std::move(action)] {
    if (*alive) action();
  }, Qt::QueuedConnection);
}

PcGameTile* PcGamesWindow::TileOf(const std::string& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

bool PcGamesWindow::LoaderRunning() const { return loaderThread_.joinable(); }

void PcGamesWindow::AddTile(PcGameTile* tile) {
  tile->Clicked = [this, id = tile->Id().toStdString()] {
    picked_ = id;
    if (frame_) frame_->Close(true);
  };
  tiles_.push_back(tile);
  flow_->addWidget(tile);
}

void PcGamesWindow::Filter() {
  const std::string text = search_->text().toStdString();
  for (auto* t : tiles_) t->setVisible(PcGames::Matches(t->Id().toStdString(), t->Name().toStdString(), text));
}

void PcGamesWindow::Open() {
  frame_ = new Modal(owner_, Q(Base::Lang::TrFormat("{0}의 게임", name_)), Tr("스트림으로 시작할 게임을 고르세요"), GamesGlyph,
                     std::nullopt, Width);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  search_ = Ui::Input("", Tr("게임 이름 검색"));
  search_->setFont(Ui::FontOf(13.5));
  v->addWidget(search_);
  v->addSpacing(12);
  status_ = Ui::Text(Tr("게임 목록을 불러오는 중…"), 13, Ui::SubTone, std::nullopt, true);
  v->addWidget(status_);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setMaximumHeight(520);
  scroll->setMinimumHeight(TileHeight * 2 + 20);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  panel_ = new QWidget;
  flow_ = new FlowLayout(panel_, 10);
  scroll->setWidget(panel_);
  v->addWidget(scroll);
  frame_->SetContent(body);
  frame_->AddButton(Tr("취소"), false, {}, std::nullopt, true, std::nullopt);
  AddTile(new PcGameTile(Q(PcGames::DesktopId), Tr("데스크톱"), DesktopGlyph));
  Ui::WatchText(search_, [this](const QString&) { Filter(); });
  frame_->Closed.connect([this] { Close(); });

  auto ids = std::make_shared<std::set<std::string>>();
  PcGames::Events events;
  events.Failed = [this](const std::string& text) {
    Post([this, text] {
      status_->SetFullText(Q(text));
      status_->show();
    });
  };
  events.Listed = [this, ids](const std::vector<PcGames::Game>& games) {
    auto built = std::make_shared<std::promise<void>>();
    auto done = built->get_future();
    Post([this, ids, games, built] {
      status_->SetFullText(Tr("이 PC에서 찾은 게임이 없습니다."));
      status_->setVisible(games.empty());
      for (const auto& g : games) {
        auto* tile = new PcGameTile(Q(g.Id), Q(g.Name), GamesGlyph);
        tile->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(tile, &QWidget::customContextMenuRequested, tile, [this, tile](const QPoint& at) {
          QMenu menu(tile);
          menu.addAction(Tr("표지 바꾸기"), [this, tile] { ChangeCover(tile); });
          menu.addAction(Tr("표지 지우기"), [this, tile] { RemoveCover(tile); });
          menu.exec(tile->mapToGlobal(at));
        });
        byId_[g.Id] = tile;
        ids->insert(g.Id);
        AddTile(tile);
      }
      Filter();
      built->set_value();
    });
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (loader_->Cancelled()) return;
  };
  events.HasTile = [ids](const std::string& id) { return ids->count(id) > 0; };
  events.Cover = [this](const std::string& id, const std::vector<uint8_t>& bytes) {
    QImage image = Decode(bytes);
    if (image.isNull()) return;
    Post([this, id, image] {
      if (auto* tile = TileOf(id)) tile->SetPicture(QPixmap::fromImage(image));
    });
  };
  loader_ = std::make_shared<PcGames::Loader>(opener_, peer_, std::move(events));
  loaderThread_ = std::thread([loader = loader_] { loader->Run(); });
}

void PcGamesWindow::Close() {
  if (loader_) loader_->Cancel();
  if (loaderThread_.joinable()) loaderThread_.join();
  if (frame_ && frame_->isVisible()) frame_->Close(std::nullopt);
}

std::optional<std::string> PcGamesWindow::Finish() {
  if (picked_) PcGames::RememberPick(peer_.Id, *picked_);
  Base::App::Log(std::string(LogPrefix) + (!picked_ ? "none" : picked_->empty() ? "desktop" : *picked_));
  return picked_;
}

std::optional<std::string> PcGamesWindow::Pick(QWidget* owner, const Link::Peer& peer, const std::string& name,
                                               Companion::PcGames::Opener opener, CoverShrink shrink) {
  PcGamesWindow w(owner, peer, name, std::move(opener), std::move(shrink));
  w.Open();
  w.frame_->ShowModal();
  w.Close();
  return w.Finish();
}

void PcGamesWindow::RemoveCover(PcGameTile* tile) {
  QPointer<PcGameTile> t(tile);
  const std::string id = tile->Id().toStdString();
  jobs_.emplace_back([this, t, id] {
    const bool ok = PcGames::SetCover(opener_, peer_, id, std::nullopt);
    Post([this, t, ok] {
      if (ok && t) t->ResetPicture();
      if (!ok) Info(Tr("표지 바꾸기"), Tr("그 PC가 표지를 바꾸지 못했습니다."));
    });
  });
}

void PcGamesWindow::ChangeCover(PcGameTile* tile) {
  auto file = ChooseCoverFile ? ChooseCoverFile() : std::nullopt;
  if (!file) return;
  if (file->empty() || Decode(*file).isNull()) return Info(Tr("표지 바꾸기"), Tr("이 그림은 표지로 쓸 수 없습니다."));
  QPointer<PcGameTile> t(tile);
  const std::string id = tile->Id().toStdString();
  jobs_.emplace_back([this, t, id, picture = *file]() mutable {
    if (shrink_) {
      if (auto small = shrink_(std::string(picture.begin(), picture.end())))
        picture.assign(small->begin(), small->end());
    }
    // A cover travels in one message of the link; a larger one cannot be sent.
    const bool fits = picture.size() * 4 / 3 + 1024 < Link::PylonarLink::MaxJsonMessage;
    const bool ok = fits && PcGames::SetCover(opener_, peer_, id, picture);
    Post([this, t, ok, fits, picture] {
      if (!ok) return Info(Tr("표지 바꾸기"), fits ? Tr("그 PC가 표지를 바꾸지 못했습니다.") : Tr("그림이 너무 커서 보낼 수 없습니다."));
      if (t) t->SetPicture(QPixmap::fromImage(Decode(picture)));
    });
  });
}

}  // namespace Pylonar::UI
