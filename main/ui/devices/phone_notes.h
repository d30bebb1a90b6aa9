// The main window's side of the phone link's notes: each note becomes a toast, a file going to
// a phone keeps its percentage in the title bar's devices text, and the home screen hears when
// the transfer progress changed. UI thread only (the program posts each note here).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>

#include "main/phone/phone_notes.h"

namespace Pylonar::UI {

class MainWindow;
class TextBlock;

class PhoneNotes {
 public:
  // Settings: how transfers are shown (in the window when it holds InWindow) and whether
  // received files get a notice.
  static constexpr const char* TransferDisplayKey = "transferDisplay";
  static constexpr const char* InWindow = "window";
  static constexpr const char* ReceivedNoticeKey = "receivedFilesNotice";
  static constexpr int FilesMs = 8000;
  static constexpr int FailedMs = 7000;
  static constexpr const char* SendingPrefix = "phone-send:";
  static constexpr const char* ReceivingPrefix = "phone-receive:";
  static const QString PhoneGlyph, IncomingGlyph, SendingGlyph, SentGlyph;

  struct Neighbours {
    std::function<void()> refreshPhoneProgress;                 // the home screen's phone cards
    std::function<void(const std::filesystem::path&)> open;     // the desktop's default handler
  };

  PhoneNotes(MainWindow* window, TextBlock* devicesText, Neighbours neighbours);

  // One note (none: the link reported nothing in particular).
  void OnPhoneNote(const std::optional<Link::PhoneLink::Note>& note);
  // The last percentage passed on to the home screen.
  const std::optional<std::string>& PhoneProgressText() const { return phoneProgressText_; }

  // What opening a received-files toast opens: the single file when it is a plain document
  // (its name cut to a base name inside the folder), else the folder; none when the name
  // leaves the folder or the folder is empty.
  static std::optional<std::filesystem::path> OpenTarget(const std::filesystem::path& folder,
                                                        const std::vector<std::string>& names);

 private:
  QPointer<MainWindow> window_;
  QPointer<TextBlock> devicesText_;
  Neighbours neighbours_;
  std::optional<std::string> phoneProgressText_;
};

}  // namespace Pylonar::UI
