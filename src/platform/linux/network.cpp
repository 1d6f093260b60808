#include "platform/network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/linux/network_detail.hpp"

namespace merkabo::platform {

namespace detail {

std::vector<std::string> defaultRouteInterfaces(std::string_view proc_net_route) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window
  // IRTT, the destination in hexadecimal; the first line is the header.
  std::vector<std::string> names;
  std::istringstream lines{std::string(proc_net_route)};
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string name;
    std::string destination;
    if (!(fields >> name >> destination)) continue;
    unsigned long value = 1;
    try {
      std::size_t used = 0;
      value = std::stoul(destination, &used, 16);
      if (used != destination.size()) continue;
    } catch (const std::exception&) {
      continue;
    }
    if (value != 0) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace detail

std::optional<std::string> localLanAddress() {
  std::ifstream in("/proc/net/route");
  if (!in) return std::nullopt;
  const std::string table{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<std::string> interfaces = detail::defaultRouteInterfaces(table);
  if (interfaces.empty()) return std::nullopt;

  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);

  // getifaddrs reports addresses grouped by interface in the kernel's order;
  // the first interface with a default route wins, then its first address.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
    if (std::find(interfaces.begin(), interfaces.end(), entry->ifa_name) == interfaces.end()) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace merkabo::platform
