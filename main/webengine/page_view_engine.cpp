// The pages module: the program's own pages in Qt WebEngine views, made through the module's one
// export. Loaded on the first page the program opens, so that the web engine and its GL context
// stay out of a program that shows no page.
#include <QBuffer>
#include <QFile>
#include <QObject>
#include <QPointer>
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
#include <QWidget>

#include "main/ssh/ui/page_view.h"

namespace Pylonar::Ssh {
namespace {

constexpr const char* Scheme = "pylonar-page";

// The object the page sees as "host" on the channel.
class PageBridge : public QObject {
  Q_OBJECT
 public:
  PageBridge(QObject* parent, std::function<void(const QString&)> onPost)
      : QObject(parent), onPost_(std::move(onPost)) {}
 public slots:
  void post(const QString& json) {
    if (onPost_) onPost_(json);
  }

 private:
  std::function<void(const QString&)> onPost_;
};

// Serves the page's own files, and nothing else, from the program's resources.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  PageSchemeHandler(const PageFiles& files, QObject* parent) : QWebEngineUrlSchemeHandler(parent), files_(files) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.host() != files_.Host) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    const QString name = url.path().mid(1);
    for (const auto& [file, type] : files_.Files) {
      if (name != file) continue;
      QFile f(files_.ResourceBase + file);
      if (!f.open(QIODevice::ReadOnly)) break;
      auto* buffer = new QBuffer(job);
      buffer->setData(f.readAll());
      buffer->open(QIODevice::ReadOnly);
      return job->reply(type, buffer);
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  }

 private:
  PageFiles files_;
};

// The page never leaves its own address and opens no windows. Of the browser's permissions it
// gets the microphone alone, and only when allowed and asked at its own address.
class GuardedPage : public QWebEnginePage {
 public:
  GuardedPage(QUrl own, QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent), own_(std::move(own)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
      const bool ours = origin.scheme() == own_.scheme() && origin.host() == own_.host();
      const bool grant = voice_ && ours && feature == MediaAudioCapture;
      setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
    });
  }
  void AllowVoice() { voice_ = true; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return isMainFrame && url.scheme() == own_.scheme() && url.host() == own_.host() && url.path() == own_.path();
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  QUrl own_;
  bool voice_ = false;
};

QString ChannelScript() {
  QFile f(":/qtwebchannel/qwebchannel.js");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// The engine takes schemes until its first profile exists; the module registers ours before
// it makes any.
void RegisterScheme() {
  if (!QWebEngineUrlScheme::schemeByName(Scheme).name().isEmpty()) return;
  QWebEngineUrlScheme scheme(Scheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

class WebPageView final : public IPageView {
 public:
  WebPageView(QWidget* parent, const PageFiles& files, const QUrl& own, std::function<void(const QString&)> onPost) {
    profile_ = new QWebEngineProfile(parent);  // off the record: nothing on disk
    profile_->installUrlSchemeHandler(Scheme, new PageSchemeHandler(files, profile_));
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    web_ = new QWebEngineView(parent);
    auto* page = new GuardedPage(own, profile_, web_);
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
    AddScript("qwebchannel", ChannelScript());

    QWebEngineView* web = web_.data();
    auto* bridge = new PageBridge(web_, [web, own, onPost = std::move(onPost)](const QString& json) {
      // Only the page itself speaks on the channel.
      const QUrl at = web->page()->url();
      if (at.scheme() != own.scheme() || at.host() != own.host()) return;
      if (onPost) onPost(json);
    });
    auto* channel = new QWebChannel(web_);
    channel->registerObject("host", bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
  }
  // The view goes before its profile, which its parent ends.
  ~WebPageView() override { delete web_.data(); }
  WebPageView(const WebPageView&) = delete;
  WebPageView& operator=(const WebPageView&) = delete;

  QWidget* Widget() override { return web_; }
  QUrl Address() const override { return web_->url(); }
  void AddScript(const QString& name, const QString& source) override {
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    web_->page()->scripts().insert(s);
  }
  void Load(const QUrl& url) override { web_->load(url); }
  void Run(const QString& script, std::function<void(const QVariant&)> done) override {
    if (done) web_->page()->runJavaScript(script, [done = std::move(done)](const QVariant& v) { done(v); });
    else web_->page()->runJavaScript(script);
  }
  void SetBackground(const QColor& colour) override { web_->page()->setBackgroundColor(colour); }
  void AllowVoice() override {
    static_cast<GuardedPage*>(web_->page())->AllowVoice();
    web_->page()->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  }

 private:
  QWebEngineProfile* profile_ = nullptr;
  QPointer<QWebEngineView> web_;
};

}  // namespace
}  // namespace Pylonar::Ssh

extern "C" __attribute__((visibility("default"))) Pylonar::Ssh::IPageView* pylonar_make_page_view(
    QWidget* parent, const Pylonar::Ssh::PageFiles& files, const QUrl& own,
    const std::function<void(const QString&)>& onPost) {
  Pylonar::Ssh::RegisterScheme();
  return new Pylonar::Ssh::WebPageView(parent, files, own, onPost);
}

#include "page_view_engine.moc"
