// The device link's request table of the program: one for the process, made here, filled by the
// wiring of each feature that serves requests and handed to every link's receiver.
#pragma once

#include <memory>

#include "main/link/request_table.h"

namespace Pylonar {

const std::shared_ptr<Link::PylonarLink::RequestTable>& ProgramRequests();

}  // namespace Pylonar
