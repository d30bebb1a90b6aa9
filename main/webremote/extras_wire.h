// The names of the extras' messages and the types of their binary frames, shared by the
// browser page and this PC: the clipboard, received and sent files, and the sound.
#pragma once

#include <cstdint>

namespace Pylonar::Web {

struct ExtrasWire {
  // The kind member and the kinds of the messages (the same choice as the browser page's).
  static constexpr const char* KindKey = "type";
  static constexpr const char* IdKey = "id";
  static constexpr const char* NameKey = "name";
  static constexpr const char* SizeKey = "size";
  static constexpr const char* ValueKey = "value";  // the clipboard text, and a listed file's size
  static constexpr const char* PathKey = "path";
  static constexpr const char* ListKey = "list";
  static constexpr const char* FoldersKey = "folders";
  static constexpr const char* ParentKey = "parent";
  static constexpr const char* FolderKey = "folder";
  static constexpr const char* MoreKey = "more";
  static constexpr const char* MessageKey = "message";
  static constexpr const char* ClipboardKind = "clipboard";
  static constexpr const char* ClipboardRequestKind = "clipboard-request";
  static constexpr const char* ClipboardFilesKind = "clipboard-files";
  static constexpr const char* FileOfferKind = "file-offer";
  static constexpr const char* FileAnswerKind = "file-answer";
  static constexpr const char* FileEndKind = "file-end";
  static constexpr const char* FileCancelKind = "file-cancel";
  static constexpr const char* FileSavedKind = "file-saved";
  static constexpr const char* FileErrorKind = "file-error";
  static constexpr const char* SendStartKind = "send-start";
  static constexpr const char* SendEndKind = "send-end";
  static constexpr const char* SendAbortKind = "send-abort";
  // The owner's browser lists this PC's folders, asks for one of its files and cancels it; a
  // file that could not start is answered with the failed kind (path, message).
  static constexpr const char* FileListKind = "file-list";
  static constexpr const char* FileGetKind = "file-get";
  static constexpr const char* SendCancelKind = "send-cancel";
  static constexpr const char* SendFailedKind = "send-failed";
  static constexpr const char* AudioKind = "audio";
  static constexpr const char* AudioSwitchKind = "audio-switch";
  static constexpr const char* OnKey = "on";
  static constexpr const char* RateKey = "rate";
  static constexpr const char* CodecKey = "codec";
  static constexpr const char* PreSkipKey = "preSkip";
  static constexpr const char* OpusCodecText = "opus";

  // Frame types.
  static constexpr uint8_t JsonFrame = 2;
  static constexpr uint8_t AacFrame = 3;
  static constexpr uint8_t IncomingFrame = 4;
  static constexpr uint8_t SendFrame = 5;
  static constexpr uint8_t OpusFrame = 215;
};

}  // namespace Pylonar::Web
