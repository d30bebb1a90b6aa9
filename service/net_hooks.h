// The network protections' place in the service: route keeping with its Net socket, and
// the failed-login protection with its block rules.
#pragma once

namespace Pylonar::Service {

struct ServiceNeighbours;

void AddNetNeighbours(ServiceNeighbours& neighbours);

}  // namespace Pylonar::Service
