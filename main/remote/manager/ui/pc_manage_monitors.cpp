// The PC manager's monitors page.
#include "main/remote/manager/ui/pc_manage_dialog.h"

#include "main/remote/manager/ui/pc_manage_widgets.h"

namespace Pylonar::UI {

namespace {

using namespace PcManageWidgets;

}  // namespace

void PcManageDialog::RenderMons() {
  Clear(monitorsPanel_);
  auto* v = static_cast<QVBoxLayout*>(monitorsPanel_->layout());
  const auto info = manager_->InfoReply();
  const auto monitors = manager_->MonitorList();
  if (!info || !monitors) {
    if (info && !Has(info, PcManager::Req::Monitors)) v->addWidget(Muted(ProblemText(std::string(Rules::UnknownOperation))));
    else v->addWidget(Muted(manager_->Problem() ? Tr("지금은 볼 수 없습니다") : Tr("불러오는 중…")));
  } else {
    const bool permitted = Permitted();
    const auto live = manager_->LiveReply();
    const bool locked = live && live->value(PcManager::Key::Locked, false);
    for (const auto& m : *monitors) {
      const Json id = m.value("id", Json());
      std::string raw = TextAt(m, "name");
      const bool isVirtual = FlagAt(m, "virtual") || Sys::AsciiLower(raw).rfind(VirtualPrefix, 0) == 0;
      const QString name = isVirtual ? Tr("가상 디스플레이") : Q(raw);
      const bool primary = FlagAt(m, "primary"), covered = FlagAt(m, "covered"), ddc = FlagAt(m, "ddc");
      const int64_t w = LongAt(m, "width"), h = LongAt(m, "height");
      QStringList details;
      if (w > 0 && h > 0) details << QString("%1 \u00D7 %2").arg(w).arg(h);
      if (primary) details << Tr("주 모니터");
      if (covered) details << Tr("가려짐");
      auto* column = new QWidget;
      auto* cv = Column(column, 3);
      cv->setContentsMargins(14, 0, 10, 0);
      cv->addWidget(Ui::Text(name, 13.5, std::nullopt, 600));
      cv->addWidget(Ui::Text(details.join(Separator), 12, Ui::MutedTone));
      std::vector<std::pair<QWidget*, int>> buttons;
      auto* actions = new QWidget;
      auto* ah = new QHBoxLayout(actions);
      ah->setContentsMargins(0, 0, 0, 0);
      ah->setSpacing(6);
      if (covered) {
        auto* b = Ui::Button(Tr("가림 해제"), false, CameraGlyph);
        b->setEnabled(permitted);
        QObject::connect(b, &QPushButton::clicked, b, [this, id] { MonSet(id, "uncover"); });
        ah->addWidget(b);
      } else {
        auto* off = Ui::Button(Tr("끄기"), false, PowerGlyph);
        off->setProperty(Ui::StyleClasses::Danger, true);
        off->setEnabled(permitted);
        QObject::connect(off, &QPushButton::clicked, off, [this, id, ddc, name] {
          std::string op = "cover";
          if (ddc) {
            Modal ask(frame_, Q(Base::Lang::TrFormat("{0} 끄기", name.toStdString())), QString(), PowerGlyph, std::nullopt, 440);
            ask.SetContent(Ui::Text(Tr("화면을 검게 가리거나 모니터 전원을 끌 수 있습니다."), 13, std::nullopt, std::nullopt, true));
            ask.AddButton(Tr("가리기"), false, {}, std::nullopt, true, false);
            ask.AddButton(Tr("전원 끄기"), true, {}, std::nullopt, true, true);
            auto r = ask.ShowModal();
            if (!r) return;
            op = *r ? "off" : "cover";
          }
          MonSet(id, op);
        });
        ah->addWidget(off);
      }
      if (ddc) {
        auto* on = Ui::Button(Tr("켜기"), false, PowerGlyph);
        on->setEnabled(permitted);
        QObject::connect(on, &QPushButton::clicked, on, [this, id] { MonSet(id, "on"); });
        ah->addWidget(on);
      }
      auto* shot = Ui::Button(Tr("화면 보기"), false, CameraGlyph);
      shot->setEnabled(!locked);
      QObject::connect(shot, &QPushButton::clicked, shot, [this, id, name] { Shot(id, name); });
      ah->addWidget(shot);
      auto* card = new CardFrame(14);
      card->fill = Ui::CardTone;
      card->border = primary ? Ui::AccentTone.WithAlpha(114) : Ui::LineTone;
      auto* ch = new QHBoxLayout(card);
      ch->setContentsMargins(14, 12, 14, 12);
      ch->addWidget(new MonitorThumb(int(LongAt(m, "number")), double(w), double(h), primary, covered), 0, Qt::AlignVCenter);
      ch->addWidget(column, 1, Qt::AlignVCenter);
      ch->addWidget(actions, 0, Qt::AlignVCenter);
      v->addWidget(card);
    }
  }
  if (info && Has(info, PcManager::Req::RestoreDisplays)) {
    auto* restore = Ui::Button(Tr("되돌리기"), false, RestartGlyph);
    restore->setEnabled(Permitted());
    QObject::connect(restore, &QPushButton::clicked, restore, [this, restore] {
      restore->setEnabled(false);
      Job([this] {
        const bool ok = manager_->Call(PcManager::Req::RestoreDisplays, Json::object()).has_value();
        manager_->NextMediaAt = 0;
        PostUi([this, ok] {
          if (ok) Toast(Tr("화면 배치를 되돌렸습니다."), OkGlyph);
          RenderMons();
        });
      });
    });
    auto* card = NoticeCard(RestartGlyph, Ui::WarningTone, Tr("화면 배치 되돌리기"),
                            Tr("가상 디스플레이를 끄고 원래 화면 배치로 돌아갑니다."), restore, {});
    card->setContentsMargins(0, 8, 0, 0);
    v->addWidget(card);
  }
}

void PcManageDialog::MonSet(const Json& id, const std::string& operation) {
  Job([this, id, operation] {
    const bool ok = manager_->Call(PcManager::Req::MonitorOp, Json{{"id", id}, {"action", operation}}).has_value();
    manager_->NextMediaAt = 0;
    if (!ok) return;
    if (operation == "cover") PostUi([this] { Toast(Tr("모니터를 가렸습니다."), OkGlyph); });
    if (operation == "off") PostUi([this] { Toast(Tr("모니터 전원을 껐습니다."), OkGlyph); });
    manager_->ReloadMonitors();
  });
}

void PcManageDialog::Shot(const Json& id, const QString& title) {
  Job([this, id, title] {
    auto shot = manager_->Screenshot(Json{{"id", id}, {"side", ShotSide}});
    if (!shot) return;  // the exchange itself failed
    auto bytes = shot->first;
    auto problem = shot->second;
    PostUi([this, bytes, problem, title] {
      QPixmap picture;
      if (!bytes || !picture.loadFromData(bytes->data(), uint(bytes->size()))) {
        Toast(ProblemText(problem.value_or(PcManager::LinkLost)), WarningGlyph);
        return;
      }
      Modal view(frame_, title, Q(manager_->PcName()), CameraGlyph, std::nullopt, 900);
      auto* label = new QLabel;
      label->setPixmap(picture.scaled(900, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      label->setAlignment(Qt::AlignCenter);
      view.SetContent(label);
      view.AddButton(Tr("닫기"), false);
      view.ShowModal();
    });
  });
}

}  // namespace Pylonar::UI
