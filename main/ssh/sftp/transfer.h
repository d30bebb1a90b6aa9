// The pieces every transfer shares: the stopper, the safe remote write, the safe download and
// the clash rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Sftp {

// Stops a running transfer by disposing whatever resource its current step holds.
class Stopper {
 public:
  // The resource becomes current; after a stop it is disposed at once.
  void Attach(std::shared_ptr<Disposable> resource);
  // Sets the stopped flag and disposes the current resource. Disposal errors are swallowed.
  void Stop();
  bool Stopped() const { return stopped_.load(); }

 private:
  std::mutex mu_;
  std::shared_ptr<Disposable> current_;
  std::atomic<bool> stopped_{false};
};

// The suffix of the side file of every upload and download, on either side.
inline constexpr const char* SideSuffix = ".pylonar-part";

class SftpWrite {
 public:
  // Writes `in` to `path` so that an existing file is replaced in one step and keeps its
  // permissions; writes in place where the server refuses the safe way.
  static void Save(SftpClient& client, InStream& in, const std::string& path, const Progress& progress = nullptr);
  // The four mode digits of the permission bits: 0755 gives 755, set-group-id with 0775 gives 2775.
  static int ModeDigits(uint32_t mode);
  // The permission bits of mode digits (the inverse of ModeDigits).
  static uint32_t BitsOfDigits(int digits);
};

// Opens a local side file for writing without following a link planted at its name (see
// transfer.cpp); used by the downloads and the local editor source.
int OpenSideFile(const std::filesystem::path& side, unsigned mode);

class SftpRead {
 public:
  // Downloads `entry` into `localPath` through a side file, so that the target is replaced
  // only by the complete file, and gives it the remote modification time.
  static void Download(SftpClient& client, const Entry& entry, const std::filesystem::path& localPath, Stopper& stopper,
                       const Progress& progress = nullptr);
  // Sets the remote modification time (Unix seconds). Never throws; failures are logged.
  static void SetRemoteTime(SftpClient& client, const std::string& path, int64_t unixSeconds);
  static constexpr const char* TimeLogPrefix = "sftp: remote time not set: ";
};

// What a transfer does when the target name exists.
class ClashRule {
 public:
  enum class Choice : int32_t { Overwrite = 0, Skip = 1, Rename = 2, Newer = 3 };
  struct Question {
    std::string Name;
    int64_t SourceSize = 0;
    int64_t SourceTimeMs = 0;  // Unix ms, UTC
    int64_t TargetSize = 0;
    int64_t TargetTimeMs = 0;
    int FurtherCount = 0;
  };
  struct Answer {
    Choice Pick = Choice::Skip;
    bool ForAll = false;
  };
  // Runs the dialog on the UI thread (the caller blocks in it); nothing when it was closed
  // without a choice.
  using Asker = std::function<std::optional<Answer>(const Question&)>;

  ClashRule(bool upload, Asker ask) : upload_(upload), ask_(std::move(ask)) {}
  bool Upload() const { return upload_; }
  // Overwrite, Skip or Rename; Newer is settled per file (more than 2 s newer overwrites).
  Choice Decide(const Question& q);
  // The dialog was closed without a choice: every later clash is skipped.
  bool Dismissed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dismissed_;
  }

 private:
  bool upload_;
  Asker ask_;
  mutable std::mutex mu_;
  bool dismissed_ = false;
  std::optional<Choice> remembered_;
};

}  // namespace Pylonar::Sftp
