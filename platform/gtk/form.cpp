/*
 * Creates an undecorated top-level window that fills its monitor and places children at fixed
 * coordinates. Show maximises the window and also sizes it by hand; the screen's change signals
 * later lead back to FitToMonitor. Close requests, from the window manager or Alt+F4, only call
 * OnClose and leave the window in place. The signal handlers hold a raw pointer to the form, so
 * the destructor removes them first.
 */
#include "platform/gtk/form.h"

#include <gtk/gtk.h>

namespace platform::gtk {

TForm::TForm(const std::string& caption) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK owns top-level windows itself; this extra reference keeps window_ valid until the
  // destructor's unref, even after the widget is destroyed.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1016, 700);
  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<TForm*>(data);
                     if (self->OnClose) self->OnClose();
                     return TRUE;  // the owner destroys the window
                   }),
                   this);
  // Alt+F4 closes the window also where no window manager does it; the window
  // sees the key before the control that has the focus.
  g_signal_connect(window_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     // Only the Alt bit is tested, so further modifiers do not matter. FALSE
                     // passes other keys on to the focused control.
                     if (event->keyval != GDK_KEY_F4 || !(event->state & GDK_MOD1_MASK)) return FALSE;
                     auto* self = static_cast<TForm*>(data);
                     if (self->OnClose) self->OnClose();
                     return TRUE;
                   }),
                   this);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  screen_handler_ = g_signal_connect(screen, "size-changed", G_CALLBACK(&TForm::OnScreenChanged), this);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(&TForm::OnScreenChanged), this);
}

TForm::~TForm() {
  // The screen outlives the form, so a handler left on it would run FitToMonitor on a dead object.
  // Disconnecting by data removes both screen handlers at once, and must come before the destroy
  // while the window can still name its screen.
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

GtkWindow* TForm::Window() const { return GTK_WINDOW(window_); }

void TForm::Place(GtkWidget* child, int left, int top, int width, int height) {
  // The size request is a minimum; a child whose content needs more room grows beyond it.
  gtk_widget_set_size_request(child, width, height);
  gtk_fixed_put(GTK_FIXED(fixed_), child, left, top);
}

// The signal passes the screen first and the user data last; only the latter is used.
void TForm::OnScreenChanged(void*, void* data) { static_cast<TForm*>(data)->FitToMonitor(); }

void TForm::FitToMonitor() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  // Before the window is realised it has no GdkWindow, so the primary monitor is used, or the
  // first one where none is marked primary.
  if (GdkWindow* w = gtk_widget_get_window(window_)) monitor = gdk_display_get_monitor_at_window(display, w);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // The monitor's origin need not be 0,0: to the right of a 1920 pixel wide monitor it starts at x
  // = 1920.
  gtk_window_move(GTK_WINDOW(window_), area.x, area.y);
  gtk_window_resize(GTK_WINDOW(window_), area.width, area.height);
}

void TForm::Show() {
  gtk_window_maximize(GTK_WINDOW(window_));  // what a window manager honours
  FitToMonitor();                            // what holds without one
  gtk_widget_show_all(window_);
  // By now the window has a GdkWindow, so this call can use the monitor it really appeared on.
  FitToMonitor();
}

bool TForm::Visible() const { return gtk_widget_get_visible(window_); }

}  // namespace platform::gtk
