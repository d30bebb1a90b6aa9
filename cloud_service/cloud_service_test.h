// The fixture the service's own tests share (cloud_service_test.cpp, cloud_devices_test.cpp,
// cloud_notes_test.cpp): the service on either back end.
#pragma once

#include "cloud_service/test_support.h"

namespace Pylonar::Tests {

class CloudService_ : public CloudFixture {};

}  // namespace Pylonar::Tests
