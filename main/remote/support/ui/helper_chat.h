// The helper's chat over the support tab: the session's chat log, the panel laid over the
// picture (made on first use), asking the other side for chat before typing, the session's
// chat and file lines into the log, and the panel's width kept in the settings.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/ui/support_chat_panel.h"
#include "main/serve/support/support_chat.h"

class QWidget;

namespace Pylonar::Companion {

class SupportHelper;
class SupportChatPanel;

class HelperChat {
 public:
  static constexpr const char* WidthKey = "supportChatWidth";
  static constexpr int MinWidth = 260, DefaultWidth = 320;
  static constexpr const char* AskKind = ChannelProtocol::ChatAsk;

  HelperChat(QWidget* host, std::shared_ptr<SupportHelper> session, std::function<void()> onChanged,
             std::function<void()> onFileButton);
  ~HelperChat();

  void Toggle(bool focus);
  bool IsOpen() const;
  std::string Label() const;
  void Reset();
  bool Send(const std::string& text);
  void RequestChat();
  // The session's events, on the UI thread.
  void OnText(const std::string& text);
  void OnAnswer(bool accepted);
  // Keeps the panel at the right edge of the host.
  void Place();
  // The width the panel takes for a drag from `startWidth` by `dx` in a host `hostWidth` wide.
  static int DraggedWidth(int startWidth, int dx, int hostWidth);
  static int StoredWidth();
  void SetWidth(int width, bool store);

  SupportChat& Log() { return chat_; }
  SupportChatPanel* Panel() const { return panel_; }

 private:
  void Make();
  void Update();
  void UpdateNotice();

  QWidget* host_;
  std::shared_ptr<SupportHelper> session_;
  std::function<void()> onChanged_, onFileButton_;
  SupportChat chat_;
  QPointer<SupportChatPanel> panel_;
  QPointer<QWidget> grip_;
  int width_ = DefaultWidth;
};

}  // namespace Pylonar::Companion
