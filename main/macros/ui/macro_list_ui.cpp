// The macro list of a session's host: cards with run, edit and menu, recording and the run
// log; and copying a macro to another saved RDP host.
#include <QApplication>
#include <QGridLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "main/base/app.h"
#include "main/macros/macro_store.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_parts.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "platform/clock.h"

namespace Pylonar::MacroUi {

using Base::Lang;
using Macros::MacroGlyphs;
using Macros::MacroTexts;
using UI::Ui;

namespace {

class MacroCard : public UI::CardFrame {
 public:
  explicit MacroCard(std::function<void()> open) : UI::CardFrame(14), open_(std::move(open)) {
    setCursor(Qt::PointingHandCursor);
    fill = Ui::CardTone;
    border = Ui::Line;
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && open_) open_();
  }

 private:
  std::function<void()> open_;
};

class ListDialog : public QObject {
 public:
  ListDialog(QWidget* owner, MacroView& view) : owner_(owner), view_(view) {}

  void Exec() {
    const std::string hostId = view_.HostId();
    int64_t now = Sys::UnixMs();
    std::string subtitle = view_.HostTitle();
    if (auto next = Macros::MacroScheduler::NextDue(Macros::MacroStore::Instance().ForHost(hostId), now))
      subtitle += MacroTexts::Separator +
                  Lang::TrFormat("다음 예약: {0} {1}", MacroTexts::WhenText(next->AtMs, now), next->Which.Name);
    UI::Modal dialog(owner_, Q(MacroTexts::RunStateWord(false, false)), Q(subtitle), G(MacroGlyphs::Play), Ui::Accent, 580);
    Base::App::Log("Macro list opened for " + view_.HostTitle());
    dialog.setObjectName("macroList");
    dialog_ = &dialog;
    auto* column = Column(8, &list_);
    dialog.SetContent(Scroll(column, 520));
    auto* record = Ui::Button(TrQ("새로 녹화"), false, G(MacroGlyphs::Record));
    QObject::connect(record, &QPushButton::clicked, &dialog, [this] {
      pending_ = [this] { StartRecording(owner_, view_); };
      dialog_->Close(true);
    });
    auto* log = Ui::Button(TrQ("실행 기록"), false, G(MacroGlyphs::Log));
    QObject::connect(log, &QPushButton::clicked, &dialog, [this] {
      LogChoice r = RunLog(dialog_, view_);
      if (!r.Chosen) return;
      if (r.Run) {
        pending_ = [this, m = r.Which] { Run(owner_, view_, m, Macros::MacroLog::Vias::DIRECT); };
        dialog_->Close(true);
        return;
      }
      EditMacro(owner_, view_, r.Which, dialog_);
      Rebuild();
    });
    dialog.Footer()->addWidget(record);
    dialog.Footer()->addSpacing(8);
    dialog.Footer()->addWidget(log);
    dialog.AddButton(TrQ("닫기"), true);
    Rebuild();
    QPointer<UI::Modal> alive(&dialog);
    auto conn = Macros::MacroStore::Instance().Changed().connect([this, alive](bool) {
      QMetaObject::invokeMethod(qApp, [this, alive] {
        if (alive) Rebuild();
      }, Qt::QueuedConnection);
    });
    dialog.ShowModal();
    conn.disconnect();
    dialog_ = nullptr;
    if (pending_) pending_();
    else view_.FocusSurface();
  }

 private:
  void Rebuild() {
    if (!dialog_) return;
    ClearLayout(list_);
    const std::string hostId = view_.HostId();
    auto macros = Macros::MacroStore::Instance().ForHost(hostId);
    if (macros.empty()) {
      QVBoxLayout* v = nullptr;
      auto* box = Column(8, &v);
      box->setContentsMargins(4, 4, 4, 8);
      v->addWidget(Ui::Text(TrQ("아직 저장된 매크로가 없습니다"), 15, Ui::Strong, 600, true));
      const std::string hints[3] = {Lang::Tr("세션 도구 모음의 매크로 버튼에서 새로 녹화를 고릅니다."),
                                    Lang::Tr("원격 컴퓨터에서 평소처럼 조작합니다."),
                                    Lang::Tr("매크로 버튼을 다시 눌러 녹화를 끝내고 저장합니다.")};
      for (int i = 0; i < 3; ++i)
        v->addWidget(Ui::Text(QString::number(i + 1) + Q(MacroTexts::Separator) + Q(hints[i]), 13,
                              Ui::Secondary, std::nullopt, true));
      auto* card = Ui::ClothButton(box, 16);
      card->setObjectName("macroListEmpty");
      list_->addWidget(card);
      list_->addStretch(1);
      return;
    }
    int64_t now = Sys::UnixMs();
    for (const Macro& m : macros) {
      auto* card = new MacroCard([this, m] {
        EditMacro(owner_, view_, m, dialog_);
        Rebuild();
      });
      card->setObjectName("macroCard");
      auto* grid = new QGridLayout(card);
      grid->setContentsMargins(12, 12, 12, 12);
      auto* run = new QToolButton;
      run->setText(G(MacroGlyphs::Play));
      run->setFixedSize(44, 44);
      run->setToolTip(TrQ("실행"));
      run->setObjectName("macroCardRun");
      run->setStyleSheet(QString("QToolButton { border-radius: 22px; background: %1; color: %2; font-size: 16px; }")
                             .arg(Ui::Accent.WithAlpha(45).Color().name(QColor::HexArgb), Ui::AccentText.Color().name()));
      QObject::connect(run, &QToolButton::clicked, card, [this, m] {
        pending_ = [this, m] { Run(owner_, view_, m, Macros::MacroLog::Vias::DIRECT); };
        dialog_->Close(true);
      });
      grid->addWidget(run, 0, 0, Qt::AlignVCenter);
      QVBoxLayout* t = nullptr;
      auto* texts = Column(2, &t);
      texts->setContentsMargins(12, 0, 8, 0);
      auto* name = Ui::Text(Q(m.Name), 14, Ui::Strong, 600);
      name->setTextFormat(Qt::PlainText);
      t->addWidget(name);
      t->addWidget(Ui::Text(Q(MacroTexts::SummaryText(m.Steps)), 12, Ui::Secondary));
      auto chips = MacroTexts::DetailChips(m, macros, now);
      if (!chips.empty()) {
        auto* chipBox = new QWidget;
        chipBox->setContentsMargins(0, 3, 0, 0);
        auto* flow = new UI::FlowLayout(chipBox, 4);
        for (const auto& c : chips) {
          auto* inner = new QWidget;
          auto* h = new QHBoxLayout(inner);
          h->setContentsMargins(0, 0, 0, 0);
          h->setSpacing(4);
          if (!c.Glyph.empty()) h->addWidget(Ui::IconText(Q(c.Glyph), 10, Ui::AccentText));
          auto* text = Ui::Text(Q(c.Text), 11, Ui::AccentText);
          text->setTextFormat(Qt::PlainText);
          text->setMaximumWidth(180);
          h->addWidget(text);
          auto* chip = Framed(inner, Ui::Accent.WithAlpha(35), UI::Tone::Fixed(0), 6, 6, 1, 6, 1);
          chip->setObjectName("macroChip");
          flow->addWidget(chip);
        }
        t->addWidget(chipBox);
      }
      grid->addWidget(texts, 0, 1, Qt::AlignVCenter);
      grid->setColumnStretch(1, 1);
      auto* edit = Ui::GlyphButton(G(MacroGlyphs::Edit), TrQ("편집"), 13);
      QObject::connect(edit, &QToolButton::clicked, card, [this, m] {
        EditMacro(owner_, view_, m, dialog_);
        Rebuild();
      });
      grid->addWidget(edit, 0, 2);
      auto* more = Ui::GlyphButton(G(MacroGlyphs::More), TrQ("더 보기"), 13);
      more->setObjectName("macroCardMore");
      QObject::connect(more, &QToolButton::clicked, card, [this, m, more] {
        auto* menu = new QMenu(more);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        FillCardMenu(*menu, m);
        Ui::Menu(menu, more, Ui::BelowRight);
      });
      grid->addWidget(more, 0, 3);
      list_->addWidget(card);
    }
    list_->addStretch(1);
  }

 public:
  void FillCardMenu(QMenu& menu, const Macro& m) {
    const std::string hostId = view_.HostId();
    auto after = [this](std::function<void()> f) {
      return [this, f] {
        f();
        Rebuild();
      };
    };
    QObject::connect(menu.addAction(G(MacroGlyphs::Edit) + "  " + TrQ("편집")), &QAction::triggered, dialog_,
                     after([this, m] { EditMacro(owner_, view_, m, dialog_); }));
    QObject::connect(menu.addAction(G(MacroGlyphs::Options) + "  " + TrQ("실행 옵션")), &QAction::triggered, dialog_,
                     after([this, m, hostId] {
                       if (auto r = RunOptions(dialog_, m)) Macros::MacroStore::Instance().Replace(hostId, *r);
                     }));
    QObject::connect(menu.addAction(G(MacroGlyphs::Edit) + "  " + TrQ("이름 바꾸기")), &QAction::triggered, dialog_,
                     after([this, m, hostId] {
                       auto typed = UI::Dialogs::Prompt(dialog_, TrQ("이름 바꾸기"), TrQ("이름"), Q(m.Name));
                       if (!typed || typed->trimmed().isEmpty()) return;
                       Macro r = m;
                       r.Name = typed->trimmed().toStdString();
                       Macros::MacroStore::Instance().Replace(hostId, r);
                     }));
    QObject::connect(menu.addAction(G(MacroGlyphs::Keyboard) + "  " + (m.OnBar ? TrQ("고정 풀기") : TrQ("고정하기"))),
                     &QAction::triggered, dialog_, after([m, hostId] {
                       Macro r = m;
                       r.OnBar = !m.OnBar;
                       Macros::MacroStore::Instance().Replace(hostId, r);
                     }));
    QObject::connect(menu.addAction(G(MacroGlyphs::Copy) + "  " + TrQ("다른 PC로 복사")), &QAction::triggered, dialog_,
                     after([this, m] { CopyToHost(owner_, dialog_, view_, m); }));
    menu.addSeparator();
    auto* del = menu.addAction(G(MacroGlyphs::Delete) + "  " + TrQ("삭제"));
    QObject::connect(del, &QAction::triggered, dialog_, after([this, m, hostId] {
                       if (UI::Dialogs::Ask(dialog_, Q(Lang::TrFormat("{0} 삭제", m.Name)),
                                            Q(MacroTexts::SummaryText(m.Steps)), TrQ("삭제"), true))
                         Macros::MacroStore::Instance().Remove(hostId, m.Id);
                     }));
  }

 private:
  QWidget* owner_;
  MacroView& view_;
  UI::Modal* dialog_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::function<void()> pending_;
};

}  // namespace

void MacroList(QWidget* owner, MacroView& view) {
  ListDialog list(owner, view);
  list.Exec();
}

void CopyToHost(QWidget* owner, QWidget* parent, MacroView& view, const Macro& macro) {
  const auto& hostsFn = view.Program().rdpHosts;
  std::vector<Neighbours::Target> hosts;
  for (auto& h : hostsFn ? hostsFn() : std::vector<Neighbours::Target>())
    if (h.Rdp && h.Id != view.HostId()) hosts.push_back(h);
  std::sort(hosts.begin(), hosts.end(), [](const Neighbours::Target& a, const Neighbours::Target& b) {
    return QString::compare(Q(a.Title), Q(b.Title), Qt::CaseInsensitive) < 0;
  });
  if (hosts.empty()) {
    UI::Dialogs::Info(parent, TrQ("다른 PC로 복사"), TrQ("복사할 다른 원격 데스크톱 PC가 없습니다."), G(MacroGlyphs::Copy));
    return;
  }
  UI::Modal dialog(parent, Q(Lang::TrFormat("{0} 복사", macro.Name)), QString(), G(MacroGlyphs::Copy), std::nullopt, 440);
  dialog.setObjectName("macroCopy");
  QVBoxLayout* v = nullptr;
  auto* column = Column(6, &v);
  std::optional<Neighbours::Target> chosen;
  for (const auto& h : hosts) {
    auto* b = new QPushButton;
    b->setObjectName("copyTarget");
    b->setAccessibleName(Q(h.Title));
    auto* row = new QHBoxLayout(b);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(Ui::IconText(h.Glyph, 14, h.Tone));
    auto* title = Ui::Text(Q(h.Title), 13.5, Ui::Strong);
    title->setTextFormat(Qt::PlainText);
    row->addWidget(title, 1);
    b->setMinimumHeight(40);
    Ui::Classed(Ui::StyleClasses::Key, b);
    QObject::connect(b, &QPushButton::clicked, &dialog, [&, h] {
      chosen = h;
      dialog.Close(true);
    });
    v->addWidget(b);
  }
  v->addStretch(1);
  dialog.SetContent(Scroll(column, 420));
  dialog.AddButton(TrQ("취소"), false);
  dialog.ShowModal();
  if (!chosen) return;
  Macro copy = macro;
  copy.Id = Macro::NewId();
  copy.FromHost = view.HostTitle();
  Macros::MacroStore::Instance().Add(chosen->Id, copy);
  Base::App::Log("Macro copied to another host: " + macro.Name);
  view.Notify(Lang::TrFormat("{0}에 복사했습니다.", chosen->Title), MacroGlyphs::Copy, 4500);
  (void)owner;
}

}  // namespace Pylonar::MacroUi
