/*
 * Runs a modal window that signs this PC in by QR code and follows the attempt to its end. Show
 * builds the content, then a start step hands the account a callback and a cancel flag. Each
 * progress step the account reports is posted to the UI timer, checked against the current
 * attempt, and only then changes the labels, offers a retry or closes the window. A retry cancels
 * the old flag and makes a new one, so at most one attempt can change the window.
 */
#include "main/ui/approval/qr_login_window.h"

#include <algorithm>

#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <atomic>
#include <memory>


#include "main/base/lang.h"
#include "main/codes/qr_module.h"
#include "main/ui/approval/approval_account.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

QString QrLoginWindow::DisplayCode(const std::string& code) {
  QString c = QString::fromStdString(code);
  // "AB12CD34" becomes "AB12 - CD34"; a code of seven or nine characters is returned as it came.
  if (c.size() == 8) return c.left(4) + " - " + c.mid(4);
  return c;
}

QImage QrLoginWindow::QrImage(const std::string& payload, int size) {
  try {
    const Codes::QrBits bits = Codes::Qr().Write(payload, 2);
    int n = bits.width;
    if (n <= 0) return {};
    // Whole pixels per module keep all modules equally large, so the image is usually a little
    // smaller than asked: 33 modules in 220 pixels give cells of 6 and a side of 198. With more
    // modules than pixels the cell stays 1 and the image grows past `size`.
    int cell = std::max(1, size / n);
    int side = cell * n;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (bits.At(x, y))
          for (int dy = 0; dy < cell; ++dy)
            for (int dx = 0; dx < cell; ++dx) image.setPixel(x * cell + dx, y * cell + dy, qRgb(0, 0, 0));
    return image;
  } catch (const std::exception&) {
    // A failed encoding yields a null image, so Show sets an empty picture while the short code
    // beside it still appears.
    return {};
  }
}

namespace {

struct Attempt {
  std::shared_ptr<std::atomic<bool>> cancelled;
};

}  // namespace

void QrLoginWindow::Show(QWidget* owner, ApprovalAccount* account) {
  Modal dialog(owner, Tr("QR 코드로 로그인"), Tr("로그인된 휴대폰으로 코드를 스캔하세요"), QString::fromUtf8("\u25A6"),
               std::nullopt, 420);
  int qrSize = LargeQr;
  auto* screen = Ui::ScreenOf(owner ? owner : &dialog);
  // An available height of 600 takes the small code; exactly 640 still takes the large one.
  if (screen && screen->availableGeometry().height() < SmallScreenHeight) qrSize = SmallQr;

  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* qr = new QLabel;
  qr->setObjectName("qrHolder");
  qr->setFixedHeight(qrSize);
  qr->setAlignment(Qt::AlignCenter);
  v->addWidget(qr);
  auto* code = Ui::Text("", 22, Ui::TextTone, 600);
  code->setObjectName("qrCode");
  code->setAlignment(Qt::AlignCenter);
  code->setFont([&] {
    QFont f = code->font();
    f.setFamily("DejaVu Sans Mono");
    return f;
  }());
  v->addWidget(code);
  auto* status = Ui::Text("", 13, Ui::SubTone, 400, true);
  status->setObjectName("qrStatus");
  status->setAlignment(Qt::AlignCenter);
  v->addWidget(status);
  auto* hint = Ui::Text(Ui::KeepWords(Tr("휴대폰의 Pylonar 앱에서 PC 추가를 누르고 이 코드를 스캔하세요. 스캔한 뒤 휴대폰에서 로그인을 허용하면 이 창이 닫힙니다.")),
                        12.5, Ui::SubTone, 400, true);
  hint->setAlignment(Qt::AlignCenter);
  hint->setContentsMargins(0, 0, 0, 4);
  v->addWidget(hint);
  auto* scroll = new QScrollArea;
  // The frame's own background shows through.
  scroll->setObjectName("qrScroll");
  body->setObjectName("qrBody");
  scroll->setStyleSheet("#qrScroll, #qrScroll > QWidget, #qrBody { background: transparent; border: none; }");
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(body);
  // The scroll area asks for the whole body while the screen has room for it; it scrolls only
  // on a short screen.
  {
    // A screen with 768 usable pixels leaves 548 for the body. Below 220 the difference turns
    // negative, so it is raised to 0 before the clamp, whose upper bound must not lie under its
    // lower one.
    const int room = screen ? screen->availableGeometry().height() - 220 : 480;
    const int width = 420 - 48;
    // Wrapped text gets taller as it gets narrower, so the height is measured at the content width
    // of 372 and after all widgets are in the layout.
    scroll->setMinimumHeight(std::clamp(body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height(),
                                        0, std::max(room, 0)));
  }
  dialog.SetContent(scroll);

  // The outer pointer is shared by the callbacks and the close handler, so each of them sees the
  // flag of the latest attempt and not the one that existed when it was created.
  auto current = std::make_shared<std::shared_ptr<std::atomic<bool>>>();
  QPushButton* retry = nullptr;
  std::function<void()> start;
  // Clears the picture and the short code so that a dead code can't be scanned. `retry` is
  // captured by reference because the button is created further down, hence the null check.
  auto fail = [&, qr, code, status](const QString& message) {
    qr->clear();
    code->SetFullText("");
    status->SetTone(Ui::WarningTone);
    status->SetFullText(message);
    if (retry) retry->setVisible(true);
  };
  auto apply = [&, qr, code, status, qrSize](const QrLoginStep& step) {
    switch (step.kind) {
      case QrLoginStep::Kind::Show:
        qr->setPixmap(QPixmap::fromImage(QrImage(step.payload, qrSize)));
        code->SetFullText(DisplayCode(step.code));
        status->SetTone(Ui::SubTone);
        status->SetFullText(Tr("휴대폰으로 QR 코드를 스캔하세요."));
        break;
      case QrLoginStep::Kind::Scanned:
        status->SetTone(Ui::OkTone);
        status->SetFullText(Tr("휴대폰이 코드를 스캔했습니다. 휴대폰에서 로그인을 허용하세요."));
        break;
      case QrLoginStep::Kind::Denied:
        fail(Tr("휴대폰에서 로그인을 거절했습니다."));
        break;
      case QrLoginStep::Kind::Expired:
        fail(Tr("코드의 유효 시간이 지났습니다. 다시 시도하세요."));
        break;
      case QrLoginStep::Kind::Error:
        fail(QString::fromStdString(step.message));
        break;
      case QrLoginStep::Kind::Done:
        dialog.Close(true);
        break;
      case QrLoginStep::Kind::Other:
        break;
    }
  };
  // Posted steps hold a reference to `apply`, a local of this function. They test this flag first,
  // so a step that runs after Show has returned never touches it.
  auto alive = std::make_shared<bool>(true);
  start = [&, qr, code, status, current, alive] {
    // Cancel the previous attempt before its flag is replaced; afterwards nothing here could reach
    // it.
    if (*current) *(*current) = true;
    auto mine = std::make_shared<std::atomic<bool>>(false);
    *current = mine;
    if (retry) retry->setVisible(false);
    qr->clear();
    code->SetFullText("");
    status->SetTone(Ui::SubTone);
    status->SetFullText(Tr("코드를 준비하는 중…"));
    if (!account) return;
    account->QrSignIn(
        [&apply, current, mine, alive](const QrLoginStep& step) {
          UiTimer::Post([&apply, current, mine, alive, step] {
            // A step of an older attempt, or one after the window closed, is dropped.
            if (!*alive || *current != mine || *mine) return;
            apply(step);
          });
        },
        mine);
  };
  retry = dialog.AddButton(Tr("다시 시도"), false, [&] { start(); }, std::nullopt, false);
  retry->setObjectName("qrRetry");
  retry->setVisible(false);
  dialog.AddButton(Tr("닫기"), false);
  dialog.Closed.connect([current] {
    if (*current) *(*current) = true;
  });
  start();
  dialog.ShowModal();
  // The flag only ever goes from false to true, so setting it here as well as in the close handler
  // does no harm, and it also ends an attempt that finished normally.
  if (*current && !*(*current)) *(*current) = true;
  *alive = false;
}

}  // namespace Pylonar::UI
