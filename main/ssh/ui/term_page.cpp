// The terminal page's host.
#include "main/ssh/ui/term_page.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QStackedLayout>

#include "main/base/lang.h"
#include "main/ssh/ui/page_host.h"

namespace Pylonar::Ssh {

// Hosts the terminal page in a widget and carries data both ways. Posts from the page arrive in
// OnPagePost, which emits them and dispatches them to view_; commands to the page are scripts that
// Exec queues. The constructor makes the page, but nothing loads until Init().
TermPage::TermPage(ITermPageView& view, QWidget* parent) : QWidget(parent), view_(view) {
  auto* stack = new QStackedLayout(this);
  // StackAll leaves the stacked widgets visible together, so hiding the page is up to SetCovered.
  stack->setStackingMode(QStackedLayout::StackAll);
  stack->setContentsMargins(0, 0, 0, 0);

  host_ = std::make_unique<Ssh::PageHost>(
      this,
      PageFiles{PageHost, "term.html", ":/pylonar/pages/terminal/",
               {{"term.html", "text/html"}, {"term.js", "text/javascript"}, {"xterm.css", "text/css"}}},
      [this](const QString& json) { OnPagePost(json); });
  web_ = host_->View();
  stack->addWidget(web_);
}

QUrl TermPage::Address() const { return host_->Address(); }

TermPage::~TermPage() {
  web_ = nullptr;
  // The callback given to the host holds a bare `this`, so the host goes while the other members
  // still exist.
  host_.reset();
}

void TermPage::Init() {
  // A second load would start the page afresh and lose what the terminal shows.
  if (started_) return;
  started_ = true;
  host_->Load();
}

void TermPage::OnPagePost(const QString& json) {
  const std::string text = json.toStdString();
  // A cheap test that spares most posts the parse. The parsed "t" decides, since other posts may
  // contain the word too.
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
  // The script runs on a later turn of the event loop, in the order of the calls. The page may be
  // gone by then, hence the checks.
  QPointer<TermPage> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, script] {
        if (self && self->host_) self->host_->Run(script);
      },
      Qt::QueuedConnection);
}

// Runs at once, unlike Exec, so a query made right after Write is handed over before that write.
void TermPage::Query(const QString& script, std::function<void(const QVariant&)> done) {
  host_->Run(script, std::move(done));
}

QString JsString(const QString& text) {
  // A JSON array of one string is valid JavaScript; its inner part is the string literal.
  QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  // Drops the brackets: ["a"] becomes "a" with its quotes.
  QString s = QString::fromUtf8(a.mid(1, a.size() - 2));
  // U+2028 and U+2029 end a line in older JavaScript.
  s.replace(QChar(0x2028), "\\u2028").replace(QChar(0x2029), "\\u2029");
  return s;
}

void TermPage::Write(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  // Base64 has no quotes, backslashes or line breaks, so it needs no escaping.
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
    // Without an asker, a paste that needs confirming is dropped.
    if (!ask || !ask(title, message, button)) return;
  }
  PasteText(QString::fromStdString(TermPaste::Payload(utf8)));
}

void TermPage::SetCovered(bool covered) {
  covered_ = covered;
  if (covered) web_->hide();
  else ShowLive();
}

void TermPage::ShowLive() {
  // While covered this does nothing; SetCovered(false) shows the page later.
  if (!covered_) web_->show();
}

}  // namespace Pylonar::Ssh

