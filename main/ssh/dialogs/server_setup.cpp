#include "main/ssh/dialogs/server_setup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/dialogs/dialog_kit.h"
#include "main/ssh/sftp/transfer.h"
#include "main/ssh/session/ssh_view.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Ssh {

using Base::Lang;
using UI::Ui;
using DialogKit::Q;

namespace {

std::string S(const QString& s) { return s.toStdString(); }

std::string ReadFile(Sftp::SftpClient& sftp, const std::string& path) {
  std::string out;
  sftp.Download(path, [&out](const char* p, size_t n) { out.append(p, n); });
  return out;
}

void Save(Sftp::SftpClient& sftp, const std::string& path, const std::string& bytes) {
  Sftp::MemoryInStream in(bytes);
  Sftp::SftpWrite::Save(sftp, in, path);
}

// One alias row: name, command, description and the delete button.
struct AliasRow {
  QWidget* row = nullptr;
  QLineEdit *name = nullptr, *command = nullptr, *description = nullptr;
  Text::BashrcBlock::Alias Read() const {
    return {S(name->text().trimmed()), S(command->text().trimmed()), S(description->text().trimmed())};
  }
};

// Everything of one open dialog; the background tasks hold it, so it outlives a dialog that
// closed while they ran.
struct State {
  QPointer<SshView> view;
  std::string hostTitle;
  QPointer<UI::Modal> modal;
  UI::TextBlock* status = nullptr;
  QVBoxLayout* rows = nullptr;
  QWidget* rowsBox = nullptr;
  std::vector<AliasRow> aliases;
  UI::TextBlock* warning = nullptr;
  QPlainTextEdit* message = nullptr;
  QLineEdit* help = nullptr;
  QCheckBox *list = nullptr, *colour = nullptr;
  QVBoxLayout* preview = nullptr;
  QScrollArea* previewScroll = nullptr;
  QPushButton *apply = nullptr, *reload = nullptr;
  bool loaded = false;
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);

  Text::BashrcBlock::Setup Form() const {
    Text::BashrcBlock::Setup s;
    for (const auto& r : aliases) s.Aliases.push_back(r.Read());
    s.Greeting = S(message->toPlainText());
    std::string h = S(help->text().trimmed());
    s.CommandAlias = ServerSetup::ValidName(h) ? h : std::string();
    s.ShowAliases = list->isChecked();
    s.UseColor = colour->isChecked();
    return s;
  }

  void Refresh() {
    while (QLayoutItem* item = preview->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    Text::BashrcBlock::Setup s = Form();
    int height = 0;
    for (const auto& line : Text::BashrcBlock::BannerLines(s)) {
      uint32_t colour = ServerSetup::PreviewDefault;
      bool bold = false;
      if (s.UseColor) {
        switch (line.Kind) {
          case Text::BashrcBlock::BannerKind::Frame: colour = ServerSetup::FrameColour; break;
          case Text::BashrcBlock::BannerKind::Heading:
            colour = ServerSetup::HeadingColour;
            bold = true;
            break;
          case Text::BashrcBlock::BannerKind::Entry: colour = ServerSetup::EntryColour; break;
          case Text::BashrcBlock::BannerKind::Hint: colour = ServerSetup::HintColour; break;
          case Text::BashrcBlock::BannerKind::Plain: break;
        }
      }
      auto* text = Ui::Text(line.Text.empty() ? QString::fromUtf8(ServerSetup::EmptyLine) : Q(line.Text), 12,
                            UI::Tone::Fixed(colour), bold ? 700 : 400);
      DialogKit::UseMono(text, 12, bold ? 700 : 400);
      text->setObjectName("preview-line");
      // Lines keep their length; the panel scrolls sideways.
      text->setMinimumWidth(text->fontMetrics().horizontalAdvance(text->FullText()) + 2);
      preview->addWidget(text);
      height += text->sizeHint().height() + preview->spacing();
    }
    // All lines show (the new ones are not laid out yet); the panel scrolls only sideways.
    previewScroll->setFixedHeight(height + previewScroll->horizontalScrollBar()->sizeHint().height());
  }

  void AddRow(const Text::BashrcBlock::Alias& a, const std::shared_ptr<State>& self) {
    AliasRow r;
    r.row = new QWidget(rowsBox);
    auto* grid = new QGridLayout(r.row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    r.name = Ui::Input(Q(a.Name), UI::Tr("이름"));
    r.name->setObjectName("alias-name");
    r.command = Ui::Input(Q(a.Command), UI::Tr("명령"));
    r.command->setObjectName("alias-command");
    DialogKit::UseMono(r.command, 12.5);
    r.description = Ui::Input(Q(a.Description), UI::Tr("설명 (선택)"));
    r.description->setObjectName("alias-description");
    // The rows keep their height when the body is taller than the dialog.
    for (QLineEdit* box : {r.name, r.command, r.description}) box->setMinimumHeight(box->sizeHint().height());
    auto* del = Ui::GlyphButton(QString::fromUtf8("\u2715"), UI::Tr("이 별칭 삭제"), 12);
    del->setObjectName("alias-delete");
    grid->addWidget(r.name, 0, 0);
    grid->addWidget(r.command, 0, 1);
    grid->addWidget(r.description, 0, 2);
    grid->addWidget(del, 0, 3, Qt::AlignVCenter);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 4);
    grid->setColumnStretch(2, 3);
    std::weak_ptr<State> weak = self;
    for (QLineEdit* box : {r.name, r.command, r.description})
      QObject::connect(box, &QLineEdit::textChanged, r.row, [weak] {
        if (auto s = weak.lock()) s->Refresh();
      });
    QWidget* rowWidget = r.row;
    QObject::connect(del, &QToolButton::clicked, r.row, [weak, rowWidget] {
      auto s = weak.lock();
      if (!s) return;
      std::erase_if(s->aliases, [rowWidget](const AliasRow& x) { return x.row == rowWidget; });
      rowWidget->deleteLater();
      s->Refresh();
    });
    rows->addWidget(r.row);
    aliases.push_back(r);
  }

  void Status(const QString& text, bool failed = false) {
    status->SetTone(failed ? Ui::DangerTone : Ui::TextTone);
    status->SetFullText(text);
  }
};

// Runs `work` on a thread of its own and `done` with its error text (empty: none) on the UI
// thread while the dialog is open.
void InBackground(const std::shared_ptr<State>& state, std::function<void()> work, std::function<void(std::string)> done) {
  std::weak_ptr<State> weak = state;
  std::thread([work = std::move(work), done = std::move(done), weak, open = state->open] {
    std::string error;
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "?";
    } catch (...) {
      error = "?";
    }
    UI::UiTimer::Post([done, weak, open, error] {
      if (open->load() && weak.lock()) done(error);
    });
  }).detach();
}

}  // namespace

bool ServerSetup::ValidName(const std::string& name) {
  // A letter or '_' first, then letters, digits and _ . : + - (no quoting, expansion or
  // redirection character, and no '/' or '=').
  if (name.empty() || name.size() > 64) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != ':' && c != '+' && c != '-') return false;
  return true;
}

ServerSetup::Remote ServerSetup::Read(Sftp::SftpClient& sftp, bool strict) {
  Remote r;
  r.Home = sftp.RealPath(".");
  while (r.Home.size() > 1 && r.Home.back() == '/') r.Home.pop_back();
  if (r.Home == "/") r.Home.clear();
  try {
    r.Content = ReadFile(sftp, r.Home + Block::StartupSuffix);
    r.Exists = true;
  } catch (const Sftp::SftpError& e) {
    if (Sftp::IsNotFound(e)) return r;
    // It exists but cannot be read: writing over it would lose the person's file.
    if (strict) throw;
    r.Exists = true;
  }
  return r;
}

void ServerSetup::Write(Sftp::SftpClient& sftp, const Block::Setup& setup) {
  Remote r = Read(sftp, true);
  if (!r.Content.empty()) {
    bool kept = true;
    try {
      sftp.Stat(r.Home + Block::BackupSuffix);
    } catch (const Sftp::SftpError& e) {
      if (!Sftp::IsNotFound(e)) throw;
      kept = false;
    }
    if (!kept) Save(sftp, r.Home + Block::BackupSuffix, r.Content);
  }
  Save(sftp, r.Home + Block::StartupSuffix, Block::Build(r.Content, setup));
  Save(sftp, r.Home + Block::BannerSuffix, Block::BannerText(setup));
}

namespace {

using Block = ServerSetup::Block;

// The introduction line at the top, which later says how loading and applying went.
QWidget* StatusLine(State& st) {
  st.status = Ui::Text(UI::Tr("이 서버의 ~/.bashrc에 별칭과 접속 안내를 넣습니다. 파일의 나머지는 그대로 둡니다."), 12.5,
                       std::nullopt, std::nullopt, true);
  st.status->setObjectName("setup-status");
  return st.status;
}

// The alias rows, the button that adds one and the warning about aliases outside the block.
QWidget* AliasField(State& st, QPushButton*& add) {
  auto* aliasBox = new QWidget;
  auto* av = DialogKit::Column(aliasBox, 6);
  st.rowsBox = new QWidget;
  st.rows = DialogKit::Column(st.rowsBox, 6);
  av->addWidget(st.rowsBox);
  add = Ui::Button(UI::Tr("별칭 추가"), false, QString::fromUtf8("\uFF0B"));
  add->setObjectName("setup-add");
  av->addWidget(add, 0, Qt::AlignLeft);
  st.warning = Ui::Text("", 12, Ui::WarningTone, std::nullopt, true);
  st.warning->setObjectName("setup-warning");
  st.warning->hide();
  av->addWidget(st.warning);
  auto* aliasField = Ui::Field(UI::Tr("별칭"), aliasBox, UI::Tr("이름, 명령, 설명. 이름이나 명령이 빈 줄은 쓰지 않습니다."));
  aliasField->setContentsMargins(0, 12, 0, 0);
  return aliasField;
}

// The greeting shown when a shell starts.
QWidget* MessageField(State& st) {
  st.message = new QPlainTextEdit;
  st.message->setObjectName("setup-message");
  st.message->setFixedHeight(84);
  st.message->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  st.message->setPlaceholderText(UI::Tr("접속할 때 보일 안내 ([로 시작하는 줄은 제목)"));
  return Ui::Field(UI::Tr("안내 글"), st.message);
}

// The greeting's options: the alias that shows it again, the alias list in it, its colours.
QWidget* Options(State& st) {
  auto* options = new QWidget;
  auto* flow = new UI::FlowLayout(options, 12);
  flow->setContentsMargins(0, 0, 0, 14);
  auto* helpCell = new QWidget;
  auto* hh = new QHBoxLayout(helpCell);
  hh->setContentsMargins(0, 0, 0, 0);
  hh->addWidget(Ui::Text(UI::Tr("안내를 다시 보는 별칭"), 12.5));
  st.help = Ui::Input(Block::DefaultCommandAlias, "");
  st.help->setObjectName("setup-help");
  st.help->setFixedWidth(90);
  hh->addWidget(st.help);
  flow->addWidget(helpCell);
  st.list = new QCheckBox(UI::Tr("안내에 별칭 목록 넣기"));
  st.list->setObjectName("setup-list");
  st.list->setChecked(true);
  st.colour = new QCheckBox(UI::Tr("색으로 보이기"));
  st.colour->setObjectName("setup-colour");
  st.colour->setChecked(true);
  flow->addWidget(st.list);
  flow->addWidget(st.colour);
  return options;
}

// The greeting as a terminal would show it, on a dark panel that scrolls sideways.
QWidget* PreviewField(State& st) {
  auto* panel = new UI::CardFrame(10);
  panel->fill = UI::Tone::Fixed(ServerSetup::PreviewBackground);
  panel->border = UI::Tone::Fixed(ServerSetup::PreviewBackground);
  auto* pv = new QVBoxLayout(panel);
  pv->setContentsMargins(14, 10, 14, 10);
  auto* previewScroll = st.previewScroll = new QScrollArea;
  previewScroll->setObjectName("setup-preview");
  previewScroll->setFrameShape(QFrame::NoFrame);
  previewScroll->setWidgetResizable(true);
  previewScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  previewScroll->setStyleSheet("background: transparent;");
  auto* column = new QWidget;
  st.preview = DialogKit::Column(column, 1);
  previewScroll->setWidget(column);
  pv->addWidget(previewScroll);
  auto* previewField = Ui::Field(UI::Tr("미리 보기"), panel);
  previewField->setContentsMargins(0, 6, 0, 0);
  return previewField;
}

// Every change of the form draws the preview again; the add button adds an empty row.
void WireForm(const std::shared_ptr<State>& state, QPushButton* add) {
  UI::Modal* modal = state->modal;
  std::weak_ptr<State> weak = state;
  auto refresh = [weak] {
    if (auto s = weak.lock()) s->Refresh();
  };
  QObject::connect(state->message, &QPlainTextEdit::textChanged, modal, refresh);
  QObject::connect(state->help, &QLineEdit::textChanged, modal, refresh);
  QObject::connect(state->list, &QCheckBox::toggled, modal, refresh);
  QObject::connect(state->colour, &QCheckBox::toggled, modal, refresh);
  QObject::connect(add, &QPushButton::clicked, modal, [weak] {
    auto s = weak.lock();
    if (!s) return;
    s->AddRow({}, s);
    s->Refresh();
  });
}

// Writes the form to the server on a thread of its own, once the names are usable.
void Apply(const std::shared_ptr<State>& s) {
  if (!s->loaded || !s->view) return;
  Block::Setup form = s->Form();
  for (const auto& a : form.Aliases)
    if (!a.Name.empty() && !ServerSetup::ValidName(a.Name)) {
      s->Status(Q(Lang::TrFormat("별칭 이름으로 쓸 수 없습니다: {0}", a.Name)), true);
      return;
    }
  s->apply->setEnabled(false);
  s->Status(UI::Tr("서버에 설정을 쓰는 중..."));
  // The connection is opened off the UI thread; the view lives as long as its tab, which
  // the modal dialog keeps open.
  SshView* raw = s->view.data();
  size_t rowsCount = s->aliases.size();
  std::string title = s->hostTitle;
  std::weak_ptr<State> weak = s;
  InBackground(
      s,
      [raw, form, rowsCount, title] {
        auto sftp = raw->OpenSftp();
        struct Closer {
          Sftp::SftpClient& c;
          ~Closer() { c.Disconnect(); }
        } closer{*sftp};
        ServerSetup::Write(*sftp, form);
        Base::App::Log("Server set-up written: " + std::to_string(rowsCount) + " alias rows, " + title);
      },
      [weak](std::string error) {
        auto st = weak.lock();
        if (!st) return;
        st->apply->setEnabled(true);
        if (!error.empty()) {
          st->Status(Q(Lang::TrFormat("적용하지 못했습니다: {0}", error)), true);
          return;
        }
        st->Status(UI::Tr("적용했습니다. 새로 연 셸부터 바뀐 별칭과 안내가 보입니다."));
        st->reload->show();
      });
}

// The footer: the button that has the shell read its start-up file again once applied; close
// and apply.
void AddFooter(const std::shared_ptr<State>& state) {
  UI::Modal* modal = state->modal;
  std::weak_ptr<State> weak = state;
  state->reload = Ui::Button(UI::Tr("셸에 다시 읽히기"), false, QString::fromUtf8("\u21BB"));
  state->reload->setObjectName("setup-reload");
  state->reload->setToolTip(ServerSetup::ReloadTooltip);
  state->reload->hide();
  modal->Footer()->addWidget(state->reload);
  QObject::connect(state->reload, &QPushButton::clicked, modal, [weak] {
    auto s = weak.lock();
    if (!s || !s->view) return;
    s->view->SendText(ServerSetup::ReloadCommand);
    s->view->Terminal().Focus();
  });
  modal->AddButton(UI::Tr("닫기"), false);
  state->apply = modal->AddButton(UI::Tr("적용"), true, [weak] {
    if (auto s = weak.lock()) Apply(s);
  }, std::nullopt, false);
  state->apply->setEnabled(false);
  state->apply->setObjectName("setup-apply");
}

// The form filled from what the server's start-up file holds; `outside` are the names of the
// aliases outside the block.
void ShowLoaded(const std::shared_ptr<State>& s, const std::optional<Block::Setup>& found,
                const std::vector<std::string>& outside) {
  Block::Setup setup = found.value_or(Block::Setup{});
  for (const auto& a : setup.Aliases) s->AddRow(a, s);
  if (setup.Aliases.empty()) s->AddRow({}, s);
  s->message->setPlainText(Q(setup.Greeting));
  s->help->setText(Q(setup.CommandAlias));
  s->list->setChecked(setup.ShowAliases);
  s->colour->setChecked(setup.UseColor);
  if (!outside.empty()) {
    QStringList names;
    for (size_t i = 0; i < outside.size() && i < static_cast<size_t>(ServerSetup::WarnedNames); ++i) names << Q(outside[i]);
    s->warning->SetFullText(Q(Lang::TrFormat("블록 밖에도 별칭이 {0}개 있습니다 (이 화면에서는 바뀌지 않습니다): {1}",
                                             outside.size(), S(names.join(", ")))));
    s->warning->show();
  }
  s->Status(found ? UI::Tr("이 서버의 설정을 읽었습니다. 바꾼 뒤 적용을 누르세요.")
                  : UI::Tr("아직 설정이 없습니다. 별칭과 안내를 넣고 적용을 누르세요."));
  s->loaded = true;
  s->apply->setEnabled(true);
  s->Refresh();
}

// Reads the server's start-up file on a thread of its own.
void Load(const std::shared_ptr<State>& state, SshView& view) {
  auto loaded = std::make_shared<std::pair<ServerSetup::Remote, std::optional<Block::Setup>>>();
  auto outside = std::make_shared<std::vector<std::string>>();
  SshView* raw = &view;
  std::weak_ptr<State> weak = state;
  InBackground(
      state,
      [raw, loaded, outside] {
        auto sftp = raw->OpenSftp();
        struct Closer {
          Sftp::SftpClient& c;
          ~Closer() { c.Disconnect(); }
        } closer{*sftp};
        loaded->first = ServerSetup::Read(*sftp, false);
        auto [setup, names] = Block::Parse(loaded->first.Content);
        loaded->second = setup;
        *outside = names;
      },
      [weak, loaded, outside](std::string error) {
        auto s = weak.lock();
        if (!s) return;
        if (!error.empty()) {
          s->Status(Q(Lang::TrFormat("서버 설정을 읽지 못했습니다: {0}", error)), true);
          return;
        }
        ShowLoaded(s, loaded->second, *outside);
      });
}

}  // namespace

UI::Modal* ServerSetup::Make(QWidget* owner, SshView& view) {
  auto state = std::make_shared<State>();
  state->view = &view;
  state->hostTitle = view.Host().Title();
  auto* modal = new UI::Modal(owner, UI::Tr("서버 설정"), Q(view.Host().Endpoint()) + QString::fromUtf8(SubtitleSuffix),
                              QString::fromUtf8("\u2692"), std::nullopt, Width);
  state->modal = modal;

  auto* scroll = DialogKit::Scroll(BodyHeight, "setup-body");
  auto* body = new QWidget;
  auto* v = DialogKit::Column(body);
  scroll->setWidget(body);
  QPushButton* add = nullptr;
  v->addWidget(StatusLine(*state));
  v->addWidget(AliasField(*state, add));
  v->addWidget(MessageField(*state));
  v->addWidget(Options(*state));
  v->addWidget(PreviewField(*state));
  v->addStretch(1);
  modal->SetContent(scroll);
  WireForm(state, add);
  AddFooter(state);

  QObject::connect(modal, &QObject::destroyed, [open = state->open] { open->store(false); });
  // The dialog keeps the state as long as it exists.
  auto keep = std::make_shared<std::shared_ptr<State>>(state);
  QObject::connect(modal, &QObject::destroyed, [keep] { keep->reset(); });

  // Loading starts at once.
  Load(state, view);
  state->Refresh();
  return modal;
}

std::optional<bool> ServerSetup::Show(QWidget* owner, SshView& view) {
  std::unique_ptr<UI::Modal> modal(Make(owner, view));
  return modal->ShowModal();
}

}  // namespace Pylonar::Ssh
