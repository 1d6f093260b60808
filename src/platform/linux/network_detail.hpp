#pragma once
// Parts of the Linux network look-up that tests exercise on fixed input.

#include <string>
#include <string_view>
#include <vector>

namespace merkabo::platform::detail {

// The interface names of the default routes (destination 0.0.0.0) in the
// order of the kernel's IPv4 routing table, given the text of /proc/net/route.
std::vector<std::string> defaultRouteInterfaces(std::string_view proc_net_route);

}  // namespace merkabo::platform::detail
