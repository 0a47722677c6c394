// p2shot: saves the X display's root window as a PNG (for the demo run).
//   p2shot FILE [WIDTH HEIGHT]
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fputs("Usage: p2shot FILE [WIDTH HEIGHT]\n", stderr);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("p2shot: cannot open the display\n", stderr);
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int width = argc == 4 ? std::atoi(argv[2]) : gdk_window_get_width(root);
  int height = argc == 4 ? std::atoi(argv[3]) : gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", nullptr, nullptr)) {
    std::fprintf(stderr, "p2shot: cannot save %s\n", argv[1]);
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
