// The main window on Linux: GTK 3 and WebKitGTK.
//
// The interface files (the host's embedded table) are served through the custom
// scheme merkabo://app/, registered as secure and CORS-enabled so that module
// scripts and crypto.subtle work. The page reaches the host's commands in two
// ways, and asks the host which one each command takes (GET .host/commands):
// a script message handler that can reply, for calls with small JSON
// arguments and results; and a request to the page's own scheme
// (POST .host/invoke/<name>) for the commands that move a document or a
// file's content, which travels as the raw body of the request and of the
// answer, read and decoded off the main loop. The message handler takes about
// 3.8 s to hand a 46 MB document to the page and 3.5 s to take it back, a
// request about 2.6 s and 1.4 s, and JSON text inside JSON costs a second
// parse on each side.

#include "platform/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/apart_bodies.hpp"
#include "common/gzip.hpp"
#include "common/result.hpp"
#include "common/scope_exit.hpp"
#include "platform/linux/gobject_ref.hpp"
#include "platform/main_loop.hpp"
#include "platform/paths.hpp"

namespace merkabo::platform {
namespace {

constexpr const char* kScheme = "merkabo";
constexpr std::string_view kOrigin = "merkabo://app/";
constexpr const char* kStartUri = "merkabo://app/index.html";
// How long the page may take to write what it still holds before the window closes.
constexpr guint kCloseGraceMs = 5000;
// How often, and how far apart, a start tries again to register while a
// program on the same folder that has just ended still holds the name.
constexpr int kRegisterAttempts = 20;
constexpr gulong kRegisterRetryMs = 250;
// The headers of a call carried by a request.
constexpr const char* kArgumentsHeader = "X-Merkabo-Arguments";
constexpr const char* kResultHeader = "X-Merkabo-Result";
constexpr const char* kMemberHeader = "X-Merkabo-Member";
constexpr const char* kObjectHeader = "X-Merkabo-Object";
// The length in bytes of a request's body, as the page tells it: WebKit hands
// a custom scheme's request over without its Content-Length, and a large body
// read without knowing its size holds up to twice its size while it grows.
constexpr const char* kLengthHeader = "X-Merkabo-Length";
// Asked by a call ("gzip") whose bulk answer may come compressed, and told by
// an answer that did. WebKit hands a custom scheme's answer to the page in
// small pieces, each one a message the page's main thread takes in: the 46 MB
// of a large backup held it for up to 270 ms at a stretch. Compressed they are
// half as many (the photos in it hardly compress), text alone a tenth.
constexpr const char* kEncodingHeader = "X-Merkabo-Encoding";
// Smaller answers go as they are: compressing them saves the page nothing.
constexpr std::size_t kSmallestCompressed = std::size_t(1) << 16;
// A call whose body follows in requests of its own (POST .host/body/<id>,
// in parts, the last one marked) names it here; the page makes the id.
constexpr const char* kBodyIdHeader = "X-Merkabo-Body-Id";
constexpr const char* kBodyLastHeader = "X-Merkabo-Body-Last";

struct WindowState {
  WindowSpec spec;
  PageHost* host = nullptr;
  GRef<GtkApplication> app;
  GRef<WebKitWebContext> context;
  GRef<WebKitUserContentManager> content;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closing = false;
  guint close_timer = 0;  // the grace period of a close under way
  bool held = false;
  // Shared with the calls under way, which may end after the window.
  std::shared_ptr<ApartBodies> bodies = std::make_shared<ApartBodies>();
};

// The paper the page asked for its next print (main loop only).
std::optional<PrintPaper> pendingPaper;

struct ScriptReplyRefs {
  static void ref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_ref(reply); }
  static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};

// Prints with the paper the page asked for; GTK's dialog still lets the user
// pick the printer (and change the paper).
gboolean onPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  if (const std::optional<PrintPaper> paper = std::exchange(pendingPaper, std::nullopt)) {
    GtkPaperSize* size =
        gtk_paper_size_new_custom("merkabo-receipt", "Comprobante", paper->width_mm, paper->height_mm, GTK_UNIT_MM);
    const auto setup = GRef<GtkPageSetup>::adopt(gtk_page_setup_new());
    gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_paper_size(setup.get(), size);
    gtk_paper_size_free(size);
    gtk_page_setup_set_top_margin(setup.get(), paper->margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup.get(), paper->margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup.get(), paper->margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup.get(), paper->margin_mm, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(operation, setup.get());
  }
  return FALSE;  // the web view's own dialog, opened with that paper
}

bool isOwnUri(std::string_view uri) {
  return uri.starts_with(kOrigin) || uri == "about:blank" || uri == "about:srcdoc";
}

GInputStream* streamOf(std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finishWithText(WebKitURISchemeRequest* request, int status, std::string text, const char* type) {
  const auto size = static_cast<gint64>(text.size());
  const auto stream = GRef<GInputStream>::adopt(streamOf(std::move(text)));
  const auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Compresses a bulk answer for a call that asked so; runs on the command's
// thread. An answer that cannot be compressed goes as it is.
bool compressBody(Reply& reply) {
  if (!reply.body || reply.body->size() < kSmallestCompressed) return false;
  Result<std::string> packed = gzipText(*reply.body, kGzipFastest);
  if (!packed.ok()) return false;
  reply.body = std::move(packed).value();
  return true;
}

void finishWithReply(WebKitURISchemeRequest* request, Result<Reply> result, bool compressed) {
  if (!result.ok()) {
    finishWithText(request, 422, result.error(), "text/plain; charset=utf-8");
    return;
  }
  Reply reply = std::move(result).value();
  if (!reply.body) {
    finishWithText(request, 200, std::move(reply.json), "application/json");
    return;
  }
  const auto size = static_cast<gint64>(reply.body->size());
  const auto stream = GRef<GInputStream>::adopt(streamOf(std::move(*reply.body)));
  const auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (compressed) soup_message_headers_append(headers, kEncodingHeader, "gzip");
  if (reply.member.empty()) {
    soup_message_headers_append(headers, kResultHeader, "text");
  } else {
    soup_message_headers_append(headers, kResultHeader, "member");
    soup_message_headers_append(headers, kMemberHeader, reply.member.c_str());
    gchar* object = g_uri_escape_string(reply.json.c_str(), nullptr, FALSE);
    soup_message_headers_append(headers, kObjectHeader, object);
    g_free(object);
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The body of a request, let go on the main loop, where it was made, whatever
// thread drops the last hold on it (a call refused before reading it too).
using BodyStream = std::shared_ptr<GInputStream>;

BodyStream holdBody(GInputStream* stream) {
  return adoptForMainLoop(stream);
}

// Hands the body of a request to `sink` piece by piece; runs on the thread of
// the command, never the main loop's.
Result<void> readBody(GInputStream* body, const BodySink& sink) {
  char chunk[1 << 16];
  for (;;) {
    gsize got = 0;
    GError* error = nullptr;
    const gboolean read = g_input_stream_read_all(body, chunk, sizeof chunk, &got, nullptr, &error);
    if (got > 0) {
      if (auto taken = sink(std::string_view(chunk, got)); !taken) {
        if (error != nullptr) g_error_free(error);
        return taken;
      }
    }
    if (!read) {
      std::string failure = "No se pudieron leer los datos de la llamada: ";
      failure += error != nullptr ? error->message : "error de lectura";
      if (error != nullptr) g_error_free(error);
      return fail(std::move(failure));
    }
    if (got < sizeof chunk) return {};
  }
}

// The body of `request`, read on the command's thread when asked for; none
// when the request has no body.
BodySource bodyOf(WebKitURISchemeRequest* request, std::size_t length) {
  BodySource body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    body.read = [stream = holdBody(stream)](const BodySink& sink) { return readBody(stream.get(), sink); };
    body.length = length;
  }
  return body;
}

// Finishes `request` (from any thread) with an empty answer: 200 for yes, 204 for no.
void answerLater(const std::shared_ptr<WebKitURISchemeRequest>& request, bool yes) {
  dispatch([request, yes] { finishWithText(request.get(), yes ? 200 : 204, "", "text/plain; charset=utf-8"); });
}

// Whether `id` may name a body: the page makes it from random bytes.
bool isBodyId(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return g_ascii_isalnum(c) || c == '-'; });
}

// A bridge call carried by a request: the JSON arguments (without the bulk
// one) percent-encoded in a header, the bulk argument as the raw body. The
// answer is 200 with the result (JSON, or the bulk text with the rest of the
// result in headers), or 422 with the failure text.
void invokeFromRequest(WindowState* state, WebKitURISchemeRequest* request, std::string_view name) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    finishWithText(request, 405, "Llamada al anfitrión no válida", "text/plain; charset=utf-8");
    return;
  }
  std::string args;
  std::string body_id;  // the body comes in a request of its own
  std::size_t expected = 0;
  bool gzip_ok = false;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* encoding = soup_message_headers_get_one(headers, kEncodingHeader);
    gzip_ok = encoding != nullptr && std::string_view(encoding) == "gzip";
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      expected = static_cast<std::size_t>(soup_message_headers_get_content_length(headers));
    } else if (const char* told = soup_message_headers_get_one(headers, kLengthHeader)) {
      // Only room made ahead: a wrong figure cannot cut the body short.
      const std::string_view text(told);
      std::size_t length = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
      if (error == std::errc() && end == text.data() + text.size()) expected = length;
    }
    if (const char* id = soup_message_headers_get_one(headers, kBodyIdHeader)) {
      body_id = id;
      if (!isBodyId(body_id)) {
        finishWithText(request, 422, "Llamada al anfitrión no válida", "text/plain; charset=utf-8");
        return;
      }
    }
    if (const char* encoded = soup_message_headers_get_one(headers, kArgumentsHeader)) {
      gchar* decoded = g_uri_unescape_string(encoded, nullptr);
      if (decoded == nullptr) {
        finishWithText(request, 422, "Llamada al anfitrión no válida", "text/plain; charset=utf-8");
        return;
      }
      args = decoded;
      g_free(decoded);
    }
  }
  BodySource body = body_id.empty() ? bodyOf(request, expected) : state->bodies->forCall(body_id, expected);
  gchar* decoded = g_uri_unescape_string(std::string(name).c_str(), nullptr);
  const std::string command = decoded != nullptr ? decoded : "";
  g_free(decoded);
  state->host->call(
      command, std::move(args), std::move(body),
      [request = shareForMainLoop(request), gzip_ok, bodies = state->bodies, body_id](Result<Reply> result) {
        if (!body_id.empty()) bodies->callEnded(body_id);
        const bool compressed = gzip_ok && result.ok() && compressBody(result.value());
        dispatch([request, result = std::move(result), compressed]() mutable {
          finishWithReply(request.get(), std::move(result), compressed);
        });
      });
}

// Whether the call that went ahead without its body now wants it: answered
// 200 once it is about to read it (the file chosen), 204 when it ended
// without (the dialog cancelled).
void answerBodyWanted(WindowState* state, WebKitURISchemeRequest* request, std::string_view id) {
  if (!isBodyId(id)) {
    finishWithText(request, 405, "Llamada al anfitrión no válida", "text/plain; charset=utf-8");
    return;
  }
  state->bodies->whenWanted(std::string(id),
                            [request = shareForMainLoop(request)](bool wanted) { answerLater(request, wanted); });
}

// A part of the body of a call that went ahead without it ("X-Merkabo-Body-
// Last: 1" on the last). Answered (empty) 200 once the call has read it, 204
// as soon as no call wants it: the page then sends no more.
void receiveBodyPart(WindowState* state, WebKitURISchemeRequest* request, std::string_view id) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST" || !isBodyId(id)) {
    finishWithText(request, 405, "Llamada al anfitrión no válida", "text/plain; charset=utf-8");
    return;
  }
  bool last = false;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* told = soup_message_headers_get_one(headers, kBodyLastHeader);
    last = told != nullptr && std::string_view(told) == "1";
  }
  state->bodies->partArrived(std::string(id), bodyOf(request, 0), last,
                             [request = shareForMainLoop(request)](bool read) { answerLater(request, read); });
}

constexpr std::string_view kInvokePrefix = ".host/invoke/";
constexpr std::string_view kBodyPrefix = ".host/body/";
constexpr std::string_view kBodyWantedPrefix = ".host/body-wanted/";
constexpr std::string_view kTransportsPath = ".host/commands";

void serveEmbeddedFile(WebKitURISchemeRequest* request, gpointer data) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path != nullptr ? raw_path : "";
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.starts_with(kInvokePrefix)) {
    path.remove_prefix(kInvokePrefix.size());
    invokeFromRequest(static_cast<WindowState*>(data), request, path);
    return;
  }
  if (path.starts_with(kBodyWantedPrefix)) {
    path.remove_prefix(kBodyWantedPrefix.size());
    answerBodyWanted(static_cast<WindowState*>(data), request, path);
    return;
  }
  if (path.starts_with(kBodyPrefix)) {
    path.remove_prefix(kBodyPrefix.size());
    receiveBodyPart(static_cast<WindowState*>(data), request, path);
    return;
  }
  if (path == kTransportsPath) {
    finishWithText(request, 200, static_cast<WindowState*>(data)->host->commandTransports(), "application/json");
    return;
  }
  if (path.empty()) path = "index.html";
  const ui::UiFile* file = static_cast<WindowState*>(data)->host->file(path);
  if (file == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No encontrado: %s", raw_path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto stream = GRef<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
  const auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
  const std::string type(ui::contentTypeFor(path));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The view never leaves the embedded files; other windows are never opened.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && isOwnUri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Camera and microphone (and the list of devices) are granted without asking:
// the barcode scanner opens the camera directly. Everything else is refused.
gboolean grantMediaPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

std::string stringProperty(JSCValue* object, const char* name) {
  const auto value = GRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  std::string out;
  if (value && jsc_value_is_string(value.get())) {
    gchar* text = jsc_value_to_string(value.get());
    out = text;
    g_free(text);
  }
  return out;
}

gboolean onInvoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "Llamada al anfitrión no válida");
    return TRUE;
  }
  const std::string name = stringProperty(message, "name");
  // The arguments arrive as JSON text: object key order does not survive the
  // conversion of a page object.
  std::string args = stringProperty(message, "args");
  state->host->invoke(name, std::move(args),
                      [reply = shareForMainLoop<WebKitScriptMessageReply, ScriptReplyRefs>(reply),
                       context = shareForMainLoop(jsc_value_get_context(message))](Result<std::string> result) {
                        dispatch([reply, context, result = std::move(result)] {
                          if (result.ok()) {
                            const auto value =
                                GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), result.value().c_str()));
                            webkit_script_message_reply_return_value(reply.get(), value.get());
                          } else {
                            webkit_script_message_reply_return_error_message(reply.get(), result.error().c_str());
                          }
                        });
                      });
  return TRUE;
}

gboolean onZoom(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const double factor = jsc_value_is_number(message) ? jsc_value_to_double(message) : 1.0;
  if (state->view != nullptr && factor > 0) {
    webkit_web_view_set_zoom_level(state->view, std::clamp(factor, 0.5, 3.0));
  }
  const auto nothing = GRef<JSCValue>::adopt(jsc_value_new_undefined(jsc_value_get_context(message)));
  webkit_script_message_reply_return_value(reply, nothing.get());
  return TRUE;
}

void destroyWindow(WindowState* state) {
  if (state->window != nullptr) {
    GtkWidget* window = state->window;
    state->window = nullptr;
    state->view = nullptr;
    gtk_widget_destroy(window);
  }
}

// The page closes the window after the user chose to close it with changes
// still outside the data file: it goes at once, without asking the page again.
gboolean onCloseAnyway(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const auto nothing = GRef<JSCValue>::adopt(jsc_value_new_undefined(jsc_value_get_context(message)));
  webkit_script_message_reply_return_value(reply, nothing.get());
  auto* state = static_cast<WindowState*>(data);
  dispatch([state] { destroyWindow(state); });
  return TRUE;
}

// Closing: the page first writes whatever it still holds (a save that was
// waiting for its delay), then the window goes. A page that does not answer
// within the grace period does not keep the window open. A page that answers
// false keeps it: it holds changes the data file does not, and asks the user
// (who may then close it with window.close()).
void beginClose(WindowState* state) {
  if (state->closing || state->view == nullptr) {
    if (!state->closing) destroyWindow(state);
    return;
  }
  state->closing = true;
  webkit_web_view_call_async_javascript_function(
      state->view,
      "if (typeof window.merkaboBeforeClose === 'function') { return (await window.merkaboBeforeClose()) !== false; }"
      " return true;",
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<WindowState*>(data);
        const auto value = GRef<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        const bool stay = value && jsc_value_is_boolean(value.get()) && !jsc_value_to_boolean(value.get());
        if (stay && state->closing && state->view != nullptr) {
          state->closing = false;
          if (state->close_timer != 0) g_source_remove(state->close_timer);
          state->close_timer = 0;
          return;
        }
        destroyWindow(state);
      },
      state);
  state->close_timer = g_timeout_add(
      kCloseGraceMs,
      [](gpointer data) -> gboolean {
        auto* state = static_cast<WindowState*>(data);
        state->close_timer = 0;
        destroyWindow(state);
        return G_SOURCE_REMOVE;
      },
      state);
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  beginClose(static_cast<WindowState*>(data));
  return TRUE;
}

WebKitWebView* createView(WindowState* state) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->context.get(),
                                            "user-content-manager", state->content.get(), "is-controlled-by-automation",
                                            state->spec.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is painted on the CPU, not composited through OpenGL. On a
  // counter computer without a working GPU driver (and in a virtual machine)
  // that OpenGL is Mesa's software one, whose two threads took twice the CPU
  // of the page's own thread on a large shop and starved it: every sale
  // stalled the window. This interface is flat and cheap to paint;
  // MERKABO_WEBVIEW_GPU=1 keeps WebKit's OpenGL compositing.
  if (g_getenv("MERKABO_WEBVIEW_GPU") == nullptr) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (g_getenv("MERKABO_WEBVIEW_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), state);
  g_signal_connect(view, "permission-request", G_CALLBACK(grantMediaPermission), state);
  g_signal_connect(view, "print", G_CALLBACK(onPrint), nullptr);
  g_signal_connect_swapped(view, "close", G_CALLBACK(+[](WindowState* s) { destroyWindow(s); }), state);
  return view;
}

// Exactly one main window holding the one web view.
WebKitWebView* openMainWindow(WindowState* state) {
  GtkWidget* window = gtk_application_window_new(state->app.get());
  gtk_window_set_title(GTK_WINDOW(window), state->spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), state->spec.width, state->spec.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitWebView* view = createView(state);
  gtk_widget_set_size_request(GTK_WIDGET(view), state->spec.min_width, state->spec.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), state);
  state->window = window;
  state->view = view;
  webkit_web_view_load_uri(view, kStartUri);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->spec.title.c_str());
  webkit_application_info_set_version(info, 2, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* s = static_cast<WindowState*>(d);
                     if (s->view != nullptr) return s->view;
                     WebKitWebView* view = openMainWindow(s);
                     if (s->held) {
                       s->held = false;
                       g_application_release(G_APPLICATION(s->app.get()));
                     }
                     return view;
                   }),
                   state);
}

void onActivate(GtkApplication*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->context) {
    // Started again on the same data folder: the one window comes to the front.
    if (state->window != nullptr) gtk_window_present(GTK_WINDOW(state->window));
    return;
  }

  const auto base = userStateFolder() / "webview";
  const auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr));
  state->context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_register_uri_scheme(state->context.get(), kScheme, serveEmbeddedFile, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  state->content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content.get(), "merkaboInvoke",
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content.get(), "merkaboZoom", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content.get(), "merkaboClose", nullptr);
  g_signal_connect(state->content.get(), "script-message-with-reply-received::merkaboInvoke", G_CALLBACK(onInvoke),
                   state);
  g_signal_connect(state->content.get(), "script-message-with-reply-received::merkaboZoom", G_CALLBACK(onZoom), state);
  g_signal_connect(state->content.get(), "script-message-with-reply-received::merkaboClose", G_CALLBACK(onCloseAnyway),
                   state);

  if (state->spec.automation) {
    // The window is made when the WebDriver session asks for its view.
    webkit_web_context_set_automation_allowed(state->context.get(), TRUE);
    g_signal_connect(state->context.get(), "automation-started", G_CALLBACK(onAutomationStarted), state);
    g_application_hold(G_APPLICATION(state->app.get()));
    state->held = true;
  } else {
    openMainWindow(state);
  }
}

gboolean onTerminateSignal(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (!state->app) return G_SOURCE_CONTINUE;  // heard only once the application runs
  if (state->window != nullptr) {
    beginClose(state);
  } else {
    g_application_quit(G_APPLICATION(state->app.get()));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void setPrintPaper(const PrintPaper& paper) {
  pendingPaper = paper;
}

int runMainWindow(const WindowSpec& spec, PageHost& host, const std::function<void()>& first_instance) {
  if (g_getenv("GSETTINGS_BACKEND") == nullptr) g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
  g_set_prgname("merkabo-viz");
  g_set_application_name(spec.title.c_str());

  WindowState state;
  state.spec = spec;
  state.host = &host;
  // The signal watches point at `state`: they go before it does. They come
  // first, before the registration (which waits and tries again while the
  // folder's last program still holds the name) and the start-up setup
  // (which may make the phones' key, a while on a busy computer): a SIGTERM
  // meanwhile ends the program cleanly as soon as its loop runs, or with the
  // start when it does not get that far, instead of killing it.
  const guint on_interrupt = g_unix_signal_add(SIGINT, onTerminateSignal, &state);
  const guint on_terminate = g_unix_signal_add(SIGTERM, onTerminateSignal, &state);
  const ScopeExit unwatch([on_interrupt, on_terminate] {
    g_source_remove(on_interrupt);
    g_source_remove(on_terminate);
  });
  // One program per data folder: the identifier names the folder, and a
  // second start on it hands its activation to the running one (through the
  // session bus; without one, every start runs on its own).
  for (int attempt = 1;; ++attempt) {
    state.app =
        GRef<GtkApplication>::adopt(gtk_application_new(spec.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(state.app.get(), "activate", G_CALLBACK(onActivate), &state);
    GError* error = nullptr;
    if (g_application_register(G_APPLICATION(state.app.get()), nullptr, &error)) break;
    // A program on the folder that has just ended (closed, or killed) may
    // still hold the name for a moment, and the bus then answers for it that
    // it went away. That program is gone: this start waits, registers again,
    // and becomes the folder's program once the name is free.
    const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (!gone || attempt == kRegisterAttempts) {
      std::fprintf(stderr, "%s\n", error != nullptr ? error->message : "No se pudo iniciar la aplicación");
      if (error != nullptr) g_error_free(error);
      return 1;
    }
    g_error_free(error);
    state.app.reset();
    g_usleep(kRegisterRetryMs * 1000);
  }
  if (g_application_get_is_remote(G_APPLICATION(state.app.get()))) {
    g_application_activate(G_APPLICATION(state.app.get()));
    return 0;
  }
  if (first_instance) first_instance();

  const int status = g_application_run(G_APPLICATION(state.app.get()), 0, nullptr);
  // The application goes first, then the views' content manager and context.
  state.app.reset();
  state.content.reset();
  state.context.reset();
  return status;
}

}  // namespace merkabo::platform
