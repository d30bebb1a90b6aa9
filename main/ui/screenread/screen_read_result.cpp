// The result dialog of a screen reading: the region read as text lines and as QR codes at the
// same time, on two tabs, with what one does with them.
#include <algorithm>
#include <concepts>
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
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/screenread/local_screen_read.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar::UI {

namespace {

// Builds the dialog that shows what was read from a screen region, and carries out copying,
// sending to a phone and opening links from it. MakeResult crops the picture and hands it to a
// ResultDialog, whose Build makes the widgets and queues Read for the next turn of the event loop.
// Read starts two detached workers, one for text and one for QR codes, which post their results
// back to the UI thread, where ShowLines and ShowCodes fill the two tabs. The state object is kept
// alive by a connection to the dialog's destroyed signal. Result shows the dialog modally and
// starts a new reading if that was asked for.
constexpr char32_t TextGlyph = 0x2B1A, QrGlyph = 0x25A3, SendGlyph = 0x27A4, CopyGlyph = 0x2750, OpenGlyph = 0x2197,
                   DoneGlyph = 0x2713, AgainGlyph = 0x21BB;

QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

// Qt does not re-evaluate style sheet rules when a dynamic property changes, so the button is
// unpolished and polished again; without that the tab would keep its old look.
void SetPrimary(QPushButton* b, bool primary) {
  b->setProperty(Ui::StyleClasses::Primary, primary);
  b->style()->unpolish(b);
  b->style()->polish(b);
}

// The scroll area takes ownership of `inner`. Being resizable, it makes the content follow the
// viewport's width, so no horizontal bar is needed. The maximum height set here is the same limit
// Refit uses.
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
    // Refit sizes each list by its layout, so a scroll area without content or without a layout is
    // left as it is.
    if (!inner || !inner->layout()) continue;
    // Rows have just been added and their layout pass may still be queued. Activating the layout
    // now makes the size hint below count them.
    inner->layout()->activate();
    // Two pixels of slack are added: content 100 high gives a minimum of 102. Content taller than
    // the limit gives the limit itself, so the minimum cannot pass the maximum set in Scrolled.
    scroll->setMinimumHeight(std::min(inner->sizeHint().height() + 2, LocalScreenRead::ListMaxHeight));
  }
  dialog->adjustSize();
}

// The separator goes before each line but the first, so there is none at the end: "hello" and
// "world" with "\n" give "hello\nworld". An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines, const char* separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
  return out;
}

// One result dialog: what it keeps and what its parts do. The dialog holds it until it is
// destroyed; its controls, the phones' outcomes and the readings' workers hold it weakly.
class ResultDialog : public std::enable_shared_from_this<ResultDialog> {
 public:
  using Neighbours = LocalScreenRead::Neighbours;
  using Phones = LocalScreenRead::Phones;
  // Asks, then opens a found web link; false when it did not.
  using OpenLinkFn =
      std::function<bool(QWidget* owner, const Codes::QrFound&, const std::function<void(const QString&, bool)>&)>;

  // A callback that runs `f` on the dialog's state while it lives.
  template <class F>
  auto Weakly(F f) {
    // Constrained, so that a signal's connection finds the arguments `f` takes.
    return [weak = weak_from_this(), f](auto&&... args)
             requires std::invocable<const F&, ResultDialog&, decltype(args)...>
    {
      if (auto s = weak.lock()) f(*s, std::forward<decltype(args)>(args)...);
    };
  }

  // No callbacks may be made here: weak_from_this stays empty until a shared_ptr owns the object,
  // and Weakly would then yield functions that do nothing. That work is left to Build.
  ResultDialog(const Neighbours& n, OpenLinkFn openLink) : n_(n), openLink_(std::move(openLink)) {}

  // Must run on an object already owned by a shared_ptr, since shared_from_this throws otherwise.
  // `area` supplies the width and height given to both readers, so `picture` has to be the crop of
  // exactly that area. `again` may be null.
  Modal* Build(QWidget* parent, QPointer<MainWindow> window, std::shared_ptr<const std::vector<uint8_t>> picture,
               const QRect& area, std::shared_ptr<bool> again) {
    again_ = std::move(again);
    window_ = window;
    picture_ = std::move(picture);
    width_ = area.width();
    height_ = area.height();

    auto* m = new Modal(parent, Tr("화면 읽기"), {}, G(QrGlyph), std::nullopt, LocalScreenRead::DialogWidth);
    // Without a parent window nothing keeps the dialog above the other windows, so it asks for
    // that itself.
    if (!parent) m->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog_ = m;

    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(Tabs());
    hint_ = Ui::Text({}, 12.5, Ui::SubTone, std::nullopt, true);
    v->addWidget(hint_);
    v->addWidget(TextPane());
    v->addWidget(QrPane());
    status_ = Ui::Text({}, 12.5, Ui::AccentTone, std::nullopt, true);
    status_->setObjectName("screenReadStatus");
    status_->hide();
    v->addWidget(status_);
    m->SetContent(body);

    // Has to come before Mode, which shows and hides the send-all and copy-all buttons created
    // here.
    Footer();
    QObject::connect(textTab_, &QPushButton::clicked, m, Weakly([](ResultDialog& d) { d.Pick(true); }));
    QObject::connect(qrTab_, &QPushButton::clicked, m, Weakly([](ResultDialog& d) { d.Pick(false); }));
    WatchOutcome();
    // Calls Mode rather than Pick, so userPicked_ stays false and ShowCodes may still switch to
    // the codes tab.
    Mode(true);

    // Both readings start together once the dialog is up, each on a worker with the same picture.
    QTimer::singleShot(0, m, [self = shared_from_this()] { self->Read(); });
    // The state lives as long as the dialog.
    QObject::connect(m, &QObject::destroyed, [keep = shared_from_this()] { keep->outcome_.disconnect(); });
    return m;
  }

 private:
  // ---- The parts ----

  // The text and QR code tabs, side by side.
  QWidget* Tabs() {
    auto* tabs = new QWidget;
    auto* grid = new QGridLayout(tabs);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    textTab_ = Ui::Button(Tr("텍스트"), true);
    qrTab_ = Ui::Button(Tr("QR 코드"), false);
    grid->addWidget(textTab_, 0, 0);
    grid->addWidget(qrTab_, 0, 1);
    // Equal stretch gives both tabs the same share of the width, even when the code tab's title
    // grows by its count.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return tabs;
  }

  // A pane of the dialog: its label over a scrolled list (`list` gets the list's layout).
  static QWidget* ListPane(QPointer<TextBlock>& label, QVBoxLayout*& list, int listSpacing) {
    // `label` and `list` are outputs: the caller's members are set here. The label says that
    // reading is under way until ShowLines or ShowCodes hides it or changes its text.
    auto* pane = new QWidget;
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    label = Ui::Text(Tr("읽는 중입니다…"), 12.5, Ui::SubTone, std::nullopt, true);
    v->addWidget(label);
    auto* panel = new QWidget;
    list = new QVBoxLayout(panel);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(listSpacing);
    // This stretch stays the last item and pushes the content to the top. AddRow and ShowCodes
    // insert at count() - 1 to stay in front of it.
    list->addStretch(1);
    v->addWidget(Scrolled(panel));
    return pane;
  }

  // The text tab's pane: the lines read, a row each.
  QWidget* TextPane() {
    textPane_ = ListPane(textLabel_, rows_, 2);
    return textPane_;
  }

  // The QR code tab's pane: a card for each code found; hidden at first.
  QWidget* QrPane() {
    qrPane_ = ListPane(qrLabel_, cards_, 8);
    // Added to the pane's own layout and not to the list, so the note stands below the scroll area
    // and does not scroll with the cards.
    qrPane_->layout()->addWidget(Ui::Text(Tr("이 PC의 화면에서 읽은 코드입니다."), 12, Ui::FaintTone, std::nullopt, true));
    qrPane_->hide();
    return qrPane_;
  }

  // The footer: read another, send all, the closing setting; copy all and close.
  void Footer() {
    Modal* m = dialog_;
    auto* againButton = Ui::Button(Tr("다른 영역 읽기"), false, G(AgainGlyph));
    QObject::connect(againButton, &QPushButton::clicked, m, Weakly([](ResultDialog& d) {
                       // The flag is shared with Result, which reads it after ShowModal returns.
                       // It is null when MakeResult's caller passed none, and then the button just
                       // closes the dialog.
                       if (d.again_) *d.again_ = true;
                       if (d.dialog_) d.dialog_->Close(false);
                     }));
    m->Footer()->setSpacing(8);
    // Pins the button to its natural width, so a crowded footer cannot squeeze its label.
    againButton->setMinimumWidth(againButton->sizeHint().width());
    m->Footer()->addWidget(againButton);
    sendAll_ = Ui::Button(Tr("휴대폰으로 보내기"), false, G(SendGlyph));
    QObject::connect(sendAll_, &QPushButton::clicked, m, Weakly([](ResultDialog& d) {
                       // lines_ is read at the click, not when the button is made, because it is
                       // still empty then. The button itself is passed as the anchor for the phone
                       // menu.
                       if (!d.lines_.empty()) d.Send(d.sendAll_, Joined(d.lines_, LocalScreenRead::SendSeparator), false);
                     }));
    sendAll_->setMinimumWidth(sendAll_->sizeHint().width());
    m->Footer()->addWidget(sendAll_);
    auto* closeWhenDone = new QCheckBox(Tr("마치면 창 닫기"));
    closeWhenDone->setChecked(Base::Prefs::GetBool(LocalScreenRead::CloseWhenDoneKey, true));
    closeWhenDone->setContentsMargins(8, 0, 0, 0);
    // Stored at once, and Done reads the setting anew each time, so a change made while a send is
    // under way already applies to its outcome.
    QObject::connect(closeWhenDone, &QCheckBox::toggled, m,
                     [](bool on) { Base::Prefs::SetBool(LocalScreenRead::CloseWhenDoneKey, on); });
    m->Footer()->addWidget(closeWhenDone, 0, Qt::AlignVCenter);
    copyAll_ = m->AddButton(Tr("모두 복사"), false, Weakly([](ResultDialog& d) {
                              if (!d.lines_.empty()) d.Copy(Q(Joined(d.lines_, LocalScreenRead::CopySeparator)));
                            }),
                            std::nullopt, false);
    m->AddButton(Tr("닫기"), true);
  }

  // A row of the text pane: the line with its copy and send buttons, and for a web link its
  // open and send-link buttons.
  void AddRow(const std::string& line) {
    auto* card = new QWidget;
    // The style sheet selects by this name, so the background and the rounding apply to the card
    // and are not inherited by the label and buttons inside it.
    card->setObjectName("screenReadLine");
    // HexArgb keeps the alpha in the colour's text: 127 of 255, about half opaque, is written as
    // 7f in front of the colour. The radius is cut to whole pixels: a corner scale of 0.7 gives
    // 5.6 and so 5px.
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
      // `found` is captured by value because the click comes long after AddRow has returned.
      // openLink_ returns false both when the person declines and when opening fails; then Done is
      // not called and the dialog stays.
      QObject::connect(open, &QToolButton::clicked, open, Weakly([found](ResultDialog& d) {
                         if (d.openLink_(d.dialog_, found, d.StatusFn())) d.Done(Tr("링크를 열었습니다"));
                       }));
      h->addWidget(open);
      h->addWidget(SendButton(true, true, found.Text));
    }
    auto* copyButton = Ui::GlyphButton(G(CopyGlyph), Tr("복사"), 15);
    QObject::connect(copyButton, &QToolButton::clicked, copyButton,
                     Weakly([line](ResultDialog& d) { d.Copy(Q(line)); }));
    h->addWidget(copyButton);
    h->addWidget(SendButton(true, false, line));
    g->addWidget(buttons, 0, 1, Qt::AlignVCenter);
    // Inserts in front of the trailing stretch. With the stretch alone count() is 1, so the first
    // row goes to index 0, the next to index 1, which keeps the reading order.
    rows_->insertWidget(rows_->count() - 1, card);
  }

  // The two send buttons: compact in the rows, full on the QR cards.
  QAbstractButton* SendButton(bool compact, bool asLink, const std::string& text) {
    const QString label = asLink ? Tr("링크를 휴대폰으로 보내기") : Tr("텍스트를 휴대폰으로 보내기");
    // The two factories return different button classes, so both branches are cast to the common
    // base to give the conditional one type.
    QAbstractButton* b = compact ? static_cast<QAbstractButton*>(Ui::GlyphButton(G(SendGlyph), label, 15))
                                 : static_cast<QAbstractButton*>(Ui::Button(label, false, G(SendGlyph)));
    b->setToolTip(asLink ? Tr("휴대폰의 브라우저에서 엽니다") : Tr("휴대폰의 클립보드에 넣습니다"));
    // The button is also the connection's context object, so the connection ends with it and the
    // captured `b` is valid whenever the handler runs. It serves as the anchor for the phone menu.
    QObject::connect(b, &QAbstractButton::clicked, b,
                     Weakly([b, text, asLink](ResultDialog& d) { d.Send(b, text, asLink); }));
    return b;
  }

  // ---- What they do ----

  void SetStatus(const QString& text, bool error) {
    // A call can arrive after the widgets are gone, for instance when a question was still open.
    // An empty text hides the line instead of leaving a blank one.
    if (!status_) return;
    status_->SetFullText(text);
    status_->SetTone(error ? Ui::DangerTone : Ui::AccentTone);
    status_->setVisible(!text.isEmpty());
  }
  std::function<void(const QString&, bool)> StatusFn() {
    return Weakly([](ResultDialog& d, const QString& text, bool error) { d.SetStatus(text, error); });
  }

  // A finished action: the dialog closes with a toast, or only says so when it stays open.
  void Done(const QString& text) {
    // Read at each call and taken as on when nothing is stored. When it is off, the dialog's own
    // status line reports the success.
    if (!Base::Prefs::GetBool(LocalScreenRead::CloseWhenDoneKey, true)) {
      SetStatus(text, false);
      return;
    }
    // Closes with true, which becomes the dialog's result. The toast then goes to the main window,
    // since the status line is no longer visible; with that window missing or hidden there is no
    // toast.
    if (dialog_) dialog_->Close(true);
    if (window_ && window_->isVisible()) window_->Notify(text, G(DoneGlyph), std::nullopt, LocalScreenRead::ToastMs);
  }

  // Does not go through Done: copying leaves the dialog open whatever the closing setting says, so
  // several lines can be copied in turn.
  void Copy(const QString& text) {
    QApplication::clipboard()->setText(text);
    SetStatus(Tr("복사했습니다"), false);
  }

  // The tab the person chose stays when the other reading comes back.
  void Pick(bool text) {
    // Reached by clicks on the tabs, while the program's own switches call Mode directly. Once
    // set, it is not cleared for this dialog.
    userPicked_ = true;
    Mode(text);
  }

  void Mode(bool text) {
    if (!dialog_) return;
    textMode_ = text;
    SetPrimary(textTab_, text);
    SetPrimary(qrTab_, !text);
    hint_->SetFullText(text ? Tr("찾은 텍스트를 줄마다 복사하거나 휴대폰으로 보낼 수 있습니다.")
                            : Tr("찾은 QR 코드의 내용을 열거나 복사할 수 있습니다."));
    dialog_->SetIcon(G(text ? TextGlyph : QrGlyph));
    textPane_->setVisible(text);
    qrPane_->setVisible(!text);
    // False on the codes tab, and on the text tab while the reading runs, has failed or found
    // nothing. ShowLines calls Mode again after filling lines_ to bring the two buttons up.
    const bool withLines = text && !lines_.empty();
    sendAll_->setVisible(withLines);
    copyAll_->setVisible(withLines);
  }

  // Sends to one phone; the outcome comes as a note.
  void SendTo(const Phones::Phone& phone, const std::string& text, bool asLink) {
    // Marks that an outcome is due; the handler in WatchOutcome drops outcomes while this is
    // false. asLink_ is kept because the outcome does not tell link from text here. PhoneList
    // needs no check, as Send gets this far only with a phone from it.
    waiting_ = true;
    asLink_ = asLink;
    SetStatus(Q(Base::Lang::TrFormat("{0}(으)로 보내는 중…", phone.Name)), false);
    if (asLink) n_.PhoneList->SendLink(phone, text);
    else n_.PhoneList->SendText(phone, text);
  }

  // Sends to the one phone, or asks which one (the nearby ones first) when there are several.
  void Send(QWidget* anchor, const std::string& text, bool asLink) {
    // The list is fetched at each send, so phones that appear while the dialog is open are
    // offered. A missing phone list counts as having no phones.
    std::vector<Phones::Phone> phones = n_.PhoneList ? n_.PhoneList->List() : std::vector<Phones::Phone>{};
    if (phones.empty()) {
      // Without a SignedIn callback the person is treated as signed out and asked to sign in.
      const bool signedIn = n_.SignedIn && n_.SignedIn();
      SetStatus(signedIn ? Tr("연결된 휴대폰이 없습니다. 먼저 휴대폰을 연결하세요.")
                         : Tr("휴대폰으로 보내려면 먼저 로그인하세요."),
                true);
      return;
    }
    if (phones.size() == 1) {
      SendTo(phones.front(), text, asLink);
      return;
    }
    // The partition is stable, so phones keep their listed order within each group: far A, near B,
    // far C becomes B, A, C.
    std::stable_partition(phones.begin(), phones.end(), [](const Phones::Phone& p) { return p.Nearby; });
    auto* menu = new QMenu(anchor);
    menu->setObjectName("screenReadPhones");
    // popup returns at once and the menu has to outlive this call, so it lives on the heap and
    // deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& phone : phones) {
      QString label = Q(phone.Name);
      if (!phone.Nearby) label += QString::fromUtf8(LocalScreenRead::NotNearbySeparator) + Tr("근처에 없음");
      // The phone and the text are copied into the handler because Send has returned by the time a
      // phone is chosen.
      QObject::connect(menu->addAction(label), &QAction::triggered, menu,
                       Weakly([phone, text, asLink](ResultDialog& d) { d.SendTo(phone, text, asLink); }));
    }
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
  }

  // A send's outcome arrives on a link thread and is looked at on the UI thread.
  void WatchOutcome() {
    if (!n_.PhoneList) return;
    // Weakly is not used here: it would lock the state on the link's thread, where dropping the
    // last reference would destroy it off the UI thread. The weak pointer and a copy of the
    // outcome travel to the UI thread, and the lock is taken there.
    outcome_ = n_.PhoneList->OnOutcome([weak = weak_from_this()](const Phones::Outcome& o) {
      QMetaObject::invokeMethod(qApp, [weak, o] {
        auto s = weak.lock();
        if (!s || !s->waiting_) return;
        // Cleared before the outcome is handled, so a second outcome for the same send is ignored.
        s->waiting_ = false;
        if (o.Sent)
          s->Done(Q(s->asLink_ ? Base::Lang::TrFormat("{0}에 링크를 보냈습니다", o.Device)
                               : Base::Lang::TrFormat("{0}에 텍스트를 보냈습니다", o.Device)));
        else s->SetStatus(Q(Base::Lang::TrFormat("{0}에 보내지 못했습니다: {1}", o.Device, o.Reason)), true);
      }, Qt::QueuedConnection);
    });
  }

  // ---- The readings ----

  void Read() {
    if (!dialog_) return;
    // The native window handle exists only once the dialog has been created on screen, hence the
    // check. A dialog with a parent is not activated here.
    if (!dialog_->parentWidget() && dialog_->windowHandle()) dialog_->windowHandle()->requestActivate();
    // The worker gets its own copies and a share of the picture and touches no member, so it needs
    // no lock and may outlast the dialog.
    std::thread([weak = weak_from_this(), picture = picture_, w = width_, h = height_, ocr = n_.OcrLines] {
      std::optional<std::vector<std::string>> lines;
      try {
        // Without a recogniser `lines` stays empty as an optional, which ShowLines reports as a
        // failed reading and not as a picture without text.
        if (ocr) lines = ocr(*picture, w, h);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole program, so it is logged
        // here and becomes the empty optional.
        Base::App::Log(std::string(LocalScreenRead::FailedLog) + e.what());
        lines.reset();
      }
      // Posted to the application object, because the dialog may be deleted while the worker runs.
      // If the state is gone by then, the result is dropped.
      QMetaObject::invokeMethod(qApp, [weak, lines] {
        if (auto s = weak.lock()) s->ShowLines(lines);
      }, Qt::QueuedConnection);
    }).detach();
    std::thread([weak = weak_from_this(), picture = picture_, w = width_, h = height_, decode = n_.DecodeQr] {
      std::vector<std::string> texts;
      try {
        // A decoder passed in takes precedence; otherwise the program's own QR decoder reads the
        // picture.
        texts = decode ? decode(*picture, w, h) : Codes::ScreenQr::Decode(*picture, w, h);
      } catch (const std::exception& e) {
        Base::App::Log(std::string(LocalScreenRead::QrFailedLog) + e.what());
        texts.clear();
      }
      QMetaObject::invokeMethod(qApp, [weak, texts] {
        if (auto s = weak.lock()) s->ShowCodes(texts);
      }, Qt::QueuedConnection);
    }).detach();
  }

  // The text reading came back: none when it failed.
  void ShowLines(const std::optional<std::vector<std::string>>& lines) {
    if (!dialog_) return;
    // No value means the reading failed, an empty list that it found no text. Both return with
    // lines_ still empty, so send-all and copy-all stay hidden and the label stays as the message.
    if (!lines) {
      textLabel_->SetFullText(Tr("텍스트를 읽지 못했습니다."));
      return;
    }
    if (lines->empty()) {
      textLabel_->SetFullText(Tr("텍스트를 찾지 못했습니다."));
      return;
    }
    lines_ = *lines;
    textLabel_->hide();
    for (const auto& line : *lines) AddRow(line);
    // Brings up the buttons that depend on lines_. If the codes tab is showing, nothing is
    // switched and the buttons appear on the next change to the text tab.
    if (textMode_) Mode(true);
    Refit(dialog_);
  }

  // The QR reading came back: a card for each different text; the codes' tab unless the person
  // chose one.
  void ShowCodes(const std::vector<std::string>& texts) {
    if (!dialog_) return;
    // Keeps the first of each text in the order found: the same address read twice gives one card
    // and a count of 1 in the tab's title.
    std::vector<std::string> unique;
    for (const auto& t : texts)
      if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
    qrTab_->setText(unique.empty() ? Tr("QR 코드")
                                   : Q(Base::Lang::TrFormat("QR 코드 ({0})", static_cast<int>(unique.size()))));
    // Returns before any tab switch, so a picture without codes leaves the person on the current
    // tab.
    if (unique.empty()) {
      qrLabel_->SetFullText(Tr("QR 코드를 찾지 못했습니다."));
      return;
    }
    qrLabel_->hide();
    ScreenQrUi::Neighbours qrNeighbours;
    qrNeighbours.Notify = n_.Notify;
    qrNeighbours.Store = n_.Store;
    qrNeighbours.OpenLink = n_.OpenUrl;
    auto copy = Weakly([](ResultDialog& d, const QString& text) { d.Copy(text); });
    // Adds the send buttons to a card: a web link gets send-link and send-text, a Wi-Fi code gets
    // neither, any other kind gets send-text. A panel without a layout is left alone.
    auto extras = Weakly([](ResultDialog& d, const Codes::QrFound& code, QWidget* panel) {
      if (!panel->layout()) return;
      if (code.Kind == Codes::QrKind::Web) panel->layout()->addWidget(d.SendButton(false, true, code.Text));
      if (code.Kind != Codes::QrKind::Wifi) panel->layout()->addWidget(d.SendButton(false, false, code.Text));
    });
    for (const auto& text : unique) {
      auto* card = ScreenQrUi::Card(dialog_, Codes::ScreenQr::Classify(text), copy, extras, true, nullptr, qrNeighbours);
      cards_->insertWidget(cards_->count() - 1, card);
    }
    // Done after the cards are in place; a tab chosen by hand during the reading is kept.
    if (!userPicked_) Mode(false);
    Refit(dialog_);
  }

  Neighbours n_;
  OpenLinkFn openLink_;
  QPointer<MainWindow> window_;
  QPointer<Modal> dialog_;
  std::shared_ptr<const std::vector<uint8_t>> picture_;
  int width_ = 0, height_ = 0;
  // Empty until ShowLines stores a reading that found text; the footer's buttons depend on it.
  std::vector<std::string> lines_;
  // These are read and written on the UI thread alone, so they need no lock; workers and link
  // threads post their results there first.
  bool waiting_ = false, asLink_ = false, userPicked_ = false, textMode_ = true;
  std::shared_ptr<bool> again_;
  // QPointers, because Qt owns the widgets and the pointers become null when it deletes them, even
  // if a running callback still holds this state.
  QPointer<QPushButton> textTab_, qrTab_, sendAll_, copyAll_;
  QPointer<TextBlock> hint_, textLabel_, qrLabel_, status_;
  QPointer<QWidget> textPane_, qrPane_;
  // Plain pointers to layouts owned by the panes. ShowLines and ShowCodes check dialog_ before
  // using them.
  QVBoxLayout* rows_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  // Disconnects itself on destruction; the destroyed handler in Build does so earlier, as soon as
  // the dialog goes.
  boost::signals2::scoped_connection outcome_;
};

}  // namespace

// Builds the dialog without showing it. The link opener carries a weak token beside `this`, since
// the dialog may outlive the reader; an expired token gives false before any member is touched.
Modal* LocalScreenRead::MakeResult(QWidget* parent, const Shot& shot, const QRect& area, std::shared_ptr<bool> again) {
  auto openLink = [this, alive = std::weak_ptr<bool>(alive_)](QWidget* owner, const Codes::QrFound& code,
                                                              const std::function<void(const QString&, bool)>& status) {
    return !alive.expired() && OpenLink(owner, code, status);
  };
  // The local shared_ptr ends with this function. From then on the connections made in Build keep
  // the state, so Build must run before returning.
  auto dialog = std::make_shared<ResultDialog>(n_, std::move(openLink));
  return dialog->Build(parent, window_, Crop(shot, area), area, std::move(again));
}

void LocalScreenRead::Result(QWidget* parent, const Shot& shot, const QRect& area) {
  auto again = std::make_shared<bool>(false);
  Modal* m = MakeResult(parent, shot, area, again);
  // Blocks until the dialog closes, so `again` has its final value below. deleteLater then frees
  // the dialog, and its destroyed signal releases the state.
  m->ShowModal();
  m->deleteLater();
  // Starting from a zero timer lets this call unwind first, so repeated readings do not nest
  // inside each other. The token is checked because the reader may be gone by then.
  if (*again) QTimer::singleShot(0, qApp, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) Start();
  });
}

// Returns true only when the link was opened. A code without a web link and a declined question
// give false silently; a failed opening gives false after reporting through `status`.
bool LocalScreenRead::OpenLink(QWidget* owner, const Codes::QrFound& code,
                               const std::function<void(const QString&, bool)>& status) {
  const auto url = Codes::ScreenQr::WebLink(code);
  if (!url) return false;
  // The question names the host first and then, after a blank line, the code's full text, so the
  // person sees where the link leads before agreeing.
  const QString message = Q(Base::Lang::TrFormat("{0} 링크를 열까요?", code.Host)) + QStringLiteral("\n\n") + Q(code.Text);
  if (!Dialogs::Ask(owner, Tr("링크 열기"), message, Tr("열기"))) return false;
  try {
    // A missing opener, one that returns false and one that throws a standard exception all end at
    // the same status message below, each with a log entry.
    if (n_.OpenUrl && n_.OpenUrl(*url)) return true;
    Base::App::Log(std::string(OpenFailedLog) + *url);
  } catch (const std::exception& e) {
    Base::App::Log(std::string(OpenFailedLog) + e.what());
  }
  if (status) status(Tr("링크를 열지 못했습니다."), true);
  return false;
}

}  // namespace Pylonar::UI
