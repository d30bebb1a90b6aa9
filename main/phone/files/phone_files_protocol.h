// The phone-files protocol: how a device browses, searches, downloads, uploads, creates, renames
// and deletes the files another device offers, over one open device-link channel. Requests and
// answers are JSON frames; file contents go in raw frames of at most 262 144 bytes. This PC
// speaks it as a client (PhoneFilesClient, to a phone's files) and as a server (PhoneFiles, its
// own folders for the account's devices). Changing a text here breaks the exchange with phones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "main/link/messages.h"

namespace Pylonar::Link::FilesMsg {

// Envelope.
inline constexpr const char* Type = "type";
inline constexpr const char* Version = "v";
inline constexpr const char* Op = "op";
inline constexpr const char* FilesType = Msg::PhoneFiles;
inline constexpr const char* OkType = "ok";
inline constexpr const char* ErrorType = "error";
inline constexpr const char* DoneType = "done";
inline constexpr const char* CancelType = "cancel";
inline constexpr const char* Code = "code";
inline constexpr const char* Message = "message";

// Operations. The roots answer holds its array under the operation's own name.
inline constexpr const char* Roots = "roots";
inline constexpr const char* List = "list";
inline constexpr const char* Download = "download";
inline constexpr const char* Upload = "upload";
inline constexpr const char* MakeDir = "mkdir";
inline constexpr const char* Rename = "rename";
inline constexpr const char* Delete = "delete";
inline constexpr const char* Search = "search";

// Members of requests and answers.
inline constexpr const char* Name = "name";
inline constexpr const char* Path = "path";
inline constexpr const char* Kind = "kind";
inline constexpr const char* Drive = "drive";  // a root's flag, and the kind of a whole drive
inline constexpr const char* Free = "free";
inline constexpr const char* Total = "total";  // a listing's count, and a drive's bytes
inline constexpr const char* Offset = "offset";
inline constexpr const char* IncludeHidden = "includeHidden";
inline constexpr const char* Items = "items";
inline constexpr const char* Size = "size";
inline constexpr const char* Folder = "folder";
inline constexpr const char* Lanes = "lanes";
inline constexpr const char* LaneToken = "laneToken";
inline constexpr const char* Paths = "paths";
inline constexpr const char* Deleted = "deleted";
inline constexpr const char* Failed = "failed";
inline constexpr const char* FirstError = "firstError";
inline constexpr const char* Query = "query";
inline constexpr const char* Truncated = "truncated";

// Members of an entry (a listing's item) and a hit (a search's item).
inline constexpr const char* EntryName = "n";
inline constexpr const char* IsDir = "dir";
inline constexpr const char* EntrySize = "len";
inline constexpr const char* Modified = "mtime";
inline constexpr const char* Hidden = "hidden";
inline constexpr const char* RelPath = "rel";

// Kinds of roots.
inline constexpr const char* FolderKind = "folder";
inline constexpr const char* CoveredKind = "covered";

// Error codes.
inline constexpr const char* Unavailable = "unavailable";
inline constexpr const char* UnknownOp = "unknown-op";
inline constexpr const char* NotAllowed = "not-allowed";
inline constexpr const char* Exists = "exists";
inline constexpr const char* NotFound = "not-found";
inline constexpr const char* Cancelled = "cancelled";
inline constexpr const char* GenericError = "error";
// What older phones answer (without a code) to an operation they do not know.
inline constexpr const char* UnknownOpText = "Unknown phone files operation.";

// Figures.
inline constexpr size_t ChunkBytes = 0x40000;  // file content in one raw frame
inline constexpr int PageEntries = 700;
inline constexpr size_t SearchHits = 500;
inline constexpr int SearchDepth = 12;
inline constexpr int64_t SearchBudgetMs = 8000;
inline constexpr size_t DeleteMax = 500;
inline constexpr int MaxLanes = 16;

}  // namespace Pylonar::Link::FilesMsg
