// The names of the messages a browser session's pages and the PC send each other (the `type` of
// each JSON message): the session's own, the desk's input and picture, the gateway's (its
// terminals, their files and its remote-desktop screens), the extras (clipboard, files both ways,
// sound) and play control (game mode, the friends, their pads and voice). This module is their
// one spelling: the pages import it, and the build writes the PC's constants from it
// (cmake/wire_names.cmake makes main/webremote/wire_names.h in the web remote's build folder).
// One name a line, `export const <Name> = '<message name>';`, as the build reads it.

// The session.
export const Hello = 'hello';
export const Bye = 'bye';
export const Ping = 'ping';
export const Pong = 'pong';
export const Refused = 'refused';

// The desk: input, the picture and its screen.
export const Key = 'key';
export const KeyCode = 'key-code';
export const Text = 'text';
export const Special = 'special';
export const Pointer = 'pointer';
export const Wheel = 'wheel';
export const ReleaseAll = 'release-all';
export const Monitor = 'monitor';
export const Quality = 'quality';
export const Viewport = 'viewport';
export const KeyFrame = 'key-frame';
export const Relay = 'relay';
export const Video = 'video';
export const Resize = 'resize';
export const Cursor = 'cursor';
export const CursorShape = 'cursor-shape';
export const Desktop = 'desktop';
export const Loss = 'loss';
export const Ack = 'ack';

// The terminal page, a session in the PC's gateway mode: its greeting, the SSH hosts, a
// terminal opened, resized (the desk's word), closed and its state.
export const Gateway = 'gateway';
export const Hosts = 'hosts';
export const Open = 'open';
export const Close = 'close';
export const Status = 'status';
export const TermState = 'term-state';
export const TermOpened = 'term-opened';

// The gateway's files over an open terminal's SFTP: a request cancelled, its failure (result) or
// its end (done), a folder's list, a download and an upload with their steps, a folder made, a
// file or folder removed and renamed.
export const Cancel = 'cancel';
export const Result = 'result';
export const Done = 'done';
export const List = 'list';
export const Download = 'download';
export const DownloadStart = 'download-start';
export const DownloadEnd = 'download-end';
export const Upload = 'upload';
export const UploadEnd = 'upload-end';
export const UploadProgress = 'upload-progress';
export const UploadDone = 'upload-done';
export const MakeFolder = 'mkdir';
export const Remove = 'remove';
export const Rename = 'rename';

// The input of the gateway's remote-desktop screens beyond the desk's words: the screen's size,
// its pause, a key combination and the release of every held key.
export const Size = 'size';
export const Pause = 'pause';
export const Combination = 'combination';
export const ReleaseKeys = 'release-keys';

// The extras: the clipboard, files to the PC and from it, the sound.
export const Clipboard = 'clipboard';
export const ClipboardRequest = 'clipboard-request';
export const ClipboardFiles = 'clipboard-files';
export const FileOffer = 'file-offer';
export const FileAnswer = 'file-answer';
export const FileEnd = 'file-end';
export const FileCancel = 'file-cancel';
export const FileSaved = 'file-saved';
export const FileError = 'file-error';
export const FileList = 'file-list';
export const FileGet = 'file-get';
export const SendStart = 'send-start';
export const SendEnd = 'send-end';
export const SendAbort = 'send-abort';
export const SendCancel = 'send-cancel';
export const SendFailed = 'send-failed';
export const Audio = 'audio';
export const AudioSwitch = 'audio-switch';

// Play control: game mode, the friends the owner invites, a friend's pad, keys and voice.
export const GameMode = 'game-mode';
export const Invite = 'invite';
export const Friend = 'friend';
export const InviteDecision = 'invite-decision';
export const FriendRemove = 'friend-remove';
export const Gamepad = 'gamepad';
export const TargetStatus = 'target-status';
export const KeyRefused = 'key-refused';
export const Voice = 'voice';
