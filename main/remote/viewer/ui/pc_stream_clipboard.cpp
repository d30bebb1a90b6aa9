/*
 * Moves clipboard text both ways between this PC and the streamed host. `last_` holds the text
 * most recently received or sent, and ToPc compares against it so a received text does not go
 * straight back. Hook wires both directions: host texts go through `post` to FromPc, local changes
 * through Changed to ToPc.
 */
#include "main/remote/viewer/ui/pc_stream_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "main/base/app.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/pc_stream_view.h"

namespace Pylonar::Companion {

PcStreamClipboard::~PcStreamClipboard() { QObject::disconnect(watch_); }

void PcStreamClipboard::Hook(PcStreamClient& c, const std::function<void(std::function<void()>)>& post) {
  last_.clear();
  c.Controls().ClipboardFromHost = [this, post](const std::string& text) { post([this, text] { FromPc(text); }); };
  if (QClipboard* board = QGuiApplication::clipboard(); board && !watch_)
    watch_ = QObject::connect(board, &QClipboard::dataChanged, view_, [this] { Changed(); });
}

void PcStreamClipboard::Changed() {
  const PcStreamSurface* surface = view_->Surface();
  if (surface && surface->hasFocus()) ToPc();
}

void PcStreamClipboard::FromPc(const std::string& text) {
  QClipboard* board = QGuiApplication::clipboard();
  if (!board || !view_->window()) return;
  // Set before setText, because dataChanged can fire inside that call and ToPc must then find the
  // text equal to `last_`.
  last_ = text;
  board->setText(QString::fromStdString(text));
}

void PcStreamClipboard::ToPc() {
  if (!view_->Running() || !view_->Client()->Terms().ClipboardOk()) return;
  QClipboard* board = QGuiApplication::clipboard();
  if (!board) return;
  const std::string text = board->text().toStdString();
  if (text.empty() || text == last_) return;
  if (view_->Client()->Controls().SendClipboard(text))
    last_ = text;
  else
    Base::App::Log("Stream view: the clipboard was not sent (" + std::to_string(text.size()) + " bytes)");
}

}  // namespace Pylonar::Companion
