/*
 * Shows the last lines of a remote file in a window of its own. Refresh builds the command for the
 * host's system and runs it on a detached thread, then a posted callback hands the output to Show.
 * Loads may overlap and finish out of order, so each carries a number from started_, and shown_
 * holds the number of the load on display. The window shares ownership of the file host with the
 * running threads.
 */
#include "main/ssh/sftp/ui/tail_view.h"

#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/ssh/shell_tools.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/utf.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;

const QString RefreshGlyph = QString::fromUtf8("\xE2\x9F\xB3");
const QString CopyGlyph = QString::fromUtf8("\xE2\x9D\x90");

// Doubles every character that a single-quoted PowerShell text ends at.
std::string PowerShellQuoted(const std::string& path) {
  static const char* quotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out;
  for (size_t i = 0; i < path.size();) {
    bool done = false;
    for (const char* q : quotes) {
      std::string_view quote(q);
      // compare stops at the end of path, so a quote sequence cut short there does not match and
      // its bytes are copied one by one.
      if (path.compare(i, quote.size(), quote) == 0) {
        out.append(quote).append(quote);
        // Steps over the whole quote, which may be several bytes long, so that it is doubled once:
        // it's becomes it''s.
        i += quote.size();
        done = true;
        break;
      }
    }
    if (!done) out += path[i++];
  }
  return out;
}

}  // namespace

// Trailing slashes are dropped first, so /var/log/ gives log. A lone / stays as it is, and so does
// a name without a slash.
std::string TailView::FileName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

// On the non-Windows side 2>&1 folds tail's error text into the output, so a message such as a
// missing file appears in the text box.
std::string TailView::CommandFor(const std::string& path, bool windows) {
  // The exact single-quote form: every character of the name, a line break too, reaches tail as it is.
  if (!windows) return "tail -n " + std::to_string(Lines) + " -- " + Ssh::ShellTools::Quote(path) + " 2>&1";
  // With -LiteralPath, brackets and asterisks in the name are not taken as wildcards.
  std::string script = "Get-Content -Tail " + std::to_string(Lines) + " -LiteralPath '" + PowerShellQuoted(path) + "'";
  std::u16string wide = Sys::Utf8ToUtf16(script);
  QByteArray bytes;
  // Writes UTF-16 with the low byte first: G, 0x0047, becomes 47 00. Base64 then leaves no quotes,
  // spaces or line breaks of the path in the command line.
  for (char16_t c : wide) {
    bytes.append(static_cast<char>(c & 0xFF));
    bytes.append(static_cast<char>(c >> 8));
  }
  return WindowsPrefix + bytes.toBase64().toStdString();
}

TailView* TailView::Open(QWidget* owner, std::shared_ptr<IFileHost> host, const std::string& path) {
  auto* view = new TailView(owner, std::move(host), path);
  // The window deletes itself when closed, so the returned pointer is good only until then.
  view->setAttribute(Qt::WA_DeleteOnClose, true);
  if (owner) view->move(owner->window()->geometry().center() - view->rect().center());
  view->show();
  view->Refresh();
  return view;
}

// The parent is the owner's top-level window, so Qt deletes this view along with it; Qt::Window
// still makes it a separate window. Nothing is loaded here: Open calls Refresh afterwards.
TailView::TailView(QWidget* owner, std::shared_ptr<IFileHost> host, std::string path)
    : QWidget(owner ? owner->window() : nullptr, Qt::Window), host_(std::move(host)), path_(std::move(path)) {
  setObjectName("tailView");
  const std::string sep = Separator;
  setWindowTitle(Q(host_->Host().Title() + sep + FileName(path_) + sep + Lang::TrFormat("마지막 {0}줄", static_cast<int64_t>(Lines))));
  resize(900, 640);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Ui::WindowTone.Color());
  setPalette(pal);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* top = new QWidget;
  auto* tl = new QHBoxLayout(top);
  tl->setContentsMargins(14, 10, 10, 8);
  tl->setSpacing(4);
  status_ = Ui::Text("", 12, Ui::MutedTone);
  tl->addWidget(status_, 1);
  auto* refresh = Ui::GlyphButton(RefreshGlyph, Q(Lang::Tr("새로 고침 (F5)")), 13);
  refresh->setObjectName("refresh");
  connect(refresh, &QToolButton::clicked, this, [this] { Refresh(); });
  auto* copy = Ui::GlyphButton(CopyGlyph, Q(Lang::Tr("모두 복사")), 13);
  copy->setObjectName("copy");
  connect(copy, &QToolButton::clicked, this, [this] { Copy(); });
  tl->addWidget(refresh);
  tl->addWidget(copy);
  v->addWidget(top);

  text_ = new QPlainTextEdit;
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFrameShape(QFrame::NoFrame);
  QFont mono("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(13);  // 12.5 rounded as the kit rounds its sizes
  text_->setFont(mono);
  // The program's style sheet names the UI font for every widget: the text box keeps its own.
  text_->setStyleSheet("QPlainTextEdit { font-family: 'DejaVu Sans Mono', monospace; font-size: 13px; }");
  text_->document()->setDocumentMargin(0);
  auto* body = new QWidget;
  auto* bw = new QVBoxLayout(body);
  bw->setContentsMargins(12, 8, 12, 8);
  bw->addWidget(text_);
  v->addWidget(body, 1);
}

void TailView::Refresh() {
  status_->SetFullText(Q(Lang::Tr("불러오는 중…")));
  const int load = ++started_;
  const std::string command = CommandFor(path_, host_->IsWindows());
  // The window may be gone before the command ends. The thread therefore works on its own copies,
  // and self is tested only in the posted callback, before the view is touched.
  QPointer<TailView> self(this);
  // The copied shared_ptr keeps the host object alive until Run returns, even if the window has
  // closed.
  std::thread([self, host = host_, command, load] {
    std::optional<std::string> output = host->Run(command, CommandSeconds);
    UI::UiTimer::Post([self, load, output = std::move(output)] {
      if (self) self->Show(load, output);
    });
  }).detach();
}

void TailView::Show(int load, std::optional<std::string> output) {
  // Counts dropped loads as well, so it catches up with started_ once every answer has arrived.
  ++finished_;
  // If loads 1 and 2 are running and 2 answers first, shown_ becomes 2 and the late answer of 1 is
  // dropped.
  if (load < shown_) return;  // a newer load's text is already shown
  shown_ = load;
  // A load without output clears the earlier text, so old lines do not stand under the failure
  // message.
  text_->setPlainText(output ? Q(*output) : QString());
  text_->moveCursor(QTextCursor::End);
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
  if (output && !output->empty())
    status_->SetFullText(Q(path_ + Separator) + QDateTime::currentDateTime().toString(TimePattern));
  else
    status_->SetFullText(Q(Lang::Tr("파일의 끝부분을 읽지 못했습니다")));
  Base::App::Log("Tail view loaded: " + path_ + (output ? "" : " (no output)"));
}

void TailView::Copy() {
  if (auto* clip = QApplication::clipboard()) clip->setText(text_->toPlainText());
}

QString TailView::Text() const { return text_->toPlainText(); }
QString TailView::Status() const { return status_->FullText(); }

// Qt passes a key up to here when the focused child leaves it unhandled; keys not used here go on
// to the base class.
void TailView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F5) {
    Refresh();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace Pylonar::Sftp
