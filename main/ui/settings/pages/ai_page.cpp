// The AI page: keys with the active one chosen by a radio button, editing through the key
// editor, and the six limits of the assistant.
#include "main/ui/settings/pages/ai_page.h"

#include <charconv>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/ssh/assist/ai_key_store.h"
#include "main/ssh/assist/ui/ai_panel.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/page_parts.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

using Ssh::AiKeyStore;

namespace {

std::optional<int> Whole(const std::string& key) {
  int v = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return v;
}

std::vector<std::pair<std::string, QString>> Counted(const std::vector<int>& values, const std::function<std::string(int)>& label) {
  std::vector<std::pair<std::string, QString>> out;
  for (int v : values) out.push_back({std::to_string(v), Q(label(v))});
  return out;
}
}  // namespace

std::string AiPage::Detail(const std::string& provider, const std::string& tier, const std::string& model,
                           const std::string& key) {
  std::string out = provider + " · " + tier;
  if (!model.empty()) out += " · " + model;
  // The tail only when the key is longer than the tail itself.
  if (key.size() >= 5) out += " · ••••" + key.substr(key.size() - 4);
  return out;
}

void AiPage::ShowKeys(QWidget* section, std::shared_ptr<AiKeyStore> store, QWidget* dialog) {
  auto* v = qobject_cast<QVBoxLayout*>(section->layout());
  ClearLayout(v);
  auto entries = store->Entries();
  auto active = store->Active();
  QPointer<QWidget> sec(section);
  QPointer<QWidget> over(dialog);
  auto again = [sec, store, over] {
    if (sec) ShowKeys(sec, store, over);
  };
  if (entries.empty()) v->addWidget(Ui::Text(Tr("아직 저장한 키가 없습니다."), 12.5, Ui::SubTone, std::nullopt, true));
  auto* group = new QButtonGroup(section);
  bool first = true;
  for (const auto& e : entries) {
    bool isActive = active && active->Id == e.Id;
    auto* row = new QWidget;
    row->setObjectName("settingsAiKey");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, first ? 0 : 8, 0, 0);
    h->setSpacing(0);
    first = false;
    auto* radio = new QRadioButton;
    radio->setChecked(isActive);
    radio->setToolTip(Tr("이 키를 씁니다"));
    group->addButton(radio);
    std::string id = e.Id;
    QObject::connect(radio, &QRadioButton::toggled, radio, [store, id](bool on) {
      if (on) store->SetActive(id);
    });
    h->addWidget(radio, 0, Qt::AlignVCenter);
    h->addSpacing(10);
    auto* texts = new QWidget;
    auto* tv = new QVBoxLayout(texts);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(2);
    auto* name = Ui::Text(Q(e.Name) + (isActive ? " " + Tr("(쓰는 중)") : QString()), 13.5, Ui::TextTone, isActive ? 600 : 400);
    name->setTextFormat(Qt::PlainText);
    auto* detail = Ui::Text(Q(Detail(AiKeyStore::ProviderName(e.Kind), e.TierLabel(), e.ModelName(), e.Key)), 12, Ui::SubTone);
    detail->setTextFormat(Qt::PlainText);
    detail->setObjectName("settingsAiKeyDetail");
    tv->addWidget(name);
    tv->addWidget(detail);
    h->addWidget(texts, 1);
    auto* edit = Ui::GlyphButton(QString(QChar(0x270E)), Tr("고치기"), 13);
    auto* del = Ui::GlyphButton(QString(QChar(0x2715)), Tr("지우기"), 13);
    AiKeyStore::Entry entry = e;
    QObject::connect(edit, &QToolButton::clicked, edit, [store, over, entry, again] {
      Ssh::AiKeyEditor::Show(over, *store, entry);
      again();
    });
    QObject::connect(del, &QToolButton::clicked, del, [store, over, entry, again] {
      if (!Dialogs::Ask(over, Q(Base::Lang::TrFormat("{0}을(를) 지울까요?", entry.Name)), Tr("이 키는 이 PC와 계정에서 지워집니다."),
                        Tr("지우기"), true))
        return;
      store->Remove(entry.Id);
      again();
    });
    h->addWidget(edit);
    h->addWidget(del);
    v->addWidget(row);
  }
  auto* add = Ui::Button(Tr("키 더하기"), false, "+");
  add->setObjectName("settingsAiAdd");
  QObject::connect(add, &QPushButton::clicked, add, [store, over, again] {
    Ssh::AiKeyEditor::Show(over, *store, std::nullopt);
    again();
  });
  auto* bar = new QWidget;
  auto* bh = new QHBoxLayout(bar);
  bh->setContentsMargins(0, 14, 0, 0);
  bh->addStretch(1);
  bh->addWidget(add);
  v->addWidget(bar);
}

QWidget* AiPage::Build(const SettingsPageContext& context) {
  QWidget* page = SettingRows::PageHead(Tr("AI 도우미"), Tr("SSH 터미널에서 명령을 제안하고 실행하는 도우미입니다."));
  std::shared_ptr<AiKeyStore> store = SettingsPagesSetup::Of(context)->aiKeys;
  auto* note = Ui::Text(Tr("키는 이 PC에 봉인해 두고 계정과 맞출 때만 암호화해 올립니다."), 12.5, Ui::SubTone, std::nullopt, true);
  note->setContentsMargins(0, 10, 0, 0);
  qobject_cast<QVBoxLayout*>(page->layout())->addWidget(note);
  if (!store) return page;
  // The page holds the store while it lives, so the rows' handlers never outlive it.
  QWidget* keys = SettingRows::Section(page, Tr("키"));
  ShowKeys(keys, store, context.dialog ? static_cast<QWidget*>(context.dialog) : page);

  auto whole = [](const char* what, std::function<void(int)> set) {
    return [what, set](const std::string& k) {
      auto v = Whole(k);
      if (!v) {
        Base::App::Log(std::string("Settings: ") + what + " got a choice that is no whole number: " + k);
        return;
      }
      set(*v);
    };
  };
  AiKeyStore* s = store.get();
  QWidget* run = SettingRows::Section(page, Tr("자동 실행"));
  SettingRows::ToggleRow(run, Tr("제안한 명령을 바로 실행"), Tr("끄면 명령마다 실행 단추를 보입니다."), s->AutoRun(),
                         [store](bool v) { store->SetAutoRun(v); });
  SettingRows::ChoiceRow(run, Tr("최대 단계"), Tr("자동 실행은 이만큼 하고 멈춥니다."),
                         Counted({5, 10, 15, 20, 30, 50}, [](int v) { return Base::Lang::TrFormat("{0}단계", v); }), std::to_string(s->MaxSteps()),
                         whole("aiMaxSteps", [store](int v) { store->SetMaxSteps(v); }));
  {
    std::vector<std::pair<std::string, QString>> items;
    for (int v : {30, 60, 120, 300, 600})
      items.push_back({std::to_string(v), v < 60 ? Q(Base::Lang::TrFormat("{0}초", v)) : Q(Base::Lang::TrFormat("{0}분", v / 60))});
    SettingRows::ChoiceRow(run, Tr("명령 하나의 제한 시간"), Tr("이보다 오래 걸리면 명령을 멈춥니다."), items,
                           std::to_string(s->CommandSeconds()),
                           whole("aiCommandSeconds", [store](int v) { store->SetCommandSeconds(v); }));
  }
  // Letting the model's commands that match the risky pattern run unattended is confirmed
  // first; declined, the switch goes back.
  auto risky = std::make_shared<QPointer<Switch>>();
  auto settingBack = std::make_shared<bool>(false);
  *risky = SettingRows::ToggleRow(run, Tr("위험한 명령도 자동 실행"),
                                  Tr("끄면 지우기나 끄기 같은 위험한 명령 앞에서 멈추고 묻습니다. 켜 두면 도우미가 그런 명령도 묻지 않고 실행합니다."),
                                  s->RunRisky(), [store, risky, settingBack](bool v) {
    if (*settingBack) return;
    if (v && !Dialogs::Ask(*risky ? (*risky)->window() : nullptr, Tr("위험한 명령도 묻지 않고 실행할까요?"),
                           Tr("도우미가 제안한 지우기, 끄기, 권한 바꾸기 같은 명령이 확인 없이 서버에서 실행됩니다."), Tr("켜기"), true)) {
      *settingBack = true;
      if (*risky) (*risky)->SetOn(false);
      *settingBack = false;
      return;
    }
    store->SetRunRisky(v);
  });
  QWidget* ctx = SettingRows::Section(page, Tr("보내는 내용"));
  {
    auto items = Counted({3, 5, 10, 20}, [](int v) { return Base::Lang::TrFormat("최근 {0}번", v); });
    items.push_back({"0", Tr("모두")});
    SettingRows::ChoiceRow(ctx, Tr("대화 기록"), Tr("요청과 함께 보내는 지난 대화의 수입니다."), items,
                           std::to_string(s->HistoryTurns()),
                           whole("aiHistoryTurns", [store](int v) { store->SetHistoryTurns(v); }));
  }
  SettingRows::ChoiceRow(ctx, Tr("명령 출력"), Tr("명령 출력의 마지막 줄을 이만큼 보냅니다."), Counted({40, 80, 150, 300}, [](int v) { return Base::Lang::TrFormat("{0}줄", v); }),
                         std::to_string(s->OutputLines()),
                         whole("aiOutputLines", [store](int v) { store->SetOutputLines(v); }));
  return page;
}

}  // namespace Pylonar::UI
