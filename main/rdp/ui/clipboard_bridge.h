// The desktop clipboard (QClipboard) as the RDP clipboard sync sees it: text, copied files
// (text/uri-list), pictures as packed DIBs, a change counter, and the marked writer whose
// texts (secrets the program copies for the person) are never offered to servers.
#pragma once

#include <QObject>

#include <atomic>

#include "main/rdp/clipboard_sync.h"

namespace Pylonar::Rdp {

class QtLocalClipboard : public QObject, public ILocalClipboard {
 public:
  // The formats that mark a text on the clipboard as one not to pass on (TextIsMarked reads the first).
  static constexpr const char* MarkerFormats[3] = {"application/x-pylonar-secret", "x-kde-passwordManagerHint",
                                                   "application/x-pylonar-no-history"};
  QtLocalClipboard();
  uint32_t SequenceNumber() override { return sequence_.load(); }
  std::optional<std::string> ReadText() override;
  bool TextIsMarked() override;
  std::optional<std::vector<std::string>> ReadFiles() override;
  std::optional<std::vector<uint8_t>> ReadDib() override;
  void WriteText(const std::string& text) override;
  bool WriteDib(const std::vector<uint8_t>& dib) override;

 private:
  std::atomic<uint32_t> sequence_{1};
};

}  // namespace Pylonar::Rdp
