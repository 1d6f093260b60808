#pragma once
// Helpers of the desktop-service tests: private temporary folders, child
// programs started without a shell, an Xvfb display and a D-Bus bus of the
// test's own, and running a command while the main loop turns.

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "common/result.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace merkabo::testing {

// Environment variables set for one test and restored afterwards.
class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& key, const std::string& value) {
    remember(key);
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& key) {
    remember(key);
    ::unsetenv(key.c_str());
  }

 private:
  void remember(const std::string& key) {
    const char* old = std::getenv(key.c_str());
    saved_.emplace_back(key, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes a file, creating its folder first; a failure ends the test.
inline void writeText(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Polls `condition` until it holds or the time is up, turning the default
// main context meanwhile (GTK dialogs and D-Bus replies are handled there).
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One command call whose outcome is awaited while the main context turns.
class PendingCall {
 public:
  PendingCall(CommandTable& table, std::string_view name, std::string_view args) : state_(std::make_shared<State>()) {
    table.invoke(name, std::string(args), [state = state_](Result<std::string> result) {
      std::lock_guard guard(state->mutex);
      state->outcome.emplace(std::move(result));
      g_main_context_wakeup(nullptr);
    });
  }

  bool done() const {
    std::lock_guard guard(state_->mutex);
    return state_->outcome.has_value();
  }

  // The outcome; a failure of the test when it does not come in time.
  Result<std::string> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    if (!waitUntil([this] { return done(); }, timeout)) return fail("(sin respuesta a tiempo)");
    std::lock_guard guard(state_->mutex);
    return *state_->outcome;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<Result<std::string>> outcome;
  };
  std::shared_ptr<State> state_;
};

inline Result<std::string> call(CommandTable& table, std::string_view name, std::string_view args) {
  return PendingCall(table, name, args).wait();
}

// A child program started with an argument list (no shell), its standard
// output and error going to files; ended (SIGTERM, then SIGKILL) when the
// object goes away.
class Child {
 public:
  struct Options {
    std::map<std::string, std::optional<std::string>> env;  // empty optional: unset
    std::filesystem::path output;                           // stdout and stderr; /dev/null when empty
    int keep_fd = -1;                                       // a descriptor the child keeps (a pipe's end)
  };

  static Child start(const std::vector<std::string>& argv, const Options& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : options.env) {
      if (value) {
        env[key] = *value;
      } else {
        env.erase(key);
      }
    }
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = options.output.empty() ? "/dev/null" : options.output.string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: ending it also ends what it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (options.keep_fd >= 0) {
      // Leave the descriptor open across exec.
      const int flags = ::fcntl(options.keep_fd, F_GETFD);
      ::fcntl(options.keep_fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (options.keep_fd >= 0) ::fcntl(options.keep_fd, F_SETFD, FD_CLOEXEC);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return Child(pid);
  }

  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
  Child& operator=(Child&&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }

  // The exit status once it has ended, without waiting.
  std::optional<int> poll() {
    if (status_) return status_;
    if (pid_ < 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!poll() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status_;
  }

  void stop() {
    if (pid_ < 0 || poll()) return;
    ::kill(-pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      ::kill(-pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Reads what a child wrote to a pipe: one line, within the time limit.
inline std::string readLine(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return line;
}

// An Xvfb display of the test's own, its number picked by the server.
class XDisplay {
 public:
  XDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Child::Options options;
    options.keep_fd = fds[1];
    server_.emplace(Child::start(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, options));
    ::close(fds[1]);
    const std::string number = readLine(fds[0]);
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<Child> server_;
  std::string name_;
};

// A D-Bus message bus of the test's own (nothing activatable on it).
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& folder) {
    const auto config = folder / "bus.conf";
    writeText(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:dir=" +
                  folder.string() +
                  "</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                  "<allow own=\"*\"/></policy>"
                  "</busconfig>\n");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Child::Options options;
    options.keep_fd = fds[1];
    daemon_.emplace(Child::start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                                  "--print-address=" + std::to_string(fds[1])},
                                 options));
    ::close(fds[1]);
    address_ = readLine(fds[0]);
    ::close(fds[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
  }
  const std::string& address() const { return address_; }

 private:
  std::optional<Child> daemon_;
  std::string address_;
};

// The display of this test process, started at the first use and kept until
// the process ends (GTK ends the process when its display goes away). GTK is
// pointed at it, with its own dialogs, settings kept in memory, and its data
// (recently used files, the web view's storage) in a folder of the process
// rather than the user's home. GLib reads these folders once, so this runs
// before anything else asks.
inline const XDisplay& processDisplay() {
  static const TempFolder state("merkabo-gtk-state-");
  static const XDisplay display = [] {
    XDisplay started;
    ::setenv("DISPLAY", started.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("XDG_DATA_HOME", (state / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (state / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (state / "cache").c_str(), 1);
    return started;
  }();
  return display;
}

}  // namespace merkabo::testing
