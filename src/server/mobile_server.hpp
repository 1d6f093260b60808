#pragma once
// The mobile server: its shared state, and starting, stopping and reporting it.
//
// Lock order: a listener's one-request-at-a-time mutex, then
// storage::documentMutex() and the file lock (inside DocumentAccess). The
// lifecycle mutex is taken only by start and stop and is never held by a
// request. The status lock and the session table's mutex are held only to
// copy or change what they guard, never across a document access, a bind or
// the making of the certificate.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "server/document_access.hpp"
#include "server/listener.hpp"
#include "server/server_status.hpp"
#include "server/sessions.hpp"

namespace merkabo::server {

class MobileServerState {
 public:
  using AddressLookup = std::function<std::optional<std::string>()>;

  // The initial status takes its address from `lookup` (the computer's LAN
  // address by default) at this moment.
  MobileServerState(storage::DataFileStore& store, std::string data_folder, AddressLookup lookup = {});
  // Stops the listeners and waits for their threads.
  ~MobileServerState();
  MobileServerState(const MobileServerState&) = delete;
  MobileServerState& operator=(const MobileServerState&) = delete;

  const std::string& dataFolder() const { return data_folder_; }

  // The address every listener binds: "0.0.0.0" (all IPv4 interfaces); tests
  // use "127.0.0.1". Set it before starting.
  void setBindAddress(std::string address) { bind_address_ = std::move(address); }
  const std::string& bindAddress() const { return bind_address_; }

  // Bytes of request bodies both listeners may hold at once (kBodyBudgetBytes
  // unless set; tests use less). Set it before starting.
  void setBodyBudget(std::size_t bytes) { bodies_ = std::make_shared<BodyBudget>(bytes); }
  const BodyBudget& bodyBudget() const { return *bodies_; }

  std::atomic<bool>& runningFlag() { return running_flag_; }
  GuardedStatus& status() { return status_; }
  SessionTable& sessions() { return sessions_; }
  SignInThrottle& signIns() { return sign_ins_; }
  DocumentAccess& documents() { return documents_; }

  // The three commands.
  Result<ServerStatus> start(int port);
  Result<ServerStatus> stop();
  ServerStatus currentStatus() const;

  // At the end of the program: stops the listeners and waits up to `limit`
  // for the requests in progress. False when some are still running (one
  // may wait on a file lock another program never releases).
  bool shutDown(std::chrono::milliseconds limit);

 private:
  void reapFinishedListeners();  // with lifecycle_mutex_ held

  std::string data_folder_;
  std::string bind_address_ = "0.0.0.0";
  std::shared_ptr<BodyBudget> bodies_ = std::make_shared<BodyBudget>(kBodyBudgetBytes);
  AddressLookup lookup_;
  std::atomic<bool> running_flag_{false};
  GuardedStatus status_;
  SessionTable sessions_;
  SignInThrottle sign_ins_;
  DocumentAccess documents_;

  std::mutex lifecycle_mutex_;                        // serialises start and stop; guards the listener lists
  std::vector<std::unique_ptr<Listener>> listeners_;  // of the current run
  std::vector<std::unique_ptr<Listener>> stopping_;   // closed, their threads still finishing
};

}  // namespace merkabo::server
