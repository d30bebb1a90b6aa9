// The PC manager's programs page: the running programs, their processes and the pinned ones.
#include "main/remote/manager/ui/pc_manage_dialog.h"

#include "main/remote/manager/ui/pc_manage_widgets.h"

namespace Pylonar::UI {

namespace {

using namespace PcManageWidgets;

}  // namespace

void PcManageDialog::RenderPanels() {
  RenderApps();
  RenderSound();
  RenderMons();
}

void PcManageDialog::RenderApps() {
  processes_->Park();
  Clear(appsPanel_);
  auto* v = static_cast<QVBoxLayout*>(appsPanel_->layout());
  const auto info = manager_->InfoReply();
  if (!info) return v->addWidget(Muted(manager_->Problem() ? Tr("지금은 볼 수 없습니다") : Tr("불러오는 중…")));
  if (!Has(info, PcManager::Req::Apps)) return v->addWidget(Muted(ProblemText(std::string(Rules::UnknownOperation))));
  const bool permitted = Permitted();
  const bool procs = manager_->ProcessesShown;
  std::vector<std::pair<QWidget*, int>> buttons;
  QWidget* right = nullptr;
  if (procs) {
    auto* apps = Ui::Button(Tr("앱"), false, ListGlyph);
    QObject::connect(apps, &QPushButton::clicked, apps, [this] {
      manager_->ProcessesShown = false;
      RenderApps();
    });
    right = apps;
  } else {
    auto* add = Ui::Button(Tr("추가"), false, AddGlyph);
    add->setEnabled(permitted);
    QObject::connect(add, &QPushButton::clicked, add, [this] { PickPin(); });
    auto* list = Ui::Button(Tr("프로세스"), false, ListGlyph);
    QObject::connect(list, &QPushButton::clicked, list, [this] {
      manager_->ProcessesShown = true;
      manager_->NextProcessesAt = 0;
      RenderApps();
    });
    right = Row({{add, 0}, {list, 0}}, 8);
  }
  auto* titles = new QWidget;
  auto* tv = Column(titles, 2);
  tv->addWidget(Ui::Text(procs ? Tr("프로세스") : Tr("앱"), 14, std::nullopt, 600));
  tv->addWidget(Ui::Text(procs ? Tr("실행 중인 프로그램을 이름별로 묶어 보여 줍니다") : Tr("그 PC의 목록에 둔 프로그램"), 12,
                         Ui::MutedTone));
  auto* header = Row({{titles, 1}, {right, 0}}, 8);
  header->setContentsMargins(0, 0, 0, 4);
  v->addWidget(header);
  if (procs) {
    processes_->AddTo(v);
    RenderProcs();
    return;
  }
  if (auto problem = manager_->AppsProblem())
    v->addWidget(Ui::Text(ProblemText(problem), 12.5, Ui::WarningTone, std::nullopt, true));
  const auto list = manager_->AppList().value_or(Json::array());
  if (list.empty() && manager_->AppList()) v->addWidget(Muted(Tr("목록에 둔 프로그램이 없습니다.")));
  for (const auto& app : list) {
    const QString name = Q(TextAt(app, "name")).trimmed();
    const std::string id = TextAt(app, "id");
    const bool running = FlagAt(app, "running");
    const Tone colour = NameColour(name);
    auto* badge = new CardFrame(10);
    badge->setFixedSize(36, 36);
    QColor c = colour.Color();
    c.setAlphaF(0.18);
    badge->fill = Tone::Fixed(c.rgba());
    badge->border = badge->fill;
    Column(badge, 0)->addWidget(Ui::Text(name.isEmpty() ? QString("?") : name.left(1).toUpper(), 16, colour, 700), 0,
                                Qt::AlignCenter);
    auto* state = Row({{ToneBox(running ? Ui::AccentTone : Ui::FaintTone, 255, 255, 4), 0},
                       {Ui::Text(running ? Tr("실행 중") : Tr("실행 중이 아님"), 12, running ? Ui::AccentTone : Ui::MutedTone), 1}},
                      6);
    state->layout()->itemAt(0)->widget()->setFixedSize(7, 7);
    auto* middle = new QWidget;
    auto* mv = Column(middle, 3);
    mv->addWidget(Ui::Text(name, 13.5, std::nullopt, 600));
    mv->addWidget(state);
    QPushButton* main = running ? Ui::Button(Tr("끝내기"), false, StopGlyph) : Ui::Button(Tr("시작"), true, PlayGlyph);
    if (running) main->setProperty(Ui::StyleClasses::Danger, true);
    main->setEnabled(permitted);
    QObject::connect(main, &QPushButton::clicked, main, [this, running, id, name, exe = TextAt(app, "process")] {
      manager_->NextAppsAt = Sys::TickMs() + 2000;
      if (running) return End(exe, {}, false);
      Job([this, id, name] {
        if (manager_->Call(PcManager::Req::LaunchApp, Json{{"id", id}}))
          PostUi([this, name] { Toast(Q(Base::Lang::TrFormat("{0}을(를) 시작했습니다.", name.toStdString())), OkGlyph); });
      });
    });
    QPushButton* stream = nullptr;
    if (StreamOffered()) {
      stream = Ui::Button(Tr("이것만 보기"), false, StreamGlyph);
      stream->setObjectName("stream-app");
      stream->setEnabled(permitted);
      QObject::connect(stream, &QPushButton::clicked, stream, [this, id, name] {
        if (services_.StreamApp) services_.StreamApp(id, {}, name.toStdString());
      });
    }
    auto* remove = Ui::GlyphButton(PinGlyph, Tr("목록에서 빼기"), 12);
    remove->setEnabled(permitted);
    QObject::connect(remove, &QToolButton::clicked, remove, [this, id, name] {
      if (!Ask(Q(Base::Lang::TrFormat("{0}을(를) 목록에서 뺄까요?", name.toStdString())),
               Tr("그 PC의 프로그램은 그대로 남습니다."), Tr("목록에서 빼기"), false))
        return;
      Job([this, id] {
        manager_->Call(PcManager::Req::UnpinApp, Json{{"id", id}});
        manager_->NextAppsAt = 0;
      });
    });
    auto* card = new CardFrame(12);
    card->fill = Ui::CardTone;
    card->border = Ui::LineTone;
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(0);
    h->addWidget(badge, 0, Qt::AlignVCenter);
    h->addSpacing(12);
    h->addWidget(middle, 1, Qt::AlignVCenter);
    h->addWidget(main, 0, Qt::AlignVCenter);
    if (stream) {
      h->addSpacing(8);
      h->addWidget(stream, 0, Qt::AlignVCenter);
    }
    h->addSpacing(4);
    h->addWidget(remove, 0, Qt::AlignVCenter);
    v->addWidget(card);
  }
}

void PcManageDialog::RenderProcs() {
  if (!processes_) return;
  QWidget* list = processes_->List();
  Clear(list);
  auto* v = static_cast<QVBoxLayout*>(list->layout());
  const auto groups = manager_->ProcessGroups();
  if (!groups) return v->addWidget(Muted(Tr("불러오는 중…")));
  const bool permitted = Permitted();
  for (const auto& g : *groups) {
    const std::string name = TextAt(g, "name");
    const bool locked = FlagAt(g, "protected");
    std::vector<int32_t> pids;
    if (auto it = g.find("pids"); it != g.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_number_integer()) pids.push_back(p.get<int32_t>());
    QString shown = Q(Rules::TrimExe(name));
    if (pids.size() >= 2) shown += QString(" (%1)").arg(pids.size());
    auto* label = Ui::Text(shown, 13, locked ? std::optional<Tone>(Ui::FaintTone) : std::nullopt);
    std::string figures = Base::Lang::Format("{0:0.0}%", {NumberIn(g, "cpu").value_or(0)}) + Text::Separator +
                          Activity::Transfers::FormatBytes(LongAt(g, "memory"));
    if (double gpu = NumberIn(g, "gpu").value_or(0); gpu >= 1)
      figures += std::string(Text::Separator) + "GPU " + Base::Lang::Format("{0:0.0}%", {gpu});
    auto* numbers = Ui::Text(Q(figures), 12, Ui::MutedTone);
    numbers->setContentsMargins(8, 0, 8, 0);
    auto* end = Ui::Button(Tr("끝내기"), false);
    Ui::Classed(end);
    end->setEnabled(permitted && !locked);
    if (locked) end->setToolTip(Tr("보호된 시스템 프로그램은 끝낼 수 없습니다."));
    QObject::connect(end, &QPushButton::clicked, end, [this, name, pids, special = FlagAt(g, "fixed")] {
      End(name, pids, special);
      manager_->NextProcessesAt = 0;
    });
    QWidget* stream = nullptr;
    if (StreamOffered() && !locked) {
      auto* b = Ui::GlyphButton(StreamGlyph, Tr("이 프로그램만 보기"), 12);
      b->setObjectName("stream-process");
      QObject::connect(b, &QToolButton::clicked, b, [this, name] {
        if (services_.StreamApp) services_.StreamApp({}, name, Rules::TrimExe(name));
      });
      stream = b;
    }
    auto* row = stream ? Row({{label, 1}, {numbers, 0}, {end, 0}, {stream, 0}}, 0) : Row({{label, 1}, {numbers, 0}, {end, 0}}, 0);
    row->setContentsMargins(0, 1, 0, 1);
    v->addWidget(row);
  }
}

void PcManageDialog::End(const std::string& name, const std::vector<int32_t>& pids, bool special) {
  const std::string label = Rules::TrimExe(name);
  QString message = pids.size() < 2 ? Tr("저장하지 않은 작업은 잃을 수 있습니다.")
                                    : Q(Base::Lang::TrFormat("프로세스 {0}개를 끝냅니다. 저장하지 않은 작업은 잃을 수 있습니다.",
                                                              int(pids.size())));
  if (special) message += Separator + Tr("이 프로그램을 끝내면 그 PC와의 연결도 끊어집니다.");
  const QString title = Q(Base::Lang::TrFormat("{0}을(를) 끝낼까요?", label));
  if (!Ask(title, message, Tr("끝내기"), true)) return;
  Job([this, name, pids, label, title] {
    auto reply = manager_->Call(PcManager::Req::EndProcess, Json{{"name", name}, {"pids", pids}, {"force", false}});
    if (!reply) return;
    if (LongAt(*reply, "left") >= 1) {
      if (!AskFromWorker(title, Tr("아직 실행 중인 프로세스가 있습니다. 강제로 끝낼까요? 저장하지 않은 작업은 사라집니다."),
                         Tr("강제로 끝내기"), true))
        return;
      reply = manager_->Call(PcManager::Req::EndProcess, Json{{"name", name}, {"pids", pids}, {"force", true}});
      if (!reply) return;
    }
    const bool left = LongAt(*reply, "left") >= 1;
    PostUi([this, left, label] {
      Toast(left ? ProblemText(std::string(PcManager::NotEnded)) : Q(Base::Lang::TrFormat("{0}을(를) 끝냈습니다.", label)),
            left ? WarningGlyph : OkGlyph);
    });
  });
}

void PcManageDialog::PickPin() {
  Job([this] {
    auto reply = manager_->Call(PcManager::Req::Startables, Json::object());
    if (!reply) return;
    auto items = PcManager::Items(*reply);
    if (!items) return;
    QStringList names;
    for (const auto& item : *items) {
      std::string n = item.is_string() ? item.get<std::string>() : TextAt(item, "name");
      if (!n.empty()) names << Q(n);
    }
    PostUi([this, names] {
      Modal pick(frame_, Tr("프로그램 추가"), Q(manager_->PcName()), AddGlyph, std::nullopt, 440);
      auto* body = new QWidget;
      auto* v = Column(body, 8);
      auto* search = Ui::Input("", Tr("프로그램 이름 검색"));
      auto* list = new QListWidget;
      list->setMaximumHeight(360);
      list->addItems(names);
      Ui::WatchText(search, [list](const QString& text) {
        const QString t = text.trimmed();
        for (int i = 0; i < list->count(); ++i)
          list->item(i)->setHidden(!t.isEmpty() && !list->item(i)->text().contains(t, Qt::CaseInsensitive));
      });
      v->addWidget(search);
      v->addWidget(list);
      pick.SetContent(body);
      pick.AddButton(Tr("취소"), false);
      pick.AddButton(Tr("확인"), true);
      if (pick.ShowModal() != std::optional<bool>(true) || !list->currentItem()) return;
      const std::string name = list->currentItem()->text().toStdString();
      Job([this, name] {
        if (!manager_->Call(PcManager::Req::PinApp, Json{{"program", name}})) return;
        manager_->NextAppsAt = 0;
        PostUi([this] { Toast(Tr("목록에 추가했습니다."), OkGlyph); });
      });
    });
  });
}

}  // namespace Pylonar::UI
