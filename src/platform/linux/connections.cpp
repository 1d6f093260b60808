/*
 * Finds this process's IPv4 connections on a port by walking its open descriptors in /proc and
 * asking the kernel about each one. The list is a snapshot that owns no descriptor, and nothing is
 * kept between calls. Ending a connection takes an entry of that list and looks up its peer again
 * first.
 */
#include "platform/connections.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace merkabo::platform {
namespace {

bool peerOf(int fd, sockaddr_in& peer) {
  socklen_t length = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET;
}

}  // namespace

std::vector<AcceptedConnection> acceptedConnections(int port) {
  std::vector<AcceptedConnection> out;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return out;
  // The walk's own descriptor is listed too, so it has to be recognised and skipped.
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    // "." and ".." hold no digits, so strtol stops at their first character and they are skipped.
    if (end == entry->d_name || *end != '\0' || number == own) continue;
    const int fd = static_cast<int>(number);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Descriptors that are not sockets, such as plain files, fail here and are passed over.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    int listening = 0;
    length = sizeof listening;
    // The listening socket has the same local port, so the port alone does not rule it out.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening != 0) continue;
    sockaddr_in peer{};
    if (!peerOf(fd, peer)) continue;
    AcceptedConnection connection;
    connection.fd = fd;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    connection.peerAddress = text;
    connection.peerPort = ntohs(peer.sin_port);
    tcp_info info{};
    length = sizeof info;
    // The kernel sets length to what it filled in; if that ends before this field, the count stays
    // 0.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        length >= offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
      connection.bytesReceived = info.tcpi_bytes_received;
    }
    out.push_back(std::move(connection));
  }
  ::closedir(folder);
  return out;
}

void endConnection(const AcceptedConnection& connection) {
  // The descriptor may have been closed and its number taken by another
  // connection since it was listed: only the same peer is ended.
  sockaddr_in peer{};
  if (!peerOf(connection.fd, peer) || ntohs(peer.sin_port) != connection.peerPort) return;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  if (connection.peerAddress != text) return;
  ::shutdown(connection.fd, SHUT_RDWR);
}

}  // namespace merkabo::platform
