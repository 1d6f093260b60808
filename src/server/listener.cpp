#include "server/listener.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <vector>

#include "common/json.hpp"
#include "common/scope_exit.hpp"
#include "platform/connections.hpp"
#include "platform/files.hpp"
#include "platform/threads.hpp"
#include "server/api_router.hpp"
#include "server/http_layer.hpp"

namespace merkabo::server {
namespace {

constexpr std::size_t kWorkersPerListener = 24;
// The library matches request paths (up to 8 KiB) with std::regex, whose
// matcher recurses once per character: give its threads a known, ample stack
// instead of whatever the process limit happens to be.
constexpr std::size_t kWorkerStackBytes = std::size_t{8} << 20;
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kKeepAliveRequests = 100;

// The connection threads of one listener.
class WorkerPool final : public httplib::TaskQueue {
 public:
  WorkerPool(std::size_t count, std::size_t stack_bytes) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    for (std::size_t i = 0; i < count; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, &attributes, &WorkerPool::run, this) == 0) threads_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
  }

  ~WorkerPool() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard guard(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  // Runs what is queued, then ends and joins every thread.
  void shutdown() override {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
  }

 private:
  static void* run(void* self) {
    static_cast<WorkerPool*>(self)->loop();
    return nullptr;
  }

  void loop() {
    platform::nameThisThread("merkabo-phones");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
        // A connection that fails is dropped; the worker goes on.
      }
    }
  }

  std::mutex mutex_;  // guards jobs_ and stopping_
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

bool tooLarge(const httplib::Request& request) {
  const std::string length = request.get_header_value("Content-Length");
  if (length.empty()) return false;
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
  if (error == std::errc::result_out_of_range) return true;
  return error == std::errc() && value > kMaxBodyBytes;
}

// The library compresses a reply's body on the fly, for a client that accepts
// gzip or br (as browsers do), when it is text/*, application/json or
// application/javascript: the 46 MB catalogue then takes half a second with
// gzip and half a minute with br, and the interface files pay the same on
// every load. The server compresses by itself instead, once per version of a
// reply (see the HTTP layer). A body handed to the library through a content
// provider of known length goes out as it is.
void sendAsIs(httplib::Response& response) {
  if (response.body.empty()) return;
  auto body = std::make_shared<const std::string>(std::move(response.body));
  response.body.clear();
  std::string type = response.get_header_value("Content-Type");
  if (type.empty()) type = "text/plain";  // what the library would send
  response.headers.erase("Content-Type");
  response.set_content_provider(body->size(), type,
                                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return sink.write(body->data() + offset, length);
                                });
}

// A body sent as multipart/form-data is read by the library only through its
// form parser: a JSON body sent with that type could not reach the router.
bool announcesForm(const httplib::Request& request) {
  return request.is_multipart_form_data();
}

void refuse(httplib::Response& response, int status, std::string_view message, bool close) {
  response.status = status;
  response.headers.clear();
  setCors(response);
  if (close) response.set_header("Connection", "close");
  response.set_content(R"({"error":)" + json::quote(message) + "}", "application/json");
  sendAsIs(response);
}

void refuseTooLarge(httplib::Response& response) {
  // The rest of the body is never read: this connection cannot carry another request.
  refuse(response, 413, "La solicitud supera el tamaño máximo de 32 MiB", true);
}

void refuseBusy(httplib::Response& response) {
  refuse(response, 503, "El servidor está recibiendo demasiados datos a la vez; intente de nuevo en un momento", true);
}

void refuseStopped(httplib::Response& response) {
  // Once stopped, the library closes the connection after this reply.
  refuse(response, 503, "El servidor móvil está detenido", true);
}

void refuseForm(httplib::Response& response) {
  // The body is never read: this connection cannot carry another request.
  refuse(response, 415, "Envíe los datos como JSON: no se aceptan formularios (multipart/form-data)", true);
}

void refuseSlowBody(httplib::Response& response) {
  refuse(response, 408, "La solicitud tardó demasiado en llegar; intente de nuevo", true);
}

void internalError(httplib::Response& response) {
  refuse(response, 500, "Error interno del servidor", false);
}

std::size_t declaredLength(const httplib::Request& request) {
  const std::string length = request.get_header_value("Content-Length");
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
  return error == std::errc() ? value : 0;
}

// Requests the library refuses by itself (a header line over 8 KiB, a request
// line it cannot read) come with an empty body: they get this server's
// error body. An API request other than the two open routes whose headers
// could not be read carries no readable token: it gets the answer of a
// request without a session.
void explainLibraryRefusal(const httplib::Request& request, httplib::Response& response) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  const bool open_route = path == "/api/status" || path == "/api/auth/login";
  if (response.status == 400 && target.starts_with("/api/") && !open_route && !request.has_header("Authorization")) {
    return refuse(response, 401, kUnauthorized, true);
  }
  switch (response.status) {
    case 413:
      return refuseTooLarge(response);
    case 414:
      return refuse(response, 414, "La dirección de la solicitud es demasiado larga", true);
    case 503:
      return refuseBusy(response);
    default:
      return refuse(response, response.status, "Solicitud no válida", true);
  }
}

bool carriesBody(const std::string& method) {
  // The library reads a body only for these methods.
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

// Looks at the listener's connections from outside the library, which gives
// a connection a worker from its first byte to its last and puts no bound on
// the time or the size of a request head. Every tenth of a second it ends the
// connections that break the rules of listener.hpp: the library's reads and
// writes on them then fail at once and the worker is free again.
class Listener::ConnectionWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // A request head arrived on the connection: it is being answered.
  void began(const std::string& address, int port) {
    std::lock_guard guard(mutex_);
    Seen& seen = seen_[key(address, port)];
    if (seen.order == 0) seen.order = ++orders_;
    seen.inRequest = true;
    seen.closing = false;
    seen.since = Clock::now();
  }

  // Its answer has been written: the connection may wait for the next one,
  // unless it is to be closed (at the next look).
  void ended(const std::string& address, int port, bool close) {
    std::lock_guard guard(mutex_);
    const auto found = seen_.find(key(address, port));
    if (found == seen_.end()) return;
    found->second.inRequest = false;
    found->second.closing = close;
    found->second.since = Clock::now();
    found->second.remark = true;
  }

  void check(int listening_port) {
    const auto connections = platform::acceptedConnections(listening_port);
    const Clock::time_point now = Clock::now();
    std::vector<const platform::AcceptedConnection*> to_end;
    {
      std::lock_guard guard(mutex_);
      std::map<std::string, Seen> next;
      std::map<std::string, std::size_t> per_address;
      std::map<std::string, std::vector<std::pair<std::uint64_t, const platform::AcceptedConnection*>>> waiting;
      for (const platform::AcceptedConnection& connection : connections) {
        const std::string name = key(connection.peerAddress, connection.peerPort);
        Seen seen;
        if (const auto found = seen_.find(name); found != seen_.end()) {
          seen = found->second;
        } else {
          seen.since = now;
          seen.order = ++orders_;
          seen.mark = 0;  // everything it sent so far is head
          seen.remark = false;
        }
        if (seen.remark) {
          seen.mark = connection.bytesReceived;
          seen.remark = false;
        }
        if (!seen.inRequest && (seen.closing || now - seen.since > std::chrono::seconds(kHeadDeadlineSeconds) ||
                                connection.bytesReceived - seen.mark > kMaxHeadBytes)) {
          to_end.push_back(&connection);
          continue;
        }
        per_address[connection.peerAddress] += 1;
        // A connection just accepted has a moment to send its head before it
        // may count as surplus.
        if (!seen.inRequest && now - seen.since >= std::chrono::seconds(1)) {
          waiting[connection.peerAddress].emplace_back(seen.order, &connection);
        }
        next[name] = seen;
      }
      for (auto& [address, idle] : waiting) {
        std::size_t count = per_address[address];
        if (count <= kMaxConnectionsPerAddress) continue;
        // The newest first: the connections already in use keep going.
        std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [order, connection] : idle) {
          if (count <= kMaxConnectionsPerAddress) break;
          to_end.push_back(connection);
          next.erase(key(connection->peerAddress, connection->peerPort));
          --count;
        }
      }
      // A head that arrived after the connections were listed is kept for
      // the next look.
      for (const auto& [name, seen] : seen_) {
        if (!next.contains(name) && now - seen.since < std::chrono::seconds(1)) next.emplace(name, seen);
      }
      seen_ = std::move(next);
    }
    for (const platform::AcceptedConnection* connection : to_end) platform::endConnection(*connection);
  }

  // Runs check() until stop().
  void run(int listening_port) {
    std::unique_lock lock(stop_mutex_);
    while (!stopping_) {
      lock.unlock();
      check(listening_port);
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
    }
  }

  void stop() {
    {
      std::lock_guard guard(stop_mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

 private:
  struct Seen {
    Clock::time_point since;  // accepted, or last answered, or head arrived
    bool inRequest = false;   // between its head and its answer
    bool closing = false;     // answered as the last one on its connection
    bool remark = true;       // take the bytes received as the new mark
    std::uint64_t mark = 0;   // bytes received when it last began to wait
    std::uint64_t order = 0;  // when it was first seen
  };

  static std::string key(const std::string& address, int port) { return address + " " + std::to_string(port); }

  std::mutex mutex_;  // guards seen_ and orders_; never held while a connection is ended
  std::map<std::string, Seen> seen_;
  std::uint64_t orders_ = 0;

  std::mutex stop_mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
};

bool BodyBudget::take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void BodyBudget::give(std::size_t bytes) {
  held_.fetch_sub(bytes);
}

// The listening socket the library makes, as its socket options hand it
// over, and a duplicate descriptor of it that is the listener's own. Shutting
// the socket down through the duplicate ends the library's accept loop at any
// moment, also before it has begun (its accept then fails at once); the loop
// then closes its descriptor, while the duplicate keeps the socket's number
// from being handed to another file until the listener goes.
struct Listener::ListeningSocket {
  socket_t made = INVALID_SOCKET;
  socket_t own = INVALID_SOCKET;

  // A new socket made (the library tries one address after another and
  // closes each one that failed).
  void take(socket_t sock) {
    letGo();
    made = sock;
    own = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);  // not handed to the programs the window starts
  }
  void letGo() {
    if (own != INVALID_SOCKET) ::close(own);
    own = INVALID_SOCKET;
    made = INVALID_SOCKET;
  }
};

Listener::Listener(std::unique_ptr<httplib::Server> server, RequestHandler handler, BodyGate gate,
                   std::shared_ptr<BodyBudget> bodies)
    : server_(std::move(server)),
      listening_(std::make_shared<ListeningSocket>()),
      handler_(std::move(handler)),
      gate_(std::move(gate)),
      bodies_(std::move(bodies)),
      watch_(std::make_unique<ConnectionWatch>()) {}

Listener::~Listener() {
  stop();
  join();
  // A socket whose accept loop never ran is the listener's to close too.
  if (!started_ && listening_->made != INVALID_SOCKET) ::close(listening_->made);
  listening_->letGo();
}

Result<std::unique_ptr<Listener>> Listener::open(const std::string& address, int port, const CertificatePem* tls,
                                                 RequestHandler handler, BodyGate gate,
                                                 std::shared_ptr<BodyBudget> bodies) {
  std::unique_ptr<httplib::Server> server;
  if (tls != nullptr) {
    std::string tls_error;
    auto secure = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
      auto used = useCertificate(&context, *tls);
      if (!used) tls_error = used.error();
      return used.ok();
    });
    if (!secure->is_valid()) return fail(tls_error.empty() ? "No se pudo preparar TLS" : tls_error);
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }

  std::unique_ptr<Listener> listener(
      new Listener(std::move(server), std::move(handler), std::move(gate), std::move(bodies)));
  listener->configure();

  errno = 0;
  int bound = port;
  bool ok;
  if (port == 0) {
    bound = listener->server_->bind_to_any_port(address);
    ok = bound > 0;
  } else {
    ok = listener->server_->bind_to_port(address, port);
  }
  if (!ok) {
    const int error = errno;
    listener->listening_->letGo();  // the library closed what it made
    // A name that does not resolve leaves no system error behind.
    return fail(error != 0 ? platform::describeError(error) : std::string("dirección o puerto no válidos"));
  }
  if (listener->listening_->own == INVALID_SOCKET) return fail(platform::describeError(EMFILE));
  listener->port_ = bound;
  return listener;
}

void Listener::configure() {
  httplib::Server& server = *server_;
  // Only SO_REUSEADDR: the library's default options would let a second
  // program bind the same port without an error. The socket is noted: one
  // whose accept loop never runs is closed by the listener.
  server.set_socket_options([listening = listening_](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening->take(sock);
  });
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_payload_max_length(kMaxBodyBytes);
  server.new_task_queue = [] { return new WorkerPool(kWorkersPerListener, kWorkerStackBytes); };

  server.set_expect_100_continue_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!tooLarge(request)) return 100;
    refuseTooLarge(response);
    return 413;
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) { internalError(response); });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& request, httplib::Response& response) {
        // This server's own answers always carry a content type; the library's refusals never do.
        if (response.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
        explainLibraryRefusal(request, response);
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Called once an answer has been written.
  // A connection whose answer says it closes (its body was left unread, or
  // the listener stopped) is ended after it: the library keeps a connection
  // open whatever the answer says, as long as its own socket is.
  server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    const bool close = stopping_.load() || response.get_header_value("Connection") == "close";
    watch_->ended(request.remote_addr, request.remote_port, close);
  });

  // Requests without a body are answered before the library's own routing;
  // those that may carry one reach the handlers below, which read the body
  // themselves so that its size stays bounded whatever its encoding.
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    watch_->began(request.remote_addr, request.remote_port);
    if (tooLarge(request)) {
      refuseTooLarge(response);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (carriesBody(request.method) && announcesForm(request)) {
      refuseForm(response);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (carriesBody(request.method)) return httplib::Server::HandlerResponse::Unhandled;
    handle(request, request.body, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
    // No byte of the body is read for a request its head already refuses
    // (a client without a session cannot make the server hold its body).
    if (!stopping_.load() && gate_ && gate_(request, response)) {
      response.set_header("Connection", "close");
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::size_t declared = declaredLength(request);
    bool slow = false;
    std::string body;
    std::size_t taken = 0;  // of the body budget, given back once answered
    const ScopeExit give_back([&] { bodies_->give(taken); });
    bool too_large = false;
    bool busy = false;
    const bool complete = reader([&](const char* data, std::size_t length) {
      if (body.size() + length > kMaxBodyBytes) {
        too_large = true;
        return false;
      }
      const std::size_t expected = std::max(declared, body.size() + length);
      const auto allowed =
          std::chrono::seconds(kBodyBaseSeconds) + std::chrono::seconds(expected / kBodyMinBytesPerSecond);
      if (std::chrono::steady_clock::now() - started > allowed) {
        slow = true;
        return false;
      }
      if (!bodies_->take(length)) {
        busy = true;
        return false;
      }
      taken += length;
      body.append(data, length);
      return true;
    });
    if (too_large) return refuseTooLarge(response);
    if (busy) return refuseBusy(response);
    if (slow) return refuseSlowBody(response);
    if (!complete) body.clear();  // a body that cannot be read counts as empty
    handle(request, body, response);
  };
  const std::string any_path = "[\\s\\S]*";
  server.Post(any_path, with_body);
  server.Put(any_path, with_body);
  server.Patch(any_path, with_body);
  server.Delete(any_path, with_body);
}

void Listener::handle(const httplib::Request& request, std::string_view body, httplib::Response& response) {
  std::lock_guard one_at_a_time(handling_);
  // A stopped server changes nothing more, also not for a phone whose
  // connection is still kept alive (or whose request waited for this one).
  if (stopping_.load()) return refuseStopped(response);
  try {
    handler_(request, body, response);
  } catch (...) {
    return internalError(response);
  }
  sendAsIs(response);
}

void Listener::start() {
  if (stopping_.load()) {  // stopped before it began: it never accepts
    finished_.store(true);
    return;
  }
  started_ = true;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    finished_.store(true);
  });
  watcher_ = std::thread([this] { watch_->run(port_); });
}

void Listener::stop() {
  if (stopping_.exchange(true)) return;
  if (listening_->own != INVALID_SOCKET) ::shutdown(listening_->own, SHUT_RDWR);
}

void Listener::join() {
  if (thread_.joinable()) thread_.join();
  watch_->stop();
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace merkabo::server
