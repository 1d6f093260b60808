#pragma once
// The accepted connections of this process on a listening port, seen from
// outside the HTTP library that serves them: who is connected, how much each
// has sent, and a way to end one.

#include <cstdint>
#include <string>
#include <vector>

namespace merkabo::platform {

struct AcceptedConnection {
  int fd = -1;
  std::string peerAddress;  // numeric, as the HTTP library reports it
  int peerPort = 0;
  std::uint64_t bytesReceived = 0;  // by the system, read or not
};

// The accepted TCP connections (IPv4) of this process whose local port is
// `port`; the listening socket itself is not one of them.
std::vector<AcceptedConnection> acceptedConnections(int port);

// Ends the connection (both directions) when `fd` is still that connection:
// whoever is reading or writing it gets an error at once. The descriptor
// stays open for its owner to close.
void endConnection(const AcceptedConnection& connection);

}  // namespace merkabo::platform
