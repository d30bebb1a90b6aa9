/*
 * Lets a person choose a remote file or folder in a modal dialog, reading the remote side through
 * shell commands. Begin asks for a starting folder, Navigate requests its listing, and
 * ParseListing turns the output into the rows that Show draws. Commands run on threads of their
 * own, while replies are handled on the UI thread, where `alive_` and `counter_` decide whether
 * they are still wanted. A file row or the select button fills `result_`, which Pick returns only
 * if the dialog was accepted.
 */
#include "main/ssh/sftp/ui/remote_file_picker.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/remote_paths.h"
#include "main/ssh/sftp/ui/ssh_view_side.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;
const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");  // ▸
const QString FileGlyph = QString::fromUtf8("\xE2\x96\xA4");    // ▤
const QString UpGlyph = QString::fromUtf8("\xE2\x86\x91");      // ↑

bool LessIgnoringCase(const std::string& a, const std::string& b) { return Sys::AsciiLower(a) < Sys::AsciiLower(b); }

std::string StripCarriageReturns(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Runs a command of the view on a thread of its own and hands its output to the UI thread
// while `alive` still stands.
void RunThen(IFileHost& view, std::string command, int seconds, std::weak_ptr<int> alive,
             std::function<void(const std::optional<std::string>&)> then) {
  // An exception leaving a thread would end the program, so a failing Run is caught here. `out`
  // then stays empty, and the callback receives nullopt instead of output.
  std::thread([&view, command = std::move(command), seconds, alive, then = std::move(then)] {
    std::optional<std::string> out;
    try {
      out = view.Run(command, seconds);
    } catch (...) {
    }
    UI::UiTimer::Post([alive, then, out] {
      // Checked on the UI thread, the one that also destroys the dialog, so the dialog cannot go
      // away between this test and the call.
      if (alive.lock()) then(out);
    });
  }).detach();
}

}  // namespace

// Nothing is special inside single quotes except the quote itself, so each one closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string RemoteFilePicker::Quote(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string RemoteFilePicker::ShellQuote(const std::string& path) {
  // Characters every POSIX shell takes literally.
  static const std::string safe = "_./@%+=:,-";
  // An empty path counts as not plain: left bare it would vanish from the command line, while
  // quoted it remains an argument ''. A path like a b is quoted for its space.
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || safe.find(c) != std::string::npos;
  });
  return plain ? path : Quote(path);
}

std::string RemoteFilePicker::Join(const std::string& folder, const std::string& name) {
  return Sftp::JoinPath(folder, name);
}

std::string RemoteFilePicker::Parent(const std::string& path) { return Sftp::ParentOf(path); }

std::string RemoteFilePicker::ListCommand(const std::string& folder) {
  // Prints one name per line, folders with a slash at the end, then a closing marker. A refusal is
  // told by the marker, not by the exit status. Names containing a newline are skipped because
  // they would split into two lines. The -e test drops a pattern that matched nothing and so
  // stayed a literal *, and -L keeps links whose target is gone. Since -d follows links, a link to
  // a folder is listed as a folder.
  return std::string("cd -- ") + Quote(folder) + " 2>/dev/null && [ -r . ] && [ -x . ] || { echo " + MarkerPrefix +
         "NO; exit 0; }; for f in .* *; do case \"$f\" in .|..) continue;; *'\n'*) continue;; esac; "
         "[ -e \"$f\" ] || [ -L \"$f\" ] || continue; if [ -d \"$f\" ]; then printf '%s/\\n' \"$f\"; "
         "else printf '%s\\n' \"$f\"; fi; done; echo " +
         MarkerPrefix + "OK";
}

RemoteFilePicker::Listing RemoteFilePicker::ParseListing(const std::optional<std::string>& output) {
  Listing listing;
  const std::string text = StripCarriageReturns(output.value_or(""));
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= lets text that ends in a newline yield one last empty line: "a\n" gives "a" and "".
  // Empty lines are dropped further down.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  int marker = -1;
  // Searched from the end, so a file name that happens to begin with the marker prefix is not
  // taken for the closing line. Without a marker, as with empty or cut-off output, the listing is
  // returned without Ok being set.
  for (int i = int(lines.size()) - 1; i >= 0; --i) {
    if (lines[i].rfind(MarkerPrefix, 0) == 0) {
      marker = i;
      break;
    }
  }
  if (marker < 0 || lines[marker] != SuccessMarker) return listing;
  listing.Ok = true;
  for (int i = 0; i < marker; ++i) {
    std::string name = lines[i];
    if (name.empty() || name == "." || name == ".." || name == "./" || name == "../") continue;
    if (name.back() == '/') {
      while (!name.empty() && name.back() == '/') name.pop_back();
      if (!name.empty()) listing.Folders.push_back(name);
    } else {
      listing.Files.push_back(name);
    }
  }
  // Only ASCII letters are folded. Names differing just in case compare equal, and the stable sort
  // keeps them in the order the shell gave.
  std::stable_sort(listing.Folders.begin(), listing.Folders.end(), LessIgnoringCase);
  std::stable_sort(listing.Files.begin(), listing.Files.end(), LessIgnoringCase);
  return listing;
}

// ---- The dialog ----

RemoteFilePicker::Dialog::Dialog(QWidget* owner, IFileHost& view) : view_(view) {
  if (auto* side = dynamic_cast<SshViewSide*>(&view)) prefix_ = side->CwdPrefix();
  frame_ = new UI::Modal(owner, Q(Lang::Tr("원격 경로 고르기")), {}, FolderGlyph, std::nullopt, Width);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 8);
  path_ = Ui::Text("/", 12, Ui::MutedTone);
  path_->setFont(QFont(FilePane::MonoFont(), 9));
  path_->setTextFormat(Qt::PlainText);
  top->addWidget(path_, 1, Qt::AlignVCenter);
  up_ = Ui::Button(Q(Lang::Tr("위로")), false, UpGlyph);
  top->addSpacing(8);
  top->addWidget(up_);
  v->addLayout(top);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("pickerList");
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(320);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QString("#pickerList { border: 1px solid %1; border-radius: 8px; }")
                            .arg(Ui::LineTone.Color().name(QColor::HexArgb)));
  auto* content = new QWidget;
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(4, 4, 4, 4);
  list_->setSpacing(1);
  list_->addStretch(1);
  scroll->setWidget(content);
  v->addWidget(scroll);
  frame_->SetContent(body);
  QObject::connect(up_, &QPushButton::clicked, frame_, [this] { Up(); });
  frame_->AddButton(Q(Lang::Tr("취소")), false);
  frame_->AddButton(Q(Lang::Tr("이 폴더 선택")), true, [this] { Select(); });
  // No folder is known yet, so there is nothing to go up from; Navigate enables the button for
  // paths other than "/".
  up_->setEnabled(false);
  ShowMessage(Q(Lang::Tr("불러오는 중…")), false);
}

RemoteFilePicker::Dialog::~Dialog() {
  // Goes first, so that replies still on their way find `alive` expired and do not touch the
  // dialog.
  alive_.reset();
  delete frame_;
}

void RemoteFilePicker::Dialog::Begin() {
  std::weak_ptr<int> alive = alive_;
  RunThen(view_, prefix_ + ProbeCommand, ProbeSeconds, alive, [this](const std::optional<std::string>& out) {
    if (counter_ != 0) return;  // the person has moved on
    std::string line = StripCarriageReturns(out.value_or(""));
    line = line.substr(0, line.find('\n'));
    line = std::string(Sys::TrimAscii(line));
    // Only the first line of the reply counts, and only as an absolute path. A failed probe or
    // other text starts the dialog at the root.
    Navigate(!line.empty() && line.front() == '/' ? line : "/");
  });
}

void RemoteFilePicker::Dialog::Navigate(const std::string& path) {
  // Set before the listing arrives and kept if it fails, so Up still leads out of a folder that
  // cannot be opened.
  folder_ = path;
  path_->SetFullText(Q(path));
  up_->setEnabled(path != "/");
  // Numbers each request. If a second folder is asked for while request 1 is running, `counter_`
  // becomes 2 and the late reply to 1 is dropped, whatever order the threads finish in.
  const int mine = ++counter_;
  ShowMessage(Q(Lang::Tr("불러오는 중…")), false);
  std::weak_ptr<int> alive = alive_;
  RunThen(view_, ListCommand(path), ListSeconds, alive, [this, mine](const std::optional<std::string>& out) {
    if (mine != counter_) return;  // a newer navigation wins
    Listing listing = ParseListing(out);
    if (!listing.Ok) ShowMessage(Q(Lang::Tr("이 폴더를 열 수 없습니다")), true);
    else Show(listing);
  });
}

void RemoteFilePicker::Dialog::Up() { Navigate(Parent(folder_)); }

void RemoteFilePicker::Dialog::Select() { result_ = folder_; }

void RemoteFilePicker::Dialog::Clear() {
  // Stops at one item because the last is the stretch that keeps rows at the top.
  while (list_->count() > 1) {
    QLayoutItem* item = list_->takeAt(0);
    if (QWidget* w = item->widget()) {
      w->hide();
      // A click on a folder row reaches this point through Navigate and ShowMessage while that
      // button is still emitting its signal, so it is hidden now and deleted later.
      w->deleteLater();
    }
    delete item;
  }
  buttons_.clear();
  rows_.clear();
  message_.reset();
}

void RemoteFilePicker::Dialog::ShowMessage(const QString& text, bool error) {
  Clear();
  auto* line = Ui::Text(text, 12.5, error ? Ui::DangerTone : Ui::MutedTone, std::nullopt, true);
  line->setContentsMargins(6, 6, 6, 6);
  list_->insertWidget(0, line);
  // Comes after Clear, which resets it.
  message_ = text;
}

void RemoteFilePicker::Dialog::Show(const Listing& listing) {
  Clear();
  int at = 0;
  auto row = [&](const std::string& name, bool folder) {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { text-align: left; padding: 5px 8px; border-radius: 6px; border: none; }"
                          "QPushButton:hover { background: " + Ui::SubtleTone.Color().name() + "; }");
    auto* h = new QHBoxLayout(button);
    h->setContentsMargins(8, 5, 8, 5);
    auto* icon = Ui::IconText(folder ? FolderGlyph : FileGlyph, 13, folder ? Ui::AccentTone : Ui::TextTone);
    icon->setContentsMargins(0, 0, 8, 0);
    // The icon and label lie on top of the button; ignoring the mouse lets clicks and hover reach
    // it.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = Ui::Text(Q(name), 12.5);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(icon);
    h->addWidget(label, 1);
    button->setMinimumHeight(28);
    button->setAccessibleName(Q(name));
    // Worked out now and captured by value, so the row keeps its own path even after `folder_`
    // changes.
    const std::string path = Join(folder_, name);
    QObject::connect(button, &QPushButton::clicked, frame_, [this, path, folder] {
      if (folder) {
        Navigate(path);
      } else {
        result_ = path;
        frame_->Close(true);
      }
    });
    list_->insertWidget(at++, button);
    rows_.push_back(folder ? name + "/" : name);
    buttons_.emplace_back(rows_.back(), button);
  };
  for (const auto& f : listing.Folders) row(f, true);
  for (const auto& f : listing.Files) row(f, false);
}

void RemoteFilePicker::Dialog::Click(const std::string& name) {
  for (auto& [n, b] : buttons_)
    if (n == name) {
      // The click may empty `buttons_` through Navigate, so the loop must not go on after it.
      // Folder rows are found under their name with the slash, such as "sub/".
      b->click();
      return;
    }
}

std::optional<std::string> RemoteFilePicker::Pick(QWidget* owner, IFileHost& view) {
  Dialog dialog(owner, view);
  dialog.Begin();
  std::optional<bool> shown = dialog.Frame()->ShowModal();
  // Cancelling or dismissing the dialog gives nullopt, even if `result_` was filled.
  if (shown == true) return dialog.Result();
  return std::nullopt;
}

}  // namespace Pylonar::Sftp
