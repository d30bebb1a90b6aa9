// The type texts and key names of the requests between devices. One set for the whole
// system and the device applications: changing one breaks the exchange with other devices.
#pragma once

namespace Pylonar::Link::Msg {

inline constexpr const char* Type = "type";

// Replies
inline constexpr const char* Ok = "ok";
inline constexpr const char* Error = "error";
inline constexpr const char* NotAvailableType = "unavailable";
inline constexpr const char* Pong = "pong";
inline constexpr const char* Offset = "offset";
inline constexpr const char* End = "end";
inline constexpr const char* ProbeResult = "probe";

// Requests
inline constexpr const char* Text = "text";
inline constexpr const char* Clipboard = "clip";
inline constexpr const char* Picture = "picture";
inline constexpr const char* Files = "files";
inline constexpr const char* File = "file";
inline constexpr const char* EndOfBatch = "done";
inline constexpr const char* Cancel = "cancel";
inline constexpr const char* TcpBridge = "tcp";
inline constexpr const char* Desktop = "desktop";
inline constexpr const char* Line = "line";
inline constexpr const char* Ping = "ping";
inline constexpr const char* Reverse = "reverse";
inline constexpr const char* AskPhone = "ask";
inline constexpr const char* OpenAddress = "open";
inline constexpr const char* Signal = "signal";
inline constexpr const char* Wake = "wake";
inline constexpr const char* LaneJoin = "lane";
inline constexpr const char* Probe = "probe";
inline constexpr const char* RawUdp = "udp";
inline constexpr const char* Companion = "companion";
inline constexpr const char* Stream = "stream";
inline constexpr const char* Gamepad = "gamepad";
inline constexpr const char* Watch = "watch";
inline constexpr const char* PcPanel = "panel";
inline constexpr const char* RdpStatus = "rdpStatus";
// A paired device asks for RemoteApp use of this PC (answered on the same link).
inline constexpr const char* RemoteAppAsk = "remoteApp";
inline constexpr const char* UsbShare = "usb";
inline constexpr const char* DriveServe = "drive";
inline constexpr const char* DriveOpen = "driveOpen";
// Requests of the phone-files protocol (main/phone/files).
inline constexpr const char* PhoneFiles = "pfiles";
inline constexpr const char* GameLibrary = "games";
inline constexpr const char* GameIcons = "gameIcons";
inline constexpr const char* CoverSearch = "coverSearch";
inline constexpr const char* CoverPick = "coverPick";
inline constexpr const char* CoverSet = "coverSet";
inline constexpr const char* CoversForPhone = "phoneCovers";
inline constexpr const char* CoverResult = "cover";

// Keys
inline constexpr const char* Message = "message";
inline constexpr const char* Code = "code";
inline constexpr const char* Flag = "flag";
inline constexpr const char* Time = "time";
inline constexpr const char* Name = "name";
inline constexpr const char* Size = "size";
inline constexpr const char* Count = "count";
inline constexpr const char* Total = "total";
inline constexpr const char* Folder = "folder";
inline constexpr const char* Id = "id";
inline constexpr const char* Resume = "resume";
inline constexpr const char* Received = "received";
inline constexpr const char* Host = "host";
inline constexpr const char* Port = "port";
inline constexpr const char* Lanes = "lanes";
inline constexpr const char* Group = "group";
inline constexpr const char* Index = "index";
inline constexpr const char* Targets = "targets";
inline constexpr const char* Results = "results";
inline constexpr const char* Mac = "mac";
inline constexpr const char* Addresses = "addresses";
inline constexpr const char* Ids = "ids";
inline constexpr const char* Query = "query";
inline constexpr const char* PictureData = "picture";
inline constexpr const char* Forget = "forget";
inline constexpr const char* Cover = "cover";
inline constexpr const char* Question = "question";
inline constexpr const char* DesktopArgs[3] = {"width", "height", "scale"};

// Fixed texts
inline constexpr const char* DefaultError = "The request failed.";
inline constexpr const char* NotAvailable = "not-available";
inline constexpr const char* UnknownRequest = "Unknown request.";
inline constexpr const char* ReceiveCancelled = "Cancelled by the receiver.";
inline constexpr const char* NoPong = "The other device did not answer the ping.";
inline constexpr const char* SourceEndedEarly = ": the file ended before the resume point.";
inline constexpr const char* FileShorter = ": the file is shorter than announced.";
inline constexpr const char* LanesMissing = "Not every transfer lane joined in time.";
inline constexpr const char* UnexpectedMessage = "Unexpected message during the transfer.";
inline constexpr const char* TransferFailed = "The transfer failed.";
inline constexpr const char* CoversOff = "covers-off";
inline constexpr const char* NetworkError = "network";
inline constexpr const char* DefaultPictureName = "picture.png";

}  // namespace Pylonar::Link::Msg
