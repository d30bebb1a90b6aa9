// The result dialog of a screen reading: the region read as text lines and as QR codes at the
// same time, on two tabs, with what one does with them.
#include <algorithm>
#include <exception>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/codes/screen_qr.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/screenread/local_screen_read.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar::UI {

namespace {

constexpr char32_t TextGlyph = 0x2B1A, QrGlyph = 0x25A3, SendGlyph = 0x27A4, CopyGlyph = 0x2750, OpenGlyph = 0x2197,
                   DoneGlyph = 0x2713, AgainGlyph = 0x21BB;

QString G(char32_t c) { return QString::fromUcs4(&c, 1); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

void SetPrimary(QPushButton* b, bool primary) {
  b->setProperty(Ui::StyleClasses::Primary, primary);
  b->style()->unpolish(b);
  b->style()->polish(b);
}

QScrollArea* Scrolled(QWidget* inner) {
  auto* scroll = new QScrollArea;
  scroll->setWidget(inner);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(LocalScreenRead::ListMaxHeight);
  return scroll;
}

// The dialog grows with what its lists hold, keeping its width.
void Refit(QWidget* dialog) {
  if (!dialog) return;
  // Each list is as high as what it holds, up to the lists' greatest height.
  for (auto* scroll : dialog->findChildren<QScrollArea*>()) {
    QWidget* inner = scroll->widget();
    if (!inner || !inner->layout()) continue;
    inner->layout()->activate();
    scroll->setMinimumHeight(std::min(inner->sizeHint().height() + 2, LocalScreenRead::ListMaxHeight));
  }
  dialog->adjustSize();
}

std::string Joined(const std::vector<std::string>& lines, const char* separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
  return out;
}

// Everything one dialog keeps; the dialog's lambdas share it and it ends with them.
struct ResultState {
  QPointer<MainWindow> window;
  QPointer<Modal> dialog;
  std::shared_ptr<const std::vector<uint8_t>> picture;
  int width = 0, height = 0;
  std::vector<std::string> lines;
  bool waiting = false, asLink = false, userPicked = false, textMode = true;
  std::shared_ptr<bool> again;
  QPointer<QPushButton> textTab, qrTab, sendAll, copyAll;
  QPointer<TextBlock> hint, textLabel, qrLabel, status;
  QPointer<QWidget> textPane, qrPane;
  QVBoxLayout* rows = nullptr;
  QVBoxLayout* cards = nullptr;
  boost::signals2::scoped_connection outcome;
};

}  // namespace

Modal* LocalScreenRead::MakeResult(QWidget* parent, const Shot& shot, const QRect& area, std::shared_ptr<bool> again) {
  auto st = std::make_shared<ResultState>();
  st->again = std::move(again);
  st->window = window_;
  st->picture = Crop(shot, area);
  st->width = area.width();
  st->height = area.height();

  auto* m = new Modal(parent, Tr("화면 읽기"), {}, G(QrGlyph), std::nullopt, DialogWidth);
  if (!parent) m->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  st->dialog = m;

  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);

  auto* tabs = new QWidget;
  auto* grid = new QGridLayout(tabs);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  st->textTab = Ui::Button(Tr("텍스트"), true);
  st->qrTab = Ui::Button(Tr("QR 코드"), false);
  grid->addWidget(st->textTab, 0, 0);
  grid->addWidget(st->qrTab, 0, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  v->addWidget(tabs);

  st->hint = Ui::Text({}, 12.5, Ui::SubTone, std::nullopt, true);
  v->addWidget(st->hint);

  st->textPane = new QWidget;
  auto* tv = new QVBoxLayout(st->textPane);
  tv->setContentsMargins(0, 0, 0, 0);
  tv->setSpacing(8);
  st->textLabel = Ui::Text(Tr("읽는 중입니다…"), 12.5, Ui::SubTone, std::nullopt, true);
  tv->addWidget(st->textLabel);
  auto* rowsPanel = new QWidget;
  st->rows = new QVBoxLayout(rowsPanel);
  st->rows->setContentsMargins(0, 0, 0, 0);
  st->rows->setSpacing(2);
  st->rows->addStretch(1);
  tv->addWidget(Scrolled(rowsPanel));
  v->addWidget(st->textPane);

  st->qrPane = new QWidget;
  auto* qv = new QVBoxLayout(st->qrPane);
  qv->setContentsMargins(0, 0, 0, 0);
  qv->setSpacing(8);
  st->qrLabel = Ui::Text(Tr("읽는 중입니다…"), 12.5, Ui::SubTone, std::nullopt, true);
  qv->addWidget(st->qrLabel);
  auto* cardsPanel = new QWidget;
  st->cards = new QVBoxLayout(cardsPanel);
  st->cards->setContentsMargins(0, 0, 0, 0);
  st->cards->setSpacing(8);
  st->cards->addStretch(1);
  qv->addWidget(Scrolled(cardsPanel));
  qv->addWidget(Ui::Text(Tr("이 PC의 화면에서 읽은 코드입니다."), 12, Ui::FaintTone, std::nullopt, true));
  st->qrPane->hide();
  v->addWidget(st->qrPane);

  st->status = Ui::Text({}, 12.5, Ui::AccentTone, std::nullopt, true);
  st->status->setObjectName("screenReadStatus");
  st->status->hide();
  v->addWidget(st->status);
  m->SetContent(body);

  std::weak_ptr<ResultState> weak = st;
  auto setStatus = [weak](const QString& text, bool error) {
    auto s = weak.lock();
    if (!s || !s->status) return;
    s->status->SetFullText(text);
    s->status->SetTone(error ? Ui::DangerTone : Ui::AccentTone);
    s->status->setVisible(!text.isEmpty());
  };
  auto done = [weak, setStatus](const QString& text) {
    auto s = weak.lock();
    if (!s) return;
    if (!Base::Prefs::GetBool(CloseWhenDoneKey, true)) {
      setStatus(text, false);
      return;
    }
    if (s->dialog) s->dialog->Close(true);
    if (s->window && s->window->isVisible()) s->window->Notify(text, G(DoneGlyph), std::nullopt, ToastMs);
  };
  auto copy = [weak, setStatus](const QString& text) {
    auto s = weak.lock();
    if (!s) return;
    QApplication::clipboard()->setText(text);
    setStatus(Tr("복사했습니다"), false);
  };
  auto mode = [weak](bool text) {
    auto s = weak.lock();
    if (!s || !s->dialog) return;
    s->textMode = text;
    SetPrimary(s->textTab, text);
    SetPrimary(s->qrTab, !text);
    s->hint->SetFullText(text ? Tr("찾은 텍스트를 줄마다 복사하거나 휴대폰으로 보낼 수 있습니다.")
                              : Tr("찾은 QR 코드의 내용을 열거나 복사할 수 있습니다."));
    s->dialog->SetIcon(G(text ? TextGlyph : QrGlyph));
    s->textPane->setVisible(text);
    s->qrPane->setVisible(!text);
    const bool withLines = text && !s->lines.empty();
    s->sendAll->setVisible(withLines);
    s->copyAll->setVisible(withLines);
  };

  // Sends to one phone; the outcome comes as a note.
  auto sendTo = [weak, setStatus, list = n_.PhoneList](const Phones::Phone& phone, const std::string& text, bool asLink) {
    auto s = weak.lock();
    if (!s) return;
    s->waiting = true;
    s->asLink = asLink;
    setStatus(Q(Base::Lang::TrFormat("{0}(으)로 보내는 중…", phone.Name)), false);
    if (asLink) list->SendLink(phone, text);
    else list->SendText(phone, text);
  };
  auto send = [sendTo, setStatus, list = n_.PhoneList, signedInFn = n_.SignedIn](QWidget* anchor, const std::string& text,
                                                                              bool asLink) {
    std::vector<Phones::Phone> phones = list ? list->List() : std::vector<Phones::Phone>{};
    if (phones.empty()) {
      const bool signedIn = signedInFn && signedInFn();
      setStatus(signedIn ? Tr("연결된 휴대폰이 없습니다. 먼저 휴대폰을 연결하세요.")
                         : Tr("휴대폰으로 보내려면 먼저 로그인하세요."),
                true);
      return;
    }
    if (phones.size() == 1) {
      sendTo(phones.front(), text, asLink);
      return;
    }
    std::stable_partition(phones.begin(), phones.end(), [](const Phones::Phone& p) { return p.Nearby; });
    auto* menu = new QMenu(anchor);
    menu->setObjectName("screenReadPhones");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& phone : phones) {
      QString label = Q(phone.Name);
      if (!phone.Nearby) label += QString::fromUtf8(NotNearbySeparator) + Tr("근처에 없음");
      QObject::connect(menu->addAction(label), &QAction::triggered, menu,
                       [sendTo, phone, text, asLink] { sendTo(phone, text, asLink); });
    }
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
  };
  // The two send buttons: compact in the rows, full on the QR cards.
  auto sendButton = [send](bool compact, bool asLink, const std::string& text) -> QAbstractButton* {
    const QString label = asLink ? Tr("링크를 휴대폰으로 보내기") : Tr("텍스트를 휴대폰으로 보내기");
    QAbstractButton* b = compact ? static_cast<QAbstractButton*>(Ui::GlyphButton(G(SendGlyph), label, 15))
                                 : static_cast<QAbstractButton*>(Ui::Button(label, false, G(SendGlyph)));
    b->setToolTip(asLink ? Tr("휴대폰의 브라우저에서 엽니다") : Tr("휴대폰의 클립보드에 넣습니다"));
    QObject::connect(b, &QAbstractButton::clicked, b, [send, b, text, asLink] { send(b, text, asLink); });
    return b;
  };

  auto addRow = [this, alive = std::weak_ptr<bool>(alive_), weak, copy, setStatus, done, sendButton](const std::string& line) {
    auto s = weak.lock();
    if (!s) return;
    auto* card = new QWidget;
    card->setObjectName("screenReadLine");
    card->setStyleSheet(QStringLiteral("#screenReadLine { background: %1; border-radius: %2px; }")
                            .arg(Ui::CardTone.WithAlpha(127).Color().name(QColor::HexArgb))
                            .arg(int(8 * Look::CornerScale())));
    auto* g = new QGridLayout(card);
    g->setContentsMargins(0, 1, 0, 1);
    auto* text = Ui::Text(Q(line), 13.5, Ui::TextTone, std::nullopt, true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(10, 6, 10, 6);
    g->addWidget(text, 0, 0, Qt::AlignVCenter);
    g->setColumnStretch(0, 1);
    auto* buttons = new QWidget;
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    const Codes::QrFound found = Codes::ScreenQr::Classify(line);
    if (found.Kind == Codes::QrKind::Web) {
      auto* open = Ui::GlyphButton(G(OpenGlyph), Tr("링크 열기"), 15);
      QObject::connect(open, &QToolButton::clicked, open, [this, alive, weak, found, setStatus, done] {
        auto state = weak.lock();
        if (state && !alive.expired() && OpenLink(state->dialog, found, setStatus)) done(Tr("링크를 열었습니다"));
      });
      h->addWidget(open);
      h->addWidget(sendButton(true, true, found.Text));
    }
    auto* copyButton = Ui::GlyphButton(G(CopyGlyph), Tr("복사"), 15);
    QObject::connect(copyButton, &QToolButton::clicked, copyButton, [copy, line] { copy(Q(line)); });
    h->addWidget(copyButton);
    h->addWidget(sendButton(true, false, line));
    g->addWidget(buttons, 0, 1, Qt::AlignVCenter);
    s->rows->insertWidget(s->rows->count() - 1, card);
  };

  // The footer: read another, send all, the closing setting; copy all and close.
  auto* againButton = Ui::Button(Tr("다른 영역 읽기"), false, G(AgainGlyph));
  QObject::connect(againButton, &QPushButton::clicked, m, [weak] {
    auto s = weak.lock();
    if (!s) return;
    if (s->again) *s->again = true;
    if (s->dialog) s->dialog->Close(false);
  });
  m->Footer()->setSpacing(8);
  againButton->setMinimumWidth(againButton->sizeHint().width());
  m->Footer()->addWidget(againButton);
  st->sendAll = Ui::Button(Tr("휴대폰으로 보내기"), false, G(SendGlyph));
  QObject::connect(st->sendAll, &QPushButton::clicked, m, [weak, send] {
    auto s = weak.lock();
    if (s && !s->lines.empty()) send(s->sendAll, Joined(s->lines, SendSeparator), false);
  });
  st->sendAll->setMinimumWidth(st->sendAll->sizeHint().width());
  m->Footer()->addWidget(st->sendAll);
  auto* closeWhenDone = new QCheckBox(Tr("마치면 창 닫기"));
  closeWhenDone->setChecked(Base::Prefs::GetBool(CloseWhenDoneKey, true));
  closeWhenDone->setContentsMargins(8, 0, 0, 0);
  QObject::connect(closeWhenDone, &QCheckBox::toggled, m, [](bool on) { Base::Prefs::SetBool(CloseWhenDoneKey, on); });
  m->Footer()->addWidget(closeWhenDone, 0, Qt::AlignVCenter);
  st->copyAll = m->AddButton(Tr("모두 복사"), false, [weak, copy] {
    auto s = weak.lock();
    if (s && !s->lines.empty()) copy(Q(Joined(s->lines, CopySeparator)));
  }, std::nullopt, false);
  m->AddButton(Tr("닫기"), true);

  QObject::connect(st->textTab, &QPushButton::clicked, m, [weak, mode] {
    if (auto s = weak.lock()) s->userPicked = true;
    mode(true);
  });
  QObject::connect(st->qrTab, &QPushButton::clicked, m, [weak, mode] {
    if (auto s = weak.lock()) s->userPicked = true;
    mode(false);
  });

  // A send's outcome arrives on a link thread and is looked at on the UI thread.
  if (n_.PhoneList) {
    st->outcome = n_.PhoneList->OnOutcome([weak, done, setStatus](const Phones::Outcome& o) {
      QMetaObject::invokeMethod(qApp, [weak, done, setStatus, o] {
        auto s = weak.lock();
        if (!s || !s->waiting) return;
        s->waiting = false;
        if (o.Sent)
          done(Q(s->asLink ? Base::Lang::TrFormat("{0}에 링크를 보냈습니다", o.Device)
                           : Base::Lang::TrFormat("{0}에 텍스트를 보냈습니다", o.Device)));
        else setStatus(Q(Base::Lang::TrFormat("{0}에 보내지 못했습니다: {1}", o.Device, o.Reason)), true);
      }, Qt::QueuedConnection);
    });
  }
  mode(true);

  // Both readings start together once the dialog is up, each on a worker with the same picture.
  ScreenQrUi::Neighbours qrNeighbours;
  qrNeighbours.Notify = n_.Notify;
  qrNeighbours.Store = n_.Store;
  qrNeighbours.OpenLink = n_.OpenUrl;
  auto read = [ocr = n_.OcrLines, decode = n_.DecodeQr, weak, mode, addRow, copy, setStatus, sendButton, qrNeighbours, st] {
    if (!st->dialog) return;
    if (!st->dialog->parentWidget() && st->dialog->windowHandle()) st->dialog->windowHandle()->requestActivate();
    auto picture = st->picture;
    const int w = st->width, h = st->height;
    std::thread([weak, picture, w, h, ocr, mode, addRow] {
      std::optional<std::vector<std::string>> lines;
      try {
        if (ocr) lines = ocr(*picture, w, h);
      } catch (const std::exception& e) {
        Base::App::Log(std::string(FailedLog) + e.what());
        lines.reset();
      }
      QMetaObject::invokeMethod(qApp, [weak, lines, mode, addRow] {
        auto s = weak.lock();
        if (!s || !s->dialog) return;
        if (!lines) {
          s->textLabel->SetFullText(Tr("텍스트를 읽지 못했습니다."));
          return;
        }
        if (lines->empty()) {
          s->textLabel->SetFullText(Tr("텍스트를 찾지 못했습니다."));
          return;
        }
        s->lines = *lines;
        s->textLabel->hide();
        for (const auto& line : *lines) addRow(line);
        if (s->textMode) mode(true);
        Refit(s->dialog);
      }, Qt::QueuedConnection);
    }).detach();
    std::thread([weak, picture, w, h, decode, mode, copy, setStatus, sendButton, qrNeighbours] {
      std::vector<std::string> texts;
      try {
        texts = decode ? decode(*picture, w, h) : Codes::ScreenQr::Decode(*picture, w, h);
      } catch (const std::exception& e) {
        Base::App::Log(std::string(QrFailedLog) + e.what());
        texts.clear();
      }
      QMetaObject::invokeMethod(qApp, [weak, texts, mode, copy, setStatus, sendButton, qrNeighbours] {
        auto s = weak.lock();
        if (!s || !s->dialog) return;
        std::vector<std::string> unique;
        for (const auto& t : texts)
          if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
        s->qrTab->setText(unique.empty() ? Tr("QR 코드")
                                         : Q(Base::Lang::TrFormat("QR 코드 ({0})", static_cast<int>(unique.size()))));
        if (unique.empty()) {
          s->qrLabel->SetFullText(Tr("QR 코드를 찾지 못했습니다."));
          return;
        }
        s->qrLabel->hide();
        auto extras = [sendButton](const Codes::QrFound& code, QWidget* panel) {
          if (!panel->layout()) return;
          if (code.Kind == Codes::QrKind::Web) panel->layout()->addWidget(sendButton(false, true, code.Text));
          if (code.Kind != Codes::QrKind::Wifi) panel->layout()->addWidget(sendButton(false, false, code.Text));
        };
        for (const auto& text : unique) {
          auto* card = ScreenQrUi::Card(s->dialog, Codes::ScreenQr::Classify(text), copy, extras, true, nullptr, qrNeighbours);
          s->cards->insertWidget(s->cards->count() - 1, card);
        }
        if (!s->userPicked) mode(false);
        Refit(s->dialog);
      }, Qt::QueuedConnection);
    }).detach();
  };
  QTimer::singleShot(0, m, read);
  // The state lives as long as the dialog.
  QObject::connect(m, &QObject::destroyed, [keep = st] { keep->outcome.disconnect(); });
  return m;
}

void LocalScreenRead::Result(QWidget* parent, const Shot& shot, const QRect& area) {
  auto again = std::make_shared<bool>(false);
  Modal* m = MakeResult(parent, shot, area, again);
  m->ShowModal();
  m->deleteLater();
  if (*again) QTimer::singleShot(0, qApp, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) Start();
  });
}

bool LocalScreenRead::OpenLink(QWidget* owner, const Codes::QrFound& code,
                               const std::function<void(const QString&, bool)>& status) {
  const auto url = Codes::ScreenQr::WebLink(code);
  if (!url) return false;
  const QString message = Q(Base::Lang::TrFormat("{0} 링크를 열까요?", code.Host)) + QStringLiteral("\n\n") + Q(code.Text);
  if (!Dialogs::Ask(owner, Tr("링크 열기"), message, Tr("열기"))) return false;
  try {
    if (n_.OpenUrl && n_.OpenUrl(*url)) return true;
    Base::App::Log(std::string(OpenFailedLog) + *url);
  } catch (const std::exception& e) {
    Base::App::Log(std::string(OpenFailedLog) + e.what());
  }
  if (status) status(Tr("링크를 열지 못했습니다."), true);
  return false;
}

}  // namespace Pylonar::UI
