#pragma once
// Bodies that travel apart from their call. A call whose body is read only
// once the user has chosen where it goes (a file being saved) starts without
// it, naming an id the page makes; the page asks whether the body is wanted
// and sends it, in a request of its own, once the call is about to read it.
// The web view takes a request's body in on the window's main loop: a 26 MB
// backup crossing held the "Guardar como" dialog back for about 350 ms, and
// now crosses only after the user chose where it goes (never when the dialog
// is cancelled).
//
// The body may come in parts, each a request of its own, the last one
// marked: the page sends the next part once the one before is read, so that
// neither the page nor the window's main loop holds a large body at once
// (handing 26 MB to one request held the page's main thread for about 70 ms,
// and as long again taking it in).
//
// The requests may come in any order. A call that ends without reading its
// body (the dialog cancelled, its arguments refused) says it is not wanted
// and lets the parts that came, and those that come later, go; a call whose
// next part does not come fails its reading after a while.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/command_reply.hpp"

namespace merkabo {

class ApartBodies {
 public:
  // How long a call's reading waits for its body to come.
  explicit ApartBodies(std::chrono::milliseconds wait_limit = std::chrono::seconds(60));
  ~ApartBodies();
  ApartBodies(const ApartBodies&) = delete;
  ApartBodies& operator=(const ApartBodies&) = delete;

  // The body of the call that names `id`, announced as `length` bytes (0:
  // not told): reading it reads the parts in the order they come, each as
  // it comes, up to the last.
  BodySource forCall(const std::string& id, std::size_t length);

  // The call that named `id` has ended: parts it did not read are let go.
  void callEnded(const std::string& id);

  // A part of the body came in its own request (`last`: the body ends with
  // it). `finished` is called exactly once, on any thread: with true when
  // the call has read the part, false when it was let go (no call wants it,
  // or the call failed reading it): the page then sends no more.
  void partArrived(const std::string& id, BodySource part, bool last, std::function<void(bool read)> finished);

  // `answer` is called exactly once, on any thread: true as soon as the call
  // that names `id` is about to read its body, false when that call ended
  // without (or no call came for it in time).
  void whenWanted(const std::string& id, std::function<void(bool wanted)> answer);

  // Ids that are waited for or held (tests).
  std::size_t pending() const;

 private:
  struct State;
  // Shared with the readers handed out, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace merkabo
