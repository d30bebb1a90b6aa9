// The side pane of the phone files window: the places tab (pinned folders and storage roots)
// and the received tab (the download folder of this PC: files newest first with picture
// thumbnails, sub-folders with their counts, selection, opening, renaming, deleting to the
// trash, the clean-up of old files, dragging files onto the phone list and sending a folder
// tree to the open phone folder). A watcher keeps the tab current.
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/activity/transfers.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/phone/files/phone_files_protocol.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/segment.h"
#include "main/ui/kit/ui.h"
#include "main/ui/phone/phone_files_shared.h"
#include "main/ui/phone/phone_files_window.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;
using Base::App;
using Base::Lang;
using Base::LangCount;
using Base::Prefs;

using namespace PhoneFilesShared;

namespace {

// Images larger than this many pixels on a side, or needing more memory, are not decoded.
constexpr int MaxThumbnailSide = 16384;
constexpr int ThumbnailMemoryMb = 64;

int64_t WriteMs(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

bool Hidden(const fs::path& p) { return PhoneFilesWindow::HiddenName(p.filename().string()); }

// Regular files below a folder (links are not followed), at most `cap`.
std::vector<fs::path> FilesBelow(const fs::path& folder, size_t cap) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end && out.size() < cap; it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2)) {
      if (it->is_directory(e2)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(e2)) out.push_back(it->path());
  }
  return out;
}

// The thumbnail cache, shared by every window: (path, write time) -> a picture, or none.
std::mutex& CacheMu() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::optional<QImage>>& Cache() {
  static auto* c = new std::map<std::string, std::optional<QImage>>;
  return *c;
}

// A row of the side list: hover, a left-button release, a double click, a press and move, and
// the context menu, each handed to the window.
class SideRowWidget : public QWidget {
 public:
  std::function<void(Qt::KeyboardModifiers)> released;
  std::function<void()> doubled;
  std::function<void(const QPoint&)> pressed, moved, menu;
  bool selected = false, enabled = true;
  Tone hover = Ui::SubtleTone;
  bool hovering = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected && !hovering) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? Ui::HighlightTone.WithAlpha(45).Color() : hover.Color());
    p.drawRoundedRect(rect(), 6 * Look::CornerScale(), 6 * Look::CornerScale());
  }
  void enterEvent(QEnterEvent*) override {
    if (enabled && !selected) {
      hovering = true;
      update();
    }
  }
  void leaveEvent(QEvent*) override {
    hovering = false;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && pressed) pressed(e->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if ((e->buttons() & Qt::LeftButton) && moved) moved(e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && enabled && released) released(e->modifiers());
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && doubled) doubled();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (menu) menu(e->globalPos());
  }
};

// The rounded, clipped 26 x 26 preview.
class ThumbBox : public QWidget {
 public:
  ThumbBox() { setFixedSize(26, 26); }
  void Set(const QImage& img) {
    image_ = img;
    update();
  }
  bool HasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    const double r = 6 * Look::CornerScale();
    clip.addRoundedRect(QRectF(rect()), r, r);
    p.setClipPath(clip);
    p.fillRect(rect(), Ui::SubtleTone.Color());
    if (image_.isNull()) return;
    // Fill the box uniformly, cropping what overflows.
    QSize s = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.drawImage(target, image_);
  }

 private:
  QImage image_;
};

std::optional<QImage> Decode(const std::string& path) {
  QImageReader reader(Q(path));
  reader.setAllocationLimit(ThumbnailMemoryMb);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > MaxThumbnailSide || size.height() > MaxThumbnailSide) return std::nullopt;
  const int w = PhoneFilesWindow::ThumbnailWidth;
  reader.setScaledSize(QSize(w, std::max(1, int(int64_t(size.height()) * w / std::max(1, size.width())))));
  reader.setQuality(100);
  QImage img = reader.read();
  if (img.isNull()) return std::nullopt;
  return img;
}

}  // namespace

bool PhoneFilesWindow::ThumbnailWanted(const std::string& name, int64_t size) {
  return FileIcon(name, false).Picture && size <= MaxThumbnailBytes;
}

void PhoneFilesWindow::ForgetThumbnails() {
  std::lock_guard lock(CacheMu());
  Cache().clear();
}

std::string PhoneFilesWindow::ReceivedDragText(const std::vector<std::string>& selection, const std::string& file) {
  const bool among = std::find(selection.begin(), selection.end(), file) != selection.end();
  if (selection.size() >= 2 && among) {
    std::string out;
    for (const auto& p : selection) out += (out.empty() ? "" : "\n") + p;
    return out;
  }
  return file;
}

void PhoneFilesWindow::BuildSide(QHBoxLayout* body) {
  pane_ = new QWidget;
  pane_->setObjectName("phoneFilesSide");
  pane_->setFixedWidth(260);
  auto* v = new QVBoxLayout(pane_);
  v->setContentsMargins(14, 0, 0, 0);
  v->setSpacing(8);
  tabs_ = new Segment({Tr("바로 가기"), Tr("받은 파일")}, 0, true);
  tabs_->setObjectName("phoneFilesTabs");
  v->addWidget(tabs_);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  side_ = new QWidget;
  side_->setObjectName("phoneFilesSideList");
  sideRows_ = new QVBoxLayout(side_);
  sideRows_->setContentsMargins(0, 0, 0, 0);
  sideRows_->setSpacing(2);
  scroll->setWidget(side_);
  v->addWidget(scroll, 1);
  sideButtons_ = new QWidget;
  auto* bh = new QHBoxLayout(sideButtons_);
  bh->setContentsMargins(0, 0, 0, 0);
  bh->setSpacing(6);
  auto* openFolder = Ui::Button(Tr("폴더 열기"), false, FolderGlyph);
  openFolder->setObjectName("phoneFilesOpenReceived");
  auto* clean = Ui::Button(Tr("정리"), false);
  clean->setObjectName("phoneFilesClean");
  bh->addWidget(openFolder);
  bh->addWidget(clean);
  bh->addStretch(1);
  v->addWidget(sideButtons_);
  pane_->hide();
  toggle_->hide();
  body->addWidget(pane_);

  tabs_->Changed.connect([this](int index) { SelectTab(index == 1); });
  connect(openFolder, &QPushButton::clicked, this, [this] {
    std::error_code ec;
    fs::create_directories(Prefs::DownloadFolder(), ec);
    if (ServicesNow().openFolder) ServicesNow().openFolder(ReceivedRoot());
  });
  connect(clean, &QPushButton::clicked, this, [this] { CleanReceived(); });
}

void PhoneFilesWindow::SelectTab(bool received) {
  receivedTab_ = received;
  tabs_->Select(received ? 1 : 0);
  if (received) tabs_->SetMark(1, false);
  Prefs::SetString(SideTabKey, received ? ReceivedTab : PlacesTab);
  RenderSide();
}

bool PhoneFilesWindow::SideShown() const { return !pane_->isHidden(); }
bool PhoneFilesWindow::ToggleShown() const { return !toggle_->isHidden(); }
bool PhoneFilesWindow::ReceivedMarked() const { return tabs_->Marked(1); }

void PhoneFilesWindow::Layout(int width) {
  const bool narrow = width < SideBreakpoint;
  toggle_->setVisible(narrow);
  toggle_->setStyleSheet(forcedOpen_ ? QString("QToolButton { color: %1; background: %2; }")
                                           .arg(Ui::AccentTone.Color().name(),
                                                Ui::HighlightTone.WithAlpha(45).Color().name(QColor::HexArgb))
                                     : QString());
  const bool show = !narrow || forcedOpen_;
  const bool was = !pane_->isHidden();
  pane_->setVisible(show);
  if (show && !was) RenderSide();
}

void PhoneFilesWindow::AddSideHeader(const QString& text) {
  auto* h = Ui::Text(text, 11.5, Ui::MutedTone, 600);
  h->setContentsMargins(8, 10, 8, 2);
  sideRows_->addWidget(h);
}

QWidget* PhoneFilesWindow::SideRow(const QString& glyph, Tone tone, const QString& title, bool selected, bool enabled,
                                   std::function<void()> click, const QString& subtitle, QWidget* thumbnail) {
  auto* row = new SideRowWidget;
  row->selected = selected;
  row->enabled = enabled;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(10, 7, 8, 7);
  // A row that cannot be chosen is drawn at half strength.
  auto faded = [enabled](Tone t) { return enabled ? t : t.WithAlpha(uint8_t(t.Alpha() / 2)); };
  if (thumbnail) {
    h->addWidget(thumbnail, 0, Qt::AlignVCenter);
  } else {
    auto* box = new QWidget;
    box->setObjectName("glyphBox");
    box->setFixedSize(26, 26);
    box->setStyleSheet(QString("#glyphBox { background: %1; border-radius: %2px; }")
                           .arg(tone.WithAlpha(enabled ? 35 : 17).Color().name(QColor::HexArgb))
                           .arg(6 * Look::CornerScale()));
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(Ui::IconText(glyph, 13, faded(tone)), 0, Qt::AlignCenter);
    h->addWidget(box, 0, Qt::AlignVCenter);
  }
  h->addSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(Ui::Text(title, 13.5, faded(Ui::TextTone), selected ? 600 : 400));
  if (!subtitle.isEmpty()) texts->addWidget(Ui::Text(subtitle, 11.5, faded(Ui::MutedTone)));
  h->addLayout(texts, 1);
  row->setToolTip(PlainTip(title));
  if (enabled) row->setCursor(Qt::PointingHandCursor);
  if (click)
    row->released = [this, click](Qt::KeyboardModifiers) {
      if (!busy_) click();
    };
  sideRows_->addWidget(row);
  return row;
}

void PhoneFilesWindow::RenderSide() {
  if (!pane_ || pane_->isHidden()) return;
  ++sideRenders_;
  receivedRows_.clear();
  while (auto* it = sideRows_->takeAt(0)) {
    if (auto* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
  sideButtons_->setVisible(receivedTab_);
  if (receivedTab_) RenderReceived();
  else RenderPlaces();
  sideRows_->addStretch(1);
}

void PhoneFilesWindow::RenderPlaces() {
  const auto pins = Pins();
  if (!pins.empty()) {
    AddSideHeader(Tr("고정한 폴더"));
    for (const auto& p : pins) {
      const auto* root = RootOf(p);
      const bool there = root != nullptr;
      const std::string title = (root && root->Path == p) || p.find('/') == std::string::npos ? RootLabel(p) : LastSegment(p);
      SideRow(PinGlyph, Ui::HighlightTone, Q(title), current_ == p, there, [this, p] {
        pinBase_ = p;
        current_ = p;
        deep_.reset();
        search_->clear();
        Load();
      });
    }
  }
  if (roots_.empty() && pins.empty()) {
    auto* hint = Ui::Text(Tr("휴대폰의 저장소를 불러오면 여기에 보입니다."), 12.5, Ui::MutedTone, std::nullopt, true);
    hint->setContentsMargins(10, 12, 10, 0);
    sideRows_->addWidget(hint);
    return;
  }
  if (!roots_.empty()) {
    AddSideHeader(Tr("저장소"));
    for (const auto& r : roots_) {
      const std::string path = r.Path;
      SideRow(FolderGlyph, Ui::WarningTone, Q(r.Name.empty() ? r.Path : r.Name), current_ == path, true, [this, path] {
        pinBase_.reset();
        current_ = path;
        deep_.reset();
        search_->clear();
        Load();
      });
    }
  }
}

std::string PhoneFilesWindow::ReceivedRoot() const {
  const fs::path base = Prefs::DownloadFolder();
  return (subPath_.empty() ? base : base / subPath_).string();
}

QWidget* PhoneFilesWindow::ReceivedRow(const std::string& path) const {
  auto it = receivedRows_.find(path);
  return it == receivedRows_.end() ? nullptr : it->second.data();
}

void PhoneFilesWindow::RenderReceived() {
  std::error_code ec;
  if (!subPath_.empty() && !fs::is_directory(ReceivedRoot(), ec)) subPath_.clear();
  const fs::path shown = ReceivedRoot();
  struct File {
    fs::path path;
    int64_t size = 0, written = 0;
  };
  struct Folder {
    fs::path path;
    int count = 0;
    int64_t latest = 0;
  };
  std::vector<File> files;
  std::vector<Folder> folders;
  if (fs::is_directory(shown, ec)) {
    try {
      for (const auto& e : fs::directory_iterator(shown, fs::directory_options::skip_permission_denied)) {
        if (Hidden(e.path()) || e.is_symlink()) continue;
        if (e.is_regular_file()) {
          files.push_back({e.path(), int64_t(e.file_size()), WriteMs(e.path())});
        } else if (e.is_directory()) {
          Folder f{e.path()};
          auto below = FilesBelow(e.path(), MaxFolderWalk);
          f.count = int(below.size());
          for (const auto& b : below) f.latest = std::max(f.latest, WriteMs(b));
          if (below.empty()) f.latest = WriteMs(e.path());
          folders.push_back(f);
        }
      }
    } catch (const std::exception& ex) {
      App::Log(std::string("Phone files: the received folder could not be listed: ") + ex.what());
      files.clear();
      folders.clear();
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.written > b.written; });
  if (files.size() > MaxReceivedFiles) files.resize(MaxReceivedFiles);
  std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.latest > b.latest; });

  // The selection keeps only listed files.
  std::vector<std::string> kept;
  for (const auto& s : selection_)
    if (std::any_of(files.begin(), files.end(), [&](const File& f) { return Lower(f.path.string()) == Lower(s); }))
      kept.push_back(s);
  selection_ = kept;

  const int64_t now = Sys::UnixMs();
  if (!subPath_.empty()) {
    SideRow(UpGlyph, Ui::AccentTone, Q(subPath_), false, true, [this] {
      auto slash = subPath_.rfind('/');
      subPath_ = slash == std::string::npos ? std::string() : subPath_.substr(0, slash);
      selection_.clear();
      RenderSide();
    });
  }
  for (const auto& f : folders) {
    const std::string name = f.path.filename().string(), path = f.path.string();
    const int count = f.count;
    const QString sub = Q(LangCount::Tr("파일 {0}개", count)) + kSep + AgeText(f.latest, now);
    auto* row = static_cast<SideRowWidget*>(SideRow(FolderGlyph, Ui::WarningTone, Q(name), false, true, [this, name] {
      subPath_ = subPath_.empty() ? name : subPath_ + "/" + name;
      selection_.clear();
      RenderSide();
    }, sub));
    row->menu = [this, path, count](const QPoint& at) { ReceivedFolderMenu(path, count, at); };
    receivedRows_[path] = row;
  }
  for (const auto& f : files) {
    const std::string name = f.path.filename().string(), path = f.path.string();
    const Kind kind = FileIcon(name, false);
    QWidget* thumb = ThumbnailWanted(name, f.size) ? Thumbnail(path, f.written) : nullptr;
    const bool selected = std::find(selection_.begin(), selection_.end(), path) != selection_.end();
    const QString sub = Q(Activity::Transfers::FormatBytes(f.size)) + kSep + AgeText(f.written, now);
    auto* row = static_cast<SideRowWidget*>(SideRow(kind.Glyph, kind.Colour, Q(name), selected, true, nullptr, sub, thumb));
    row->released = [this, path](Qt::KeyboardModifiers mods) {
      pressAt_.reset();
      if (mods & Qt::ControlModifier) {
        auto it = std::find(selection_.begin(), selection_.end(), path);
        if (it != selection_.end()) selection_.erase(it);
        else selection_.push_back(path);
      } else {
        selection_ = {path};
      }
      RenderSide();
    };
    row->doubled = [path] {
      if (!ServicesNow().openFile || !ServicesNow().openFile(path)) App::Log("Phone files: a received file could not be opened");
    };
    row->pressed = [this](const QPoint& at) { pressAt_ = at; };
    row->moved = [this, path](const QPoint& at) {
      if (!pressAt_ || !current_ || busy_ || dragging_) return;
      if ((at - *pressAt_).manhattanLength() < DragDistance) return;
      StartDrag(path);
    };
    row->menu = [this, path](const QPoint& at) { ReceivedFileMenu(path, at); };
    receivedRows_[path] = row;
  }
  if (files.empty() && folders.empty()) {
    auto* t = Ui::Text(subPath_.empty() ? Tr("아직 받은 파일이 없습니다.") : Tr("빈 폴더입니다."), 12.5, Ui::MutedTone,
                       std::nullopt, true);
    t->setContentsMargins(10, 12, 10, 0);
    sideRows_->addWidget(t);
  }
}

void PhoneFilesWindow::StartDrag(const std::string& file) {
  auto* mime = new QMimeData;
  mime->setData(ReceivedPathsFormat, QByteArray::fromStdString(ReceivedDragText(selection_, file)));
  pressAt_.reset();
  dragging_ = true;
  QPointer<PhoneFilesWindow> self(this);
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->exec(Qt::CopyAction);
  if (self) self->dragging_ = false;
}

QWidget* PhoneFilesWindow::Thumbnail(const std::string& path, int64_t writeTicks) {
  auto* box = new ThumbBox;
  box->setObjectName("thumbnail");
  const std::string key = path + "|" + std::to_string(writeTicks);
  {
    std::lock_guard lock(CacheMu());
    auto it = Cache().find(key);
    if (it != Cache().end()) {
      if (!it->second) {
        delete box;
        return nullptr;
      }
      box->Set(*it->second);
      return box;
    }
  }
  QPointer<ThumbBox> weak(box);
  // Decodes share the application's thread pool, so a folder of pictures never starts a
  // thread for each of them.
  QThreadPool::globalInstance()->start([weak, key, path] {
    auto img = Decode(path);
    {
      std::lock_guard lock(CacheMu());
      Cache()[key] = img;
    }
    UiTimer::Post([weak, img] {
      if (weak && img) weak->Set(*img);
    });
  });
  return box;
}

void PhoneFilesWindow::ReceivedFileMenu(const std::string& path, const QPoint& at) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool among = std::find(selection_.begin(), selection_.end(), path) != selection_.end();
  if (selection_.size() >= 2 && among) {
    const auto chosen = selection_;
    auto* send = menu->addAction(Q(LangCount::Tr("파일 {0}개를 휴대폰 폴더로 보내기", int64_t(chosen.size()))));
    send->setEnabled(current_.has_value());
    connect(send, &QAction::triggered, this, [this, chosen] {
      if (busy_) return;
      std::vector<std::string> there;
      for (const auto& p : chosen) {
        std::error_code ec;
        if (fs::exists(p, ec)) there.push_back(p);
      }
      if (!there.empty()) Upload(there);
    });
    menu->addSeparator();
    auto* del = menu->addAction(Q(LangCount::Tr("파일 {0}개 지우기", int64_t(chosen.size()))));
    connect(del, &QAction::triggered, this, [this, chosen] {
      DeleteReceived(chosen, Q(LangCount::Tr("파일 {0}개를 휴지통으로 옮길까요?", int64_t(chosen.size()))));
    });
  } else {
    connect(menu->addAction(Tr("열기")), &QAction::triggered, this, [path] {
      if (!ServicesNow().openFile || !ServicesNow().openFile(path)) App::Log("Phone files: a received file could not be opened");
    });
    connect(menu->addAction(Tr("폴더에서 보기")), &QAction::triggered, this, [path] {
      if (ServicesNow().showInFolder) ServicesNow().showInFolder(path);
    });
    auto* send = menu->addAction(Tr("휴대폰 폴더로 보내기"));
    send->setEnabled(current_.has_value());
    connect(send, &QAction::triggered, this, [this, path] {
      std::error_code ec;
      if (!busy_ && fs::exists(path, ec)) Upload({path});
    });
    menu->addSeparator();
    connect(menu->addAction(Tr("이름 바꾸기")), &QAction::triggered, this, [this, path] { RenameReceived(path); });
    connect(menu->addAction(Tr("삭제")), &QAction::triggered, this, [this, path] { DeleteReceived({path}, {}); });
  }
  menu->popup(at);
}

void PhoneFilesWindow::ReceivedFolderMenu(const std::string& path, int count, const QPoint& at) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* send = menu->addAction(Tr("휴대폰 폴더로 보내기"));
  send->setEnabled(current_.has_value());
  connect(send, &QAction::triggered, this, [this, path] { UploadReceivedFolder(path); });
  connect(menu->addAction(Tr("폴더 열기")), &QAction::triggered, this, [path] {
    if (ServicesNow().openFolder) ServicesNow().openFolder(path);
  });
  menu->addSeparator();
  const std::string name = fs::path(path).filename().string();
  connect(menu->addAction(Tr("삭제")), &QAction::triggered, this, [this, path, name, count] {
    DeleteReceived({path}, Q(LangCount::Tr("{1} 폴더와 그 안의 파일 {0}개를 휴지통으로 옮길까요?", count, name)));
  });
  menu->popup(at);
}

void PhoneFilesWindow::RenameReceived(const std::string& path) {
  const std::string old = fs::path(path).filename().string();
  auto answer = Dialogs::Prompt(this, Tr("이름 바꾸기"), Tr("새 이름"), Q(old), Tr("바꾸기"));
  if (!answer) return;
  const std::string name = S(answer->trimmed());
  if (name.empty() || name == old) return;
  auto fail = [this](const std::string& why) { SetStatus(Q(Lang::Tr("이름을 바꾸지 못했습니다.") + kSep + why)); };
  // A name, never a path: the file stays in its folder.
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    fail(Lang::Tr("이름에 / 를 쓸 수 없습니다."));
    return;
  }
  const fs::path target = fs::path(path).parent_path() / name;
  // Moved without replacing anything that has the new name.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    fail(std::error_code(errno, std::generic_category()).message());
    return;
  }
  RenderSide();
}

void PhoneFilesWindow::DeleteReceived(const std::vector<std::string>& items, const QString& confirmation) {
  if (!confirmation.isEmpty() && !Dialogs::Ask(this, Tr("삭제"), confirmation, Tr("삭제"), true)) return;
  std::optional<std::string> lastError;
  auto& recycle = ServicesNow().recycle;
  for (const auto& p : items) {
    auto error = recycle ? recycle(p) : std::optional<std::string>(Lang::Tr("휴지통을 쓸 수 없습니다."));
    if (error) lastError = error;
  }
  if (lastError) SetStatus(Q(*lastError));
  else if (items.size() == 1) SetStatus(Q(Lang::TrFormat("{0}을(를) 휴지통으로 옮겼습니다.", fs::path(items[0]).filename().string())));
  else SetStatus(Q(LangCount::Tr("항목 {0}개를 휴지통으로 옮겼습니다.", int64_t(items.size()))));
  selection_.clear();
  RenderSide();
}

void PhoneFilesWindow::CleanReceived() {
  const auto all = FilesBelow(Prefs::DownloadFolder(), SIZE_MAX);
  int64_t total = 0, oldBytes = 0;
  std::vector<std::string> old;
  const int64_t now = Sys::UnixMs();
  for (const auto& f : all) {
    std::error_code ec;
    const int64_t size = int64_t(fs::file_size(f, ec));
    if (ec) continue;
    total += size;
    if (now - WriteMs(f) > OldFileMs) {
      old.push_back(f.string());
      oldBytes += size;
    }
  }
  const std::string totalText = Activity::Transfers::FormatBytes(total);
  if (old.empty()) {
    Dialogs::Info(this, Tr("받은 파일 정리"),
                  Q(Lang::TrFormat("받은 파일은 모두 {0}입니다. 30일이 지난 파일은 없습니다.", totalText)));
    return;
  }
  if (Dialogs::Ask(this, Tr("받은 파일 정리"),
                   Q(LangCount::Tr("받은 파일은 모두 {1}입니다. 30일이 지난 파일 {0}개({2})를 휴지통으로 옮길까요?",
                                   int64_t(old.size()), totalText, Activity::Transfers::FormatBytes(oldBytes))),
                   Tr("삭제"), true))
    DeleteReceived(old, {});
}

void PhoneFilesWindow::WatchReceived() {
  const fs::path base = Prefs::DownloadFolder();
  std::error_code ec;
  fs::create_directories(base, ec);
  watcher_ = new QFileSystemWatcher(this);
  auto snapshot = [](const fs::path& dir) {
    std::set<std::string> names;
    std::error_code e;
    for (fs::directory_iterator it(dir, e), end; !e && it != end; it.increment(e)) names.insert(it->path().filename().string());
    return names;
  };
  auto watch = [this, snapshot](const fs::path& dir) {
    if (watchedNames_.count(dir.string()) || watchedNames_.size() >= 256) return;
    if (watcher_->addPath(Q(dir.string()))) watchedNames_[dir.string()] = snapshot(dir);
  };
  watch(base);
  for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(e2)) watch(it->path());
  }
  if (watchedNames_.empty()) App::Log("Phone files: the received folder is not watched");
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this, snapshot, watch](const QString& dir) {
    const std::string d = S(dir);
    auto now = snapshot(d);
    auto& before = watchedNames_[d];
    bool added = false;
    for (const auto& n : now) {
      if (before.count(n)) continue;
      added = true;
      std::error_code e;
      const fs::path p = fs::path(d) / n;
      if (fs::is_directory(p, e) && !fs::is_symlink(p, e)) watch(p);
    }
    const bool removed = std::any_of(before.begin(), before.end(), [&](const std::string& n) { return !now.count(n); });
    before = now;
    if (added || removed) ReceivedChanged(added);
  });
}

bool PhoneFilesWindow::WatcherSaw(const std::string& path) const {
  const fs::path p(path);
  auto it = watchedNames_.find(p.parent_path().string());
  return it != watchedNames_.end() && it->second.count(p.filename().string()) > 0;
}

void PhoneFilesWindow::ReceivedChanged(bool added) {
  if (receivedTab_) {
    if (refreshPending_) return;
    refreshPending_ = true;
    QPointer<PhoneFilesWindow> self(this);
    refreshTimer_.Start(ReceivedRefreshMs, 0, [self] {
      if (!self) return;
      self->refreshPending_ = false;
      self->RenderSide();
    });
  } else if (added) {
    tabs_->SetMark(1, true);
  }
}

void PhoneFilesWindow::UploadReceivedFolder(const std::string& localFolder) {
  if (!current_ || busy_) return;
  const fs::path base(localFolder);
  std::map<std::string, std::vector<std::string>> groups;
  std::map<std::string, int64_t> groupBytes;
  int64_t total = 0;
  for (const auto& f : FilesBelow(base, SIZE_MAX)) {
    std::string rel = f.parent_path().lexically_relative(base).string();
    if (rel == ".") rel.clear();
    std::error_code ec;
    const int64_t size = int64_t(fs::file_size(f, ec));
    groups[rel].push_back(f.string());
    groupBytes[rel] += ec ? 0 : size;
    total += ec ? 0 : size;
  }
  auto* calls = ServicesNow().calls;
  const auto phone = phone_;
  const std::string shownFolder = *current_;
  const std::string baseName = base.filename().string();
  auto uploaded = std::make_shared<size_t>(0);
  Run(Tr("올리는 중…"), [=, report = Reporter()] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    std::map<std::string, std::string> made;
    std::function<std::string(const std::string&)> make = [&](const std::string& rel) -> std::string {
      if (auto it = made.find(rel); it != made.end()) return it->second;
      std::string parent, leaf;
      if (rel.empty()) {
        parent = shownFolder;
        leaf = baseName;
      } else {
        const fs::path r(rel);
        const std::string up = r.parent_path().string();
        parent = make(up);
        leaf = r.filename().string();
      }
      std::string path;
      try {
        path = calls->PhoneFilesCall<std::string>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::MakeDir(ch, parent, leaf); });
      } catch (const Client::Failed& f) {
        if (f.Code != Link::FilesMsg::Exists) throw;
      }
      if (path.empty()) path = Client::Join(parent, leaf);
      made[rel] = path;
      return path;
    };
    int64_t before = 0;
    for (const auto& group : groups) {
      const auto& rel = group.first;
      const auto& files = group.second;
      const std::string folder = make(rel);
      auto names = calls->PhoneFilesUpload(phone, folder, files, [&, files](int32_t i, int64_t done) {
        const size_t at = size_t(std::clamp<int32_t>(i, 0, int32_t(files.size()) - 1));
        return report(before + done, total, fs::path(files[at]).filename().string());
      });
      *uploaded += names.size();
      before += groupBytes.at(rel);
    }
  }, false, [this, uploaded](bool ok) {
    if (!ok) return;
    const size_t n = *uploaded;
    Load([this, n] { SetStatus(Q(LangCount::Tr("파일 {0}개를 올렸습니다.", int64_t(n)))); });
  });
}

}  // namespace Pylonar::UI
