// Reading text from the session screen: the darkened frame over the session on which the
// person drags the area to read, and the dialog with the recognised lines (or the QR codes of
// the same frame).
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QThreadPool>

#include "main/base/app.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_parts.h"
#include "main/kit/modal.h"

namespace Pylonar::MacroUi {

using Base::Lang;
using Macros::MacroGeometry;
using Macros::MacroGlyphs;
using UI::Ui;

namespace {

// Lets the person drag out part of a still session frame, then reads the text in it and offers the
// lines for copying. Show copies the frame and opens the overlay; the overlay ends once and posts
// its result to a callback, which opens ScreenTextResult. That dialog blocks its caller while a
// pool thread reads and posts the lines back to the GUI thread. Asking for another area queues
// Show again. Throughout, a missing region means cancelled and an empty string the whole screen.
// Queued work checks that its windows still exist before it touches them.
class AreaOverlay : public QWidget {
 public:
  AreaOverlay(QSize size, QImage frame, std::function<void(std::optional<std::string>)> done)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint),
        frame_(std::move(frame)),
        done_(std::move(done)) {
    setObjectName("screenTextOverlay");
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(size);
    setCursor(Qt::CrossCursor);
    W_ = size.width(), H_ = size.height();
    // Fits the frame without distortion and centres it. On a 1000x800 surface a 1920x1080 frame
    // gets min(0.5208, 0.7407), is drawn 562.5 high and starts at y 118.75. The frame must not be
    // empty, as its size is the divisor; Show sends null frames elsewhere.
    k_ = std::min(W_ / frame_.width(), H_ / frame_.height());
    ox_ = (W_ - frame_.width() * k_) / 2, oy_ = (H_ - frame_.height() * k_) / 2;
    bar_ = new QWidget(this);
    bar_->setCursor(Qt::ArrowCursor);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(Ui::Text(TrQ("읽을 영역을 끌어서 고르세요. Enter는 화면 전체, Esc는 취소입니다."), 13.5, Ui::Strong));
    auto* whole = Ui::Button(TrQ("화면 전체"), true);
    whole->setObjectName("overlayWhole");
    QObject::connect(whole, &QPushButton::clicked, this, [this] { Finish(std::string()); });
    auto* cancel = Ui::Button(TrQ("취소"), false);
    cancel->setObjectName("overlayCancel");
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { Finish(std::nullopt); });
    row->addWidget(whole);
    row->addWidget(cancel);
    auto* content = new QWidget;
    content->setLayout(row);
    auto* frameBox = Framed(content, Ui::CardTone, Ui::Line, 12, 14, 8, 8, 8);
    auto* barBox = new QVBoxLayout(bar_);
    barBox->setContentsMargins(0, 0, 0, 0);
    barBox->addWidget(frameBox);
    // The bar has to take its final size first, since the centring below uses its width.
    bar_->adjustSize();
    bar_->move((width() - bar_->width()) / 2, 16);
  }

  bool Finished() const { return finished_; }
  // Painting and clamping share this rectangle, so a selection cannot leave the picture that is
  // drawn.
  QRectF Image() const { return {ox_, oy_, frame_.width() * k_, frame_.height() * k_}; }
  bool BarShown() const { return bar_->isVisible(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(Image(), frame_);
    // Without a selection an empty point in the middle stands in: the top and bottom boxes then
    // darken the whole window and the side boxes, having no height, are skipped.
    QRectF sel = selecting_ ? sel_ : QRectF(W_ / 2, H_ / 2, 0, 0);
    QColor shade(0, 0, 0, 120);
    double x = sel.x(), y = sel.y(), w = sel.width(), h = sel.height();
    auto box = [&](double a, double b, double c, double d) {
      if (c > 0 && d > 0) p.fillRect(QRectF(a, b, c, d), shade);
    };
    // Top and bottom span the full width, left and right just the height of the selection. The
    // boxes do not overlap, as the translucent shade would be darker where two met.
    box(0, 0, W_, y);
    box(0, y + h, W_, H_ - (y + h));
    box(0, y, x, h);
    box(x + w, y, W_ - (x + w), h);
    if (w > 0) {
      p.setPen(QPen(Ui::Accent.Color(), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRect(sel);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) {
      Finish(std::nullopt);
      return;
    }
    // A press in the black margin starts at the nearest edge of the picture.
    start_ = Clamp(e->position());
    dragging_ = true;
    selecting_ = true;
    sel_ = QRectF(start_, QSizeF(0, 0));
    bar_->hide();
    // Keeps move and release events coming when the pointer leaves the overlay during the drag.
    grabMouse();
    update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    QPointF c = Clamp(e->position());
    // Sorting the corners gives a non-negative width and height whichever way the person drags.
    sel_ = QRectF(QPointF(std::min(start_.x(), c.x()), std::min(start_.y(), c.y())),
                  QPointF(std::max(start_.x(), c.x()), std::max(start_.y(), c.y())));
    update();
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (!dragging_) return;
    dragging_ = false;
    releaseMouse();
    // When the drag gives no region the overlay stays open and goes back to its first state, with
    // the bar shown, for another try.
    if (auto r = MacroGeometry::OverlayRegion(sel_.x(), sel_.y(), sel_.width(), sel_.height(), ox_, oy_, k_)) {
      Finish(*r);
      return;
    }
    selecting_ = false;
    bar_->show();
    update();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) Finish(std::string());
    else if (e->key() == Qt::Key_Escape) Finish(std::nullopt);
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::ActivationChange) {
      // A new window can be inactive before it first gets focus, so losing activation cancels only
      // after it has been active once.
      if (isActiveWindow()) wasActive_ = true;
      else if (wasActive_) Finish(std::nullopt);
    }
    QWidget::changeEvent(e);
  }

 private:
  QPointF Clamp(QPointF p) const {
    QRectF r = Image();
    return {std::clamp(p.x(), r.left(), r.right()), std::clamp(p.y(), r.top(), r.bottom())};
  }
  void Finish(std::optional<std::string> result) {
    if (finished_) return;
    // Set before close(), because closing can deactivate the window and bring changeEvent back
    // here with a cancel; the first result has to win.
    finished_ = true;
    // Needed when a key or lost focus ends the overlay in mid-drag; a normal release has already
    // cleared the flag and let go of the mouse.
    if (dragging_) releaseMouse();
    auto done = done_;
    close();
    // Queued on the application and not on this widget, which deletes itself on closing and would
    // take the pending call with it. Queuing also lets the current event handler return before the
    // callback opens a blocking dialog.
    QMetaObject::invokeMethod(qApp, [done, result] { done(result); }, Qt::QueuedConnection);
  }

  QImage frame_;
  std::function<void(std::optional<std::string>)> done_;
  QWidget* bar_ = nullptr;
  double W_ = 0, H_ = 0, k_ = 1, ox_ = 0, oy_ = 0;
  bool dragging_ = false, selecting_ = false, finished_ = false, wasActive_ = false;
  QPointF start_;
  QRectF sel_;
};

}  // namespace

// Returns a widget that deletes itself when closed, so callers should not keep a plain pointer to
// it. Without a surface it takes the frame's own size and sits at 0,0.
QWidget* ScreenAreaOverlay(QWidget* surface, const QImage& frame, std::function<void(std::optional<std::string>)> done) {
  QSize size = surface ? surface->size() : QSize(frame.width(), frame.height());
  auto* overlay = new AreaOverlay(size, frame, std::move(done));
  // The overlay is a window of its own, so it needs the surface's position on the desktop.
  QPoint at = surface ? surface->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
  overlay->move(at);
  double scaling = surface && surface->window() ? surface->window()->devicePixelRatioF() : 1.0;
  Base::App::Log("Screen text overlay " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " at " +
                 std::to_string(at.x()) + "," + std::to_string(at.y()) + " scaling " + std::to_string(scaling));
  overlay->show();
  overlay->raise();
  // Enter and Esc reach the overlay only with keyboard focus, and cancelling on lost focus starts
  // working after this activation.
  overlay->activateWindow();
  overlay->setFocus();
  return overlay;
}

void Show(QWidget* owner, MacroView& view) {
  if (!view.Surface()) return;
  auto frame = view.CopyFrame();
  // With no picture to drag on, the area step is skipped and the whole screen is read.
  if (!frame || frame->isNull()) {
    ScreenTextResult(owner, view, "");
    return;
  }
  // The view is no QObject to the callback, just a plain pointer. The anchor stands for its
  // lifetime: once that object is gone the QPointer is null and `v` is not used.
  QPointer<QObject> anchor(view.Anchor());
  QPointer<QWidget> ownerAlive(owner);
  MacroView* v = &view;
  ScreenAreaOverlay(view.Surface(), *frame, [anchor, ownerAlive, v](std::optional<std::string> region) {
    if (region && anchor && ownerAlive) ScreenTextResult(ownerAlive, *v, *region);
  });
}

void ScreenTextResult(QWidget* owner, MacroView& view, const std::string& region) {
  if (!view.Surface()) return;
  UI::Modal dialog(owner, TrQ("화면 글자 읽기"), QString(), G(MacroGlyphs::Read), std::nullopt, 640);
  dialog.setObjectName("screenTextResult");
  // Reading may finish after the dialog has closed. The callbacks that use this function's locals
  // by reference run on the GUI thread and test this pointer first.
  QPointer<UI::Modal> alive(&dialog);
  int mode = 0;
  // `chosen` records that the person picked a mode, which keeps the QR result from switching it
  // later; `again` is acted on after the dialog has closed.
  bool chosen = false, again = false;
  std::vector<std::string> lines;

  auto* modes = new QWidget;
  auto* modeGrid = new QGridLayout(modes);
  modeGrid->setContentsMargins(0, 0, 0, 0);
  auto* textMode = Ui::Button(TrQ("글자"), true);
  textMode->setObjectName("modeText");
  auto* qrMode = Ui::Button(TrQ("QR 코드"), false);
  qrMode->setObjectName("modeQr");
  textMode->setContentsMargins(0, 0, 4, 0);
  modeGrid->addWidget(textMode, 0, 0);
  modeGrid->addWidget(qrMode, 0, 1);
  auto* hint = Ui::Text({}, 12.5, Ui::Secondary, std::nullopt, true);
  QVBoxLayout* t = nullptr;
  auto* textSection = Column(8, &t);
  auto* status = Ui::Text(TrQ("글자를 읽는 중…"), 12.5, Ui::Secondary, std::nullopt, true);
  status->setObjectName("textStatus");
  t->addWidget(status);
  QVBoxLayout* list = nullptr;
  auto* listBox = Column(4, &list);
  t->addWidget(Scroll(listBox, 440));
  // Stays empty when the program supplies no pane or there is no frame, so its control, button and
  // reader are each tested before use.
  Neighbours::QrPane qr;
  if (const auto& make = view.Program().makeQrPane) {
    auto frame = view.CopyFrame();
    if (frame)
      qr = make(&dialog, *frame, [qrMode](int count) {
        qrMode->setText(count <= 0 ? TrQ("QR 코드") : Q(Lang::TrFormat("QR 코드 {0}개", count)));
      });
  }
  QVBoxLayout* c = nullptr;
  auto* content = Column(10, &c);
  c->addWidget(modes);
  c->addWidget(hint);
  c->addWidget(textSection);
  if (qr.Control) c->addWidget(qr.Control);
  dialog.SetContent(content);
  auto* againButton = Ui::Button(TrQ("다른 영역 읽기"), false);
  QObject::connect(againButton, &QPushButton::clicked, &dialog, [&] {
    again = true;
    dialog.Close(false);
  });
  dialog.Footer()->addWidget(againButton);
  if (qr.Button) dialog.Footer()->addWidget(qr.Button);
  auto notify = [&view](const std::string& text) { view.Notify(text, MacroGlyphs::Copy, 4500); };
  QPushButton* copyAll = dialog.AddButton(TrQ("모두 복사"), false, [&] {
    QClipboard* clip = QGuiApplication::clipboard();
    // Also covers a click while reading is still under way or after it failed, when there are no
    // lines.
    if (lines.empty() || !clip) return;
    QStringList all;
    for (const auto& l : lines) all << Q(l);
    clip->setText(all.join("\r\n"));
    notify(Lang::Tr("읽은 글자를 모두 복사했습니다."));
  }, std::nullopt, false);
  copyAll->setObjectName("copyAll");
  dialog.AddButton(TrQ("닫기"), true);

  auto select = [&](int m) {
    mode = m;
    textMode->setProperty(Ui::StyleClasses::Primary, m == 0);
    qrMode->setProperty(Ui::StyleClasses::Primary, m == 1);
    // Qt does not restyle a widget when a dynamic property changes; removing and reapplying the
    // style makes the primary look follow the mode.
    textMode->style()->unpolish(textMode), textMode->style()->polish(textMode);
    qrMode->style()->unpolish(qrMode), qrMode->style()->polish(qrMode);
    hint->SetFullText(m == 0 ? TrQ("줄을 누르면 그 줄을 복사합니다.") : TrQ("화면에서 찾은 QR 코드입니다."));
    dialog.SetIcon(G(m == 0 ? MacroGlyphs::Read : MacroGlyphs::Qr));
    textSection->setVisible(m == 0);
    againButton->setVisible(m == 0);
    copyAll->setVisible(m == 0);
    if (qr.Control) qr.Control->setVisible(m == 1);
    if (qr.Button) qr.Button->setVisible(m == 1);
  };
  QObject::connect(textMode, &QPushButton::clicked, &dialog, [&] {
    chosen = true;
    select(0);
  });
  QObject::connect(qrMode, &QPushButton::clicked, &dialog, [&] {
    chosen = true;
    select(1);
  });
  qrMode->setVisible(qr.Control != nullptr);
  select(0);

  // No value means that reading failed, an empty list that it worked but found nothing; each has
  // its own message. `lines` is replaced in both cases, so copying all cannot use older text.
  auto showLines = [&](std::optional<std::vector<std::string>> read) {
    ClearLayout(list);
    lines = read.value_or(std::vector<std::string>());
    if (!read) {
      status->SetFullText(TrQ("글자를 읽지 못했습니다."));
      return;
    }
    if (lines.empty()) {
      status->SetFullText(TrQ("이 영역에서 글자를 찾지 못했습니다."));
      return;
    }
    status->hide();
    for (const auto& l : lines) {
      auto* b = new QPushButton;
      b->setObjectName("textLine");
      // The text sits in a label inside the button, so the button has no text of its own for a
      // screen reader.
      b->setAccessibleName(Q(l));
      auto* box = new QVBoxLayout(b);
      box->setContentsMargins(12, 8, 12, 8);
      auto* text = Ui::Text(Q(l), 13, Ui::Strong, std::nullopt, true);
      // Recognised text may look like markup; the label would otherwise be free to interpret it.
      text->setTextFormat(Qt::PlainText);
      box->addWidget(text);
      b->setMinimumHeight(36);
      Ui::Classed(Ui::StyleClasses::Flat, b);
      // The line is captured by value because `l` refers into `lines`, which a later call would
      // replace.
      QObject::connect(b, &QPushButton::clicked, &dialog, [l, notify] {
        if (QClipboard* clip = QGuiApplication::clipboard()) {
          clip->setText(Q(l));
          notify(Lang::Tr("한 줄을 복사했습니다."));
        }
      });
      list->addWidget(b);
    }
    list->addStretch(1);
  };

  // A throwaway step, built just to let Region() parse the text. Text without a region falls back
  // to a default MacroRegion.
  MacroStep probe(MacroStep::Kinds::WAIT_SCREEN, 0, 0, 0, region, 0, false);
  auto r = probe.Region().value_or(Macros::MacroRegion{});
  auto reader = view.TextReader(r.X, r.Y, r.W, r.H);
  // Fires once the dialog's event loop runs, so reading does not delay its opening, and is dropped
  // if the dialog is gone by then.
  QTimer::singleShot(0, &dialog, [&, alive, reader] {
    QThreadPool::globalInstance()->start([alive, reader, &showLines] {
      std::optional<std::vector<std::string>> read;
      // An exception must not leave the pool thread's function. A std::exception is logged and
      // `read` stays empty, which shows the failure message.
      try {
        if (reader) read = reader();
      } catch (const std::exception& e) {
        Base::App::Log(std::string("Screen text: reading failed: ") + e.what());
      }
      // Widgets may be touched on the GUI thread alone, so the result is posted there; `showLines`
      // is a reference to a local and is used only after the check.
      QMetaObject::invokeMethod(qApp, [alive, read, &showLines] {
        if (alive) showLines(read);
      }, Qt::QueuedConnection);
    });
    if (qr.Read)
      qr.Read([alive, &chosen, &select](int found) {
        if (alive && found > 0 && !chosen) select(1);
      });
  });
  dialog.ShowModal();
  if (again) {
    QPointer<QObject> anchor(view.Anchor());
    QPointer<QWidget> ownerAlive(owner);
    MacroView* v = &view;
    // Queued so that this function returns and its dialog is destroyed before the next overlay
    // opens; repeated readings then do not pile up on the stack.
    QMetaObject::invokeMethod(qApp, [anchor, ownerAlive, v] {
      if (anchor && ownerAlive) Show(ownerAlive, *v);
    }, Qt::QueuedConnection);
  }
}

}  // namespace Pylonar::MacroUi
