// The PC manager's window: what the pages share (permission, the UI thread, questions, tiles).
#include "main/remote/manager/ui/pc_manage_dialog.h"

#include "main/remote/manager/ui/pc_manage_widgets.h"

namespace Pylonar::UI {

namespace {

using namespace PcManageWidgets;

}  // namespace


Tone PcManageDialog::NameColour(const QString& name) {
  static const Tone palette[6] = {Ui::AccentTone, MemTone, GpuTone, NetTone, Tone::Fixed(0xFFD9609Bu),
                                  Tone::Fixed(0xFF8A7CF0u)};
  return palette[Text::NameColourSlot(name.toStdU16String())];
}

bool PcManageDialog::StreamOffered() const {
  return services_.StreamApp && Has(manager_->InfoReply(), Companion::PcManageRules::FeatureStream);
}

bool PcManageDialog::Permitted() const {
  auto info = manager_->InfoReply();
  return info && info->value(PcManager::Key::Permitted, false);
}

void PcManageDialog::PostUi(std::function<void()> action) {
  QMetaObject::invokeMethod(qApp, [alive = alive_, action = std::move(action)] {
    if (*alive) action();
  }, Qt::QueuedConnection);
}

void PcManageDialog::Job(std::function<void()> work) { manager_->Run(std::move(work)); }

bool PcManageDialog::AskFromWorker(const QString& title, const QString& message, const QString& confirm, bool danger) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  PostUi([this, answer, title, message, confirm, danger] { answer->set_value(Ask(title, message, confirm, danger)); });
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (manager_->Cancelled()) return false;
  return future.get();
}

QWidget* PcManageDialog::StatTile(const QString& glyph, Tone tone, const QString& label, const QString& value,
                                  const std::optional<QString>& sub, QWidget* spark) {
  auto* card = ToneBox(tone, 0, 56, 14);
  card->fill = Ui::CardTone;
  auto* v = Column(card, 4);
  v->setContentsMargins(14, 12, 14, 12);
  auto* badge = ToneBox(tone, 40, 40, 8);
  badge->setFixedSize(26, 26);
  Column(badge, 0)->addWidget(Ui::IconText(glyph, 13, tone), 0, Qt::AlignCenter);
  v->addWidget(Row({{badge, 0}, {Ui::Text(label, 12.5, Ui::MutedTone, 600), 1}}, 8));
  auto* big = Ui::Text(value, 22, std::nullopt, 700);
  big->setContentsMargins(0, 4, 0, 0);
  v->addWidget(big);
  spark->setFixedHeight(38);
  spark->setContentsMargins(0, 2, 0, 2);
  v->addWidget(spark);
  v->addWidget(Ui::Text(sub.value_or(" "), 11.5, Ui::MutedTone));
  return card;
}

QWidget* PcManageDialog::ActionTile(const std::string& kind, const QString& glyph, Tone tone, bool enabled) {
  const bool selected = powerChoice_.Action() == kind;
  auto* button = new BoxButton;
  button->setFixedHeight(92);
  button->setEnabled(enabled);
  button->setToolTip(Q(Companion::PowerActions::Label(kind)));
  auto* frame = ToneBox(tone, selected ? 40 : 12, selected ? 255 : 71, 14);
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* fv = Column(frame, 8);
  fv->setAlignment(Qt::AlignCenter);
  auto* badge = ToneBox(tone, selected ? 71 : 40, selected ? 71 : 40, 20);
  badge->setFixedSize(40, 40);
  Column(badge, 0)->addWidget(Ui::IconText(glyph, 18, tone), 0, Qt::AlignCenter);
  fv->addWidget(badge, 0, Qt::AlignHCenter);
  fv->addWidget(Ui::Text(Q(Companion::PowerActions::Label(kind)), 13, selected ? std::optional<Tone>(tone) : std::nullopt, 600),
                0, Qt::AlignHCenter);
  auto* bl = Column(button, 0);
  bl->addWidget(frame);
  QObject::connect(button, &QAbstractButton::clicked, button, [this, kind] {
    powerChoice_.Toggle(kind);
    RenderPower();
  });
  button->setProperty("powerKind", Q(kind));
  return button;
}

QWidget* PcManageDialog::ChoiceChip(const QString& text, bool selected, bool enabled, std::function<void()> action) {
  auto* button = new BoxButton;
  button->setFixedHeight(34);
  button->setEnabled(enabled);
  button->setCheckable(true);
  button->setChecked(selected);
  auto* frame = new CardFrame(10);
  frame->fill = selected ? Ui::HighlightTone.WithAlpha(45) : Ui::CardTone;
  frame->border = selected ? Ui::AccentTone.WithAlpha(153) : Ui::LineTone;
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  Column(frame, 0)->addWidget(Ui::Text(text, 12.5, selected ? Ui::AccentTone : Ui::MutedTone, 600), 0, Qt::AlignCenter);
  Column(button, 0)->addWidget(frame);
  button->setText(QString());
  button->setAccessibleName(text);
  QObject::connect(button, &QAbstractButton::clicked, button, [this, action] {
    action();
    RenderPower();
  });
  return button;
}

}  // namespace Pylonar::UI
