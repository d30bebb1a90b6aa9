/*
 * Reads and writes the desktop clipboard through Qt, taking the current data anew for each read
 * and giving none when the wanted kind is absent. Text and file reads both turn away a server's
 * files, recognised by DesktopFiles::SetOf. Pictures cross between QImage and the DIB coder as
 * tightly packed rows of four bytes a pixel.
 */
#include "main/rdp/ui/clipboard_bridge.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <cstring>

#include "main/rdp/dib.h"
#include "main/rdp/ui/desktop_files.h"

namespace Pylonar::Rdp {

QtLocalClipboard::QtLocalClipboard() {
  // Writes made through this class count as changes too.
  QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { sequence_.fetch_add(1); });
}

std::optional<std::string> QtLocalClipboard::ReadText() {
  const QMimeData* m = QApplication::clipboard()->mimeData();
  // A server's copied files are no text here (Qt would give their paths, made by asking).
  if (!m || DesktopFiles::SetOf(m) || !m->hasText()) return std::nullopt;
  QString t = m->text();
  // Text ends at the first NUL: "ab", NUL, "cd" gives "ab", and a leading NUL gives an empty text,
  // not none.
  if (int nul = t.indexOf(QChar(0)); nul >= 0) t.truncate(nul);
  return t.toStdString();
}

bool QtLocalClipboard::TextIsMarked() {
  const QMimeData* m = QApplication::clipboard()->mimeData();
  // ReadText does not check the mark, so a caller must ask here before passing a text on.
  return m && m->hasFormat(MarkerFormats[0]);
}

std::optional<std::vector<std::string>> QtLocalClipboard::ReadFiles() {
  const QMimeData* m = QApplication::clipboard()->mimeData();
  // A server's copied files are not offered back, and looking must not make them.
  if (!m || !m->hasUrls() || DesktopFiles::SetOf(m)) return std::nullopt;
  // A list of web links only gives an empty list, not none.
  std::vector<std::string> out;
  for (const QUrl& u : m->urls())
    if (u.isLocalFile() && !u.toLocalFile().isEmpty()) out.push_back(u.toLocalFile().toStdString());
  return out;
}

std::optional<std::vector<uint8_t>> QtLocalClipboard::ReadDib() {
  const QMimeData* m = QApplication::clipboard()->mimeData();
  if (!m || !m->hasImage()) return std::nullopt;
  QImage img = qvariant_cast<QImage>(m->imageData()).convertToFormat(QImage::Format_ARGB32);
  if (img.isNull()) return std::nullopt;
  BgraPicture pic{img.width(), img.height(), {}};
  pic.Pixels.resize(size_t(img.width()) * img.height() * 4);
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(pic.Pixels.data() + size_t(img.width()) * 4 * y, img.constScanLine(y), size_t(img.width()) * 4);
  auto dib = Dib::Encode(pic);
  // The limit applies to the encoded size, and exactly MaxBytes still passes.
  if (dib.size() > Dib::MaxBytes) return std::nullopt;
  return dib;
}

void QtLocalClipboard::WriteText(const std::string& text) {
  QApplication::clipboard()->setText(QString::fromStdString(text));
}

bool QtLocalClipboard::WriteDib(const std::vector<uint8_t>& dib) {
  auto pic = Dib::Decode(dib);
  if (!pic) return false;
  // RGB32 ignores the fourth byte, so a DIB with zeros there does not turn transparent.
  QImage img(pic->Width, pic->Height, QImage::Format_RGB32);
  for (int y = 0; y < pic->Height; ++y)
    std::memcpy(img.scanLine(y), pic->Pixels.data() + size_t(pic->Width) * 4 * y, size_t(pic->Width) * 4);
  QApplication::clipboard()->setImage(img);
  return true;
}

}  // namespace Pylonar::Rdp
