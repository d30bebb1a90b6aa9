// The PC manager's overview page.
#include "main/remote/manager/ui/pc_manage_dialog.h"

#include "main/remote/manager/ui/pc_manage_widgets.h"

namespace Pylonar::UI {

namespace {

using namespace PcManageWidgets;

}  // namespace

void PcManageDialog::RenderOverview() {
  Clear(overviewPanel_);
  auto* v = static_cast<QVBoxLayout*>(overviewPanel_->layout());
  if (manager_->Problem()) return v->addWidget(Muted(Tr("지금은 볼 수 없습니다")));
  const auto live = manager_->LiveReply();
  const auto over = manager_->OverviewReply();
  if (!live && !over) return v->addWidget(Muted(Tr("불러오는 중…")));
  const Json l = live.value_or(Json::object()), o = over.value_or(Json::object());
  auto& trend = manager_->Trend();
  auto spark = [&](auto select, Tone tone) {
    auto* s = new PcSpark;
    s->Series = trend.Series(select);
    s->Color = tone.Color();
    return s;
  };
  auto degrees = [](double t) { return Q(Base::Lang::Format("{0:0}\u00B0C", {t})); };
  std::vector<QWidget*> tiles;
  auto cpuTemp = NumberIn(l, "temperature");
  tiles.push_back(StatTile(CpuGlyph, CpuTone(), "CPU", Q(Text::PercentText(NumberIn(l, "cpu"))),
                           cpuTemp ? std::optional<QString>(degrees(*cpuTemp)) : std::nullopt,
                           spark([](const Companion::TrendPoint& p) { return p.Cpu; }, CpuTone())));
  const double total = NumberIn(l, "memory_total").value_or(0), used = NumberIn(l, "memory_used").value_or(0);
  tiles.push_back(StatTile(MemGlyph, MemTone, Tr("메모리"),
                           Q(total >= 1 ? Text::PercentText(used * 100 / total) : Text::Placeholder),
                           total >= 1 ? std::optional<QString>(Q(Text::GbText(used) + Text::Separator + Text::GbText(total)))
                                      : std::nullopt,
                           spark([](const Companion::TrendPoint& p) { return p.Mem; }, MemTone)));
  QStringList gpuFacts;
  if (auto t = NumberIn(l, "gpu_temperature")) gpuFacts << degrees(*t);
  if (auto b = NumberIn(l, "gpu_bytes"); b && *b > 0) gpuFacts << Q(Text::GbText(*b));
  tiles.push_back(StatTile(ManagerGlyph, GpuTone, "GPU", Q(Text::PercentText(NumberIn(l, "gpu"))),
                           gpuFacts.isEmpty() ? std::nullopt : std::optional<QString>(gpuFacts.join(Text::Separator)),
                           spark([](const Companion::TrendPoint& p) { return p.Gpu; }, GpuTone)));
  auto* net = new PcSpark;
  net->Series = trend.Series([](const Companion::TrendPoint& p) { return std::optional<double>(double(p.NetIn)); });
  net->Series2 = trend.Series([](const Companion::TrendPoint& p) { return std::optional<double>(double(p.NetOut)); });
  net->FullScale = Companion::PcTrend::NetFullScale(net->Series, *net->Series2);
  net->Color = NetTone.Color();
  net->Color2 = Ui::MutedTone.Color();
  tiles.push_back(StatTile(NetGlyph, NetTone, Tr("네트워크"),
                           live ? Q("\u2193 " + Text::RateText(NumberIn(l, "received").value_or(0))) : Q(Text::Placeholder),
                           live ? std::optional<QString>(Q("\u2191 " + Text::RateText(NumberIn(l, "sent").value_or(0))))
                                : std::nullopt,
                           net));
  v->addWidget(Grid(tiles, 4, 10));

  if (auto drives = o.find("drives"); drives != o.end() && drives->is_array() && !drives->empty()) {
    v->addWidget(SectionTitle(Tr("디스크"), false));
    for (const auto& d : *drives) {
      const int64_t t = LongAt(d, "total"), f = LongAt(d, "free");
      const double usedPercent = t < 1 ? 0 : double(t - f) * 100 / double(t);
      auto* name = Row({{Ui::IconText(DiskGlyph, 15, Ui::MutedTone), 0}, {Ui::Text(Q(TextAt(d, "name")), 13, std::nullopt, 600), 1}}, 8);
      name->setFixedWidth(120);
      auto* figures = new QWidget;
      figures->setFixedWidth(190);
      auto* fv = Column(figures, 0);
      fv->setContentsMargins(14, 0, 0, 0);
      auto* top = Ui::Text(Q(Base::Lang::Format("{0:0}%", {usedPercent}) + Text::Separator +
                              Base::Lang::TrFormat("{0} 남음", Activity::Transfers::FormatBytes(f))),
                           12.5, std::nullopt, 600);
      top->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      auto* bottom = Ui::Text(Q(Activity::Transfers::FormatBytes(t)), 11, Ui::MutedTone);
      bottom->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      fv->addWidget(top);
      fv->addWidget(bottom);
      auto* row = Row({{name, 0}, {new UsageBar(usedPercent, 8), 1}, {figures, 0}}, 0);
      row->setContentsMargins(0, 6, 0, 0);
      v->addWidget(row);
    }
  }

  struct Fact {
    QString glyph, label, value;
  };
  std::vector<Fact> facts;
  if (int64_t up = LongAt(o, "uptime"); up > 0) facts.push_back({TimerGlyph, Tr("켜져 있던 시간"), Q(Text::DurationText(up))});
  if (auto os = TextAt(o, "os"); !os.empty()) facts.push_back({SystemGlyph, Tr("운영 체제"), Q(os)});
  if (auto n = o.find("network"); n != o.end() && n->is_object()) {
    const bool wireless = TextAt(*n, "kind") == "wireless";
    QString value = wireless ? QString("Wi-Fi") : Tr("유선");
    if (int64_t speed = LongAt(*n, "speed"); speed >= 1) value += Text::Separator + Q(Text::RateText(double(speed)));
    facts.push_back({NetGlyph, Tr("네트워크"), value});
  }
  if (auto cpu = TextAt(o, "cpu"); !cpu.empty()) facts.push_back({CpuGlyph, Tr("프로세서"), Q(Text::ShortCpuName(cpu))});
  if (!facts.empty()) {
    v->addWidget(SectionTitle(Tr("시스템"), false));
    std::vector<QWidget*> cells;
    for (const auto& f : facts) {
      auto* badge = ToneBox(Ui::AccentTone, 30, 30, 10);
      badge->setFixedSize(30, 30);
      Column(badge, 0)->addWidget(Ui::IconText(f.glyph, 14, Ui::AccentTone), 0, Qt::AlignCenter);
      auto* col = new QWidget;
      auto* cv = Column(col, 1);
      cv->addWidget(Ui::Text(f.label, 11.5, Ui::MutedTone));
      auto* value = Ui::Text(f.value, 13, std::nullopt, 600);
      value->setToolTip(f.value);
      cv->addWidget(value);
      auto* cell = Row({{badge, 0}, {col, 1}}, 10);
      cell->setContentsMargins(0, 4, 10, 4);
      cells.push_back(cell);
    }
    auto* card = new CardFrame(14);
    card->fill = Ui::CardTone;
    card->border = Ui::LineTone;
    auto* cl = Column(card, 0);
    cl->setContentsMargins(14, 10, 4, 10);
    cl->addWidget(Grid(cells, 2, 0));
    v->addWidget(card);
  }
}

}  // namespace Pylonar::UI
