// The shared host side of the program's own pages.
#include "main/ssh/ui/page_host.h"

#include <QBuffer>
#include <QFile>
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

namespace Pylonar::Ssh {
namespace {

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

// The page never leaves its own address and opens no windows.
class GuardedPage : public QWebEnginePage {
 public:
  GuardedPage(QUrl own, QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent), own_(std::move(own)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return isMainFrame && url.scheme() == own_.scheme() && url.host() == own_.host() && url.path() == own_.path();
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  QUrl own_;
};

QString ChannelScript() {
  QFile f(":/qtwebchannel/qwebchannel.js");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

void PageHost::RegisterScheme() {
  if (!QWebEngineUrlScheme::schemeByName(Scheme).name().isEmpty()) return;
  QWebEngineUrlScheme scheme(Scheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl PageHost::Url() const { return QUrl(QString("%1://%2/%3").arg(Scheme, files_.Host, files_.Main)); }

PageHost::PageHost(QWidget* parent, PageFiles files, std::function<void(const QString&)> onPost)
    : files_(std::move(files)) {
  profile_ = new QWebEngineProfile(parent);  // off the record: nothing on disk
  profile_->installUrlSchemeHandler(Scheme, new PageSchemeHandler(files_, profile_));
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

  web_ = new QWebEngineView(parent);
  auto* page = new GuardedPage(Url(), profile_, web_);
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

  const QUrl own = Url();
  QWebEngineView* web = web_;
  auto* bridge = new PageBridge(web_, [web, own, onPost = std::move(onPost)](const QString& json) {
    // Only the page itself speaks on the channel.
    const QUrl at = web->page()->url();
    if (at.scheme() != own.scheme() || at.host() != own.host()) return;
    if (onPost) onPost(json);
  });
  channel_ = new QWebChannel(web_);
  channel_->registerObject("host", bridge);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);
}

PageHost::~PageHost() {
  delete web_;
  web_ = nullptr;
}

void PageHost::AddScript(const QString& name, const QString& source) {
  QWebEngineScript s;
  s.setName(name);
  s.setSourceCode(source);
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  web_->page()->scripts().insert(s);
}

void PageHost::Load() { web_->load(Url()); }

}  // namespace Pylonar::Ssh
