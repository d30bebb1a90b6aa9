// The chat of the current shared session on this PC: a small floating window around the
// support chat panel, owning the one chat log of the session. The session starts it with its
// send callbacks; the viewer's requests and texts come in through it; the floating bar shows
// its unread count and opens or closes it. One object per process, made by the program.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

class QWidget;

namespace Pylonar::Companion {
class SupportChat;
class SupportChatPanel;
}  // namespace Pylonar::Companion

namespace Pylonar::UI {

class ChatWindow;

// One message the chat window hands to the session for sending.
struct JsonNodeMessage {
  std::string Kind;
  std::optional<std::string> Text;
  bool operator==(const JsonNodeMessage&) const = default;
  // {type: kind, text: text} (the text only when there is one).
  nlohmann::json ToJson() const;
};

class SupportChatWindow {
 public:
  static constexpr int DefaultWidth = 340;
  static constexpr int DefaultHeight = 420;
  static constexpr int MinWidth = 300;
  static constexpr int MinHeight = 320;
  static constexpr const char* WidthSetting = "supportChatWindowWidth";
  static constexpr const char* HeightSetting = "supportChatWindowHeight";
  // The message kinds of the chat (the support channel's words).
  static constexpr const char* TextKind = "chat";
  static constexpr const char* AcceptedKind = "chatok";
  static constexpr const char* DeclinedKind = "chatno";

  struct Neighbours {
    // Whether an event came from this PC's own user (strict), or only logs it (lenient);
    // empty: no event counts as the user's.
    std::function<bool(const std::string& what, bool strict)> fromLocalUser;
    // The floating bar's chat badge (unread count, chat requested).
    std::function<void(int, bool)> badge;
    // False in portable and support-only runs: the size is kept for this run only.
    bool settingsWritable = true;
  };

  explicit SupportChatWindow(Neighbours n);
  ~SupportChatWindow();
  SupportChatWindow(const SupportChatWindow&) = delete;
  SupportChatWindow& operator=(const SupportChatWindow&) = delete;

  void Start(std::function<bool(const JsonNodeMessage&)> send, std::function<bool()> canSend,
             std::function<void()> attach);
  void Reset();
  void RequestChat();
  void Receive(const std::string& text);
  void BeginTransfer(const std::string& key, const std::string& name, bool own);
  void SetProgress(const std::string& key, int percent);
  void EndTransfer(const std::string& key, const std::string& text, bool own, const std::string& path);
  void CloseTransfer(const std::string& key, const std::string& text);
  void Toggle();
  void SetNames(const std::string& name, const std::string& secondName);
  QString TitleText() const;
  void UpdateBadge();
  void AcceptChat();
  void Decline();
  void SaveSize(QSize size);
  std::optional<QSize> SavedSize() const;

  // The window's rectangle in a working area (device-independent units).
  static QRect Placement(QRect work, std::optional<QSize> remembered);

  Companion::SupportChat* Chat() const { return chat_.get(); }
  QWidget* Window() const;
  Companion::SupportChatPanel* Panel() const;
  bool Visible() const;

 private:
  friend class ChatWindow;
  void Closed(ChatWindow* window);
  void RenderBanner();
  bool Send(const std::string& text);
  bool Strict(const std::string& what) const;

  Neighbours n_;
  std::unique_ptr<Companion::SupportChat> chat_;
  std::function<bool(const JsonNodeMessage&)> send_;
  std::function<bool()> canSend_;
  std::function<void()> attach_;
  std::string name_, secondName_;
  std::optional<QSize> remembered_;
  QPointer<ChatWindow> window_;
  boost::signals2::scoped_connection bannerLink_;
};

}  // namespace Pylonar::UI
