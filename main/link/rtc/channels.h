// Data channels over the association (the establishment protocol's OPEN and ACK on PPID 50,
// binary and text messages), and the events they raise for the user.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "main/link/rtc/connection.h"

struct sctp_stream_reset_event;

namespace Pylonar::Link::Rtc {

constexpr uint32_t PpidControl = 50;
constexpr uint32_t PpidString = 51;
constexpr uint32_t PpidBinary = 53;
constexpr uint32_t PpidStringEmpty = 56;
constexpr uint32_t PpidBinaryEmpty = 57;

// kind 0: open, 1: closed. Runs the user's callback on the events thread.
void EmitChannel(Peer& p, int dc, int kind);
void EmitMessage(Peer& p, int dc, Bytes data, bool text);
void CloseAllChannels(Peer& p);
// Logs why and closes every channel of the connection.
void FailConnection(Peer& p, const std::string& why);
// Gives the channel a stream id of this side's parity and sends its open message.
void StartChannel(Peer& p, Chan& c);
void OnAssociationUp(Peer& p);
// One whole message on the control PPID, or on a data PPID.
void HandleControl(Peer& p, uint16_t sid, std::span<const uint8_t> m);
void HandleData(Peer& p, uint16_t sid, uint32_t ppid, Bytes m);
// A message above the largest this side accepts came on the stream: it is dropped and the
// channel on the stream is closed, logged once per channel.
void RefuseTooLarge(Peer& p, uint16_t sid);
void HandleStreamReset(Peer& p, const sctp_stream_reset_event& ev);

}  // namespace Pylonar::Link::Rtc
