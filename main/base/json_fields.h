// The reader of JSON from outside is a platform facility: platform/json_fields.h.
#pragma once

#include "platform/json_fields.h"
