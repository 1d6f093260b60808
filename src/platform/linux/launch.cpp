// Links and files handed to the desktop on Linux: GIO's default applications
// and the file manager's D-Bus interface (org.freedesktop.FileManager1).

#include "platform/launch.hpp"

#include <gio/gio.h>

#include <string>

namespace merkabo::platform {
namespace {

// A file manager that is being started can take a while to answer; past this
// the request has been delivered and is taken as done.
constexpr gint kShowItemsTimeoutMs = 10000;

std::string takeMessage(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "error desconocido";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

Result<void> openWithDefaultHandler(const std::string& uri) {
  // GIO looks up the default application for the scheme (or the file's type)
  // and starts it with the URI as one element of its argument list.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return fail(takeMessage(error));
  return {};
}

Result<std::string> fileUri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) return fail(takeMessage(error));
  std::string out(uri);
  g_free(uri);
  return out;
}

Result<void> showInFileManager(const std::filesystem::path& file) {
  auto uri = fileUri(file);
  if (!uri) return uri.failure();
  // A connection of its own, closed again after the call: the shared one of
  // the process ends the process when the bus goes away, and a share is rare.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return fail(takeMessage(error));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) return fail(takeMessage(error));

  const gchar* uris[] = {uri->c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return {};
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    g_error_free(error);
    return {};
  }
  return fail(takeMessage(error));
}

}  // namespace merkabo::platform
