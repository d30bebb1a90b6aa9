#include "main/kit/modal.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "main/base/lang.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"

namespace Pylonar::UI {

QString Tr(const char* source) { return QString::fromStdString(Base::Lang::Tr(source)); }

namespace {
// The window of the owner when it dims itself for dialogs.
ShadedWindow* ShadeOf(QWidget* owner) { return owner ? dynamic_cast<ShadedWindow*>(owner->window()) : nullptr; }
constexpr int Shadow = 14;

// Swallows Enter and Space on the dialog's buttons for a moment after it is shown.
class KeyGuard : public QObject {
 public:
  KeyGuard(QObject* parent, const int64_t* shownAt) : QObject(parent), shownAt_(shownAt) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    int k = static_cast<QKeyEvent*>(e)->key();
    return (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) &&
           Sys::TickMs() - *shownAt_ < Modal::EnterGuardMs;
  }

 private:
  const int64_t* shownAt_;
};

// The round badge of the header: the accent at alpha 40 behind the glyph.
class BadgeFrame : public QWidget {
 public:
  explicit BadgeFrame(Tone accent) : accent_(accent) { setFixedSize(38, 38); }
  Tone accent_;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(accent_.WithAlpha(40).Color());
    double r = std::min(19.0, 11 * Look::CornerScale());
    p.drawRoundedRect(QRectF(rect()), r, r);
  }
};
}  // namespace

Modal::Modal(QWidget* owner, const QString& title, const QString& subtitle, const QString& glyph,
             std::optional<Tone> accent, int width)
    : QDialog(owner ? owner->window() : nullptr), accent_(accent.value_or(Ui::AccentTone)), owner_(owner) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Without a compositor the see-through shadow margin would show black: the card then fills
  // an opaque window edge to edge, square, with its border line as the window's edge.
  const int margin = composited_ ? Shadow : 0;
  setAttribute(Qt::WA_TranslucentBackground, composited_);
  setWindowTitle(title);
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(margin, margin, margin, margin);
  auto* card = new CardFrame(composited_ ? 16 : 0);
  card->skin = PanelSkin::Kind::Board;
  frame_ = card;
  frame_->setFixedWidth(width + 40 - 2 * Shadow);
  outer->addWidget(frame_);
  auto* v = new QVBoxLayout(frame_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  header_ = new QWidget;
  auto* h = new QHBoxLayout(header_);
  h->setContentsMargins(22, 20, 14, 6);
  h->setSpacing(12);
  auto* badge = new BadgeFrame(accent_);
  badge_ = badge;
  auto* bl = new QVBoxLayout(badge_);
  bl->setContentsMargins(0, 0, 0, 0);
  badgeGlyph_ = Ui::IconText(glyph, 17, accent_);
  bl->addWidget(badgeGlyph_);
  h->addWidget(badge_, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  // A dialog's texts wrap: none is cut.
  title_ = Ui::Text(title, 16, Ui::TextTone, 700, true);
  titles->addWidget(title_);
  if (!subtitle.isEmpty()) titles->addWidget(Ui::Text(subtitle, 12.5, Ui::SubTone, 400, true));
  h->addLayout(titles, 1);
  headerPanel_ = new QHBoxLayout;
  headerPanel_->setSpacing(2);
  h->addLayout(headerPanel_);
  auto* close = Ui::GlyphButton(QString(QChar(0x2715)), Tr("닫기"), 11, Ui::SubTone);
  connect(close, &QToolButton::clicked, this, [this] { Close(std::nullopt); });
  h->addWidget(close, 0, Qt::AlignTop);
  v->addWidget(header_);
  header_->installEventFilter(new DragFilter(header_));

  contentBox_ = new QVBoxLayout;
  contentBox_->setContentsMargins(22, 10, 22, 8);
  v->addLayout(contentBox_, 1);

  footerRow_ = new QWidget;
  auto* f = new QHBoxLayout(footerRow_);
  f->setContentsMargins(22, 12, 22, 20);
  f->setSpacing(8);
  footerExtra_ = new QHBoxLayout;
  footerExtra_->setSpacing(8);
  f->addLayout(footerExtra_);
  f->addStretch(1);
  buttons_ = new QHBoxLayout;
  buttons_->setSpacing(8);
  f->addLayout(buttons_);
  v->addWidget(footerRow_);

  // The entry and exit motion fades the card, which needs a see-through window around it.
  motion_ = new WindowMotion(this, [this] { return composited_ ? frame_ : nullptr; }, 6);
}

Modal::~Modal() {
  if (auto* w = shaded_ ? ShadeOf(owner_) : nullptr) w->SetShade(false);
}

void Modal::SetContent(QWidget* content) {
  // The old content leaves the layout at once: a deferred delete posted before a modal loop
  // only runs after it, and until then it would stand above the new content.
  if (content_) {
    content_->hide();
    contentBox_->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = content;
  if (content) contentBox_->addWidget(content);
}

QPushButton* Modal::AddButton(const QString& text, bool primary, std::function<void()> action, std::optional<Tone> tone,
                              bool closes, std::optional<bool> result, std::optional<bool> isDefault) {
  auto* b = Ui::Button(text, primary);
  if (tone && *tone == Ui::DangerTone) b->setProperty(Ui::StyleClasses::Danger, true);
  buttons_->addWidget(b);
  b->installEventFilter(new KeyGuard(b, &shownAt_));
  if (isDefault.value_or(primary)) {
    b->setDefault(true);
    b->setFocus();
  }
  connect(b, &QPushButton::clicked, this, [this, action, closes, result, primary] {
    if (action) action();
    if (closes) Close(result.has_value() ? result : std::optional<bool>(primary));
  });
  return b;
}

void Modal::HideHeader() {
  header_->hide();
  contentBox_->setContentsMargins(22, 8, 22, 18);
}

void Modal::HideFooter() {
  footerRow_->hide();
  contentBox_->setContentsMargins(22, 8, 22, 18);
}

void Modal::SetIcon(const QString& glyph) {
  if (badgeGlyph_) badgeGlyph_->SetFullText(glyph);
}

void Modal::SetBadge(QWidget* control, std::optional<Tone> tone) {
  auto* l = badge_->layout();
  while (auto* item = l->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  badgeGlyph_ = nullptr;
  if (auto* t = dynamic_cast<TextBlock*>(control); t && tone) t->SetTone(*tone);
  if (control) l->addWidget(control);
}

void Modal::SetTitle(const QString& title) {
  setWindowTitle(title);
  title_->SetFullText(title);
  for (auto* box : {buttons_, footerExtra_}) {
    while (auto* item = box->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
  }
}

std::optional<bool> Modal::ShowModal() {
  QPointer<Modal> self(this);
  if (auto* w = ShadeOf(owner_)) {
    w->SetShade(true);
    shaded_ = true;
  }
  exec();
  if (!self) return std::nullopt;
  if (auto* w = shaded_ ? ShadeOf(owner_) : nullptr) w->SetShade(false);
  shaded_ = false;
  return result_;
}

void Modal::Close(std::optional<bool> result) {
  if (closing_) return;
  closing_ = true;
  result_ = result;
  close();
}

void Modal::reject() {
  // Escape, and the window manager's close on dialogs.
  if (EscapeSuspended) return;
  Close(false);
}

void Modal::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) &&
      Sys::TickMs() - shownAt_ < EnterGuardMs) {
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    reject();
    return;
  }
  QDialog::keyPressEvent(e);
}

bool Modal::event(QEvent* e) {
  // Enter and Space on a focused button are ignored early too.
  if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Space) &&
        Sys::TickMs() - shownAt_ < EnterGuardMs && e->type() == QEvent::ShortcutOverride) {
      e->accept();
      return true;
    }
  }
  if (e->type() == QEvent::WindowActivate) shownAt_ = Sys::TickMs();
  return QDialog::event(e);
}

void Modal::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  shownAt_ = Sys::TickMs();
  Fit();
  if (windowHandle() && !screenHooked_) {
    screenHooked_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this] { Fit(); });
  }
}

void Modal::Fit() {
  QScreen* s = Ui::ScreenOf(this);
  if (!s) return;
  QRect area = s->availableGeometry();
  setMaximumSize(area.size());
  if (area.height() != fittedHeight_) {
    fittedHeight_ = area.height();
    Fitted(fittedHeight_);
  }
  if (parentWidget() && parentWidget()->isVisible()) {
    QRect pr = parentWidget()->window()->frameGeometry();
    QSize sz = sizeHint().boundedTo(area.size());
    QPoint at(pr.x() + (pr.width() - sz.width()) / 2, pr.y() + (pr.height() - sz.height()) / 2);
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - sz.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - sz.height())));
    move(at);
  }
}

void Modal::closeEvent(QCloseEvent* e) {
  if (motion_->GetState() != WindowMotion::Open) {
    e->accept();
    QDialog::done(result_ ? (*result_ ? Accepted : Rejected) : Rejected);
    Closed();
    return;
  }
  if (!closing_) {
    // Closed by the window manager or by code without a result.
    closing_ = true;
    result_.reset();
  }
  bool cancel = false;
  Closing(cancel);
  if (cancel) {
    closing_ = false;
    e->ignore();
    return;
  }
  if (motion_->AnimateClose(e)) return;
  e->accept();
  QDialog::done(result_ ? (*result_ ? Accepted : Rejected) : Rejected);
  Closed();
}

void Modal::paintEvent(QPaintEvent*) {
  // A soft shadow around the card.
  if (!composited_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(frame_->geometry());
  double radius = 16 * Look::CornerScale();
  for (int i = Shadow; i > 0; i -= 2) {
    QColor c(0, 0, 0, int(22 * (1.0 - double(i) / Shadow) + 2));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r.adjusted(-i, -i + 3, i, i + 3), radius + i, radius + i);
  }
  // What the design hangs above the card (the board's ropes) shows in the shadow's margin.
  p.translate(r.topLeft());
  PanelSkin::Paint(p, PanelSkin::Kind::Board, r.size(), radius);
}

// ---- Dialogs ----

Modal* Dialogs::MakeAsk(QWidget* owner, const QString& title, const QString& message, const QString& confirm,
                        bool danger) {
  auto* m = new Modal(owner, title, {}, danger ? QString(QChar(0x26A0)) : QString(QChar(0x003F)),
                      danger ? std::optional<Tone>(Ui::DangerTone) : std::nullopt, 440);
  m->SetContent(Ui::Text(message, 13.5, Ui::BodyTone, 400, true));
  m->AddButton(Tr("취소"), false, {}, std::nullopt, true, false, false);
  m->AddButton(confirm, true, {}, danger ? std::optional<Tone>(Ui::DangerTone) : std::nullopt, true, true, true);
  return m;
}

bool Dialogs::Ask(QWidget* owner, const QString& title, const QString& message, const QString& confirm, bool danger) {
  std::unique_ptr<Modal> m(MakeAsk(owner, title, message, confirm, danger));
  return m->ShowModal().value_or(false);
}

Dialogs::Answer Dialogs::AskWithOption(QWidget* owner, const QString& title, const QString& message,
                                       const QString& confirm, const QString& option, const QString& hintTicked,
                                       const QString& hintUnticked, bool tickedAtStart) {
  std::unique_ptr<Modal> m(MakeAsk(owner, title, message, confirm, false));
  QCheckBox* box = nullptr;
  if (!option.isEmpty()) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(Ui::Text(message, 13.5, Ui::BodyTone, 400, true));
    box = new QCheckBox(option);
    box->setFont(Ui::FontOf(13));
    box->setChecked(tickedAtStart);
    v->addWidget(box);
    auto* hint = Ui::Text(tickedAtStart ? hintTicked : hintUnticked, 12, Ui::SubTone, 400, true);
    hint->setVisible(!hint->FullText().isEmpty());
    v->addWidget(hint);
    QObject::connect(box, &QCheckBox::toggled, hint, [hint, hintTicked, hintUnticked](bool on) {
      hint->SetFullText(on ? hintTicked : hintUnticked);
      hint->setVisible(!hint->FullText().isEmpty());
    });
    m->SetContent(w);
  }
  Answer a;
  a.confirmed = m->ShowModal().value_or(false);
  a.ticked = box && box->isChecked();
  return a;
}

void Dialogs::Info(QWidget* owner, const QString& title, const QString& message, const QString& glyph, bool topmost) {
  Modal m(owner, title, {}, glyph.isEmpty() ? QString(QChar(0x2139)) : glyph, std::nullopt, 440);
  if (topmost) m.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  m.SetContent(Ui::Text(message, 13.5, Ui::BodyTone, 400, true));
  m.AddButton(Tr("확인"), true);
  m.ShowModal();
}

std::optional<QString> Dialogs::Prompt(QWidget* owner, const QString& title, const QString& label,
                                       const QString& initial, const QString& okText, bool secret) {
  Modal m(owner, title, {}, QString(QChar(0x270E)), std::nullopt, 440);
  auto* input = Ui::Input(initial, {});
  if (secret) input->setEchoMode(QLineEdit::Password);
  m.SetContent(Ui::Field(label, input));
  m.AddButton(Tr("취소"), false, {}, std::nullopt, true, false, false);
  m.AddButton(okText.isEmpty() ? Tr("확인") : okText, true, {}, std::nullopt, true, true, true);
  input->setFocus();
  auto r = m.ShowModal();
  if (!r.value_or(false)) return std::nullopt;
  return input->text();
}

}  // namespace Pylonar::UI
