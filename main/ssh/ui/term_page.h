// The host of the terminal page: a Qt WebEngine view that loads the page from the program's
// resources through its own scheme, talks to it over its channel, refuses every other address,
// runs the page functions in order and pastes by the paste rule. The page draws into the
// window like any widget, so a dialog's shade covers it as it is. UI thread only, except Exec,
// which may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QJsonValue>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "main/ssh/ui/term_page_messages.h"

namespace Pylonar::Ssh {

class PageHost;

class TermPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* Scheme = "pylonar-page";
  static constexpr const char* PageHost = "terminal";

  // `view` receives the page's messages and must outlive the page.
  explicit TermPage(ITermPageView& view, QWidget* parent = nullptr);
  ~TermPage() override;

  // Loads the page (once).
  void Init();
  bool Ready() const { return ready_; }

  // Runs a script in the page; calls from any thread run in the order they were made.
  void Exec(const QString& script);
  // Runs a script and hands its JSON-like result to `done` on the UI thread.
  void Query(const QString& script, std::function<void(const QVariant&)> done);

  // The page functions.
  void Write(const QByteArray& bytes);           // write(b64)
  void Text(const QString& text);                // text(s)
  void Options(const std::string& optionsJson);  // options(o)
  void PasteText(const QString& text);           // paste(s), no question
  void Focus();
  void Find();
  void Clear();

  // The paste rule: an empty text does nothing; more than one line with `confirm` on asks
  // `ask` (title, message, confirm button) first; false ends the paste.
  using Asker = std::function<bool(const QString& title, const QString& message, const QString& confirm)>;
  void Paste(const QString& text, bool confirm, const Asker& ask = {});

  // While the connecting layer is shown the live page stays hidden.
  void SetCovered(bool covered);

  // The page's widget, and the address it shows now.
  QWidget* View() const { return web_; }
  QUrl Address() const;

 signals:
  void PageMessage(const QString& json);

 private:
  void OnPagePost(const QString& json);
  void ShowLive();

  ITermPageView& view_;
  std::unique_ptr<Ssh::PageHost> host_;
  QWidget* web_ = nullptr;
  bool started_ = false;
  bool ready_ = false;
  bool covered_ = false;
};

// The JavaScript string literal of a text (for the page calls).
QString JsString(const QString& text);

}  // namespace Pylonar::Ssh
