// The names of the extras' messages and the types of their binary frames, shared by the
// browser page and this PC: the clipboard, received and sent files, and the sound. The kinds
// are the pages' own names (wire_names.h).
#pragma once

#include <cstdint>

#include "main/webremote/wire_names.h"

namespace Pylonar::Web {

struct ExtrasWire {
  // The kind member and the kinds of the messages.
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
  static constexpr const char* ClipboardKind = WireNames::Clipboard;
  static constexpr const char* ClipboardRequestKind = WireNames::ClipboardRequest;
  static constexpr const char* ClipboardFilesKind = WireNames::ClipboardFiles;
  static constexpr const char* FileOfferKind = WireNames::FileOffer;
  static constexpr const char* FileAnswerKind = WireNames::FileAnswer;
  static constexpr const char* FileEndKind = WireNames::FileEnd;
  static constexpr const char* FileCancelKind = WireNames::FileCancel;
  static constexpr const char* FileSavedKind = WireNames::FileSaved;
  static constexpr const char* FileErrorKind = WireNames::FileError;
  static constexpr const char* SendStartKind = WireNames::SendStart;
  static constexpr const char* SendEndKind = WireNames::SendEnd;
  static constexpr const char* SendAbortKind = WireNames::SendAbort;
  // The owner's browser lists this PC's folders, asks for one of its files and cancels it; a
  // file that could not start is answered with the failed kind (path, message).
  static constexpr const char* FileListKind = WireNames::FileList;
  static constexpr const char* FileGetKind = WireNames::FileGet;
  static constexpr const char* SendCancelKind = WireNames::SendCancel;
  static constexpr const char* SendFailedKind = WireNames::SendFailed;
  static constexpr const char* AudioKind = WireNames::Audio;
  static constexpr const char* AudioSwitchKind = WireNames::AudioSwitch;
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
