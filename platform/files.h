// File and folder helpers with private modes: everything the program keeps for the person
// is created 0600 (files) and 0700 (folders).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Pylonar::Sys {

inline constexpr unsigned PrivateFileMode = 0600;
inline constexpr unsigned PrivateDirMode = 0700;

// Creates `dir` and any missing parents with mode 0700. Folders that already exist keep
// their mode. Throws std::filesystem::filesystem_error on failure.
void CreatePrivateDirs(const std::filesystem::path& dir);

// Flushes a folder's entry table to the disk (after a create or rename in it).
// Throws on failure.
void FsyncDir(const std::filesystem::path& dir);

// Writes `bytes` to `path` (created 0600, or truncated), flushes it to the disk and closes
// it. Throws std::system_error on failure; the file may then hold part of the bytes.
void WriteWholeFileSynced(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file, or none when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// A file of this program's own that anyone with access to its folder may have put something
// else in place of: opened without following a link and without waiting (a FIFO opens at once),
// read only when it is a regular file and of at most `maxBytes` bytes. None otherwise, with
// errno saying why: ENOENT missing, ELOOP a link, EINVAL no regular file (a FIFO, a device, a
// folder), EFBIG longer than the bound, or what the open or read failed with.
std::optional<std::string> ReadOwnFile(const std::filesystem::path& path, size_t maxBytes);

// How long ago a file was last written, in milliseconds of the file system's own clock (a
// file's times are the kernel's, which no test clock moves); none when it cannot be read.
std::optional<int64_t> FileAgeMs(const std::filesystem::path& path);

// The process's file-mode creation mask, read without changing it: umask() can only be read by
// setting it, and the mask is the whole process's, so a file another thread creates in that
// moment would get the mask set for the read. Read from the kernel's status of this process
// (its `Umask:` line); where that cannot be read, 077, which gives a new file no more than
// its owner's rights, whatever the person's own mask.
unsigned ProcessUmask();
// The mask a /proc status text gives in its `Umask:` line (octal); none without one that reads.
std::optional<unsigned> UmaskOfStatus(std::string_view status);
inline constexpr unsigned UnknownUmask = 077;

// The SHA-256 of a file in lower-case hex, read through one descriptor; empty when it
// cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace Pylonar::Sys
