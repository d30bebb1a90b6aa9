/*
 * Makes the table on the first call and never destroys it, so calls during exit still find it.
 */
#include "main/app/program/link_requests.h"

namespace Pylonar {

const std::shared_ptr<Link::PylonarLink::RequestTable>& ProgramRequests() {
  static const auto* table =
      new std::shared_ptr<Link::PylonarLink::RequestTable>(std::make_shared<Link::PylonarLink::RequestTable>());
  return *table;
}

}  // namespace Pylonar
