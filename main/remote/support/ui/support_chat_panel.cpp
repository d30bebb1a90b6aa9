#include "main/remote/support/ui/support_chat_panel.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/serve/support/support.h"
#include "main/kit/ui.h"

namespace Pylonar::Companion {

namespace {

using Base::Lang;

using UI::Q;

// The icon of a file's line, from the kit's glyph font.
constexpr const char* FileGlyph = "\u25A4";

std::unordered_map<std::string, QPixmap>& Cache() {
  static std::unordered_map<std::string, QPixmap> cache;
  return cache;
}

bool Active(const SupportChat::Line& line) { return line.Progress.has_value() && line.FileId.has_value(); }

// A picture that opens its file when pressed.
class Picture final : public QLabel {
 public:
  Picture(QPixmap pixmap, std::string path) : path_(std::move(path)) {
    setPixmap(pixmap);
    setCursor(Qt::PointingHandCursor);
    setToolTip(Q(Lang::Tr("눌러서 열기")));
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path_))); }

 private:
  std::string path_;
};

}  // namespace

SupportChatPanel::SupportChatPanel(SupportChat& chat, std::function<bool(const std::string&)> send,
                                   std::function<bool()> beforeSend, std::function<void()> onFile, bool framed,
                                   QWidget* parent)
    : QFrame(parent), chat_(chat), send_(std::move(send)), beforeSend_(std::move(beforeSend)) {
  setObjectName("supportChatPanel");
  if (framed)
    setStyleSheet("#supportChatPanel { background: #1f2329; border: 1px solid #3a3f47; border-radius: 12px; }");
  auto* grid = new QVBoxLayout(this);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setSpacing(0);
  notice_ = new QLabel(this);
  notice_->setObjectName("chatNotice");
  notice_->setStyleSheet("font-weight: 600; font-size: 13.5px; color: white; margin: 0 0 8px 2px;");
  notice_->hide();
  grid->addWidget(notice_);
  slotRow_ = new QVBoxLayout;
  grid->addLayout(slotRow_);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setStyleSheet("background: transparent;");
  stack_ = new QWidget;
  lines_ = new QVBoxLayout(stack_);
  lines_->setContentsMargins(0, 0, 0, 0);
  lines_->setSpacing(6);
  scroll_->setWidget(stack_);
  grid->addWidget(scroll_, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 8, 0, 0);
  if (onFile) {
    fileButton_ = new QPushButton(QString::fromUtf8("⇪"), this);
    fileButton_->setObjectName("chatFile");
    fileButton_->setFocusPolicy(Qt::NoFocus);
    fileButton_->setToolTip(Q(Lang::Tr("파일 보내기")));
    connect(fileButton_, &QPushButton::clicked, this, [onFile] { onFile(); });
    row->addWidget(fileButton_);
    row->addSpacing(6);
  }
  input_ = new QLineEdit(this);
  input_->setObjectName("chatInput");
  input_->setMaxLength(MaxText);
  input_->setPlaceholderText(Q(Lang::Tr("메시지 입력")));
  connect(input_, &QLineEdit::returnPressed, this, [this] { SendTyped(); });
  row->addWidget(input_, 1);
  row->addSpacing(6);
  sendButton_ = new QPushButton(Q(Lang::Tr("보내기")), this);
  sendButton_->setObjectName("chatSend");
  connect(sendButton_, &QPushButton::clicked, this, [this] { SendTyped(); });
  row->addWidget(sendButton_);
  grid->addLayout(row);
  changed_ = chat_.Changed.connect([this] { Render(); });
  lineChanged_ = chat_.LineChanged.connect([this](const SupportChat::Line& line) { OnProgress(line); });
  Render();
}

std::optional<QString> SupportChatPanel::Notice() const {
  if (notice_->isHidden()) return std::nullopt;
  return notice_->text();
}

void SupportChatPanel::SetNotice(const std::optional<QString>& text) {
  notice_->setText(text.value_or(QString()));
  notice_->setVisible(text.has_value());
}

void SupportChatPanel::SetEnabled(bool enabled, const QString& placeholder) {
  input_->setEnabled(enabled);
  sendButton_->setEnabled(enabled);
  if (fileButton_) fileButton_->setEnabled(enabled);
  input_->setPlaceholderText(enabled ? Q(Lang::Tr("메시지 입력")) : placeholder);
}

void SupportChatPanel::FocusInput() {
  if (input_->isEnabled()) input_->setFocus(Qt::OtherFocusReason);
}

void SupportChatPanel::SetSlot(QWidget* widget) {
  if (slotWidget_ == widget) return;
  if (slotWidget_) {
    slotWidget_->hide();
    slotWidget_->setParent(nullptr);
    slotWidget_->deleteLater();
  }
  slotWidget_ = widget;
  if (widget) slotRow_->addWidget(widget);
}

void SupportChatPanel::SendTyped() {
  if (!input_->isEnabled()) return;
  if (beforeSend_ && !beforeSend_()) return;
  const std::string text = Support::CleanText(input_->text().toStdString(), MaxText);
  if (text.empty()) return;
  if (send_ && send_(text)) {
    chat_.AddSent(text);
    input_->clear();
  } else {
    chat_.AddOwn(Lang::Tr("메시지를 보내지 못했습니다. 연결을 확인하세요."));
  }
}

bool SupportChatPanel::EndsGroup(const std::deque<SupportChat::Line>& lines, size_t i) {
  if (i + 1 >= lines.size()) return true;
  const auto& line = lines[i];
  const auto& next = lines[i + 1];
  auto minute = [](int64_t ms) { return ms >= 0 ? ms / 60000 : (ms - 59999) / 60000; };
  return next.Notice || next.Mine != line.Mine || minute(next.At) != minute(line.At);
}

double SupportChatPanel::MaxBubbleWidthFor(double width) { return width <= 0 ? 240 : std::max(160.0, width * 0.75); }

double SupportChatPanel::MaxBubbleWidth() const { return MaxBubbleWidthFor(stack_->width() > 0 && stack_->isVisible() ? stack_->width() : 0); }

QString SupportChatPanel::FormatTime(int64_t unixMs) {
  const QTime t = QDateTime::fromMSecsSinceEpoch(unixMs).time();
  if (Lang::Current() != Lang::SourceLanguage) return QLocale(Q(Lang::CultureName())).toString(t, QLocale::ShortFormat);
  const int hour = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
  return QString("%1 %2:%3").arg(t.hour() >= 12 ? "오후" : "오전").arg(hour).arg(t.minute(), 2, 10, QChar('0'));
}

QPixmap SupportChatPanel::LoadPicture(const std::string& path) {
  auto& cache = Cache();
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  QImageReader reader(Q(path));
  const QSize size = reader.size();
  if (!size.isValid() || size.width() < 1) return {};
  reader.setScaledSize(QSize(PictureWidth, std::max(1, size.height() * PictureWidth / size.width())));
  const QImage image = reader.read();
  if (image.isNull()) return {};
  if (cache.size() >= PictureCacheMax) cache.clear();
  QPixmap pixmap = QPixmap::fromImage(image);
  cache.emplace(path, pixmap);
  return pixmap;
}

void SupportChatPanel::Render() {
  while (QLayoutItem* item = lines_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  bubbles_.clear();
  progress_.clear();
  timeLabels_ = 0;
  const auto& lines = chat_.Lines();
  if (lines.empty()) {
    auto* hint = new QLabel(Q(Lang::Tr("아직 메시지가 없습니다. 상대에게 인사해 보세요.")), stack_);
    hint->setObjectName("chatEmpty");
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet("font-size: 12px; color: #8a9099;");
    lines_->addWidget(hint);
  }
  const double maxWidth = MaxBubbleWidth();
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    auto* bubble = new QFrame;
    bubble->setObjectName(line.Notice ? "chatNoticeLine" : line.Mine ? "chatOwn" : "chatPeer");
    auto* body = new QVBoxLayout(bubble);
    body->setContentsMargins(10, 6, 10, 6);
    auto* text = new QLabel(Q(line.Text), bubble);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const char* ink = line.Notice ? "#9aa1ab" : line.Mine ? "white" : "#e6e8eb";
    text->setStyleSheet(QString("font-size: %1px; color: %2; background: transparent;").arg(line.Notice ? "12.5" : "13.5", ink));
    if (line.File) {
      auto* named = new QHBoxLayout;
      named->setSpacing(6);
      auto* icon = UI::Ui::IconText(Q(FileGlyph), 14, UI::Tone::Fixed(QColor(ink).rgba()));
      icon->setObjectName("chatFileIcon");
      named->addWidget(icon, 0, Qt::AlignTop);
      named->addWidget(text, 1);
      body->addLayout(named);
    } else {
      body->addWidget(text);
    }
    if (Active(line)) {
      auto* dock = new QHBoxLayout;
      auto* bar = new QProgressBar(bubble);
      bar->setRange(0, 100);
      bar->setValue(*line.Progress);
      bar->setTextVisible(false);
      bar->setFixedHeight(4);
      bar->setMinimumWidth(120);
      auto* percent = new QLabel(QString("%1%").arg(*line.Progress), bubble);
      percent->setStyleSheet("font-size: 11.5px; margin-left: 8px;");
      dock->addWidget(bar, 1);
      dock->addWidget(percent);
      body->addLayout(dock);
      progress_[*line.FileId] = {bar, percent};
    } else if (line.Path) {
      if (QPixmap pic = LoadPicture(*line.Path); !pic.isNull()) body->addWidget(new Picture(pic.scaled(220, 220, Qt::KeepAspectRatio), *line.Path));
    }
    bubble->setStyleSheet(QString("#%1 { border-radius: 10px; background: %2; }")
                              .arg(bubble->objectName(), line.Notice ? "transparent" : line.Mine ? "#3b82f6" : "#2c3139"));
    if (!line.Notice) bubble->setMaximumWidth(static_cast<int>(maxWidth));
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    QLabel* time = nullptr;
    if (!line.Notice) {
      bubbles_.push_back(bubble);
      if (EndsGroup(lines, i)) {
        time = new QLabel(FormatTime(line.At), group);
        time->setObjectName("chatTime");
        time->setStyleSheet("font-size: 10.5px; color: #8a9099; margin-bottom: 1px;");
        ++timeLabels_;
      }
    }
    if (line.Notice) {
      row->addStretch();
      row->addWidget(bubble);
      row->addStretch();
    } else if (line.Mine) {
      row->addStretch();
      if (time) row->addWidget(time, 0, Qt::AlignBottom);
      row->addWidget(bubble);
    } else {
      row->addWidget(bubble);
      if (time) row->addWidget(time, 0, Qt::AlignBottom);
      row->addStretch();
    }
    lines_->addWidget(group);
  }
  lines_->addStretch();
  QTimer::singleShot(0, scroll_, [bar = scroll_->verticalScrollBar()] { bar->setValue(bar->maximum()); });
}

void SupportChatPanel::OnProgress(const SupportChat::Line& line) {
  if (!Active(line)) return Render();
  if (auto it = progress_.find(*line.FileId); it != progress_.end()) {
    it->second.first->setValue(*line.Progress);
    it->second.second->setText(QString("%1%").arg(*line.Progress));
    return;
  }
  Render();
}

void SupportChatPanel::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  const double width = stack_->width();
  if (std::abs(width - lastWidth_) <= 0.5) return;
  lastWidth_ = width;
  for (QWidget* b : bubbles_) b->setMaximumWidth(static_cast<int>(MaxBubbleWidthFor(width)));
}

}  // namespace Pylonar::Companion
