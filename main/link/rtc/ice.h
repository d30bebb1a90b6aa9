// ICE through libnice: one GLib main loop thread for the process, an agent per connection,
// gathering, the remote credentials and candidates, and the datagrams of the selected pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/link/rtc/connection.h"

namespace Pylonar::Link::Rtc {

// Once per process: the GLib main loop thread.
void IceInit();
// Makes the agent and its stream, binds it to the configured address and adds the ICE
// servers; 0 or a negative code.
int CreateAgent(Peer& p);
// Connects the agent's signals and datagrams to the peer's threads.
void AttachAgent(Peer& p);
void ReleaseAgent(Peer& p);
void StartGathering(Peer& p, bool controlling);
int ApplyRemote(Peer& p, const Description& d);
// While the selected pair has a socket of its own: gives the batch a reference to it and the
// pair's remote address (the batch then leaves through the sender); false otherwise.
bool TakeDirect(Peer& p, SealedBatch& batch);
// Sends `count` datagrams lying one after another in `data`, datagram i ending at ends[i],
// through libnice.
void SendDatagrams(Peer& p, const uint8_t* data, const size_t* ends, size_t count);
// The local credentials and every UDP candidate gathered so far; false without credentials.
bool LocalIce(Peer& p, Description& d);
int SelectedPair(Peer& p, std::string& local, std::string& remote);

}  // namespace Pylonar::Link::Rtc
