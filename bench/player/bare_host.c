/* The bare host the player's start is measured against: one GTK window, one
 * web view, the same Flash player files, the movie file and the player files
 * served from a custom scheme, the canvas renderer, and nothing else (no
 * database, no decryption, no saved state).
 *
 *   player_bare_host MOVIE PLAYER_DIR
 *
 * PLAYER_DIR holds ruffle/ as the build lays it out. Every FSCommand of the
 * movie is printed on stdout as `fscommand NAME`. Runs until killed. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Loads one built-in page into a web view and answers that page's requests from memory or disk.
   main stores the two paths, registers Serve for the "bare" scheme and OnMessage for the "host"
   channel, and only then loads page.html, since the page needs both. Its script pulls ruffle.js
   and the movie back through Serve, and posts each FSCommand name to OnMessage, which prints it.
   Both callbacks run from the GTK main loop. */
static const char* kPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
    "html,body{margin:0;width:100%;height:100%;overflow:hidden;background:#000}"
    "ruffle-player{display:block;width:100%;height:100%}</style>"
    "<script>window.RufflePlayer={config:{publicPath:'bare://host/ruffle/',polyfills:false,"
    "preferredRenderer:'canvas',allowScriptAccess:true,autoplay:'on',unmuteOverlay:'hidden',"
    "splashScreen:false,letterbox:'off',scale:'showAll',logLevel:'error'}};</script>"
    "<script src='bare://host/ruffle/ruffle.js'></script></head><body><script>"
    "const p=window.RufflePlayer.newest().createPlayer();"
    "p.ruffle().addFSCommandHandler((c)=>window.webkit.messageHandlers.host.postMessage(String(c)));"
    "document.body.appendChild(p);p.ruffle().load({url:'bare://host/movie.swf'});"
    "</script></body></html>";

/* Borrowed from argv, so never freed; main sets both before the loop can call Serve. */
static const char* movie_path;
static const char* player_dir;

/* Matches by suffix, case-sensitively. WebAssembly streaming compilation requires
   application/wasm; the movie falls through to the generic type. */
static const char* ContentType(const char* path) {
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".wasm")) return "application/wasm";
  if (g_str_has_suffix(path, ".html")) return "text/html";
  return "application/octet-stream";
}

static void Serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  GBytes* body = NULL;
  if (strcmp(path, "/page.html") == 0) {
    /* Wraps the literal without copying, which works because kPage lives as long as the process. */
    body = g_bytes_new_static(kPage, strlen(kPage));
  } else {
    /* Other paths map below player_dir: "/ruffle/ruffle.js" becomes PLAYER_DIR/ruffle/ruffle.js,
       with the doubled separator collapsed by g_build_filename. */
    char* file =
        strcmp(path, "/movie.swf") == 0 ? g_strdup(movie_path) : g_build_filename(player_dir, path, NULL);
    gchar* contents = NULL;
    gsize length = 0;
    /* A path containing ".." or a failed read leaves body NULL and ends in the not-found branch.
       On success the GBytes takes over contents, so only the file name is freed here. */
    if (!strstr(path, "..") && g_file_get_contents(file, &contents, &length, NULL))
      body = g_bytes_new_take(contents, length);
    g_free(file);
  }
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(body));
  const char* type = ContentType(path);
  webkit_uri_scheme_response_set_content_type(response, type);
  /* The response takes ownership of these headers, hence no unref below. */
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  /* Drops only the local references; the request and the stream hold their own while the body is
     still being read. */
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

static void OnMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer unused) {
  (void)manager;
  (void)unused;
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  printf("fscommand %s\n", text);
  /* Stdout to a pipe is fully buffered, so without the flush a reader timing this line would see
     it late or not at all. */
  fflush(stdout);
  g_free(text);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: player_bare_host MOVIE PLAYER_DIR\n");
    return 2;
  }
  movie_path = argv[1];
  player_dir = argv[2];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  const gchar* languages[] = {"en-US", NULL};
  webkit_web_context_set_preferred_languages(context, languages);
  webkit_web_context_register_uri_scheme(context, "bare", Serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  /* Connected before the handler is registered, so no message can arrive without a listener. */
  g_signal_connect(manager, "script-message-received::host", G_CALLBACK(OnMessage), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "host");
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  /* The context and the content manager are construct-only properties, so they have to be given at
     creation. */
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, "settings", settings, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://host/page.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
