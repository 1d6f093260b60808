#pragma once
#include <utility>

namespace merkabo {

// Runs a cleanup when the scope ends, on every path.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (active_) fn_();
  }
  void release() { active_ = false; }

 private:
  F fn_;
  bool active_ = true;
};

}  // namespace merkabo
