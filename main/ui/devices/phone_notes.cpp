/*
 * Turns each note from the phone link into a toast in the main window, keeps the title bar's
 * percentage and tells the home screen when transfer progress changes. OnPhoneNote does these
 * three jobs in that order, and does nothing once the window is gone. The display setting gates
 * progress, received-file and file-count toasts, while texts, clips, pictures and failures are
 * shown either way. Names sent by the phone pass through BaseName before they touch the disk, and
 * OpenTarget uses Launches to decide between offering a file and its folder.
 */
#include "main/ui/devices/phone_notes.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QUrl>

#include "main/activity/transfers.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/ui/devices/transfer_text.h"
#include "main/kit/ui.h"
#include "main/ui/shell/main_window.h"
#include "platform/text.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;
using Base::Lang;
using Base::Prefs;
using Note = Link::PhoneLink::Note;

const QString PhoneNotes::PhoneGlyph(QChar(0x260E));
const QString PhoneNotes::IncomingGlyph(QChar(0x2193));
const QString PhoneNotes::SendingGlyph(QChar(0x2191));
const QString PhoneNotes::SentGlyph(QChar(0x2713));

namespace {

// A received name as a plain name inside the folder: its last part, never "." or "..".
std::optional<std::string> BaseName(const std::string& name) {
  // "../../photo.jpg" becomes "photo.jpg"; a name ending in a slash has an empty last part and is
  // refused.
  std::string base = fs::path(name).filename().string();
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  return base;
}

// Files that a default handler would run rather than show: anything executable and desktop
// entries (which name a program to start).
bool Launches(const fs::path& file) {
  struct stat st{};
  // A file that cannot be examined counts as one that launches, so the caller falls back to the
  // folder. stat follows symbolic links, so a link is judged by its target.
  if (::stat(file.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) return true;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  std::string ext = Sys::AsciiLower(file.extension().string());
  return ext == ".desktop" || ext == ".sh" || ext == ".appimage" || ext == ".run" || ext == ".jar";
}
}  // namespace

PhoneNotes::PhoneNotes(MainWindow* window, TextBlock* devicesText, Neighbours neighbours)
    : window_(window), devicesText_(devicesText), neighbours_(std::move(neighbours)) {
  if (!neighbours_.open) neighbours_.open = [](const fs::path& p) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(p.string()))); };
}

std::optional<fs::path> PhoneNotes::OpenTarget(const fs::path& folder, const std::vector<std::string>& names) {
  if (folder.empty()) return std::nullopt;
  if (names.size() == 1) {
    auto base = BaseName(names[0]);
    if (!base) return folder;
    fs::path file = folder / *base;
    return Launches(file) ? folder : file;
  }
  return folder;
}

void PhoneNotes::OnPhoneNote(const std::optional<Note>& note) {
  if (!window_) return;
  bool on = Prefs::GetString(TransferDisplayKey, InWindow) == InWindow;
  std::string percent = note ? TransferText::PercentText(note->Done, note->Total) : std::string();

  // The title bar's percentage while a file goes to a phone.
  if (devicesText_) {
    if (on && note && note->kind == Note::Kind::Sending && note->Total > 0) {
      devicesText_->SetFullText(Q(percent));
      devicesText_->setToolTip(Q(Lang::TrFormat("{0}(으)로 보내는 중: {1} {2}", note->Device, note->FileName, percent)));
      devicesText_->show();
    } else if (!on || !note || note->kind == Note::Kind::Sent || note->kind == Note::Kind::Failed) {
      // The remaining notes leave the label as it was: Receiving, for example, or Sending without
      // a total, which has no percentage to show.
      devicesText_->hide();
    }
  }

  if (note) {
    MainWindow& w = *window_;
    switch (note->kind) {
      case Note::Kind::Files: {
        if (!on || !Prefs::GetBool(ReceivedNoticeKey, true)) break;
        int64_t size = 0;
        std::vector<std::string> shown;
        for (const auto& name : note->Names) {
          auto base = BaseName(name);
          // The empty placeholder is harmless because FileSummary leaves empty names out; the
          // count in the toast still includes this file.
          shown.push_back(base.value_or(""));
          if (!base) continue;
          std::error_code ec;
          // With the error_code overload a missing file adds nothing to the sum instead of
          // throwing.
          auto n = fs::file_size(fs::path(note->Folder) / *base, ec);
          if (!ec) size += static_cast<int64_t>(n);
        }
        std::string text = Lang::TrFormat("{0}에서 파일 {1}개를 받았습니다", note->Device, static_cast<int64_t>(note->Names.size())) +
                           TransferText::Separator +
                           TransferText::FileSummary(shown, Activity::Transfers::FormatBytes(size));
        std::optional<ToastHost::Action> action;
        if (auto target = OpenTarget(note->Folder, note->Names)) {
          // A single "run.desktop" resolves to the folder, so the button must then say that it
          // opens the folder.
          bool one = note->Names.size() == 1 && *target != fs::path(note->Folder);
          // The action runs after this call has returned, so it takes copies of the handler and
          // the path.
          auto open = neighbours_.open;
          action = ToastHost::Action{Q(one ? Lang::Tr("열기") : Lang::Tr("폴더 열기")), [open, t = *target] { open(t); }};
        }
        w.Notify(Q(text), IncomingGlyph, action, FilesMs);
        break;
      }
      case Note::Kind::Text:
        w.Notify(Q(Lang::TrFormat("{0}에서 텍스트를 받았습니다", note->Device)), PhoneGlyph);
        break;
      case Note::Kind::Clip:
        w.Notify(Q(Lang::Tr("휴대폰의 클립보드를 받았습니다")), PhoneGlyph);
        break;
      case Note::Kind::Picture:
        w.Notify(Q(Lang::TrFormat("{0}에서 사진을 받았습니다", note->Device)), PhoneGlyph);
        break;
      case Note::Kind::Sent:
        // A count of 0 marks something other than files, and that is confirmed even with notices
        // off.
        if (!on && note->Count != 0) break;
        w.Notify(Q(note->Count > 0 ? Lang::TrFormat("{0}(으)로 파일 {1}개를 보냈습니다", note->Device, note->Count)
                                   : Lang::TrFormat("{0}(으)로 보냈습니다", note->Device)),
                 SentGlyph);
        break;
      case Note::Kind::Failed:
        w.Notify(Q(note->Device + TransferText::Separator + note->Reason), ToastHost::WarningGlyph(), std::nullopt, FailedMs);
        break;
      case Note::Kind::Sending:
        if (!on) break;
        // The key, such as "phone-send:Pixel/a.jpg", makes later notes for the same file update
        // one card.
        w.UpdateToast(SendingPrefix + note->Device + "/" + note->FileName,
                      Q(Lang::TrFormat("{0}(으)로 보내는 중: {1} {2}", note->Device, note->FileName, percent)), SendingGlyph);
        break;
      case Note::Kind::Receiving:
        if (!on) break;
        w.UpdateToast(ReceivingPrefix + note->Device + "/" + note->FileName,
                      Q(Lang::TrFormat("{0}에서 받는 중: {1} {2}", note->Device, note->FileName, percent)), IncomingGlyph);
        break;
    }
  }

  // The home screen's progress bars follow the percentage of a running transfer.
  std::optional<std::string> progress;
  // An unknown total gives an empty string here, which still differs from no transfer at all.
  if (note && (note->kind == Note::Kind::Sending || note->kind == Note::Kind::Receiving)) progress = percent;
  if (progress != phoneProgressText_) {
    // Stored before the callback, so that a refresh reading PhoneProgressText() sees the new
    // value.
    phoneProgressText_ = progress;
    if (neighbours_.refreshPhoneProgress) neighbours_.refreshPhoneProgress();
  }
}

}  // namespace Pylonar::UI
