#pragma once
// Owning pointers for GObjects (and boxed types with their own ref and
// unref). GRef holds one reference on the main loop's thread and gives it
// back when it goes; copies take a reference of their own. An object that
// travels with a call to other threads is held by adoptForMainLoop or
// shareForMainLoop instead: whichever thread lets go last, the reference is
// given back on the main loop (WebKit's objects are not to be finalised
// anywhere else).

#include <glib-object.h>

#include <memory>
#include <utility>

#include "platform/main_loop.hpp"

namespace merkabo::platform {

template <typename T>
struct GObjectRefs {
  static void ref(T* object) { g_object_ref(object); }
  static void unref(T* object) { g_object_unref(object); }
};

template <typename T, typename Refs = GObjectRefs<T>>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a function's "transfer full" result).
  static GRef adopt(T* owned) { return GRef(owned); }
  // Takes a reference of its own to an object someone else holds.
  static GRef share(T* borrowed) {
    if (borrowed != nullptr) Refs::ref(borrowed);
    return GRef(borrowed);
  }

  ~GRef() { reset(); }
  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) Refs::ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    swap(other);
    return *this;
  }

  void swap(GRef& other) noexcept { std::swap(object_, other.object_); }
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) Refs::unref(object);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Takes over a reference the caller owns.
template <typename T, typename Refs = GObjectRefs<T>>
std::shared_ptr<T> adoptForMainLoop(T* owned) {
  return std::shared_ptr<T>(owned, [](T* object) {
    if (object != nullptr) dispatch([object] { Refs::unref(object); });
  });
}

// Takes a reference of its own (on the calling thread: the main loop's).
template <typename T, typename Refs = GObjectRefs<T>>
std::shared_ptr<T> shareForMainLoop(T* borrowed) {
  if (borrowed != nullptr) Refs::ref(borrowed);
  return adoptForMainLoop<T, Refs>(borrowed);
}

}  // namespace merkabo::platform
