#include "main/ssh/dialogs/forward_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <boost/signals2/connection.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/ssh/dialogs/dialog_kit.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::Ssh {

using Base::Lang;
using Hosts::ForwardType;
using UI::Ui;
using DialogKit::Q;

namespace {

QString KindName(ForwardType kind) {
  switch (kind) {
    case ForwardType::REMOTE: return UI::Tr("원격");
    case ForwardType::DYNAMIC: return ForwardDialog::DynamicLabel;
    default: return UI::Tr("로컬");
  }
}

// The small kind badge: tinted, rounded, its text at 11.5 and weight 600.
QWidget* Badge(const QString& text, UI::Tone tone) {
  auto* frame = new UI::CardFrame(6);
  frame->fill = tone.WithAlpha(40);
  frame->border = tone.WithAlpha(0);
  auto* h = new QHBoxLayout(frame);
  h->setContentsMargins(7, 1, 7, 1);
  h->addWidget(Ui::Text(text, 11.5, tone, 600));
  frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return frame;
}

QWidget* Dot(UI::Tone tone, const QString& tip) {
  auto* dot = new UI::CardFrame(4);
  dot->fill = tone;
  dot->border = tone;
  dot->setFixedSize(8, 8);
  dot->setToolTip(tip);
  dot->setObjectName("forward-dot");
  return dot;
}

// One card of the list: dot, badge, summary (label and error under it) and the right side.
QWidget* Card(const QString& kind, const std::string& summary, const std::string& label, UI::Tone tone,
              const std::string& statusText, const std::string& error, QWidget* right) {
  auto* card = new UI::CardFrame(10);
  card->setObjectName("forward-card");
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(12, 8, 8, 8);
  h->setSpacing(10);
  h->addWidget(Dot(tone, Q(statusText)), 0, Qt::AlignVCenter);
  if (!kind.isEmpty()) h->addWidget(Badge(kind, tone), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* line = Ui::Text(Q(summary), 13);
  DialogKit::UseMono(line, 13);
  line->setObjectName("forward-summary");
  line->setToolTip(label.empty() ? Q(summary) : Q(label + " \u00B7 " + summary));
  texts->addWidget(line);
  if (!label.empty()) texts->addWidget(Ui::Text(Q(label), 11.5, Ui::MutedTone));
  auto* status = Ui::Text(Q(error.empty() ? statusText : error), 11.5, tone, std::nullopt, !error.empty());
  status->setObjectName("forward-status");
  texts->addWidget(status);
  h->addLayout(texts, 1);
  h->addWidget(right, 0, Qt::AlignRight | Qt::AlignVCenter);
  return card;
}

}  // namespace

ForwardDialog::Shown ForwardDialog::StatusOf(bool on, const std::optional<SessionForwards::RuleStatus>& status) {
  if (!on) return {RuleState::Off, Ui::FaintTone, Lang::Tr("꺼짐")};
  if (status && status->Port) return {RuleState::Running, Ui::OkTone, Lang::Tr("실행 중")};
  if (status && status->Error) return {RuleState::Failed, Ui::DangerTone, *status->Error};
  return {RuleState::Waiting, Ui::MutedTone, Lang::Tr("기다리는 중")};
}

std::optional<SessionForwards::RuleStatus> ForwardDialog::Find(const std::vector<SessionForwards::RuleStatus>& statuses,
                                                       const std::string& ruleId) {
  for (const auto& s : statuses)
    if (s.Rule.Id == ruleId) return s;
  return std::nullopt;
}

std::optional<int> ForwardDialog::ParsePort(const QString& text) {
  bool ok = false;
  int v = QLocale().toInt(text.trimmed(), &ok);
  if (!ok) v = text.trimmed().toInt(&ok);
  if (!ok || v < 1 || v > 65535) return std::nullopt;
  return v;
}

std::string ForwardDialog::Address(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string ForwardDialog::AddressOf(const ForwardedPort& forward) {
  std::string host = forward.BindHost;
  // Addresses that listen everywhere are reached through loopback.
  if (host.empty() || host == "0.0.0.0" || host == "*") host = Hosts::PortForward::DefaultBindHost;
  else if (host == "::") host = "::1";
  return Address(host, forward.BindPort);
}

std::string ForwardDialog::WebAddress(const ForwardedPort& forward) {
  bool secure = forward.TargetPort == 443 || forward.TargetPort == 8443;
  return std::string(secure ? SecureScheme : PlainScheme) + AddressOf(forward) + UrlSuffix;
}

namespace {

using OpenUrlFn = std::function<bool(const std::string& url)>;

// The list of forwards in its scrolled area.
struct ForwardList {
  QScrollArea* scroll = nullptr;
  QVBoxLayout* around = nullptr;  // the list and the stretch under it
  QWidget* list = nullptr;
  QVBoxLayout* rows = nullptr;

  // Room for the scroll bar only when it shows; a short screen shrinks the list, never below a
  // few cards.
  void Fit() const {
    bool over = scroll->verticalScrollBar()->maximum() > 0;
    around->setContentsMargins(0, 0, over ? 14 : 0, 0);
    scroll->setMinimumHeight(std::min(list->sizeHint().height(), ForwardDialog::MinListHeight));
  }
};

ForwardList MakeList() {
  ForwardList l;
  l.scroll = DialogKit::Scroll(ForwardDialog::ListHeight, "forward-list");
  auto* border = new QWidget;
  l.around = DialogKit::Column(border);
  l.list = new QWidget;
  l.rows = DialogKit::Column(l.list, 6);
  l.around->addWidget(l.list);
  l.around->addStretch(1);
  l.scroll->setWidget(border);
  QObject::connect(l.scroll->verticalScrollBar(), &QScrollBar::rangeChanged, l.scroll, [l] { l.Fit(); });
  return l;
}

// The form that opens a forward for this connection only, hidden at first.
struct AddForm {
  QWidget* form = nullptr;
  QComboBox* kind = nullptr;
  QLineEdit* listen = nullptr;
  QLineEdit* host = nullptr;
  QLineEdit* port = nullptr;
  UI::TextBlock* error = nullptr;
};

// The listening port, the target host and the target port on one line.
QWidget* PortsLine(AddForm& f) {
  auto* ports = new QWidget;
  auto* ph = new QHBoxLayout(ports);
  ph->setContentsMargins(0, 0, 0, 0);
  ph->setSpacing(0);
  f.listen = Ui::Input("", UI::Tr("여는 포트"));
  f.listen->setObjectName("forward-listen");
  f.listen->setFixedWidth(100);
  f.host = Ui::Input(ForwardDialog::DefaultTargetHost, UI::Tr("대상 호스트"));
  f.host->setObjectName("forward-host");
  f.port = Ui::Input("", UI::Tr("대상 포트"));
  f.port->setObjectName("forward-port");
  f.port->setFixedWidth(100);
  ph->addWidget(f.listen);
  ph->addSpacing(8);
  ph->addWidget(f.host, 1);
  ph->addSpacing(8);
  ph->addWidget(f.port);
  return ports;
}

AddForm MakeAddForm() {
  AddForm f;
  f.form = new QWidget;
  f.form->setObjectName("forward-form");
  auto* fv = new QVBoxLayout(f.form);
  fv->setContentsMargins(0, 12, 0, 0);
  fv->setSpacing(0);
  auto* rule = new QFrame;
  rule->setFixedHeight(1);
  rule->setFrameShape(QFrame::HLine);
  fv->addWidget(rule);
  fv->addSpacing(14);
  f.kind = Ui::Combo({{"", UI::Tr("로컬 (이 PC의 포트 → 서버 쪽 대상)")},
                      {SessionForwards::RemoteKind, UI::Tr("원격 (서버의 포트 → 이 PC 쪽 대상)")},
                      {SessionForwards::DynamicKind, UI::Tr("SOCKS 프록시 (동적)")}},
                     "");
  f.kind->setObjectName("forward-kind");
  fv->addWidget(Ui::Field(UI::Tr("종류"), f.kind));
  fv->addWidget(Ui::Field(UI::Tr("포트"), PortsLine(f), UI::Tr("여는 포트, 그리고 연결을 넘길 대상 호스트와 포트")));
  f.error = Ui::Text("", 12.5, Ui::DangerTone, std::nullopt, true);
  f.error->setObjectName("forward-error");
  fv->addWidget(f.error);
  f.form->hide();
  // A SOCKS forward has no target.
  auto kindChanged = [f] {
    bool targeted = Ui::ComboKey(f.kind) != SessionForwards::DynamicKind;
    f.host->setEnabled(targeted);
    f.port->setEnabled(targeted);
  };
  QObject::connect(f.kind, &QComboBox::currentIndexChanged, f.form, kindChanged);
  kindChanged();
  return f;
}

// Opens the forward the form describes and empties it, or says in it what is wrong.
void AddFromForm(SshView& view, const AddForm& f) {
  std::string code = Ui::ComboKey(f.kind);
  std::string target = f.host->text().trimmed().toStdString();
  auto bound = ForwardDialog::ParsePort(f.listen->text());
  if (!bound) {
    f.error->SetFullText(UI::Tr("여는 포트는 1에서 65535 사이의 수여야 합니다."));
    return;
  }
  int targetPort = ForwardDialog::ParsePort(f.port->text()).value_or(0);
  if (code != SessionForwards::DynamicKind && (target.empty() || targetPort == 0)) {
    f.error->SetFullText(UI::Tr("대상 호스트와 1에서 65535 사이의 대상 포트를 넣으세요."));
    return;
  }
  try {
    view.Forwards().Add(code, *bound, target, targetPort);
    f.error->SetFullText("");
    f.listen->clear();
    f.port->clear();
    f.form->hide();
  } catch (const std::exception& e) {
    f.error->SetFullText(Q(SessionForwards::ErrorText(e, code == SessionForwards::RemoteKind ? 0 : *bound)));
  }
}

// The address buttons of a running local or SOCKS forward, then `last`.
QWidget* RightSide(const OpenUrlFn& openUrl, const std::shared_ptr<ForwardedPort>& f, QWidget* last) {
  auto* box = new QWidget;
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  if (f && (f->Kind == ForwardType::LOCAL || f->Kind == ForwardType::DYNAMIC)) {
    std::string address = ForwardDialog::AddressOf(*f);
    if (f->Kind == ForwardType::LOCAL) {
      auto* open = Ui::GlyphButton(QString::fromUtf8("\u2197"), UI::Tr("브라우저로 열기"), 13, Ui::AccentTone);
      open->setObjectName("forward-open");
      std::string url = ForwardDialog::WebAddress(*f);
      QObject::connect(open, &QToolButton::clicked, box, [openUrl, url] {
        try {
          if (!openUrl(url)) Base::App::Log("SSH forward: the browser did not start for " + url);
        } catch (const std::exception& e) {
          Base::App::Log(std::string("SSH forward: the browser did not start: ") + e.what());
        }
      });
      h->addWidget(open);
    }
    auto* copy = Ui::GlyphButton(QString::fromUtf8("\u2750"), UI::Tr("주소 복사"), 13);
    copy->setObjectName("forward-copy");
    QObject::connect(copy, &QToolButton::clicked, box, [address] {
      QApplication::clipboard()->setText(QString::fromStdString(address));
    });
    h->addWidget(copy);
    h->addSpacing(4);
  }
  h->addWidget(last);
  return box;
}

// The cards of the host's saved rules, each with its switch; false when it has none.
bool AddRuleCards(SshView& view, Hosts::ForwardStore* store, const ForwardList& l, const OpenUrlFn& openUrl) {
  std::vector<Hosts::PortForward> rules = store ? store->ForHost(view.Host().Id) : std::vector<Hosts::PortForward>{};
  if (rules.empty()) return false;
  auto statuses = view.Forwards().Statuses();
  l.rows->addWidget(Ui::Text(UI::Tr("저장한 규칙"), 12, Ui::MutedTone));
  for (const auto& r : rules) {
    bool on = store->IsEnabled(r.Id);
    auto status = ForwardDialog::Find(statuses, r.Id);
    ForwardDialog::Shown shown = ForwardDialog::StatusOf(on, status);
    auto* sw = new UI::Switch("", on);
    sw->setObjectName("forward-switch");
    sw->setToolTip(UI::Tr("이 규칙 켜기/끄기"));
    std::string id = r.Id;
    sw->Toggled.connect([store, id](bool now) { store->SetEnabled(id, now); });
    std::shared_ptr<ForwardedPort> running = on && status ? status->Port : nullptr;
    QWidget* right = RightSide(openUrl, running, sw);
    std::string failure = on && status && status->Error && !status->Port ? *status->Error : std::string();
    l.rows->addWidget(Card(KindName(r.Kind), r.Summary(), r.Label, shown.Tone, shown.Text, failure, right));
  }
  return true;
}

// The cards of the forwards opened by hand on this connection, each with its close button; false
// when there are none.
bool AddOpenedCards(SshView& view, const ForwardList& l, const OpenUrlFn& openUrl) {
  auto added = view.Forwards().Added();
  if (added.empty()) return false;
  auto* heading = Ui::Text(UI::Tr("이 연결에서 연 포워딩"), 12, Ui::MutedTone);
  heading->setContentsMargins(0, 8, 0, 0);
  l.rows->addWidget(heading);
  for (const auto& f : added) {
    auto* remove = Ui::GlyphButton(QString::fromUtf8("\u2715"), UI::Tr("이 포워딩 닫기"), 11);
    remove->setObjectName("forward-remove");
    QPointer<SshView> owned(&view);
    QObject::connect(remove, &QToolButton::clicked, l.list, [owned, f] {
      if (!owned) return;
      try {
        owned->Forwards().Remove(f);
      } catch (const std::exception& e) {
        Base::App::Log(std::string("SSH forward not removed: ") + e.what());
      }
    });
    l.rows->addWidget(Card("", SessionForwards::Describe(*f), "", Ui::OkTone, Lang::Tr("실행 중"), "", RightSide(openUrl, f, remove)));
  }
  return true;
}

// The list drawn again: the saved rules, the forwards opened by hand, or a line that there are none.
void FillList(SshView& view, Hosts::ForwardStore* store, const ForwardList& l, const OpenUrlFn& openUrl) {
  UI::ClearLayout(l.rows);
  const bool rules = AddRuleCards(view, store, l, openUrl);
  const bool opened = AddOpenedCards(view, l, openUrl);
  if (!rules && !opened) {
    auto* empty = Ui::Text(UI::Tr("이 호스트에는 포트 전달 규칙이 없습니다. 아래의 추가로 이 연결에만 쓸 포워딩을 열 수 있습니다."), 13,
                           Ui::MutedTone, std::nullopt, true);
    empty->setObjectName("forward-empty");
    l.rows->addWidget(empty);
  }
  l.Fit();
}

// The footer: the host editor on the left; close and add on the right.
void AddFooter(UI::Modal* modal, SshView& view, const ForwardNeighbours& deps, const AddForm& form) {
  QPointer<SshView> self(&view);
  QPointer<UI::Modal> dialog(modal);
  auto* edit = Ui::Button(UI::Tr("규칙 편집"), false, QString::fromUtf8("\u270E"));
  edit->setObjectName("forward-edit");
  edit->setToolTip(UI::Tr("호스트 편집에서 저장한 규칙을 바꿉니다"));
  modal->Footer()->addWidget(edit);
  QObject::connect(edit, &QPushButton::clicked, modal,
                   [dialog, self, findHost = deps.findHost, openEditor = deps.openHostEditor] {
                     if (!dialog || !self) return;
                     Hosts::Host edited = self->Host();
                     if (findHost)
                       if (auto saved = findHost(edited.Id)) edited = *saved;
                     dialog->Close(false);
                     if (openEditor) openEditor(edited);
                   });
  modal->AddButton(UI::Tr("닫기"), false);
  // The first press shows the form, the next ones open what it says.
  auto* add = modal->AddButton(UI::Tr("추가"), true, [self, form] {
    if (!self) return;
    if (form.form->isHidden()) {
      form.form->show();
      form.listen->setFocus();
      return;
    }
    AddFromForm(*self, form);
  }, std::nullopt, false);
  add->setObjectName("forward-add");
  add->setToolTip(UI::Tr("이 연결에만 쓸 포워딩을 엽니다"));
}

}  // namespace

UI::Modal* ForwardDialog::Make(QWidget* owner, SshView& view, const ForwardNeighbours& deps) {
  auto* modal = new UI::Modal(owner, UI::Tr("포트 전달"), Q(view.Host().Endpoint()), QString::fromUtf8("\u21C6"),
                              std::nullopt, Width);
  auto* body = new QWidget;
  auto* v = DialogKit::Column(body);
  const ForwardList list = MakeList();
  v->addWidget(list.scroll);
  const AddForm form = MakeAddForm();
  v->addWidget(form.form);

  // The list follows the view's forwards while the dialog is open.
  OpenUrlFn openUrl = deps.openUrl ? deps.openUrl : [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  auto rebuild = [self = QPointer<SshView>(&view), store = deps.store, list, openUrl] {
    if (self) FillList(*self, store, list, openUrl);
  };
  rebuild();
  auto changed = std::make_shared<boost::signals2::scoped_connection>(view.Forwards().Changed.connect(rebuild));
  modal->Closed.connect([changed] { changed->disconnect(); });
  QObject::connect(modal, &QObject::destroyed, [changed] { changed->disconnect(); });
  modal->SetContent(body);

  AddFooter(modal, view, deps, form);
  return modal;
}

std::optional<bool> ForwardDialog::Show(QWidget* owner, SshView& view, const ForwardNeighbours& deps) {
  std::unique_ptr<UI::Modal> modal(Make(owner, view, deps));
  return modal->ShowModal();
}

}  // namespace Pylonar::Ssh
