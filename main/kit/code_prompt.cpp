/*
 * Builds a confirm dialog whose body holds the message and, for each code, a label with a copy
 * button above the code itself. Ask runs the dialog that Make returns and turns its result into a
 * yes or no. Only the display is broken into lines; the clipboard gets the code unchanged.
 */
#include "main/kit/code_prompt.h"

#include <memory>

#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "main/kit/ui.h"

namespace Pylonar::UI {

QString CodePrompt::Lines(const QString& code) {
  const QStringList groups = code.split(':');
  // Up to eight groups come back as they are. Twenty groups become lines of 8, 8 and 4, and each
  // line but the last ends in a colon, so no separator is lost at a break.
  if (groups.size() <= 8) return code;
  QStringList lines;
  for (qsizetype i = 0; i < groups.size(); i += 8) lines << groups.mid(i, 8).join(':');
  return lines.join(":\n");
}

Modal* CodePrompt::Make(QWidget* owner, const QString& title, const QString& message, const std::vector<Code>& codes,
                        const QString& confirm, bool danger) {
  Modal* m = Dialogs::MakeAsk(owner, title, message, confirm, danger);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  v->addWidget(Ui::Text(message, 13.5, Ui::BodyTone, 400, true));
  for (const Code& c : codes) {
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(Ui::Text(c.label, 12, Ui::SubTone, 600), 1);
    auto* copy = Ui::Button(Tr("복사"), false);
    // Qt makes push buttons in a dialog auto-default, which would let Enter press a copy button.
    copy->setAutoDefault(false);
    copy->setObjectName("copyCode");
    // Held by value because the click comes after this loop, when the caller's codes may be gone.
    QString text = c.text;
    QObject::connect(copy, &QPushButton::clicked, copy, [text] {
      if (auto* clip = QGuiApplication::clipboard()) clip->setText(text);
    });
    head->addWidget(copy, 0);
    v->addLayout(head);
    auto* code = new QLabel(Lines(c.text));
    code->setObjectName("code");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(11);
    code->setFont(mono);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    code->setWordWrap(true);
    // The look's style sheet names one family for every widget; this label's own sheet names
    // the fixed-width one so the pairs line up and can be compared.
    code->setStyleSheet("color: " + Ui::TextTone.Color().name() + "; font-family: \"" + QFontInfo(mono).family() +
                        "\", monospace;");
    v->addWidget(code);
  }
  m->SetContent(body);
  return m;
}

bool CodePrompt::Ask(QWidget* owner, const QString& title, const QString& message, const std::vector<Code>& codes,
                     const QString& confirm, bool danger) {
  // Make hands over ownership, so the dialog is deleted here once answered. Closing it without a
  // result counts as a refusal.
  std::unique_ptr<Modal> m(Make(owner, title, message, codes, confirm, danger));
  return m->ShowModal().value_or(false);
}

}  // namespace Pylonar::UI
