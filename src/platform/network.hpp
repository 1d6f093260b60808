#pragma once
// What the mobile server needs to know about the computer's network.

#include <optional>
#include <string>

namespace merkabo::platform {

// The IPv4 address other devices on the local network reach this computer at:
// the first IPv4 address of the first interface (in the system's order) that
// carries a default route. Empty when there is no default route or no such
// address.
std::optional<std::string> localLanAddress();

}  // namespace merkabo::platform
