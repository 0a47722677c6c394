/*
 * Wraps GTK's start-up, main loop and modal message boxes. The constructor must succeed before
 * anything else is used; Run then blocks in gtk_main until a handler calls Terminate. The three
 * public box functions share RunMessageDialog and differ in icon, buttons and parent.
 */
#include "platform/gtk/application.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/display_text.h"
#include "platform/exception.h"
#include "platform/gtk/x_errors.h"

namespace platform::gtk {

TApplication::TApplication() {
  if (!gtk_init_check(nullptr, nullptr)) throw Exception("Cannot open the display");
  InstallXErrorHandler();
}

TApplication::~TApplication() = default;

void TApplication::Run() {
  // terminated_ is never reset, so a Terminate issued before Run makes Run return at once.
  if (terminated_) return;
  running_ = true;
  gtk_main();
  running_ = false;
}

void TApplication::Terminate() {
  terminated_ = true;
  // gtk_main_quit needs a running loop, hence the test.
  if (running_) gtk_main_quit();
}

namespace {

int RunMessageDialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                     const std::string& message) {
  // Messages carry bytes of files and movies: the box shows them escaped,
  // never as invalid UTF-8.
  const std::string text = EscapeForDisplay(message);
  // Passing the text through "%s" keeps percent signs in a message from being read as conversions.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  // No application title is set: the platform's default title applies.
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_prgname() ? g_get_prgname() : "");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // This runs a nested main loop, so other handlers can fire before it returns. It does not
  // destroy the dialog itself.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

}  // namespace

void TApplication::ShowErrorBox(GtkWindow* parent, const std::string& message) {
  RunMessageDialog(parent, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, message);
}

bool TApplication::Confirm(const std::string& question) {
  // Closing the box without choosing gives another response code and so counts as No.
  return RunMessageDialog(nullptr, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, question) == GTK_RESPONSE_YES;
}

void TApplication::ShowMessage(const std::string& message, bool warning) {
  RunMessageDialog(nullptr, warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, message);
}

}  // namespace platform::gtk
