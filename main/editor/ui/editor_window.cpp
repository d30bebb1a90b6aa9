// The editor window over the editor page.
#include "main/editor/ui/editor_window.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <future>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/editor/ui/editor_compare.h"
#include "main/editor/ui/editor_find.h"
#include "main/editor/ui/editor_tools.h"
#include "main/editor/ui/qt_texts.h"
#include "main/base/prefs.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/ui/page_host.h"
#include "main/ssh/ui/term_page.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Editor {

using Base::Lang;
namespace {



// `Android` on top of the channel: texts stay in the page; onReady, onChange and onText post
// messages, queued until the channel is up; the editing shortcuts become messages.
const char* BridgeScript = R"JS(
(function () {
  var queue = [], host = null;
  function post(m) { var s = JSON.stringify(m); if (host) host.post(s); else queue.push(s); }
  window.__pylonarPending = {};
  window.Android = {
    initial: function () { return window.__pylonarOptions || '{"text":""}'; },
    pending: function (id) { var t = window.__pylonarPending[id]; delete window.__pylonarPending[id]; return t; },
    onReady: function () { post({ type: 'ready' }); },
    onChange: function (dirty) { post({ type: 'change', dirty: !!dirty }); },
    onText: function (id, text) { post({ type: 'text', id: id, text: text }); }
  };
  function connect() {
    if (!(window.qt && qt.webChannelTransport && window.QWebChannel)) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (ch) {
      host = ch.objects.host;
      queue.splice(0).forEach(function (s) { host.post(s); });
    });
  }
  connect();
  document.addEventListener('keydown', function (e) {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    var k = (e.key || '').toLowerCase(), m = null;
    if (k === 's') m = { type: 'save' };
    else if (k === 'f') m = { type: 'key', name: 'find' };
    else if (k === 'h') m = { type: 'key', name: 'replace' };
    else if (k === 'g') m = { type: 'key', name: 'goto' };
    if (!m) return;
    e.preventDefault();
    e.stopPropagation();
    post(m);
  }, true);
})();
)JS";

}  // namespace

const std::vector<std::pair<const char*, const char*>>& EditorWindow::LanguageTable() {
  static const std::vector<std::pair<const char*, const char*>> table = {
      {PlainLang, "Plain text"}, {"json", "JSON"},         {"xml", "XML"},           {"html", "HTML"},
      {"css", "CSS"},            {"python", "Python"},     {"java", "Java"},         {"cpp", "C / C++"},
      {"sql", "SQL"},            {"yaml", "YAML"},         {"markdown", "Markdown"}, {"php", "PHP"},
      {"javascript", "JavaScript"}, {"typescript", "TypeScript"}, {"shell", "Shell"}, {"nginx", "Nginx"},
      {"properties", "Properties"}, {"dockerfile", "Dockerfile"}, {"toml", "TOML"},  {"go", "Go"},
      {"lua", "Lua"},            {"ruby", "Ruby"},         {"perl", "Perl"},         {"powershell", "PowerShell"},
      {"diff", "Diff"}};
  return table;
}

namespace {

// Both texts given are joined by two spaces, otherwise the one that isn't empty stands alone. The
// status bar passes three empty strings and lets RefreshStatusBar fill in the text.
QToolButton* FlatButton(const QString& glyph, const QString& label, const QString& tip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(glyph.isEmpty() ? label : (label.isEmpty() ? glyph : glyph + "  " + label));
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return b;
}

QWidget* Divider(QWidget* parent) {
  auto* d = new QWidget(parent);
  // The name ties the widget to the QWidget#divider rule of BuildUi's style sheet, which gives it
  // its colour.
  d->setObjectName("divider");
  d->setFixedSize(1, 18);
  return d;
}

}  // namespace

// Takes ownership of the source and puts it in shared_, so a detached worker can keep it alive
// after the window is gone. Nothing is read here: the first showEvent starts the load.
EditorWindow::EditorWindow(std::unique_ptr<Sftp::EditorSource> source, std::string path, Origin origin, QWidget* parent)
    : QWidget(parent, Qt::Window), shared_(std::make_shared<Shared>()), path_(std::move(path)), origin_(std::move(origin)) {
  shared_->Source = std::move(source);
  // The concrete type of the source decides much later on: an SFTP source is closed by the
  // destructor and may be saved through the terminal, while a memory source is read-only from the
  // start.
  isSftp_ = dynamic_cast<Sftp::SftpSource*>(shared_->Source.get()) != nullptr;
  auto* mem = dynamic_cast<Sftp::MemorySource*>(shared_->Source.get());
  isMemory_ = mem != nullptr;
  file_.ReadOnly = isMemory_;
  if (isSftp_ && origin_.Host) label_ = Q(origin_.Host->Host().Title());
  else if (mem) label_ = Q(mem->Label());
  else label_ = Tr("이 PC");
  // Closing only hides the window, so deleting it stays with its owner.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(960, 720);
  AskConflict = [this] {
    // Cancel is the starting value, so a dialog that ends without one of the other three buttons
    // changes nothing. The buttons write to this local by reference, and it is read after
    // ShowModal returns.
    ConflictAnswer answer = ConflictAnswer::Cancel;
    UI::Modal* m = UI::Dialogs::MakeAsk(
        this, {}, Tr("파일을 연 뒤에 다른 곳에서 파일이 바뀌었습니다. 어떻게 할까요?"), {}, false);
    m->SetTitle(Tr("파일이 바뀌었습니다"));
    m->AddButton(Tr("취소"), false);
    m->AddButton(Tr("비교"), false, [&answer] { answer = ConflictAnswer::Compare; });
    m->AddButton(Tr("다시 읽기"), false, [&answer] { answer = ConflictAnswer::Reload; });
    m->AddButton(Tr("덮어쓰기"), true, [&answer] { answer = ConflictAnswer::Overwrite; });
    m->ShowModal();
    m->deleteLater();
    return answer;
  };
  // BuildUi needs isSftp_ for its tooltips, and UpdateTitle writes to labels that BuildUi creates,
  // so this order matters.
  BuildUi();
  UpdateTitle();
}

EditorWindow::~EditorWindow() {
  // The waiting callbacks capture this window, so they are dropped before the page goes. Clearing
  // web_ turns any further RunScript into a no-op while the host is taken down.
  pending_.clear();
  web_ = nullptr;
  host_.reset();
  // An SFTP client is released once no worker holds the source any more.
  if (isSftp_) {
    // The thread holds its own reference to the shared state and waits for Lock, so Close runs
    // after an operation still in progress and the UI thread never waits for it.
    std::shared_ptr<Shared> shared = shared_;
    std::thread([shared] {
      std::lock_guard lock(shared->Lock);
      // An exception leaving a thread function would end the program, so a failing Close is
      // swallowed here.
      try {
        shared->Source->Close();
      } catch (...) {
      }
    }).detach();
  }
}

void EditorWindow::BuildUi() {
  // Both parts exist before the header and status bar are built, because tools_->Chips() is called
  // during the build. compare_ follows later, as its strip is placed below the header.
  find_ = std::make_unique<EditorFind>(*this);
  tools_ = std::make_unique<EditorTools>(*this, origin_);
  const bool light = UI::Look::Current()->IsLight();
  const QString bg = light ? "#ffffff" : "#1e2127", bar = light ? "#f6f8fa" : "#21252b",
                text = light ? "#1f2328" : "#e6e9ef", dim = light ? "#6b7280" : "#9aa4b5",
                line = light ? "#e5e7eb" : "#333a45", hover = light ? "#eaeef2" : "#2c313a";
  // The placeholders %1 to %6 are, in order, the page background, bar, text, dim text, line and
  // hover colours. The # selectors match object names set below, so renaming an object there loses
  // its rule.
  setStyleSheet(QString("EditorWindow, QWidget#page { background: %1; }"
                        "QWidget#header, QWidget#statusBar { background: %2; }"
                        "QWidget#header { border-bottom: 1px solid %5; } QWidget#statusBar { border-top: 1px solid %5; }"
                        "QLabel { color: %3; } QLabel#where, QLabel#status { color: %4; }"
                        "QWidget#divider { background: %5; }"
                        "QToolButton { color: %3; border: none; border-radius: 6px; padding: 5px 9px; font-size: 12.5px; }"
                        "QToolButton:hover { background: %6; } QToolButton::menu-indicator { image: none; }"
                        "QToolButton#statusButton { font-size: 11.5px; padding: 3px 8px; color: %4; }")
                    .arg(bg, bar, text, dim, line, hover));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName("header");
  // Has Qt paint this plain widget's background from the style sheet.
  header->setAttribute(Qt::WA_StyledBackground);
  header->setFixedHeight(50);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(14, 0, 10, 0);
  h->setSpacing(6);
  auto* glyph = new QLabel(QString::fromUtf8("\xE2\x89\xA1"), header);
  glyph->setStyleSheet("color: #7fa7ff; font-size: 16px;");
  h->addWidget(glyph);
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  name_ = new QLabel(header);
  name_->setFont(UI::Ui::FontOf(14, 600));
  where_ = new QLabel(header);
  where_->setObjectName("where");
  where_->setFont(UI::Ui::FontOf(11.5));
  names->addStretch();
  names->addWidget(name_);
  names->addWidget(where_);
  names->addStretch();
  h->addLayout(names, 1);
  auto tool = [&](const QString& label, const QString& tip, std::function<void()> act) {
    QToolButton* b = FlatButton({}, label, tip, header);
    // The action is moved into the connection, so it lives on after this helper and its captured
    // references are gone.
    connect(b, &QToolButton::clicked, this, [act = std::move(act)] { act(); });
    h->addWidget(b);
    return b;
  };
  tool(Tr("찾기"), Tr("찾기 (Ctrl+F)"), [this] { find_->Show(false); });
  tool(Tr("줄 이동"), Tr("줄 이동 (Ctrl+G)"), [this] { find_->GoToLine(); });
  h->addWidget(Divider(header));
  tool(Tr("실행 취소"), Tr("실행 취소"), [this] { RunScript("PylonarEditor.undo()"); });
  tool(Tr("다시 실행"), Tr("다시 실행"), [this] { RunScript("PylonarEditor.redo()"); });
  h->addWidget(Divider(header));
  // The click action is empty because the work hangs on toggled, which also carries the new state
  // of the checkable button.
  wrapButton_ = tool(Tr("줄 바꿈"), Tr("긴 줄 바꿈"), [] {});
  wrapButton_->setCheckable(true);
  connect(wrapButton_, &QToolButton::toggled, this, [this](bool on) {
    // The state is kept even if the page isn't open yet. RunScript drops the call then, and Apply
    // passes wrap_ with the options of the first document.
    wrap_ = on;
    RunScript(QString("PylonarEditor.setWrap(%1)").arg(on ? "true" : "false"));
  });
  tool(Tr("다시 읽기"), isSftp_ ? Tr("서버에서 파일을 다시 읽기") : Tr("파일을 다시 읽기"), [this] { Reload(); });
  h->addWidget(Divider(header));
  auto menuTool = [&](const QString& label, const QString& tip, bool caret, std::function<QMenu*()> build) {
    QToolButton* b = FlatButton({}, caret ? label + QString::fromUtf8("  \xE2\x96\xBE") : label, tip, header);
    connect(b, &QToolButton::clicked, this, [b, build = std::move(build)] {
      // A new menu is built on each click, so it can reflect the current state, and it deletes
      // itself when it closes.
      QMenu* m = build();
      m->setAttribute(Qt::WA_DeleteOnClose);
      UI::Ui::Menu(m, b, UI::Ui::BelowRight);
    });
    h->addWidget(b);
  };
  // compare_ is still null at this point. The lambda reads it only on a click, after BuildUi has
  // created it.
  menuTool(Tr("비교"), Tr("다른 글과 나란히 비교"), true, [this] { return compare_->Menu(); });
  menuTool(Tr("도구"), Tr("JSON, XML, YAML 도구"), true, [this] { return tools_->ToolsMenu(); });
  menuTool(Tr("설정"), Tr("편집기 설정"), false, [this] { return tools_->SettingsMenu(); });
  save_ = UI::Ui::Button(Tr("저장"), true);
  save_->setToolTip(isSftp_ ? Tr("서버에 저장 (Ctrl+S)") : Tr("저장 (Ctrl+S)"));
  connect(save_, &QPushButton::clicked, this, [this] {
    // The save runs on asynchronously after this call returns, so the focus goes back to the page
    // without waiting for the result.
    RequestSave(false);
    RunPage("focus()");
  });
  h->addWidget(save_);
  root->addWidget(header);

  compare_ = std::make_unique<EditorCompare>(*this);
  root->addWidget(compare_->Strip());

  auto* page = new QWidget(this);
  page->setObjectName("page");
  page->setAttribute(Qt::WA_StyledBackground);
  auto* pl = new QVBoxLayout(page);
  pl->setContentsMargins(0, 0, 0, 0);
  // The bare PageHost in the file list is this class's constant "editor", not the type
  // Ssh::PageHost. The callback is the way in for every message that the page's bridge posts.
  host_ = std::make_unique<Ssh::PageHost>(
      page, Ssh::PageFiles{PageHost, "editor.html", ":/pylonar/pages/editor/", {{"editor.html", "text/html"}, {"editor.js", "text/javascript"}}},
      [this](const QString& json) { OnPageMessage(json); });
  web_ = host_->View();
  host_->SetBackground(QColor(light ? "#ffffff" : "#282c34"));
  pl->addWidget(web_);
  root->addWidget(page, 1);

  auto* sb = new QWidget(this);
  sb->setObjectName("statusBar");
  sb->setAttribute(Qt::WA_StyledBackground);
  sb->setFixedHeight(30);
  auto* sl = new QHBoxLayout(sb);
  sl->setContentsMargins(14, 0, 8, 0);
  status_ = new QLabel(sb);
  status_->setObjectName("status");
  status_->setFont(UI::Ui::FontOf(12));
  sl->addWidget(status_, 1);
  sl->addWidget(tools_->Chips());
  auto statusButton = [&] {
    QToolButton* b = FlatButton({}, {}, {}, sb);
    b->setObjectName("statusButton");
    // With InstantPopup a press opens the button's menu if it has one, as encoding_ does once
    // RefreshStatusBar has run. lineEnds_ gets no menu, so its clicked signal still fires.
    b->setPopupMode(QToolButton::InstantPopup);
    sl->addWidget(b);
    return b;
  };
  encoding_ = statusButton();
  lineEnds_ = statusButton();
  connect(lineEnds_, &QToolButton::clicked, this, [this] {
    // Only the flag flips; the text in the page stays as it is. Save hands the flag to Encode,
    // which produces the line ends.
    file_.Crlf = !file_.Crlf;
    RefreshStatusBar();
    SetStatus(file_.Crlf ? Tr("다음 저장부터 CRLF 줄 끝으로 씁니다") : Tr("다음 저장부터 LF 줄 끝으로 씁니다"), false);
  });
  language_ = statusButton();
  // This button has no attached menu. Its click handler builds one each time, so the mark of the
  // current language can be up to date.
  language_->setPopupMode(QToolButton::DelayedPopup);
  connect(language_, &QToolButton::clicked, this, [this] {
    QMenu* m = tools_->LanguageMenu();
    m->setAttribute(Qt::WA_DeleteOnClose);
    UI::Ui::Menu(m, language_, UI::Ui::AboveLeft);
  });
  root->addWidget(sb);
  RefreshStatusBar();
}

void EditorWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Sizing and loading belong to the first show only. A window hidden and shown again keeps its
  // place and its document.
  if (initStarted_) return;
  initStarted_ = true;
  // At most 92 % by 90 % of the screen, centred on it.
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // On an available area of 1000 by 700 the limits are 920 and 630, so the initial 960 by 720
    // shrinks to 920 by 630. A larger screen leaves the size alone.
    resize(std::min(width(), area.width() * 92 / 100), std::min(height(), area.height() * 90 / 100));
    move(area.center() - rect().center());
  }
  InitPage();
}

// Registers the bridge and starts the first load; the page itself opens only when Apply has the
// document. The catch covers what throws here on the UI thread, while read errors arrive through
// the failure callback in Load.
void EditorWindow::InitPage() {
  try {
    host_->AddScript("bridge", BridgeScript);
    Load(true);
  } catch (const std::exception& e) {
    SetStatus(Tr("편집 화면을 열지 못했습니다: ") + Q(e.what()), true);
  }
}

// Runs once per window. The options script must be registered before the page loads, because the
// bridge's initial() returns window.__pylonarOptions. They travel as a string holding JSON, not as
// an object. From here on RunScript lets scripts through.
void EditorWindow::OpenPage(const std::string& optionsJson) {
  if (pageOpened_) return;
  pageOpened_ = true;
  host_->AddScript("options", "window.__pylonarOptions = " + Ssh::JsString(Q(optionsJson)) + ";");
  host_->Load();
}

// Starts a detached thread that runs `work` under the source's lock, then queues `done` or
// `failed` to the UI thread. `work` must not touch the window, which may be destroyed meanwhile,
// so callers copy what they need into its captures.
template <class R>
void EditorWindow::OnWorker(std::function<R(Sftp::EditorSource&)> work, std::function<void(R)> done,
                            std::function<void(const std::exception&)> failed) {
  QPointer<EditorWindow> self(this);
  std::shared_ptr<Shared> shared = shared_;
  std::thread([self, shared, work = std::move(work), done = std::move(done), failed = std::move(failed)] {
    auto post = [&](std::function<void()> f) {
      // The call is posted to the application, not to the window, which may no longer exist. The
      // QPointer is tested on the UI thread, directly before the callback, so the window can't
      // disappear between the two.
      QMetaObject::invokeMethod(qApp, [self, f = std::move(f)] { if (self) f(); }, Qt::QueuedConnection);
    };
    try {
      std::unique_lock lock(shared->Lock);
      R r = work(*shared->Source);
      // Releases the source before the result is posted, so the next worker doesn't wait for the
      // delivery.
      lock.unlock();
      post([done, r = std::move(r)] { done(r); });
    } catch (const std::exception& e) {
      Base::App::Log(std::string("editor: ") + e.what());
      struct Copy : std::runtime_error {
        bool denied;
        Copy(const std::exception& e) : std::runtime_error(e.what()), denied(Sftp::EditorSource::IsDenied(e)) {}
      };
      // The caught exception ends with this handler, but the callback runs later on another
      // thread. Its text and kind are therefore copied to the heap and rebuilt there as an
      // exception of the matching kind.
      auto copy = std::make_shared<Copy>(e);
      auto notFound = Sftp::IsNotFound(e);
      post([failed, copy, notFound] {
        // A refusal is told apart by the window through IsDenied again; keep its kind.
        if (copy->denied) failed(Sftp::SftpError(Sftp::Status::PermissionDenied, copy->what()));
        else if (notFound) failed(Sftp::SftpError(Sftp::Status::NoSuchFile, copy->what()));
        else failed(*copy);
      });
    }
  }).detach();
}

void EditorWindow::Load(bool first) {
  SetStatus(Tr("불러오는 중…"), false);
  // Each load takes a new number, and both callbacks compare it with loadSeq_. If loads 1 and 2
  // overlap, whatever load 1 brings finds loadSeq_ at 2 and is ignored, whichever finishes first.
  const int seq = ++loadSeq_;
  const std::string path = path_;
  // Apply also stores the loader's verdict in file_.ReadOnly. The isMemory_ test keeps the verdict
  // of an earlier load from being forced on the next one.
  const bool ro = file_.ReadOnly && isMemory_;
  const bool raw = raw_;
  OnWorker<Editor::Loaded>(
      [path, ro, raw](Sftp::EditorSource& s) { return LoadDocument(s, path, ro, raw); },
      [this, seq, first](Editor::Loaded r) { Apply(seq, first, r); },
      [this, seq](const std::exception& e) {
        if (seq != loadSeq_) return;
        if (Sftp::EditorSource::IsDenied(e)) SetStatus(Tr("이 파일을 읽을 권한이 없습니다"), true);
        else SetStatus(Tr("파일을 읽지 못했습니다: ") + Q(e.what()), true);
      });
}

// Takes over the result of a load on the UI thread: first the file's state, then the page, then
// the title and status.
void EditorWindow::Apply(int seq, bool first, const Editor::Loaded& r) {
  if (seq != loadSeq_) return;  // a newer load overtook this one
  compare_->Forget();
  tools_->ShowCommands(false);
  file_.IsClass = r.IsClass;
  file_.Rendered = r.Rendered;
  const std::string locale = Lang::Current() == Lang::SourceLanguage ? "ko" : "en";
  const std::string theme = UI::Look::Current()->IsLight() ? "light" : "dark";
  file_.Loaded = true;
  // A missing file is a new document, not an error. The first load opens an empty page with the
  // language the loader chose; a later one leaves the page's text and the remembered bytes alone.
  if (r.Missing) {
    file_.Lang = r.Lang;
    SetStatus(Tr("파일이 없습니다. 저장하면 새로 만듭니다"), false);
    if (first) {
      QJsonObject o{{"text", ""},
                    {"lang", Q(file_.Lang)},
                    {"readOnly", file_.ReadOnly},
                    {"locale", Q(locale)},
                    {"theme", Q(theme)}};
      OpenPage(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
    }
    RefreshStatusBar();
    return;
  }
  // These bytes and this time are what Save passes on as the last known state of the file.
  // ReopenWithEncoding also decodes the bytes again, without going back to the source.
  file_.Bytes = r.Bytes;
  file_.ModifiedMs = r.ModifiedMs;
  file_.Lang = r.Lang;
  file_.Large = r.Large;
  file_.ReadOnly = r.ReadOnly;
  file_.CodePage = r.Doc.CodePage;
  file_.HasBom = r.Doc.HasBom;
  file_.Crlf = r.Doc.Crlf;
  // The first document goes in with the options the page starts from. Later ones replace the text
  // of the open page, so read-only state and language have to follow as separate scripts.
  if (first && !pageOpened_) {
    QJsonObject o{{"text", Q(r.Doc.Text)}, {"lang", Q(file_.Lang)},
                  {"wrap", wrap_},         {"readOnly", file_.Large || file_.ReadOnly},
                  {"fontSize", 13.5},      {"locale", Q(locale)},
                  {"theme", Q(theme)}};
    OpenPage(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
  } else {
    PushText(r.Doc.Text, true);
    RunScript(QString("PylonarEditor.setReadOnly(%1)").arg(file_.Large || file_.ReadOnly ? "true" : "false"));
    RunScript("PylonarEditor.setLang(" + Ssh::JsString(Q(file_.Lang)) + ")");
  }
  dirty_ = false;
  UpdateTitle();
  RefreshStatusBar();
  save_->setVisible(!file_.ReadOnly);
  QString status = Q(r.Status);
  // A status from the loader takes precedence. Otherwise a large file names its full size, for
  // example 52,428,800 bytes as 50 MB, and any other file the size of its bytes.
  if (status.isEmpty()) {
    status = file_.Large
                 ? Q(Lang::TrFormat("{0} MB 파일의 마지막 5 MB만 읽기 전용으로 보여 줍니다", r.Size / 1'048'576))
                 : Q(SizeText(static_cast<int64_t>(r.Bytes.size())));
    if (isMemory_) status += "  ·  " + Tr("읽기 전용");
  }
  SetStatus(status, false);
  if (file_.Large) RunScript("PylonarEditor.end()");
}

// For prefix "text-", tick 5000 and counter 7 the id is "text-5000-7". The counter is a plain
// integer, so ids may only be made on the UI thread.
std::string EditorWindow::NewId(const char* prefix) {
  // The tick alone repeats within a millisecond: a counter keeps every id its own.
  return std::string(prefix) + std::to_string(Sys::TickMs()) + "-" + std::to_string(++idCounter_);
}

// Parks the text in window.__pylonarPending and gives the page only the id; the bridge's
// pending(id) returns the text and deletes the entry. Both steps are in one script, so the text is
// there before replace() looks for it.
void EditorWindow::PushText(const std::string& text, bool clean) {
  const QString id = Ssh::JsString(Q(NewId("push-")));
  RunScript("window.__pylonarPending[" + id + "] = " + Ssh::JsString(Q(text)) + "; PylonarEditor.replace(" + id +
            (clean ? ", true)" : ", false)"));
}

// The answer comes later: the page calls onText with the same id, and OnPageMessage finds the
// callback in pending_. The callback is stored before the script runs, so a reply can't miss it.
void EditorWindow::RequestText(std::function<void(const std::string&)> done) {
  const std::string id = NewId("text-");
  pending_[id] = std::move(done);
  RunScript("PylonarEditor.text(" + Ssh::JsString(Q(id)) + ")");
}

// Before the page is open a script is dropped, not queued, and `done` is called at once with an
// invalid QVariant. State that must reach the page anyway goes into the options that Apply builds.
void EditorWindow::RunScript(const QString& script, std::function<void(const QVariant&)> done) {
  if (!web_ || !pageOpened_) {
    if (done) done(QVariant());
    return;
  }
  host_->Run(script, std::move(done));
}

void EditorWindow::SetLanguage(const std::string& lang) {
  // The choice lasts until the next load, because Apply takes the language from the loader's
  // result.
  file_.Lang = lang;
  RunScript("PylonarEditor.setLang(" + Ssh::JsString(Q(lang)) + ")");
  RefreshStatusBar();
}

// Receives the bridge's JSON messages. Anything that isn't an object, and any unknown type, is
// ignored.
void EditorWindow::OnPageMessage(const QString& json) {
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
  if (!doc.isObject()) return;
  const QJsonObject m = doc.object();
  const QString type = m.value("type").toString();
  if (type == "ready") {
    // RequestSave does nothing until this is set, since no text can be fetched from a page that
    // isn't ready.
    pageReady_ = true;
  } else if (type == "change") {
    dirty_ = m.value("dirty").toBool(false);
    UpdateTitle();
  } else if (type == "save") {
    RequestSave(false);
  } else if (type == "key") {
    const QString name = m.value("name").toString();
    if (name == "goto")
      find_->GoToLine();
    else if (name == "find" || name == "replace")
      find_->Show(name == "replace");
  } else if (type == "text") {
    auto it = pending_.find(m.value("id").toString().toStdString());
    if (it == pending_.end()) return;
    // The callback is taken out of the map before it runs, because it may open a dialog or request
    // text itself while messages keep arriving. A second reply with the same id then finds
    // nothing.
    auto done = std::move(it->second);
    pending_.erase(it);
    done(m.value("text").toString().toStdString());
  }
}

void EditorWindow::RequestSave(bool closeAfter) {
  // The page holds only the last part of a large file, so writing it back would cut off everything
  // before it.
  if (file_.Large) return SetStatus(Tr("일부만 보여 주는 큰 파일은 저장할 수 없습니다"), true);
  if (file_.ReadOnly) return SetStatus(Tr("읽기 전용 문서입니다"), true);
  if (!pageReady_) return;
  // The review comes up only for a changed document, with no comparison open and the setting on.
  // Saving on close goes straight to Save.
  if (!closeAfter && dirty_ && !compare_->Open() && Base::Prefs::GetBool(ReviewKey, true)) return Preview();
  Save(closeAfter);
}

// The text arrives asynchronously, so the encoding check, the encoding itself and the start of the
// worker all happen in the callback. Declining the encoding question ends the save before anything
// is written.
void EditorWindow::Save(bool closeAfter) {
  RequestText([this, closeAfter](const std::string& text) {
    if (!CanEncode(text, file_.CodePage)) {
      const QString msg = Q(Lang::TrFormat("{0}(으)로 나타낼 수 없는 글자가 있습니다. 그래도 저장할까요?",
                                           EncodingLabel(file_.CodePage)));
      const bool yes = Ask ? Ask(Tr("인코딩 확인"), msg, Tr("그래도 저장"), true)
                           : UI::Dialogs::Ask(this, Tr("인코딩 확인"), msg, Tr("그래도 저장"), true);
      if (!yes) return;
    }
    const std::string bytes = Encode(text, file_.CodePage, file_.HasBom, file_.Crlf);
    SetStatus(Tr("저장하는 중…"), false);
    // Besides the new bytes, the request carries the bytes and time last known to the window. A
    // backup is requested only while the setting is on and this window hasn't made one.
    SaveRequest req{path_, bytes, file_.Bytes, file_.ModifiedMs, Base::Prefs::GetBool(BackupKey, true) && !backupDone_};
    QPointer<EditorWindow> self(this);
    // The conflict question runs on the UI thread while the worker waits for its answer.
    auto ask = [self]() {
      // The promise is shared because the worker waits on its future while the UI thread fulfils
      // it.
      auto answer = std::make_shared<std::promise<ConflictAnswer>>();
      std::future<ConflictAnswer> f = answer->get_future();
      // Posting to the application means the question is settled even if the window has gone: self
      // is null then and the answer is Cancel. Without a value the worker would wait forever and
      // keep the source locked.
      QMetaObject::invokeMethod(qApp, [self, answer] {
        answer->set_value(self && self->AskConflict ? self->AskConflict() : ConflictAnswer::Cancel);
      }, Qt::QueuedConnection);
      return f.get();
    };
    OnWorker<SaveResult>(
        [req, ask](Sftp::EditorSource& s) { return SaveDocument(s, req, ask); },
        [this, bytes, closeAfter](SaveResult r) { Saved(r, bytes, closeAfter); },
        [this, bytes](const std::exception& e) {
          SaveFailed(e.what(), Sftp::EditorSource::IsDenied(e), bytes);
        });
  });
}

void EditorWindow::Saved(const SaveResult& r, const std::string& bytes, bool closeAfter) {
  // Only the Saved case goes on to the bookkeeping below. Reload and Compare each start a new
  // worker operation, and they and Cancelled leave the window open even when closeAfter is set.
  switch (r.Result) {
    case SaveResult::Kind::Cancelled: return SetStatus(Tr("저장을 취소했습니다"), false);
    case SaveResult::Kind::Reload: return Load(false);
    case SaveResult::Kind::Compare: return CompareWithDisk();
    case SaveResult::Kind::Saved: break;
  }
  if (r.BackupMade) backupDone_ = true;
  // The written bytes become the state that the next save is checked against.
  file_.Bytes = bytes;
  // A result without a time, that is 0, is replaced by the current clock time.
  file_.ModifiedMs = r.ModifiedMs ? r.ModifiedMs : Sys::UnixMs();
  RunScript("PylonarEditor.markClean()");
  dirty_ = false;
  UpdateTitle();
  QString status = Q(Lang::TrFormat("{0}에 저장했습니다", QTime::currentTime().toString("HH:mm:ss").toStdString()));
  if (backupDone_) status += "  ·  " + Tr("처음 내용을 백업해 두었습니다");
  SetStatus(status, false);
  tools_->ShowCommands(true);
  if (closeAfter) {
    // close() goes through closeEvent again, which accepts at once when this flag is set.
    closeConfirmed_ = true;
    close();
  }
}

// The order matters: a refused SFTP write gets the terminal offer, any other refusal a plain
// message, and only the remaining errors show their own text.
void EditorWindow::SaveFailed(const std::string& message, bool denied, const std::string& bytes) {
  if (denied && isSftp_) return OfferElevatedSave(bytes);
  if (denied) return SetStatus(Tr("이 파일에 쓸 권한이 없습니다"), true);
  SetStatus(Tr("저장하지 못했습니다: ") + Q(message), true);
}

// Works only if the window was opened from a terminal. The bytes are uploaded to a temporary file,
// and a command typed into that terminal moves the work on from there.
void EditorWindow::OfferElevatedSave(const std::string& bytes) {
  if (!origin_.IsTerminal || !origin_.Host) return SetStatus(Tr("서버가 이 파일에 쓰기를 거부했습니다"), true);
  const QString msg = Q(Lang::TrFormat("서버가 {0}에 쓰기를 거부했습니다. 터미널에서 sudo로 저장할까요?", path_));
  const bool yes = Ask ? Ask(Tr("권한 없음"), msg, Tr("터미널에서 저장"), false)
                       : UI::Dialogs::Ask(this, Tr("권한 없음"), msg, Tr("터미널에서 저장"), false);
  if (!yes) return SetStatus(Tr("권한이 없어 저장하지 못했습니다"), true);
  const bool backup = Base::Prefs::GetBool(BackupKey, true) && !backupDone_;
  const std::string path = path_;
  // A private folder of the person's own, so nobody else reads or swaps the copy.
  const std::string dir = "/tmp/.pylonar-" + QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString();
  const std::string temp = dir + "/" + "content";
  std::shared_ptr<Sftp::IFileHost> host = origin_.Host;
  OnWorker<std::string>(
      [bytes, dir, temp, path, backup](Sftp::EditorSource& s) {
        // The cast is valid because SaveFailed comes here only with isSftp_ set, which the
        // constructor derived from the source's real type.
        Sftp::SftpClient& c = static_cast<Sftp::SftpSource&>(s).Client();
        c.MkDir(dir);
        // The folder's mode is set before the content is uploaded. If any of these calls throws,
        // the failure callback reports it and no command reaches the terminal.
        c.SetPermissions(dir, 0700);
        Sftp::MemoryInStream in(bytes);
        c.Upload(in, temp, false, 0600);
        return ElevatedCommand(dir, temp, path, backup);
      },
      [this, host, bytes](std::string command) {
        // The newline makes the shell run the command, so the password prompt comes up in the
        // terminal, which then gets the focus.
        host->SendText(command + "\n");
        if (origin_.FocusTerminal) origin_.FocusTerminal();
        file_.Bytes = bytes;
        RunScript("PylonarEditor.markClean()");
        dirty_ = false;
        // The terminal does its write later, so there is no new file time to record yet.
        file_.ModifiedMs = 0;
        UpdateTitle();
        SetStatus(Tr("터미널에서 암호를 입력해 저장을 마치세요"), false);
        tools_->ShowCommands(true);
      },
      [this](const std::exception& e) { SetStatus(Tr("저장하지 못했습니다: ") + Q(e.what()), true); });
}

// Reads the file again and decodes it with the document's code page, so that text is compared with
// text. The result reaches the page by the same id route as PushText, and the edited text isn't
// replaced.
void EditorWindow::CompareWithDisk() {
  const std::string path = path_;
  const int cp = file_.CodePage;
  OnWorker<std::string>(
      [path, cp](Sftp::EditorSource& s) { return Decode(s.ReadAll(path), cp).Text; },
      [this](std::string text) {
        const QString id = Ssh::JsString(Q(NewId("disk-")));
        RunScript("window.__pylonarPending[" + id + "] = " + Ssh::JsString(Q(text)) + "; PylonarEditor.diff(" + id + ")");
        file_.ModifiedMs = 0;
        SetStatus(Tr("파일의 현재 내용과 다른 곳을 보여 줍니다"), false);
      },
      [this](const std::exception& e) { SetStatus(Tr("파일을 읽지 못했습니다: ") + Q(e.what()), true); });
}

// Decodes the bytes already held instead of reading the source again, so edits made in the page
// are lost; hence the question when it is dirty.
void EditorWindow::ReopenWithEncoding(int codePage) {
  if (dirty_) {
    const bool yes = Ask ? Ask(Tr("인코딩 바꾸기"), Tr("저장하지 않은 변경이 사라집니다. 계속할까요?"), Tr("다시 읽기"), true)
                         : UI::Dialogs::Ask(this, Tr("인코딩 바꾸기"), Tr("저장하지 않은 변경이 사라집니다. 계속할까요?"),
                                            Tr("다시 읽기"), true);
    if (!yes) return;
  }
  Decoded d = Decode(file_.Bytes, codePage);
  // The code page, like the mark and line ends, is taken from what Decode reports, not from the
  // argument.
  file_.CodePage = d.CodePage;
  file_.HasBom = d.HasBom;
  file_.Crlf = d.Crlf;
  PushText(d.Text, true);
  dirty_ = false;
  UpdateTitle();
  RefreshStatusBar();
  SetStatus(Q(Lang::TrFormat("{0}(으)로 다시 읽었습니다", EncodingLabel(file_.CodePage))), false);
}

void EditorWindow::closeEvent(QCloseEvent* e) {
  if (!dirty_ || closeConfirmed_) return e->accept();
  // The close is refused first and repeated later if the answer allows it. Answer 1 sets
  // closeConfirmed_ and closes again; answer 2 saves, and Saved closes the window only after
  // success, so a failed or cancelled save keeps it open.
  e->ignore();
  int answer = 0;
  if (AskClose) {
    answer = AskClose();
  } else {
    UI::Modal* m = UI::Dialogs::MakeAsk(this, {}, Tr("변경한 내용을 저장하지 않았습니다. 저장할까요?"), {}, false);
    m->SetTitle(Tr("저장하지 않은 변경"));
    m->AddButton(Tr("취소"), false);
    m->AddButton(Tr("저장 안 함"), false, [&answer] { answer = 1; });
    m->AddButton(Tr("저장"), true, [&answer] { answer = 2; });
    m->ShowModal();
    m->deleteLater();
  }
  if (answer == 1) {
    closeConfirmed_ = true;
    close();
  } else if (answer == 2) {
    RequestSave(true);
  }
}

QString EditorWindow::StatusText() const { return status_->text(); }
QString EditorWindow::HeaderName() const { return name_->text(); }

void EditorWindow::SetStatus(const QString& text, bool error) {
  statusError_ = error;
  status_->setText(text);
  const bool light = UI::Look::Current()->IsLight();
  status_->setStyleSheet(error ? "color: #e5534b;" : (light ? "color: #6b7280;" : "color: #9aa4b5;"));
}

void EditorWindow::UpdateTitle() {
  // "/etc/nginx/nginx.conf" gives "nginx.conf", and "/var/log/" gives "log" once the trailing
  // slash is gone. A path without a slash is shown whole. The working copy is trimmed, while the
  // full path_ goes into the second line and the window title.
  std::string p = path_;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const QString file = Q(p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1));
  const QString mark = dirty_ ? QString::fromUtf8("\xE2\x97\x8F ") : QString();
  name_->setText(mark + file);
  where_->setText(label_ + "  ·  " + Q(path_));
  setWindowTitle(mark + label_ + " - " + Q(path_));
}

// Must run after any change to the code page, mark, line ends or language, because the buttons and
// the encoding menu's ticks are set only here.
void EditorWindow::RefreshStatusBar() {
  encoding_->setText(Q(EncodingLabel(file_.CodePage)) + (file_.HasBom ? " BOM" : ""));
  auto* em = new QMenu(encoding_);
  for (const auto& e : Encodings()) {
    QAction* a = em->addAction(e.Label);
    a->setCheckable(true);
    a->setChecked(e.CodePage == file_.CodePage);
    const int cp = e.CodePage;
    connect(a, &QAction::triggered, this, [this, cp] { ReopenWithEncoding(cp); });
  }
  em->addSeparator();
  QAction* bom = em->addAction(Tr("BOM 쓰기"));
  bom->setCheckable(true);
  bom->setChecked(file_.HasBom);
  // Only the Unicode code pages take a mark: 65001 is UTF-8, 1200 and 1201 are UTF-16 in little
  // and big endian order.
  bom->setEnabled(file_.CodePage == 65001 || file_.CodePage == 1200 || file_.CodePage == 1201);
  connect(bom, &QAction::triggered, this, [this] {
    file_.HasBom = !file_.HasBom;
    RefreshStatusBar();
  });
  // This can run from an action of the old menu itself, so the menu is deleted later, when control
  // is back in the event loop.
  if (QMenu* old = encoding_->menu()) old->deleteLater();
  encoding_->setMenu(em);
  lineEnds_->setText(file_.Crlf ? "CRLF" : "LF");
  // A language that isn't in the table is shown under its own name.
  QString langLabel = Q(file_.Lang);
  for (const auto& [name, label] : LanguageTable())
    if (file_.Lang == name) langLabel = label;
  language_->setText(langLabel);
}

// The worker results of the window's other files.
template void EditorWindow::OnWorker<std::string>(std::function<std::string(Sftp::EditorSource&)>,
                                                  std::function<void(std::string)>,
                                                  std::function<void(const std::exception&)>);
// OnWorker's body is in this source file, so other files can link only the result types
// instantiated here. A new type used elsewhere needs its own line.
template void EditorWindow::OnWorker<std::vector<Sftp::Entry>>(
    std::function<std::vector<Sftp::Entry>(Sftp::EditorSource&)>, std::function<void(std::vector<Sftp::Entry>)>,
    std::function<void(const std::exception&)>);

}  // namespace Pylonar::Editor
