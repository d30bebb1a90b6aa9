// The PC manager's sound page.
#include "main/remote/manager/ui/pc_manage_dialog.h"

#include "main/remote/manager/ui/pc_manage_widgets.h"

namespace Pylonar::UI {

namespace {

using namespace PcManageWidgets;

}  // namespace

QWidget* PcManageDialog::VolumeRow(const QString& label, const std::string& target, int volume, bool muted, bool enabled) {
  auto* name = Ui::Text(label, 12.5, Ui::MutedTone);
  name->setFixedWidth(130);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(0, 100);
  slider->setValue(volume);
  slider->setEnabled(enabled);
  auto* number = Ui::Text(QString::number(volume), 12.5);
  number->setFixedWidth(30);
  QObject::connect(slider, &QSlider::valueChanged, number, [this, number](int value) {
    number->SetFullText(QString::number(value));
    manager_->LastSliderAt = Sys::TickMs();
  });
  QObject::connect(slider, &QSlider::sliderReleased, slider, [this, slider, target] {
    const int value = slider->value();
    Job([this, target, value] {
      manager_->Call(PcManager::Req::SoundSet, Json{{"target", target}, {"volume", value}});
      manager_->NextMediaAt = 0;
    });
  });
  auto* mute = Ui::GlyphButton(SpeakerGlyph, muted ? Tr("소리 켜기") : Tr("음소거"), 13, muted ? Ui::FaintTone : Ui::AccentTone);
  mute->setEnabled(enabled);
  QObject::connect(mute, &QToolButton::clicked, mute, [this, target, muted] {
    Job([this, target, muted] {
      manager_->Call(PcManager::Req::SoundSet, Json{{"target", target}, {"mute", !muted}});
      manager_->NextMediaAt = 0;
    });
  });
  return Row({{name, 0}, {slider, 1}, {number, 0}, {mute, 0}}, 8);
}

void PcManageDialog::RenderSound() {
  Clear(soundPanel_);
  auto* v = static_cast<QVBoxLayout*>(soundPanel_->layout());
  const auto info = manager_->InfoReply();
  const auto sound = manager_->SoundReply();
  if (!info || !sound) {
    if (info && !Has(info, PcManager::Req::SoundState)) return v->addWidget(Muted(ProblemText(std::string(Rules::UnknownOperation))));
    // The PC answered, but could not read its sound: say so rather than loading for ever.
    if (info && !manager_->Problem()) {
      if (auto problem = manager_->SoundProblem())
        return v->addWidget(Ui::Text(Tr("그 PC의 소리 상태를 읽지 못했습니다.") + Separator + ProblemText(problem), 12.5,
                                     Ui::WarningTone, std::nullopt, true));
    }
    return v->addWidget(Muted(manager_->Problem() ? Tr("지금은 볼 수 없습니다") : Tr("불러오는 중…")));
  }
  const bool permitted = Permitted();
  const Json& s = *sound;
  auto outputs = s.value("outputs", Json::array());
  auto master = s.find(MasterTarget);
  const bool hasMaster = master != s.end() && master->is_object();
  if (outputs.empty() && !hasMaster) {
    v->addWidget(Muted(Tr("소리 출력 장치가 없습니다.")));
  } else {
    auto* box = new QComboBox;
    box->setMinimumWidth(260);
    box->setEnabled(permitted);
    const std::string current = hasMaster ? TextAt(*master, "id") : std::string();
    int selected = -1;
    for (const auto& o : outputs) {
      box->addItem(Q(TextAt(o, "name")), Q(TextAt(o, "id")));
      if (TextAt(o, "id") == current) selected = box->count() - 1;
    }
    box->setCurrentIndex(selected);
    QObject::connect(box, &QComboBox::activated, box, [this, box, current](int index) {
      const std::string id = box->itemData(index).toString().toStdString();
      if (id.empty() || id == current) return;
      Job([this, id] {
        manager_->Call(PcManager::Req::DefaultOutput, Json{{"id", id}});
        manager_->NextMediaAt = 0;
      });
    });
    v->addWidget(Ui::Field(Tr("출력 장치"), box));
    if (hasMaster)
      v->addWidget(VolumeRow(Tr("전체 음량"), MasterTarget, int(LongAt(*master, "volume")), FlagAt(*master, "mute"), permitted));
  }
  if (auto mic = s.find(MicrophoneTarget); mic != s.end() && mic->is_object() && LongAt(*mic, "volume") >= 0 &&
                                          mic->contains("volume"))
    v->addWidget(VolumeRow(Tr("마이크"), MicrophoneTarget, int(LongAt(*mic, "volume")), FlagAt(*mic, "mute"), permitted));
  if (auto sessions = s.find("sessions"); sessions != s.end() && sessions->is_array())
    for (const auto& session : *sessions)
      v->addWidget(VolumeRow(Q(TextAt(session, "name")), TextAt(session, SessionKey), int(LongAt(session, "volume")),
                             FlagAt(session, "mute"), permitted));
}

}  // namespace Pylonar::UI
