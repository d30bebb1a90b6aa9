/*
 * Turns the texts found in a picture into card widgets, decoding on a detached worker thread and
 * building widgets on the UI thread. MakePane sets up a hint over a scrolling list and returns a
 * read function. Each reading clears the list, runs the reader and posts its result back, where
 * every text is classified and handed to Card. A counter shared by the readings of one pane,
 * together with guarded pointers to pane and dialog, decides whether a late result or click still
 * has anything to act on. Card also works alone for a single code.
 */
#include "main/ui/tools/otp/screen_qr_ui.h"

#include <cstring>
#include <memory>
#include <regex>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/codes/otp.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {

// The explicit length of 1 is needed because a lone code point has no terminating zero after it.
QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

constexpr char32_t CopyGlyph = 0x2750, ReadGlyph = 0x21BB, CautionGlyph = 0x26A0, OpenGlyph = 0x2197,
                   AddGlyph = 0xFF0B;

// Text a person can select and copy with the pointer.
TextBlock* Selectable(const QString& text, double size, std::optional<int> weight = std::nullopt) {
  auto* t = Ui::Text(text, size, Ui::TextTone, weight, true);
  t->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return t;
}

// The buttons side by side in one row, each stretched, at least 36 high.
QWidget* ButtonRow(const std::vector<QWidget*>& buttons) {
  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 2, 0, 0);
  grid->setHorizontalSpacing(6);
  for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
    buttons[size_t(i)]->setMinimumHeight(36);
    buttons[size_t(i)]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Adding a button to the grid makes it a child of row and takes it from its earlier parent.
    // Card depends on this when it deletes the extras panel.
    grid->addWidget(buttons[size_t(i)], 0, i);
    grid->setColumnStretch(i, 1);
  }
  return row;
}

// A label over a selectable value, with a copy button beside them.
QWidget* FieldRow(const QString& label, const QString& value, const ScreenQrUi::CopyFn& copy) {
  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(2);
  stack->addWidget(Ui::Text(label, 11.5, Ui::SubTone));
  stack->addWidget(Selectable(value, 14));
  grid->addLayout(stack, 0, 0);
  grid->setColumnStretch(0, 1);
  auto* button = Ui::GlyphButton(G(CopyGlyph), Tr("복사"), 15);
  // The handler keeps its own copies of copy and value, because the references end with this call
  // while the button lives on.
  QObject::connect(button, &QToolButton::clicked, row, [copy, value] {
    if (copy) copy(value);
  });
  grid->addWidget(button, 0, 1, Qt::AlignVCenter);
  return row;
}

// The link with the first occurrence of its host in bold and the success colour.
QString LinkMarkup(const Codes::QrFound& code) {
  QString text = Q(code.Text);
  QString host = Q(code.Host);
  int at = host.isEmpty() ? -1 : text.indexOf(host, 0, Qt::CaseInsensitive);
  if (at < 0) return text.toHtmlEscaped();
  QColor ok = Ui::OkTone.Color();
  // The three pieces are escaped after the cut, because escaping first would shift the position in
  // at. The colour is filled into the span literal alone, so a %1 inside the link is left as it
  // is.
  return text.left(at).toHtmlEscaped() + QStringLiteral("<span style=\"font-weight:700;color:%1\">").arg(ok.name()) +
         text.mid(at, host.size()).toHtmlEscaped() + QStringLiteral("</span>") + text.mid(at + host.size()).toHtmlEscaped();
}

// Ends the dialog with a positive result. Null is allowed because the caller passes a guarded
// pointer that may have emptied.
void CloseWithYes(QDialog* owner) {
  if (!owner) return;
  if (auto* modal = dynamic_cast<Modal*>(owner)) modal->Close(true);
  else owner->accept();
}

QString EntryLine(const Codes::OtpEntry& e) {
  std::string line = e.Issuer;
  if (!e.Account.empty()) line += (line.empty() ? "" : ScreenQrUi::EntrySeparator) + e.Account;
  return line.empty() ? QString(ScreenQrUi::EntryFallback) : Q(line);
}

}  // namespace

std::optional<std::vector<std::string>> ScreenQrUi::DecodePicture(const QImage& picture) {
  // A null picture counts as a failed reading, not as a picture without codes, and the pane shows
  // a different hint for each.
  if (picture.isNull()) return std::nullopt;
  // Little-endian ARGB32 lies in memory as blue, green, red, alpha: the decoder's order.
  QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  std::vector<uint8_t> pixels(size_t(argb.width()) * size_t(argb.height()) * 4);
  // Copying line by line packs the rows without gaps, whatever stride the image uses. A 10 by 10
  // picture fills 400 bytes, and row 3 starts at byte 120.
  for (int y = 0; y < argb.height(); ++y)
    std::memcpy(pixels.data() + size_t(y) * size_t(argb.width()) * 4, argb.constScanLine(y), size_t(argb.width()) * 4);
  return Codes::ScreenQr::Decode(pixels, argb.width(), argb.height());
}

// Stacks badge, body, extras row and button row for one code. The handlers are connected with
// content as context, so they end with the card, and they hold copies of what they use because the
// reference arguments may be gone by the time of a click.
QWidget* ScreenQrUi::Card(QDialog* owner, const Codes::QrFound& code, CopyFn copy, ExtrasFn extras, bool openElsewhere,
                          std::function<void()> afterAdd, const Neighbours& neighbours) {
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);

  QString badge;
  if (code.Kind == Codes::QrKind::Otp) badge = Tr("일회용 코드");
  else if (code.Kind == Codes::QrKind::Text) badge = Tr("텍스트");
  else if (code.Kind == Codes::QrKind::Wifi) badge = WifiBadge;
  if (!badge.isEmpty()) v->addWidget(Ui::Text(badge, 12, Ui::OkTone, 600));

  // The switch sets these two: primary stays null for Wi-Fi and text, and only Wi-Fi turns the
  // copy button off.
  QPushButton* primary = nullptr;
  bool copyButton = true;
  QPointer<QDialog> dialog(owner);
  switch (code.Kind) {
    case Codes::QrKind::Web: {
      auto* link = Selectable(QString(), 14);
      // The format is fixed because LinkMarkup escapes even when it finds no host. Automatic
      // detection could take such a result for plain text and show &amp; literally.
      link->setTextFormat(Qt::RichText);
      link->setText(LinkMarkup(code));
      v->addWidget(link);
      auto* caution = new QWidget;
      auto* h = new QHBoxLayout(caution);
      h->setContentsMargins(0, 2, 0, 0);
      h->setSpacing(6);
      h->addWidget(Ui::IconText(G(CautionGlyph), 13, Ui::WarningTone));
      h->addWidget(Ui::Text(Tr("주소가 맞는지 확인한 다음에 여세요."), 12.5, Ui::WarningTone, std::nullopt, true), 1);
      v->addWidget(caution);
      primary = Ui::Button(openElsewhere ? Tr("이 PC의 브라우저에서 열기") : Tr("브라우저에서 열기"), true, G(OpenGlyph));
      QObject::connect(primary, &QPushButton::clicked, content, [code, dialog, open = neighbours.OpenLink] {
        auto address = Codes::ScreenQr::WebLink(code);
        if (!address) return;
        bool started = false;
        // An exception must not leave a slot and enter Qt's event loop, so it ends here as a log
        // entry. An unset opener counts as a link that did not start.
        try {
          started = open && open(*address);
        } catch (const std::exception& e) {
          Base::App::Log(std::string(OpenFailedLog) + e.what());
          return;
        }
        if (!started) {
          Base::App::Log(std::string(OpenFailedLog) + *address);
          return;
        }
        // Reached only once the link has started, so after a failure the dialog stays open and the
        // user can still copy the text.
        CloseWithYes(dialog);
      });
      break;
    }
    case Codes::QrKind::Otp: {
      // The conditional yields a temporary vector whose life the reference extends to the end of
      // this case. The click handler captures a copy of it.
      const auto& entries = code.Entries ? *code.Entries : std::vector<Codes::OtpEntry>{};
      // Only the display is limited. With eight entries, five lines are shown and Import still
      // receives all eight.
      for (size_t i = 0; i < entries.size() && i < size_t(MaxOtpLines); ++i)
        v->addWidget(Ui::Text(EntryLine(entries[i]), 13.5, Ui::TextTone, 600, true));
      primary = Ui::Button(Tr("인증기에 추가"), true, G(AddGlyph));
      QObject::connect(primary, &QPushButton::clicked, content, [entries, neighbours, afterAdd] {
        if (!neighbours.Store) return;
        int added = 0;
        try {
          added = neighbours.Store->Import(entries);
        } catch (const std::exception& e) {
          Base::App::LogException(e);
          if (neighbours.Notify) neighbours.Notify(Tr("코드를 저장하지 못했습니다."), G(CautionGlyph), ToastMs);
          return;
        }
        if (neighbours.Notify) {
          if (added > 0) neighbours.Notify(Q(Base::LangCount::Tr("코드 {0}개를 추가했습니다.", added)), G(AddGlyph), ToastMs);
          else neighbours.Notify(Tr("새로 추가할 코드가 없습니다."), G(AddGlyph), ToastMs);
        }
        // Also runs when nothing new was added, but not after an exception or without a store.
        if (afterAdd) afterAdd();
      });
      break;
    }
    case Codes::QrKind::Wifi: {
      copyButton = false;
      v->addWidget(FieldRow(Tr("네트워크 이름"), Q(code.Ssid), copy));
      if (!code.Password.empty()) {
        v->addWidget(FieldRow(Tr("암호"), Q(code.Password), copy));
      } else {
        v->addWidget(Ui::Text(Tr("암호") + EntrySeparator + Tr("없음"), 13, Ui::SubTone));
      }
      break;
    }
    case Codes::QrKind::Text: {
      auto* text = Selectable(Q(code.Text), 13);
      // At most twelve lines; the whole text is still what Copy copies.
      text->setMaximumHeight(text->fontMetrics().lineSpacing() * MaxTextLines + 4);
      v->addWidget(text);
      if (std::regex_search(code.Text, Codes::ScreenQr::CautionPattern()))
        v->addWidget(Ui::Text(Tr("명령이나 스크립트처럼 보입니다. 붙여 넣기 전에 내용을 확인하세요."), 12, Ui::SubTone,
                              std::nullopt, true));
      break;
    }
  }

  std::vector<QWidget*> buttons;
  if (extras) {
    auto* panel = new QWidget;
    auto* h = new QHBoxLayout(panel);
    h->setContentsMargins(0, 0, 0, 0);
    extras(code, panel);
    // The widgets are gathered first because ButtonRow moves them to another parent, which would
    // change the child list during the loop. Only direct children of the panel are taken.
    std::vector<QWidget*> added;
    for (QObject* child : panel->children())
      if (auto* w = qobject_cast<QWidget*>(child)) added.push_back(w);
    if (!added.empty()) v->addWidget(ButtonRow(added));
    // The collected widgets belong to the new row by now, so this removes just the panel, its
    // layout and whatever else was left in it.
    delete panel;
  }
  if (copyButton) {
    auto* b = Ui::Button(Tr("복사"), false, G(CopyGlyph));
    QString all = Q(code.Text);
    QObject::connect(b, &QPushButton::clicked, content, [copy, all] {
      if (copy) copy(all);
    });
    buttons.push_back(b);
  }
  if (primary) buttons.push_back(primary);
  if (!buttons.empty()) v->addWidget(ButtonRow(buttons));
  return Ui::ClothButton(content, 14);
}

// Builds the pane without starting a reading; that takes a call to Read or a click on the button.
// The picture is captured by value, so every reading works on the same one.
ScreenQrUi::Pane ScreenQrUi::MakePane(QDialog* owner, Neighbours neighbours, QImage picture, std::function<void(int)> count,
                                      ReaderFn reader) {
  auto* pane = new QWidget;
  auto* stack = new QVBoxLayout(pane);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(ListSpacing);
  auto* hint = Ui::Text(Tr("화면에 보이는 QR 코드를 찾아 보여 줍니다."), 12.5, Ui::SubTone, std::nullopt, true);
  stack->addWidget(hint);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(ListMaxHeight);
  auto* listHost = new QWidget;
  auto* list = new QVBoxLayout(listHost);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(ListSpacing);
  // This stretch keeps the cards at the top and must stay the last item, since clearing and
  // inserting both count on it.
  list->addStretch(1);
  scroll->setWidget(listHost);
  stack->addWidget(scroll);

  QPointer<QWidget> alive(pane);
  QPointer<QDialog> dialog(owner);
  auto copy = [notify = neighbours.Notify](const QString& text) {
    QApplication::clipboard()->setText(text);
    if (notify) notify(Tr("복사했습니다"), G(CopyGlyph), ToastMs);
  };
  // Shared by all copies of read. Only the UI thread touches the number, the worker carries just
  // its own value in mine, so no lock is needed.
  auto generation = std::make_shared<int>(0);
  auto read = [=](std::function<void(int)> done) {
    if (!alive) return;
    int mine = ++*generation;
    // Stops at one item to spare the stretch. A layout item does not own its widget, so both are
    // deleted.
    while (list->count() > 1) {
      QLayoutItem* item = list->takeAt(0);
      delete item->widget();
      delete item;
    }
    // An earlier reading may have hidden the hint or left it in the danger tone, so text, tone and
    // visibility are all set again.
    hint->SetFullText(Tr("QR 코드를 읽는 중입니다…"));
    hint->SetTone(Ui::SubTone);
    hint->setVisible(true);
    // Both catch blocks are needed, because an exception escaping a thread function would end the
    // whole program.
    std::thread([=] {
      std::optional<std::vector<std::string>> texts;
      try {
        texts = reader(picture);
      } catch (const std::exception& e) {
        Base::App::Log(std::string(ReadFailedLog) + e.what());
        texts.reset();
      } catch (...) {
        Base::App::Log(std::string(ReadFailedLog) + "unknown error");
        texts.reset();
      }
      // Posted to the application object because the pane may be destroyed while the worker runs.
      QMetaObject::invokeMethod(qApp, [=] {
        // A newer reading started, or the pane is gone: this result is dropped.
        if (!alive || mine != *generation) return;
        // A failed reading and an empty one both report 0; only the hint tells them apart.
        int n = texts ? static_cast<int>(texts->size()) : 0;
        if (count) count(n);
        if (texts && !texts->empty()) {
          hint->setVisible(false);
          // Inserting from 0 upwards keeps the order of the texts and leaves the stretch behind
          // them: three cards take 0 to 2 and the stretch moves to 3.
          int at = 0;
          for (const auto& text : *texts)
            list->insertWidget(at++, Card(dialog, Codes::ScreenQr::Classify(text), copy, nullptr, false, nullptr, neighbours));
        } else if (texts) {
          hint->SetFullText(Tr("화면에서 QR 코드를 찾지 못했습니다."));
        } else {
          hint->SetFullText(Tr("화면을 읽지 못했습니다."));
          hint->SetTone(Ui::DangerTone);
        }
        // Called after the cards are in place, so the caller can already find them.
        if (done) done(n);
      }, Qt::QueuedConnection);
    }).detach();
  };
  auto* button = Ui::GlyphButton(G(ReadGlyph), Tr("다시 읽기"), 14);
  QObject::connect(button, &QToolButton::clicked, pane, [read] { read(nullptr); });
  return Pane{pane, button, read};
}

}  // namespace Pylonar::UI
