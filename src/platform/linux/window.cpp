// The main window on Linux: GTK 3 and WebKitGTK.
//
// The interface is served from the embedded file table through the custom
// scheme merkabo://app/, registered as secure and CORS-enabled so that module
// scripts and crypto.subtle work. The page reaches the command table through a
// host object injected at document start (window.merkaboHost), backed by a
// script message handler that can reply.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "lib/commands.hpp"
#include "lib/ui_files.hpp"
#include "platform/main_loop.hpp"
#include "platform/paths.hpp"
#include "platform/window.hpp"

namespace merkabo::platform {
namespace {

constexpr const char* kScheme = "merkabo";
constexpr std::string_view kOrigin = "merkabo://app/";
constexpr const char* kStartUri = "merkabo://app/index.html";
// How long the page may take to write what it still holds before the window closes.
constexpr guint kCloseGraceMs = 5000;

// Calls travel through the reply-capable message handler. The document
// commands, and any call whose arguments are large, travel instead as the body
// of a request to the page's own scheme: the message handler takes about
// 3.8 s to hand a 46 MB document to the page and 3.5 s to take it back, a
// request about 2.6 s and 1.4 s.
constexpr const char* kBridgeScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.merkaboInvoke || window.merkaboHost) return;
  const textOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));
  const bulkCommands = new Set(['read_db', 'write_db', 'read_db_revision', 'write_db_if_revision']);
  const bulkThreshold = 64 * 1024;
  const viaMessage = (name, args) =>
    handlers.merkaboInvoke
      .postMessage({ name, args })
      .then((reply) => JSON.parse(reply), (error) => Promise.reject(textOf(error)));
  const viaRequest = (name, args) =>
    fetch('merkabo://app/.host/invoke/' + encodeURIComponent(name), { method: 'POST', body: args }).then(
      async (reply) => {
        const text = await reply.text();
        if (reply.ok) return JSON.parse(text);
        throw text;
      },
      (error) => Promise.reject(textOf(error)),
    );
  const invoke = (name, args) => {
    const text = JSON.stringify(args === undefined ? {} : args);
    name = String(name);
    return bulkCommands.has(name) || text.length > bulkThreshold ? viaRequest(name, text) : viaMessage(name, text);
  };
  const setZoom = (factor) =>
    handlers.merkaboZoom.postMessage(Number(factor)).then(() => undefined, (error) => Promise.reject(textOf(error)));
  Object.defineProperty(window, 'merkaboHost', {
    value: Object.freeze({ invoke, setZoom }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();)JS";

struct WindowState {
  WindowSpec spec;
  CommandTable* commands = nullptr;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closing = false;
  bool held = false;
};

// The paper the page asked for its next print (main loop only).
std::optional<PrintPaper> pendingPaper;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Prints with the paper the page asked for; GTK's dialog still lets the user
// pick the printer (and change the paper).
gboolean onPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  if (const std::optional<PrintPaper> paper = std::exchange(pendingPaper, std::nullopt)) {
    GtkPaperSize* size =
        gtk_paper_size_new_custom("merkabo-receipt", "Comprobante", paper->width_mm, paper->height_mm, GTK_UNIT_MM);
    std::unique_ptr<GtkPageSetup, GObjectUnref> setup(gtk_page_setup_new());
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
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finishWithText(WebKitURISchemeRequest* request, int status, std::string text, const char* type) {
  const auto size = static_cast<gint64>(text.size());
  GInputStream* stream = streamOf(std::move(text));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A bridge call carried by a request: the body is the arguments' JSON text; the
// answer is 200 with the result's JSON text, or 422 with the failure text.
void invokeFromRequest(WindowState* state, WebKitURISchemeRequest* request, std::string_view name) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    finishWithText(request, 405, "Llamada al anfitrión no válida", "text/plain; charset=utf-8");
    return;
  }
  std::string args;
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[65536];
    for (;;) {
      gsize got = 0;
      if (!g_input_stream_read_all(body, chunk, sizeof chunk, &got, nullptr, nullptr)) break;
      args.append(chunk, got);
      if (got < sizeof chunk) break;
    }
    g_object_unref(body);
  }
  gchar* decoded = g_uri_unescape_string(std::string(name).c_str(), nullptr);
  const std::string command = decoded != nullptr ? decoded : "";
  g_free(decoded);
  g_object_ref(request);
  state->commands->invoke(command, std::move(args), [request](Result<std::string> result) {
    dispatch([request, result = std::move(result)]() mutable {
      if (result.ok()) {
        finishWithText(request, 200, std::move(result).value(), "application/json");
      } else {
        finishWithText(request, 422, result.error(), "text/plain; charset=utf-8");
      }
      g_object_unref(request);
    });
  });
}

constexpr std::string_view kInvokePrefix = ".host/invoke/";

void serveEmbeddedFile(WebKitURISchemeRequest* request, gpointer data) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path != nullptr ? raw_path : "";
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.starts_with(kInvokePrefix)) {
    path.remove_prefix(kInvokePrefix.size());
    invokeFromRequest(static_cast<WindowState*>(data), request, path);
    return;
  }
  if (path.empty()) path = "index.html";
  const ui::UiFile* file = ui::find(path);
  if (file == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No encontrado: %s", raw_path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  const std::string type(ui::contentTypeFor(path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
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
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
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
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(message);
  g_object_ref(context);
  state->commands->invoke(name, std::move(args), [reply, context](Result<std::string> result) {
    dispatch([reply, context, result = std::move(result)] {
      if (result.ok()) {
        JSCValue* value = jsc_value_new_string(context, result.value().c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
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
  JSCValue* nothing = jsc_value_new_undefined(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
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

// Closing: the page first writes whatever it still holds (a save that was
// waiting for its delay), then the window goes. A page that does not answer
// within the grace period does not keep the window open.
void beginClose(WindowState* state) {
  if (state->closing || state->view == nullptr) {
    if (!state->closing) destroyWindow(state);
    return;
  }
  state->closing = true;
  webkit_web_view_call_async_javascript_function(
      state->view,
      "if (typeof window.merkaboBeforeClose === 'function') { await window.merkaboBeforeClose(); } return true;", -1,
      nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) g_object_unref(value);
        destroyWindow(static_cast<WindowState*>(data));
      },
      state);
  g_timeout_add(kCloseGraceMs,
                [](gpointer data) -> gboolean {
                  destroyWindow(static_cast<WindowState*>(data));
                  return G_SOURCE_REMOVE;
                },
                state);
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  beginClose(static_cast<WindowState*>(data));
  return TRUE;
}

WebKitWebView* createView(WindowState* state) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->context,
                                            "user-content-manager", state->content, "is-controlled-by-automation",
                                            state->spec.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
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
  GtkWidget* window = gtk_application_window_new(state->app);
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
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* s = static_cast<WindowState*>(d);
                     if (s->view != nullptr) return s->view;
                     WebKitWebView* view = openMainWindow(s);
                     if (s->held) {
                       s->held = false;
                       g_application_release(G_APPLICATION(s->app));
                     }
                     return view;
                   }),
                   state);
}

void onActivate(GtkApplication*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->context != nullptr) return;  // one window per process

  const auto base = userStateFolder() / "webview";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(), "base-cache-directory",
                                      (base / "cache").c_str(), nullptr);
  state->context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(state->context, kScheme, serveEmbeddedFile, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  state->content = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(state->content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content, "merkaboInvoke", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content, "merkaboZoom", nullptr);
  g_signal_connect(state->content, "script-message-with-reply-received::merkaboInvoke", G_CALLBACK(onInvoke), state);
  g_signal_connect(state->content, "script-message-with-reply-received::merkaboZoom", G_CALLBACK(onZoom), state);

  if (state->spec.automation) {
    // The window is made when the WebDriver session asks for its view.
    webkit_web_context_set_automation_allowed(state->context, TRUE);
    g_signal_connect(state->context, "automation-started", G_CALLBACK(onAutomationStarted), state);
    g_application_hold(G_APPLICATION(state->app));
    state->held = true;
  } else {
    openMainWindow(state);
  }
}

gboolean onTerminateSignal(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->window != nullptr) {
    beginClose(state);
  } else {
    g_application_quit(G_APPLICATION(state->app));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void setPrintPaper(const PrintPaper& paper) {
  pendingPaper = paper;
}

int runMainWindow(const WindowSpec& spec, CommandTable& commands) {
  if (g_getenv("GSETTINGS_BACKEND") == nullptr) g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
  g_set_prgname("merkabo-viz");
  g_set_application_name(spec.title.c_str());

  WindowState state;
  state.spec = spec;
  state.commands = &commands;
  state.app = gtk_application_new(spec.application_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(state.app, "activate", G_CALLBACK(onActivate), &state);
  g_unix_signal_add(SIGINT, onTerminateSignal, &state);
  g_unix_signal_add(SIGTERM, onTerminateSignal, &state);

  const int status = g_application_run(G_APPLICATION(state.app), 0, nullptr);
  g_object_unref(state.app);
  if (state.content != nullptr) g_object_unref(state.content);
  if (state.context != nullptr) g_object_unref(state.context);
  return status;
}

}  // namespace merkabo::platform
