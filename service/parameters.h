// The service's Parameters: named values (texts and 32-bit numbers) and subkeys kept in the
// root-owned key store ParamsFile() (folder 0700, file 0600). The service and its helper
// both read and change it; every change is one locked read-modify-write, so changes made by
// the two processes at the same time all survive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Service {

using ParamsDoc = nlohmann::ordered_json;

// A text value; empty when it is missing, not a text, or longer than 518 UTF-16 units.
std::string ReadParam(const std::string& name);
// Writes a text value; false when the store could not be written.
bool WriteParam(const std::string& name, const std::string& text);

// A 32-bit number value; none when it is missing or not a number in range.
std::optional<uint32_t> ReadParamDword(const std::string& name);
bool WriteParamDword(const std::string& name, uint32_t value);

bool DeleteParam(const std::string& name);

// The whole document (subkeys are nested objects), and a locked change of it for the features
// that keep more than single values.
ParamsDoc LoadParams();
bool UpdateParams(const std::function<void(ParamsDoc&)>& change);

// The recorded main program (AppPath) when it still passes the install-time check: the
// file and its folder belong to root or to the installing user (AppUid) and no one else may
// write them. Empty otherwise, or when none is recorded.
std::string TrustedAppPath();

// Deletes the whole store (the service's registration is gone).
bool RemoveParams();

}  // namespace Pylonar::Service
