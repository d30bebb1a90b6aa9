// The clipboard sync that every RDP surface shares: local changes (a text, copied files or a
// picture) are offered to each session that takes part, what a server copies is written to
// the local clipboard without being offered back, and reads of local files by a server are
// shown as one transfer batch per paste.
//
// UI thread: Start, Tick, ServerText, ServerDib, SetFilesAll, SetDibAll, Add, Remove.
// Any thread: Served (the library's connection thread calls it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/core/transfers.h"

namespace Pylonar::Rdp {

// The desktop clipboard as the sync sees it.
class ILocalClipboard {
 public:
  virtual ~ILocalClipboard() = default;
  // Moves whenever the clipboard's content changes (also by the program's own writes).
  virtual uint32_t SequenceNumber() = 0;
  virtual std::optional<std::string> ReadText() = 0;
  // The current text was placed by the program's marked writer (a secret it copied for the
  // person), which the sync never offers to servers.
  virtual bool TextIsMarked() = 0;
  virtual std::optional<std::vector<std::string>> ReadFiles() = 0;
  virtual std::optional<std::vector<uint8_t>> ReadDib() = 0;
  virtual void WriteText(const std::string& text) = 0;
  virtual bool WriteDib(const std::vector<uint8_t>& dib) = 0;
};

// The batch of one surface's served files.
struct ServedBatch {
  std::mutex Lock;
  Core::Transfers::BatchPtr Batch;
};

// One session of the sync.
class IClipTarget {
 public:
  virtual ~IClipTarget() = default;
  // A session exists and its surface's clipboard switch is on.
  virtual bool TakesPart() const = 0;
  virtual void OfferText(std::u16string_view text) = 0;
  virtual void OfferFiles(std::u16string_view paths) = 0;
  virtual void OfferDib(const std::vector<uint8_t>& dib) = 0;
  virtual ServedBatch& Served() = 0;
};

class ClipboardSync {
 public:
  static constexpr int64_t PollMs = 500;
  static constexpr int MaxFolderDepth = 32;
  static constexpr const char* FolderSeparator = "/";

  explicit ClipboardSync(ILocalClipboard& local) : local_(local) {}

  void Add(IClipTarget* target);
  void Remove(IClipTarget* target);
  bool AnyTakesPart() const;

  // Reads the current sequence number so that what is on the clipboard now is not sent.
  void Start();
  bool Started() const { return started_; }
  // One poll.
  void Tick();

  // What a server copied (UI thread).
  void ServerText(std::u16string_view text);
  void ServerDib(const std::vector<uint8_t>& dib);

  void SetFilesAll(const std::vector<std::string>& paths);
  void SetDibAll(const std::vector<uint8_t>& dib);

  // A server read a range of a local file (any thread).
  void Served(IClipTarget& target, const std::string& peer, std::u16string_view name, int64_t offset, int32_t length,
              int64_t size);

  // (relative name, size) of the files below the paths, folders down to MaxFolderDepth;
  // symbolic links are left out as the library leaves them out of what it offers.
  static std::vector<Core::Transfers::FileSpec> CollectFiles(const std::vector<std::string>& paths);
  std::vector<Core::Transfers::FileSpec> LocalFiles() const;
  const std::optional<std::string>& LastServerText() const { return lastServerText_; }

 private:
  ILocalClipboard& local_;
  std::vector<IClipTarget*> targets_;
  std::optional<std::string> lastServerText_;
  uint32_t lastSequence_ = 0;
  bool started_ = false;
  mutable std::mutex filesLock_;
  std::vector<Core::Transfers::FileSpec> localFiles_;
};

}  // namespace Pylonar::Rdp
