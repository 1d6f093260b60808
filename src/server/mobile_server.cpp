/*
 * Runs the mobile server as an HTTP listener on the requested port and, when possible, an HTTPS
 * one on the next, and publishes their state as a ServerStatus. Starting opens the sockets and
 * stores the status before either accepts a request. Stopping closes the sockets at once, while a
 * second list keeps the listeners until their threads have returned.
 */
#include "server/mobile_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "platform/network.hpp"
#include "server/http_layer.hpp"
#include "server/kept_certificate.hpp"

namespace merkabo::server {

// status_ calls lookup_ while being built, so lookup_ must stay declared before it in the class.
MobileServerState::MobileServerState(storage::DataFileStore& store, std::string data_folder, AddressLookup lookup)
    : data_folder_(std::move(data_folder)),
      lookup_(lookup ? std::move(lookup) : AddressLookup(platform::localLanAddress)),
      status_(initialStatus(lookup_().value_or(kFallbackAddress))),
      documents_(store) {}

MobileServerState::~MobileServerState() {
  std::lock_guard guard(lifecycle_mutex_);
  running_flag_.store(false);
  // All are told to stop before the first is joined, so they wind down together.
  for (auto& listener : listeners_) listener->stop();
  for (auto& listener : stopping_) listener->stop();
  listeners_.clear();  // each joins its thread
  stopping_.clear();
}

void MobileServerState::reapFinishedListeners() {
  // Erasing destroys the listener, which joins its thread; a finished one makes that join brief.
  std::erase_if(stopping_, [](const std::unique_ptr<Listener>& listener) { return listener->finished(); });
}

Result<ServerStatus> MobileServerState::start(int port) {
  std::lock_guard guard(lifecycle_mutex_);
  reapFinishedListeners();
  // Already running: the port asked for is ignored.
  if (running_flag_.load()) return status_.copy();

  const RequestHandler handler = [this](const httplib::Request& request, std::string_view body,
                                        httplib::Response& response) {
    handleMobileRequest(request, body, data_folder_, *this, response);
  };
  const BodyGate gate = [this](const httplib::Request& request, httplib::Response& response) {
    return answerBeforeBody(request, data_folder_, *this, response);
  };

  auto http = Listener::open(bind_address_, port, nullptr, handler, gate, bodies_);
  if (!http) {
    const std::string message =
        "No se pudo enlazar el servidor a " + bind_address_ + ":" + std::to_string(port) + ": " + http.error();
    (void)status_.update([&](ServerStatus& status) {
      status.running = false;
      status.error = message;
    });
    return fail(message);
  }
  const int http_port = (*http)->port();

  const std::string ip = lookup_().value_or(kFallbackAddress);
  std::unique_ptr<Listener> https;
  // 8080 puts HTTPS on 8081; 65535 has no next port. No failure in this block is fatal: HTTP then
  // runs alone.
  if (http_port < 65535) {
    // The pair kept in the data folder; without a usable folder, one for this run only.
    auto folder = documents_.store().dataFolder(data_folder_);
    auto certificate = folder ? keptCertificate(*folder, ip) : makeSelfSignedCertificate(ip);
    if (!certificate && folder) certificate = makeSelfSignedCertificate(ip);
    if (certificate) {
      if (auto opened = Listener::open(bind_address_, http_port + 1, &*certificate, handler, gate, bodies_)) {
        https = std::move(*opened);
      }
    }
  }

  ServerStatus started;
  started.running = true;
  started.port = http_port;
  if (https) started.httpsPort = https->port();
  setAddress(started, ip);
  // On failure the flag is still false and both local listeners are destroyed without having
  // accepted.
  if (auto updated = status_.update([&](ServerStatus& status) { status = started; }); !updated) {
    return updated.failure();
  }

  running_flag_.store(true);
  (*http)->start();
  listeners_.push_back(std::move(*http));
  if (https) {
    https->start();
    listeners_.push_back(std::move(https));
  }
  return started;
}

Result<ServerStatus> MobileServerState::stop() {
  std::lock_guard guard(lifecycle_mutex_);
  running_flag_.store(false);
  for (auto& listener : listeners_) {
    // Destroying the listener here would wait for its current request, so it is moved aside
    // instead.
    listener->stop();
    stopping_.push_back(std::move(listener));
  }
  listeners_.clear();
  reapFinishedListeners();

  ServerStatus stopped;
  // The ports of the last run stay in the status.
  auto updated = status_.update([&](ServerStatus& status) {
    status.running = false;
    status.error.reset();
    stopped = status;
  });
  if (!updated) return updated.failure();
  return stopped;
}

bool MobileServerState::shutDown(std::chrono::milliseconds limit) {
  (void)stop();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The lock is released between checks. With a limit of 50 ms they fall near 0, 20, 40 and 60 ms,
  // and the last gives up.
  for (;;) {
    {
      std::lock_guard guard(lifecycle_mutex_);
      reapFinishedListeners();
      if (stopping_.empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerStatus MobileServerState::currentStatus() const {
  auto copy = status_.copy();
  if (!copy) return unreadableStatus();
  // Only the copy gets the fresh address; without one, the stored address stands.
  if (const auto ip = lookup_()) setAddress(*copy, *ip);
  return *copy;
}

}  // namespace merkabo::server
