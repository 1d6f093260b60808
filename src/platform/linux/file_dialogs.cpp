// File dialogs on Linux: GtkFileChooserNative, which is the desktop portal's
// chooser where one runs and GTK's own dialog otherwise.

#include "platform/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace merkabo::platform {
namespace {

// GTK has no title of its own for these dialogs; these are the ones the
// shop's other desktop programs show.
constexpr const char* kSaveTitle = "Guardar como";
constexpr const char* kOpenTitle = "Abrir";

struct PendingDialog {
  FileDialogDone done;
};

// "*.json" -> "*.[jJ][sS][oO][nN]": file types are told apart by their
// extension whatever its letter case (RESPALDO.JSON is a backup too).
std::string caseInsensitivePattern(const std::string& pattern) {
  std::string out;
  for (const char c : pattern) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower != upper) {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::optional<std::filesystem::path>> chosenFile(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return fail("No se eligió ningún archivo");
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return fail("El archivo elegido no está en este equipo");
  std::filesystem::path out(path);
  g_free(path);
  return std::optional<std::filesystem::path>(std::move(out));
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Result<std::optional<std::filesystem::path>> result = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT) result = chosenFile(GTK_FILE_CHOOSER(dialog));
  // The emission holds its own reference until the handlers have run.
  g_object_unref(dialog);
  try {
    pending->done(std::move(result));
  } catch (...) {
    // The caller reports its own failures; nothing crosses back into GTK.
  }
}

}  // namespace

void showFileDialog(const FileDialogRequest& request, FileDialogDone done) {
  if (gdk_display_get_default() == nullptr) {
    done(fail("No se puede mostrar el diálogo de archivos: no hay una pantalla disponible"));
    return;
  }
  const bool save = request.kind == FileDialogKind::Save;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(save ? kSaveTitle : kOpenTitle, nullptr,
                                  save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);

  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter.name.c_str());
  gtk_file_filter_add_pattern(filter, caseInsensitivePattern(request.filter.pattern).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  gtk_file_chooser_set_filter(chooser, filter);

  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  }

  g_signal_connect(native, "response", G_CALLBACK(onResponse), new PendingDialog{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace merkabo::platform
