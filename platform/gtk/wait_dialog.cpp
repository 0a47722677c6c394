/*
 * Builds a fixed-layout GTK window and decides when it is on screen during long work. Start arms a
 * timer that may show it, Progress updates the bar and pumps GTK events so that clicks are
 * handled, and Finish takes it down. The buttons and the Escape key do not interrupt the work:
 * they set a flag that the worker learns of from Progress. Show and Hide work as a pair around the
 * list of windows made insensitive, and Background swaps the dialog for minimised windows until
 * one is restored.
 */
#include "platform/gtk/wait_dialog.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace platform::gtk {

struct TfrmWait::Impl {
  GtkWidget* window = nullptr;
  GtkWidget* message_label = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* abort_button = nullptr;
  std::string message = "Wait...";
  int percent = 0;
  bool aborted = false;
  bool finished = false;
  // Zero when no timeout is pending; StopTimer and the timeout callback both keep it so.
  guint timer = 0;
  // Each entry holds a reference, so a window destroyed while the dialog is up still leaves a
  // valid pointer for Hide.
  GList* disabled = nullptr;  // windows made insensitive while shown
  GtkWindow* background_parent = nullptr;
  // Zero when not connected. It is set together with background_parent being known, and both are
  // cleared when that window is restored.
  gulong restore_handler = 0;

  void Show() {
    if (gtk_widget_get_visible(window)) return;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      auto* w = GTK_WIDGET(l->data);
      // Windows that are already insensitive are left out of the list, so Hide does not enable
      // something the application had disabled itself.
      if (w != window && gtk_widget_get_visible(w) && gtk_widget_get_sensitive(w)) {
        gtk_widget_set_sensitive(w, FALSE);
        disabled = g_list_prepend(disabled, g_object_ref(w));
      }
    }
    // The list is ours to free, but the windows in it are not referenced.
    g_list_free(toplevels);
    gtk_widget_show_all(window);
    // The GdkWindow exists only once the widget is realized, so the cursor can be set only after
    // showing.
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
      GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), "wait");
      gdk_window_set_cursor(gdk, cursor);
      if (cursor) g_object_unref(cursor);
    }
    gtk_widget_grab_focus(abort_button);
  }

  void Hide() {
    gtk_widget_hide(window);
    for (GList* l = disabled; l; l = l->next) {
      gtk_widget_set_sensitive(GTK_WIDGET(l->data), TRUE);
      g_object_unref(l->data);
    }
    g_list_free(disabled);
    // Cleared so that a second Hide, for example from Finish and then the destructor, finds
    // nothing to release.
    disabled = nullptr;
  }

  void StopTimer() {
    if (timer) g_source_remove(timer);
    timer = 0;
  }

  // "Background Mode": hide, minimise the application, start again when it is restored.
  void Background() {
    // Runs before the windows are minimised, so they take input again when the user restores them.
    Hide();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      if (GTK_WIDGET(w) != window && gtk_widget_get_visible(GTK_WIDGET(w))) {
        // The first visible window found stands for the application: restoring it brings the
        // dialog back.
        if (!background_parent) background_parent = w;
        gtk_window_iconify(w);
      }
    }
    g_list_free(toplevels);
    // The check on restore_handler keeps a second use of the button from connecting twice.
    if (background_parent && !restore_handler) {
      restore_handler =
          g_signal_connect(background_parent, "window-state-event",
                           G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState* e, gpointer data) -> gboolean {
                             auto* self = static_cast<Impl*>(data);
                             // Minimising also raises this event, but with the ICONIFIED bit set
                             // in the new state. Only a change that clears the bit is a restore.
                             if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                                 !(e->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
                               // One restore is enough, so the handler removes itself and resets
                               // both fields, ready for the next Background call.
                               g_signal_handler_disconnect(w, self->restore_handler);
                               self->restore_handler = 0;
                               self->background_parent = nullptr;
                               // Finish also restores this window; by then finished is set, so the
                               // dialog stays hidden.
                               if (!self->finished) self->Show();
                             }
                             return FALSE;
                           }),
                           this);
    }
  }

  ~Impl() {
    // The timer and the signal handler both carry a raw pointer to this object, so they go before
    // anything else. Hide then gives the other windows their input back before the dialog is
    // destroyed.
    StopTimer();
    if (restore_handler && background_parent) g_signal_handler_disconnect(background_parent, restore_handler);
    Hide();
    gtk_widget_destroy(window);
  }
};

TfrmWait::TfrmWait() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d.window), "Please Wait...");
  gtk_window_set_resizable(GTK_WINDOW(d.window), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(d.window), FALSE);  // no border icons
  gtk_window_set_keep_above(GTK_WINDOW(d.window), TRUE);
  gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(GTK_WINDOW(d.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, 312, 118);
  gtk_container_add(GTK_CONTAINER(d.window), fixed);

  d.message_label = gtk_label_new(d.message.c_str());
  gtk_widget_set_name(d.message_label, "lMessage");
  gtk_label_set_line_wrap(GTK_LABEL(d.message_label), TRUE);
  gtk_label_set_justify(GTK_LABEL(d.message_label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_size_request(d.message_label, 312, 49);
  gtk_fixed_put(GTK_FIXED(fixed), d.message_label, 0, 0);

  d.bar = gtk_progress_bar_new();
  gtk_widget_set_name(d.bar, "pb");
  gtk_widget_set_size_request(d.bar, 281, 16);
  gtk_fixed_put(GTK_FIXED(fixed), d.bar, 16, 64);

  d.abort_button = gtk_button_new_with_label("Abort");
  gtk_widget_set_name(d.abort_button, "btnCancel");
  gtk_widget_set_size_request(d.abort_button, 75, 25);
  gtk_widget_set_can_default(d.abort_button, TRUE);
  gtk_fixed_put(GTK_FIXED(fixed), d.abort_button, 104, 89);
  // Passing the address of Impl is valid for the window's whole life: it lives on the heap, and
  // its destructor destroys the window.
  g_signal_connect(d.abort_button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { static_cast<Impl*>(data)->aborted = true; }),
                   &d);

  GtkWidget* background = gtk_button_new_with_label("Background Mode");
  gtk_widget_set_name(background, "btnBgMode");
  gtk_widget_set_size_request(background, 105, 25);
  gtk_fixed_put(GTK_FIXED(fixed), background, 192, 88);
  g_signal_connect(background, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { static_cast<Impl*>(data)->Background(); }),
                   &d);
  // Escape is the cancel button.
  g_signal_connect(d.window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
                     // Other keys return FALSE and go on to GTK's normal handling, so Tab and
                     // Space still work on the buttons.
                     if (e->keyval != GDK_KEY_Escape) return FALSE;
                     static_cast<Impl*>(data)->aborted = true;
                     return TRUE;
                   }),
                   &d);
  // gtk_true reports the close request as handled, so GTK does not destroy the window that impl_
  // still points to.
  g_signal_connect(d.window, "delete-event", G_CALLBACK(gtk_true), nullptr);
}

TfrmWait::~TfrmWait() = default;

void TfrmWait::Start(const std::string& message) {
  Impl& d = *impl_;
  d.message = message;
  gtk_label_set_text(GTK_LABEL(d.message_label), message.c_str());
  d.aborted = false;
  d.finished = false;
  // Drops a timeout left from an earlier Start, so one timer at most is pending.
  d.StopTimer();
  d.timer = g_timeout_add(
      500,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        // The source is removed by the return value below, so the id is forgotten first; StopTimer
        // would otherwise remove an id that no longer exists.
        self->timer = 0;
        // At 50 percent the dialog still appears, at 51 it does not. The timeout needs a running
        // main loop, which Progress provides while the work goes on.
        if (!self->finished && self->percent <= 50) self->Show();
        return G_SOURCE_REMOVE;
      },
      &d);
}

void TfrmWait::SetMessage(const std::string& message) {
  impl_->message = message;
  gtk_label_set_text(GTK_LABEL(impl_->message_label), message.c_str());
}

void TfrmWait::ShowNow() { impl_->Show(); }

// Values outside the range are clamped, so 150 fills the bar and 25 gives a fraction of 0.25.
// Pumping events means button, timer and window callbacks can run inside this call.
bool TfrmWait::Progress(int percent) {
  Impl& d = *impl_;
  d.percent = std::clamp(percent, 0, 100);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(d.bar), d.percent / 100.0);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // Read after the events are handled, so a click on Abort processed just now is reported by this
  // same call.
  return !d.aborted;
}

void TfrmWait::Finish() {
  impl_->finished = true;
  // A timeout that has not fired yet must not bring the dialog up after the work is done.
  impl_->StopTimer();
  impl_->Hide();
  if (impl_->background_parent) gtk_window_deiconify(impl_->background_parent);
}

bool TfrmWait::Visible() const { return gtk_widget_get_visible(impl_->window); }
bool TfrmWait::Aborted() const { return impl_->aborted; }
const std::string& TfrmWait::Message() const { return impl_->message; }

}  // namespace platform::gtk
