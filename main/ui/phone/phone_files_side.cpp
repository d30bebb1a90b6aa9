// The side pane of the phone files window: the places tab (pinned folders and storage roots)
// and the received tab (ReceivedFiles), and sending a received folder tree to the open phone
// folder.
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
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "main/ui/phone/phone_files_shared.h"
#include "main/ui/phone/phone_files_window.h"
#include "main/ui/phone/received_files.h"
#include "main/ui/phone/side_row.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;
using Base::App;
using Base::Lang;
using Base::LangCount;
using Base::Prefs;

using namespace PhoneFilesShared;
using namespace PhoneFilesRows;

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

  ReceivedFiles::Host h;
  h.owner = this;
  h.row = [this](const QString& glyph, Tone tone, const QString& title, bool selected, bool enabled,
                 std::function<void()> click, const QString& subtitle, QWidget* thumbnail) {
    return SideRow(glyph, tone, title, selected, enabled, std::move(click), subtitle, thumbnail);
  };
  h.add = [this](QWidget* w) { sideRows_->addWidget(w); };
  h.render = [this] { RenderSide(); };
  h.busy = [this] { return busy_; };
  h.hasFolder = [this] { return current_.has_value(); };
  h.shown = [this] { return receivedTab_; };
  h.upload = [this](const std::vector<std::string>& paths) { Upload(paths); };
  h.uploadFolder = [this](const std::string& folder) { UploadReceivedFolder(folder); };
  h.status = [this](const QString& text) { SetStatus(text); };
  h.mark = [this] { tabs_->SetMark(1, true); };
  h.openFile = services_.openFile;
  h.showInFolder = services_.showInFolder;
  h.openFolder = services_.openFolder;
  h.recycle = services_.recycle;
  received_ = std::make_unique<ReceivedFiles>(std::move(h));

  tabs_->Changed.connect([this](int index) { SelectTab(index == 1); });
  connect(openFolder, &QPushButton::clicked, this, [this] {
    std::error_code ec;
    fs::create_directories(Prefs::DownloadFolder(), ec);
    if (services_.openFolder) services_.openFolder(received_->Root());
  });
  connect(clean, &QPushButton::clicked, this, [this] { received_->Clean(); });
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
  received_->ClearRows();
  while (auto* it = sideRows_->takeAt(0)) {
    if (auto* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
  sideButtons_->setVisible(receivedTab_);
  if (receivedTab_) received_->Render();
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

void PhoneFilesWindow::UploadReceivedFolder(const std::string& localFolder) {
  if (!current_ || busy_) return;
  const fs::path base(localFolder);
  std::map<std::string, std::vector<std::string>> groups;
  std::map<std::string, int64_t> groupBytes;
  int64_t total = 0;
  for (const auto& f : ReceivedFiles::FilesBelow(base, SIZE_MAX)) {
    std::string rel = f.parent_path().lexically_relative(base).string();
    if (rel == ".") rel.clear();
    std::error_code ec;
    const int64_t size = int64_t(fs::file_size(f, ec));
    groups[rel].push_back(f.string());
    groupBytes[rel] += ec ? 0 : size;
    total += ec ? 0 : size;
  }
  auto* calls = services_.calls;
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
