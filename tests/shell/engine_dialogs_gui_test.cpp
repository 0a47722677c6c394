// The engine's prompts in windows: the wait dialog's show rule, Abort and
// Finish, and the texts of the windowed dialogs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/gtk/application.h"
#include "shell/engine_dialogs.h"
#include "tests/support/gui_loop.h"
#include "tests/support/xvfb.h"

namespace shell {
namespace {

// The visible top-level window with this title, or null.
GtkWindow* VisibleWindow(const std::string& title) {
  // The loop has no early exit, so when two visible windows share the title, the later one in
  // GTK's list is returned.
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    // An untitled window gives a null title, which must be ruled out before the string comparison.
    if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(toplevels);
  return found;
}

// The descendant widget with this name (the dialogs name their controls).
GtkWidget* Named(GtkWidget* root, const std::string& name) {
  // Depth-first search that tests the root before its children. An unnamed widget reports its type
  // name, so the comparison always has a string.
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  // The loop condition ends the search at the first match, so later siblings are not visited.
  for (GList* l = children; l && !found; l = l->next) found = Named(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

class EngineDialogsGuiTest : public ::testing::Test {
 protected:
  // The X server comes up before the application is constructed, and the static makes one
  // application serve the whole suite.
  static void SetUpTestSuite() {
    test_support::XvfbServer::Instance();
    static platform::gtk::TApplication application;
  }
  TGtkEngineDialogs dialogs_;
};

TEST_F(EngineDialogsGuiTest, WaitDialogShowsAfterItsDelayAbortsAndFinishes) {
  std::unique_ptr<mvr::TMVRWaitDialog> wait = dialogs_.CreateWaitDialog();
  wait->Start("Repairing Database...");
  // True from Step tells the working code to go on; false, further down, tells it to stop.
  EXPECT_TRUE(wait->Step(10));
  test_support::RunFor(0.1);
  EXPECT_EQ(VisibleWindow("Please Wait..."), nullptr);  // not within its first 500 ms
  test_support::RunFor(0.5);
  // About 0.6 s have passed since Start, more than the 500 ms delay, and progress is still below
  // half, so the window may now appear.
  EXPECT_TRUE(wait->Step(20));
  // The test stops here on failure, because the window is searched for controls below.
  ASSERT_TRUE(test_support::RunUntil([] { return VisibleWindow("Please Wait...") != nullptr; }, 5));
  GtkWindow* window = VisibleWindow("Please Wait...");
  GtkWidget* message = Named(GTK_WIDGET(window), "lMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(message)), "Repairing Database...");
  GtkWidget* abort_button = Named(GTK_WIDGET(window), "btnCancel");
  ASSERT_NE(abort_button, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(abort_button)), "Abort");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(Named(GTK_WIDGET(window), "btnBgMode"))), "Background Mode");
  // The click only records the wish to abort; the working code learns of it from the next Step,
  // which returns false.
  gtk_button_clicked(GTK_BUTTON(abort_button));
  EXPECT_FALSE(wait->Step(30));
  wait->Finish();
  test_support::RunFor(0.1);
  EXPECT_EQ(VisibleWindow("Please Wait..."), nullptr);
}

// The counterpart of the test above: 60 is reported inside the delay, so even the Step at about
// 0.7 s opens no window.
TEST_F(EngineDialogsGuiTest, WorkPastHalfWithinTheDelayNeverShowsTheWaitDialog) {
  std::unique_ptr<mvr::TMVRWaitDialog> wait = dialogs_.CreateWaitDialog();
  wait->Start("Repairing Database...");
  EXPECT_TRUE(wait->Step(60));
  test_support::RunFor(0.7);
  EXPECT_TRUE(wait->Step(80));
  test_support::RunFor(0.1);
  EXPECT_EQ(VisibleWindow("Please Wait..."), nullptr);
  wait->Finish();
}

TEST_F(EngineDialogsGuiTest, PasswordDialogHasItsControlsAndCancelSuppliesNone) {
  bool checked = false;
  // ShowPasswordDialog does not return until the dialog is answered, so the checks run from a
  // timer set beforehand, which polls until the window is visible.
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        GtkWindow* dialog = VisibleWindow("Database authentication");
        if (!dialog) return G_SOURCE_CONTINUE;
        auto* ok = static_cast<bool*>(data);
        GtkWidget* edit = Named(GTK_WIDGET(dialog), "Pass");
        GtkWidget* ok_button = Named(GTK_WIDGET(dialog), "cbOk");
        GtkWidget* cancel = Named(GTK_WIDGET(dialog), "cbCancel");
        *ok = edit && !gtk_entry_get_visibility(GTK_ENTRY(edit)) &&
              gtk_entry_get_invisible_char(GTK_ENTRY(edit)) == '*' &&
              std::string(gtk_entry_get_text(GTK_ENTRY(edit))).empty() && ok_button &&
              std::string(gtk_button_get_label(GTK_BUTTON(ok_button))) == "OK" && cancel &&
              std::string(gtk_button_get_label(GTK_BUTTON(cancel))) == "Cancel" &&
              std::string(gtk_label_get_text(GTK_LABEL(Named(GTK_WIDGET(dialog), "lbName")))) == "learn2";
        // Text is entered before Cancel so that the final check can tell a discarded entry from
        // one that was never made.
        if (edit) gtk_entry_set_text(GTK_ENTRY(edit), "typed");
        if (cancel) gtk_button_clicked(GTK_BUTTON(cancel));
        return G_SOURCE_REMOVE;
      },
      &checked);
  std::string password = "before";
  EXPECT_FALSE(dialogs_.ShowPasswordDialog("learn2", password));
  // Still false if the timer never found the dialog or if one of the controls differed.
  EXPECT_TRUE(checked);
  EXPECT_EQ(password, "before");  // Cancel stores nothing
}

// A message box shows bytes of a file escaped: GTK never gets invalid UTF-8
// and no control byte reaches the label.
TEST_F(EngineDialogsGuiTest, MessageBoxShowsHostileBytesEscaped) {
  // The starting value tells a box that never appeared from one with empty text.
  std::string shown = "(no box)";
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        GtkWidget* box = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* l = toplevels; l; l = l->next) {
          if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            box = GTK_WIDGET(l->data);
          }
        }
        g_list_free(toplevels);
        if (!box) return G_SOURCE_CONTINUE;
        gchar* text = nullptr;
        // g_object_get hands over a copy of the text, which is freed below.
        g_object_get(box, "text", &text, nullptr);
        *static_cast<std::string*>(data) = text ? text : "";
        g_free(text);
        // Answering the box lets the waiting Warn call return.
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      &shown);
  // The escape byte becomes the four characters \x1b. A lone E9 is not valid UTF-8 and is escaped
  // too, while the pair C3 A9 is a valid character and passes unchanged.
  dialogs_.Warn("Found signature: '\x1b]0;owned\x07\x1b[2J', table 'caf\xE9', caf\xC3\xA9");
  EXPECT_EQ(shown, "Found signature: '\\x1b]0;owned\\x07\\x1b[2J', table 'caf\\xe9', caf\xC3\xA9");
}

}  // namespace
}  // namespace shell
