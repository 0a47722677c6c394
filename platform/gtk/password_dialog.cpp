/*
 * Asks for a password in a small modal GTK window and hands back what was typed. The public
 * function may be called on any thread: it passes the work through RunOnGuiThread to the builder
 * below, which creates the widgets, runs the dialog in a nested main loop and copies the text out
 * before destroying the window. The last function registers this dialog with the platform layer.
 */
#include "platform/gtk/password_dialog.h"

#include <gtk/gtk.h>

#include <cstring>

#include "platform/dialogs.h"
#include "platform/display_text.h"
#include "platform/gtk/gui_thread.h"

namespace platform::gtk {
namespace {

GtkWidget* Button(const char* label, int width, int height) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_size_request(button, width, height);
  return button;
}

bool ShowPasswordDialogHere(std::string_view name_line, std::string& password);

}  // namespace

// The lambda may capture by reference because RunOnGuiThread does not return until the call has
// finished; an exception from the dialog comes out here, in the calling thread.
bool ShowPasswordDialog(std::string_view name_line, std::string& password) {
  bool accepted = false;
  RunOnGuiThread([&] { accepted = ShowPasswordDialogHere(name_line, password); });
  return accepted;
}

namespace {

// `password` is written only when OK closes the dialog; an empty entry confirmed with OK still
// returns true, with an empty string.
bool ShowPasswordDialogHere(std::string_view name_line, std::string& password) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Database authentication");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 216, 118);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, 216, 118);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), fixed, TRUE, TRUE, 0);

  const std::string line = EscapeForDisplay(name_line);
  GtkWidget* name = gtk_label_new(line.c_str());
  gtk_widget_set_name(name, "lbName");
  gtk_label_set_justify(GTK_LABEL(name), GTK_JUSTIFY_CENTER);
  gtk_widget_set_size_request(name, 193, -1);
  gtk_fixed_put(GTK_FIXED(fixed), name, 8, 8);

  gtk_fixed_put(GTK_FIXED(fixed), gtk_label_new("Password:"), 8, 36);

  GtkWidget* edit = gtk_entry_new();
  gtk_widget_set_name(edit, "Pass");
  gtk_entry_set_visibility(GTK_ENTRY(edit), FALSE);
  gtk_entry_set_invisible_char(GTK_ENTRY(edit), '*');
  // Enter in the edit activates the window's default widget, which is OK only because of
  // set_can_default and grab_default below.
  gtk_entry_set_activates_default(GTK_ENTRY(edit), TRUE);
  gtk_entry_set_text(GTK_ENTRY(edit), "");
  gtk_widget_set_size_request(edit, 130, -1);
  gtk_fixed_put(GTK_FIXED(fixed), edit, 72, 32);

  GtkWidget* ok = Button("OK", 75, 25);
  gtk_widget_set_name(ok, "cbOk");
  gtk_widget_set_can_default(ok, TRUE);
  gtk_fixed_put(GTK_FIXED(fixed), ok, 8, 72);
  GtkWidget* cancel = Button("Cancel", 75, 25);
  gtk_widget_set_name(cancel, "cbCancel");
  gtk_fixed_put(GTK_FIXED(fixed), cancel, 128, 72);
  // The buttons sit in the fixed container, not in the dialog's action area, so each sends its own
  // response; the swapped connection passes the dialog as the first argument.
  g_signal_connect_swapped(
      ok, "clicked", G_CALLBACK(+[](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); }), dialog);
  g_signal_connect_swapped(cancel, "clicked",
                           G_CALLBACK(+[](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); }),
                           dialog);

  gtk_widget_show_all(dialog);
  gtk_widget_grab_default(ok);
  gtk_widget_grab_focus(edit);
  gtk_window_present(GTK_WINDOW(dialog));
  // Without a window manager nobody else gives the dialog the keyboard.
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     if (GdkWindow* window = gtk_widget_get_window(w))
                       gdk_window_focus(window, GDK_CURRENT_TIME);
                     return FALSE;
                   }),
                   nullptr);
  // Any other result, such as closing the window, counts as not confirmed. The dialog survives the
  // run, so the entry can still be read.
  bool confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (confirmed) password = gtk_entry_get_text(GTK_ENTRY(edit));
  // The typed text does not stay in the widget's buffer longer than needed.
  gtk_entry_set_text(GTK_ENTRY(edit), "");
  gtk_widget_destroy(dialog);
  return confirmed;
}

}  // namespace

void InstallPasswordDialog() { platform::SetPasswordDialog(&ShowPasswordDialog); }

}  // namespace platform::gtk
