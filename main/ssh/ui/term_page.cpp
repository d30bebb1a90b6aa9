// The terminal page host over Qt WebEngine.
#include "main/ssh/ui/term_page.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMetaObject>
#include <QStackedLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "main/base/lang.h"

namespace Pylonar::Ssh {

// The object the page sees as "host" on the channel.
class TermPageBridge : public QObject {
  Q_OBJECT
 public:
  explicit TermPageBridge(TermPage* page) : QObject(page), page_(page) {}
 public slots:
  void post(const QString& json) { page_->OnPagePost(json); }

 private:
  TermPage* page_;
};

namespace {

constexpr const char* kResourceBase = ":/pylonar/pages/terminal/";

// Serves the page's own files, and nothing else, from the program's resources.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.host() != TermPage::PageHost) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    const QString name = url.path().mid(1);
    static const QList<QPair<QString, QByteArray>> files = {
        {"term.html", "text/html"}, {"term.js", "text/javascript"}, {"xterm.css", "text/css"}};
    for (const auto& [file, type] : files) {
      if (name != file) continue;
      QFile f(QString(kResourceBase) + file);
      if (!f.open(QIODevice::ReadOnly)) break;
      auto* buffer = new QBuffer(job);
      buffer->setData(f.readAll());
      buffer->open(QIODevice::ReadOnly);
      return job->reply(type, buffer);
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  }
};

// The page never leaves its own address and opens no windows.
class GuardedPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (!isMainFrame) return false;
    return url.scheme() == TermPage::Scheme && url.host() == TermPage::PageHost && url.path() == "/term.html";
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

QString ChannelScript() {
  QFile f(":/qtwebchannel/qwebchannel.js");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

void TermPage::RegisterScheme() {
  QWebEngineUrlScheme scheme(Scheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl TermPage::PageUrl() { return QUrl(QString("%1://%2/term.html").arg(Scheme, PageHost)); }

TermPage::TermPage(ITermPageView& view, QWidget* parent) : QWidget(parent), view_(view) {
  auto* stack = new QStackedLayout(this);
  stack->setStackingMode(QStackedLayout::StackAll);
  stack->setContentsMargins(0, 0, 0, 0);

  // A profile of its own that keeps nothing on disk.
  profile_ = new QWebEngineProfile(this);
  profile_->installUrlSchemeHandler(Scheme, new PageSchemeHandler(profile_));
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

  web_ = new QWebEngineView(this);
  auto* page = new GuardedPage(profile_, web_);
  web_->setPage(page);
  web_->setContextMenuPolicy(Qt::NoContextMenu);
  QWebEngineSettings* s = page->settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

  QWebEngineScript channelJs;
  channelJs.setName("qwebchannel");
  channelJs.setSourceCode(ChannelScript());
  channelJs.setInjectionPoint(QWebEngineScript::DocumentCreation);
  channelJs.setWorldId(QWebEngineScript::MainWorld);
  page->scripts().insert(channelJs);

  bridge_ = new TermPageBridge(this);
  channel_ = new QWebChannel(this);
  channel_->registerObject("host", bridge_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);

  still_ = new QLabel(this);
  still_->setScaledContents(true);
  still_->hide();
  stack->addWidget(web_);
  stack->addWidget(still_);
}

TermPage::~TermPage() {
  // The page goes before its profile.
  delete web_;
  web_ = nullptr;
}

void TermPage::Init() {
  if (started_) return;
  started_ = true;
  web_->load(PageUrl());
}

void TermPage::OnPagePost(const QString& json) {
  // Only the page itself speaks on the channel.
  const QUrl at = web_->page()->url();
  if (at.scheme() != Scheme || at.host() != PageHost) return;
  const std::string text = json.toStdString();
  if (json.contains(QLatin1String("\"ready\""))) {
    QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (doc.isObject() && doc.object().value("t").toString() == "ready") {
      ready_ = true;
      QJsonObject texts{{"find", QString::fromStdString(Base::Lang::Tr("찾기 (Enter: 다음, Shift+Enter: 이전)"))}};
      Exec("window.pylonar.texts(" + QString::fromUtf8(QJsonDocument(texts).toJson(QJsonDocument::Compact)) + ")");
    }
  }
  emit PageMessage(json);
  TermPageMessages::Dispatch(text, view_);
}

void TermPage::Exec(const QString& script) {
  QPointer<TermPage> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, script] {
        if (self && self->web_) self->web_->page()->runJavaScript(script);
      },
      Qt::QueuedConnection);
}

void TermPage::Query(const QString& script, std::function<void(const QVariant&)> done) {
  web_->page()->runJavaScript(script, [done = std::move(done)](const QVariant& v) {
    if (done) done(v);
  });
}

QString JsString(const QString& text) {
  // A JSON array of one string is valid JavaScript; its inner part is the string literal.
  QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  QString s = QString::fromUtf8(a.mid(1, a.size() - 2));
  // U+2028 and U+2029 end a line in older JavaScript.
  s.replace(QChar(0x2028), "\\u2028").replace(QChar(0x2029), "\\u2029");
  return s;
}

void TermPage::Write(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  Exec("window.pylonar.write('" + QString::fromLatin1(bytes.toBase64()) + "')");
}
void TermPage::Text(const QString& text) { Exec("window.pylonar.text(" + JsString(text) + ")"); }
void TermPage::Options(const std::string& optionsJson) {
  Exec("window.pylonar.options(" + QString::fromStdString(optionsJson) + ")");
}
void TermPage::PasteText(const QString& text) { Exec("window.pylonar.paste(" + JsString(text) + ")"); }
void TermPage::Focus() {
  web_->setFocus();
  Exec("window.pylonar.focus()");
}
void TermPage::Find() { Exec("window.pylonar.find()"); }
void TermPage::Clear() { Exec("window.pylonar.clear()"); }

void TermPage::Paste(const QString& text, bool confirm, const Asker& ask) {
  if (text.isEmpty()) return;
  const std::string utf8 = text.toStdString();
  const std::vector<std::string> lines = TermPaste::Lines(utf8);
  if (lines.empty()) return;
  if (confirm && lines.size() > 1) {
    QString message = QString::fromStdString(TermPaste::Preview(lines));
    if (lines.size() > TermPaste::PreviewLines)
      message += "\n" + QString::fromStdString(Base::Lang::TrFormat("… 외 {0}줄", static_cast<int64_t>(lines.size() - TermPaste::PreviewLines)));
    message += "\n\n" + QString::fromStdString(Base::Lang::Tr("여러 줄을 붙여 넣으면 줄마다 명령으로 실행될 수 있습니다."));
    const QString title = QString::fromStdString(Base::Lang::TrFormat("{0}줄을 붙여 넣을까요?", static_cast<int64_t>(lines.size())));
    const QString button = QString::fromStdString(Base::Lang::Tr("붙여넣기"));
    if (!ask || !ask(title, message, button)) return;
  }
  PasteText(QString::fromStdString(TermPaste::Payload(utf8)));
}

void TermPage::Freeze(bool on) {
  if (!on) {
    frozen_ = false;
    snapshot_ = QImage();
    still_->clear();
    still_->hide();
    ShowLive();
    return;
  }
  frozen_ = true;
  if (!snapshot_.isNull() || !web_->isVisible()) return;
  snapshot_ = web_->grab().toImage();
  if (!frozen_ || snapshot_.isNull()) return;
  still_->setPixmap(QPixmap::fromImage(snapshot_));
  still_->show();
  still_->raise();
  web_->hide();
}

void TermPage::SetCovered(bool covered) {
  covered_ = covered;
  if (covered) web_->hide();
  else ShowLive();
}

void TermPage::ShowLive() {
  if (!covered_ && !frozen_) web_->show();
}

}  // namespace Pylonar::Ssh

#include "term_page.moc"
