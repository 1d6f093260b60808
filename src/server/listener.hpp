#pragma once
// One listening socket of the mobile server (HTTP or HTTPS) with the HTTP
// library's connection threads behind it.
//
// The library accepts connections and reads requests on its own threads;
// complete requests reach the handler one at a time per listener.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"
#include "server/certificate.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace merkabo::server {

// Called with the request and its body (read in full, at most kMaxBodyBytes).
using RequestHandler = std::function<void(const httplib::Request&, std::string_view body, httplib::Response&)>;

// Called with the head of a request that may carry a body, before any of the
// body is read: answers it (and returns true) when the head alone decides
// the answer (no valid session, no such route, no permission); the body is
// then never read and the connection is closed.
using BodyGate = std::function<bool(const httplib::Request&, httplib::Response&)>;

// What a client may take of a listener. A connection that has not sent a
// whole request head this long after it was accepted, or after its last
// answer, is ended; so is one whose head passes kMaxHeadBytes, and the
// connections of one address beyond kMaxConnectionsPerAddress that are not
// in the middle of a request. A body must keep arriving: all of it within
// kBodyBaseSeconds plus a second per kBodyMinBytesPerSecond.
inline constexpr int kHeadDeadlineSeconds = 10;
inline constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMaxConnectionsPerAddress = 16;
inline constexpr int kBodyBaseSeconds = 10;
inline constexpr std::size_t kBodyMinBytesPerSecond = std::size_t{32} << 10;

// Bodies larger than this are refused (413) without being read.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;

// Bytes of request bodies held at once by every listener sharing it (each
// body from its first byte until its request has been answered). Without a
// bound, each worker of both listeners could hold a body of kMaxBodyBytes.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  // False, and nothing taken, when that many more bytes would pass the limit.
  bool take(std::size_t bytes);
  void give(std::size_t bytes);
  std::size_t held() const { return held_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

// Three bodies of the largest size.
inline constexpr std::size_t kBodyBudgetBytes = 3 * kMaxBodyBytes;

class Listener {
 public:
  // Binds address:port (port 0: any free port). With a certificate the
  // listener speaks TLS 1.2 or 1.3 only. Failure: the system's description of
  // the bind error, or of the TLS set-up.
  static Result<std::unique_ptr<Listener>> open(const std::string& address, int port, const CertificatePem* tls,
                                                RequestHandler handler, BodyGate gate,
                                                std::shared_ptr<BodyBudget> bodies);

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }

  // Starts accepting on a thread of its own; a listener stopped before it
  // started never accepts.
  void start();
  // Closes the listening socket (new connections are refused from now on)
  // and returns at once. The request being handled finishes; any other, also
  // one arriving on a connection kept alive, is answered 503 and its
  // connection closed.
  void stop();
  // True once the thread has returned (everything it served is finished).
  bool finished() const { return finished_.load(); }
  void join();

 private:
  Listener(std::unique_ptr<httplib::Server> server, RequestHandler handler, BodyGate gate,
           std::shared_ptr<BodyBudget> bodies);
  void configure();
  void watchConnections();
  void handle(const httplib::Request& request, std::string_view body, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  // The listening socket the library made, shared with its socket options.
  struct ListeningSocket;
  std::shared_ptr<ListeningSocket> listening_;
  bool started_ = false;
  int port_ = 0;
  RequestHandler handler_;
  BodyGate gate_;
  std::shared_ptr<BodyBudget> bodies_;
  class ConnectionWatch;
  std::unique_ptr<ConnectionWatch> watch_;
  std::thread watcher_;
  std::atomic<bool> stopping_{false};
  std::mutex handling_;  // one request at a time; taken before any lock of the handler
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace merkabo::server
