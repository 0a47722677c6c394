/*
 * Plays a movie in a web view whose page, scripts, player files and movie are served by this
 * process over its own URI scheme. The host drives the page with script calls, and the page
 * answers with messages that end in OnHostMessage. Each load of the held movie gets a new
 * generation number, which tells a report about the current movie from one about a replaced movie.
 * The page's first player fetches its movie through a request that can be parked until a movie is
 * held. A watchdog reloads the page when it or a movie does not start in time.
 */
#include "platform/gtk/shockwave_flash.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

#include "platform/display_text.h"
#include "platform/memory_stream.h"
#include "platform/player_scheme.h"

namespace platform::gtk {
namespace {

// The same scheme name appears in kPageUri and in the content security policy; the three must
// agree, or the page is not served or may not load its own scripts.
constexpr const char* kScheme = "project2";
constexpr const char* kPageUri = "project2://player/player.html";
// The largest file the Movie property reads.
constexpr std::uintmax_t kMaxMovieFile = 1u << 30;
// How long the page may take to come up, and a movie to reach the player,
// before the watchdog reloads.
constexpr guint kLoadTimeoutSeconds = 20;
// Reloads closer together than this wait (a page that fails at once must not spin).
constexpr gint64 kMinReloadIntervalUs = 1000 * 1000;

// Chooses by the end of the name, with regard to case: "player.js" gives text/javascript, while
// "A.SWF" falls through to application/octet-stream.
const char* ContentTypeOf(std::string_view name) {
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".swf")) return "application/x-shockwave-flash";
  return "application/octet-stream";
}

// Loads other than from our own page and scheme never leave the control.
constexpr const char* kContentSecurityPolicy =
    "default-src project2: blob: data:; script-src project2: 'wasm-unsafe-eval'; "
    "style-src project2: 'unsafe-inline'; object-src 'none'; frame-src 'none'; form-action 'none'";

// Returns an empty vector when the file is missing, too large, not a regular file or cannot be
// opened, which SetMovie treats as no movie. The size is checked before anything is read.
std::vector<std::uint8_t> ReadBoundedFile(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxMovieFile || !std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Signal handlers, timers and the scheme callback hold a raw pointer to this object, so it must
// keep its address for as long as they can run.
struct TShockwaveFlash::Impl {
  TShockwaveFlash* owner = nullptr;
  std::filesystem::path player_dir;
  std::set<std::string> player_files;  // the fixed list under ruffle/
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  GtkWidget* view = nullptr;
  TFlashProperties properties;
  GBytes* movie = nullptr;  // the held movie; nullptr when empty
  // Raised by each LoadHeldMovie call, even when no movie is held, and never lowered.
  std::uint64_t generation = 0;
  // The page's first player asks for the movie ("first") as soon as it is
  // up, whether or not a movie is held yet: open from each page load until
  // that request is answered; `parked` is the request while no movie is held.
  bool first_request_open = false;
  WebKitURISchemeRequest* parked = nullptr;
  std::uint64_t first_generation = 0;  // the generation the first request got
  std::uint64_t handed_generation = 0;  // the generation the page's player got
  std::uint64_t loaded_generation = 0;  // the last one the page reported loaded
  // Set by the page's "ready" message and cleared by LoadPage; script calls that need the page's
  // functions wait for it.
  bool page_ready = false;
  bool playing_requested = true;
  guint load_timeout = 0;
  const char* load_timeout_reason = "";
  guint reload_source = 0;
  gint64 last_reload_us = 0;

  // The order matters: the parked request is answered and the timers are removed first, so that
  // none fires on a destroyed object. Handlers are disconnected before the view is destroyed,
  // because destroying it can emit signals that would still carry this pointer.
  ~Impl() {
    DropParked();
    if (load_timeout) g_source_remove(load_timeout);
    if (reload_source) g_source_remove(reload_source);
    if (view) {
      g_signal_handlers_disconnect_by_data(view, this);
      gtk_widget_destroy(view);
      g_object_unref(view);
    }
    if (content_manager) {
      g_signal_handlers_disconnect_by_data(content_manager, this);
      g_object_unref(content_manager);
    }
    if (context) g_object_unref(context);
    if (movie) g_bytes_unref(movie);
  }

  // Sends the script without waiting: no completion callback is given, so its result and any
  // script error are dropped. What the page did becomes known only through its messages.
  void Script(const std::string& script) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // Hands the held movie to the page (as a new generation) when the page is
  // up; while the page's first player has not been answered, it gets it.
  void LoadHeldMovie() {
    // Raised before any early return, so that a late report is recognised. If generation 3 is
    // still starting when a new movie makes it 4, "loaded 3" no longer stops the watchdog.
    ++generation;
    if (first_request_open) {
      if (!movie) return;  // the first player keeps waiting; the page stays empty
      if (parked) {
        // The member is cleared before answering, so DropParked cannot finish the same request a
        // second time. The reference Serve took is released once the answer is given.
        WebKitURISchemeRequest* request = parked;
        parked = nullptr;
        AnswerFirst(request);
        g_object_unref(request);
      } else if (page_ready) {
        // The first player has been started but its request has not arrived yet. Serve will answer
        // it with the movie held then, so only the watchdog is needed here.
        ArmLoadTimeout("the movie did not start");
      }
      return;
    }
    if (!page_ready) return;
    if (!movie) {
      Script("window.project2Clear && window.project2Clear()");
      return;
    }
    Script("window.project2Load(" + std::to_string(generation) + ")");
    handed_generation = generation;
    ArmLoadTimeout("the movie did not start");
  }

  // True while the page's player has been given (or will be given) the held
  // movie and has not reported it loaded: it has not run a frame yet.
  bool MovieStartPending() const {
    // An open first request will deliver the held movie, so that counts as pending too. Otherwise
    // the numbers decide: with generation and handed at 5 and loaded at 4 the start is pending;
    // once loaded is 5 it is over.
    if (!movie) return false;
    return first_request_open || (handed_generation == generation && loaded_generation != generation);
  }

  // Needs a held movie, and leaves the caller's reference to the request alone. The page calls
  // this player "first" instead of using a number, so first_generation remembers which generation
  // it received. Respond consumes one reference to the bytes, hence the extra one; the movie can
  // then be replaced while the answer is still being read.
  void AnswerFirst(WebKitURISchemeRequest* request) {
    first_request_open = false;
    first_generation = handed_generation = generation;
    Respond(request, g_bytes_ref(movie), "movie.swf", TPlayerResource::kMovie);
    ArmLoadTimeout("the movie did not start");
  }

  // A parked request has to be finished before it is let go, or the page would wait on it for
  // good. It gets a not-found error, and then the reference from Serve is released.
  void DropParked() {
    if (!parked) return;
    FinishNotFound(parked);
    g_object_unref(parked);
    parked = nullptr;
  }

  // Loads the page; the watchdog reloads it when it does not report ready in time.
  void LoadPage() {
    // The old page's state goes before the new load starts: no script may be sent until the new
    // page is ready, and its first player will make a first request of its own.
    page_ready = false;
    DropParked();
    first_request_open = true;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageUri);
    ArmLoadTimeout("the page did not start");
  }

  // There is one timer for both the page and the movie; arming it again replaces the running one,
  // so the time counts from the latest step. The reason is kept as a pointer, not copied, so
  // callers must pass text that outlives the timer, as string literals do.
  void ArmLoadTimeout(const char* reason) {
    load_timeout_reason = reason;
    if (load_timeout) g_source_remove(load_timeout);
    load_timeout = g_timeout_add_seconds(
        kLoadTimeoutSeconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise a
          // later g_source_remove would be given an id that no longer exists.
          self->load_timeout = 0;
          self->ScheduleReload(self->load_timeout_reason);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // While a reload is waiting, further failures are ignored, so OnWatchdogReload is called once
  // for each scheduled reload, before the wait begins.
  void ScheduleReload(const std::string& reason) {
    if (reload_source) return;
    if (owner->OnWatchdogReload) owner->OnWatchdogReload(reason);
    // For a last reload at 10.0 s and a failure at 10.3 s this gives 700000 us, so a 700 ms timer.
    // After a longer gap the result is 0, and the reload still runs from the main loop, not inside
    // the caller.
    gint64 wait_us = std::max<gint64>(0, last_reload_us + kMinReloadIntervalUs - g_get_monotonic_time());
    reload_source = g_timeout_add(
        static_cast<guint>(wait_us / 1000),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->reload_source = 0;
          self->last_reload_us = g_get_monotonic_time();
          self->LoadPage();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The meaning of the two texts depends on the type, and an unknown type is ignored. Owner
  // callbacks are optional and are tested before each call.
  void OnHostMessage(const std::string& type, const std::string& a, const std::string& b) {
    if (std::getenv("PROJECT2_WEB_CONSOLE"))
      g_printerr("host %s %s %s\n", EscapeForDisplay(type).c_str(), EscapeForDisplay(a).c_str(),
                 EscapeForDisplay(b).c_str());
    if (type == "ready") {
      page_ready = true;
      // The page has started in time. Without a movie no timer runs from here on, so an empty page
      // can wait indefinitely without being reloaded.
      if (load_timeout) g_source_remove(load_timeout);
      load_timeout = 0;
      // The first player starts now, movie or not, and asks for the movie
      // once its wasm is compiled. Started by the host rather than by the
      // page's own script, its sound runs at once: the player does not wait
      // for it to come up.
      if (first_request_open) {
        Script("window.project2Load(\"first\")");
        if (movie) ArmLoadTimeout("the movie did not start");
      }
    } else if (type == "loaded") {
      // Turns the page's "first" back into the generation that request was answered with; other
      // players report their number as text.
      std::uint64_t loaded = a == "first" ? first_generation : std::strtoull(a.c_str(), nullptr, 10);
      // Only a report for the generation last handed out is recorded, and only one for the current
      // generation stops the watchdog. The owner is told of every report, including one for a
      // replaced movie.
      if (loaded == handed_generation) loaded_generation = loaded;
      if (loaded == generation) {
        if (load_timeout) g_source_remove(load_timeout);
        load_timeout = 0;
        if (!playing_requested) Script("window.project2Stop()");
      }
      if (owner->OnMovieLoaded) owner->OnMovieLoaded(std::to_string(loaded));
    } else if (type == "fscommand") {
      if (owner->OnFSCommand) owner->OnFSCommand(*owner, ToUtf16(a), ToUtf16(b));
    } else if (type == "trace") {
      if (owner->OnTrace) owner->OnTrace(a);
    } else if (type == "panic") {
      ScheduleReload("player failed: " + a);
    }
  }

  // The count from GLib is in 16-bit units without the terminator: a two-byte "é" gives 1, and a
  // character beyond U+FFFF gives 2. Text that is not valid UTF-8 gives an empty string.
  static std::u16string ToUtf16(const std::string& text) {
    glong written = 0;
    gunichar2* utf16 =
        g_utf8_to_utf16(text.c_str(), static_cast<glong>(text.size()), nullptr, &written, nullptr);
    if (!utf16) return {};
    std::u16string out(reinterpret_cast<const char16_t*>(utf16), static_cast<std::size_t>(written));
    g_free(utf16);
    return out;
  }

  // Each request leaves here answered or parked. A null body stands for a refused address, an
  // unreadable file and an absent movie alike, and ends as not found.
  void Serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (std::getenv("PROJECT2_WEB_CONSOLE"))
      g_printerr("serve %s\n", EscapeForDisplay(uri ? uri : "?").c_str());
    TPlayerRequest resolved = ResolvePlayerRequest(uri ? uri : "", player_files);
    GBytes* body = nullptr;
    std::string name;
    switch (resolved.resource) {
      case TPlayerResource::kMovie:
        // The first mark counts only while the page's first request is open. After that, a movie
        // request is answered at once with whatever is held.
        if (resolved.first && first_request_open) {
          if (movie) return AnswerFirst(request);
          // No movie yet: the answer waits until one is held (or the page goes).
          DropParked();
          // The extra reference keeps the request alive after this callback returns, until
          // LoadHeldMovie answers it or DropParked refuses it.
          parked = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
          return;
        }
        if (movie) body = g_bytes_ref(movie);
        name = "movie.swf";
        break;
      case TPlayerResource::kPage:
        name = "player.html";
        body = ReadPlayerFile(player_dir / name);
        break;
      case TPlayerResource::kPageScript:
        name = "player.js";
        body = ReadPlayerFile(player_dir / name);
        break;
      case TPlayerResource::kPlayerFile:
        name = resolved.file;
        body = ReadPlayerFile(player_dir / "ruffle" / name);
        break;
      case TPlayerResource::kRefused:
        break;
    }
    if (!body) return FinishNotFound(request);
    Respond(request, body, name, resolved.resource);
  }

  static void FinishNotFound(WebKitURISchemeRequest* request) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  // Answers `request` with `body` (taken).
  static void Respond(WebKitURISchemeRequest* request, GBytes* body, const std::string& name,
                      TPlayerResource resource) {
    // The stream takes its own reference to the bytes, so dropping the caller's at the end does
    // not cut off an answer that is still being read.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    const char* type = ContentTypeOf(name);
    webkit_uri_scheme_response_set_content_type(response, type);
    // The content type is set again as a header: without it the player's
    // WebAssembly streaming compile refuses the response.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    // Keeps the web view from storing answers, so a repeated request for the movie reaches Serve
    // again and gets the one held at that time.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (resource == TPlayerResource::kPage)
      soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  static GBytes* ReadPlayerFile(const std::filesystem::path& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    // The buffer passes to the GBytes without a copy. A failed read gives null and so not found,
    // whereas an empty file gives an empty body that is still served.
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return nullptr;
    return g_bytes_new_take(contents, length);
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    // Responses are accepted as they come; the restriction lies on navigation below. Only a
    // navigation to exactly kPageUri goes ahead, and a request for a new window is ignored even
    // for that address. Returning TRUE tells WebKit that the decision was made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri) == kPageUri) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
    return TRUE;  // the view's own context menu never opens
  }

  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    // Goes through ScheduleReload rather than LoadPage, so a process that ends again and again is
    // restarted at a limited rate. The movie is held in this process and survives.
    static_cast<Impl*>(data)->ScheduleReload("the page's process ended");
  }

  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Messages that are not arrays are dropped. An element that is missing or not a string leaves
    // its part empty, so OnHostMessage always gets three texts. Each element is a new reference
    // and is released in the loop; the array itself belongs to the result.
    if (!jsc_value_is_array(value)) return;
    std::string parts[3];
    for (guint i = 0; i < 3; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, i);
      if (jsc_value_is_string(item)) {
        gchar* text = jsc_value_to_string(item);
        parts[i] = text;
        g_free(text);
      }
      g_object_unref(item);
    }
    static_cast<Impl*>(data)->OnHostMessage(parts[0], parts[1], parts[2]);
  }

  // GTK reports a double click as an extra event after the second ordinary press, so kDoublePress
  // comes in addition to two kPress events, not in place of one.
  static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    TRawButtonEvent raw;
    switch (event->type) {
      case GDK_BUTTON_PRESS:
        raw.kind = TRawButtonEvent::kPress;
        break;
      case GDK_2BUTTON_PRESS:
        raw.kind = TRawButtonEvent::kDoublePress;
        break;
      case GDK_3BUTTON_PRESS:
        raw.kind = TRawButtonEvent::kTriplePress;
        break;
      case GDK_BUTTON_RELEASE:
        raw.kind = TRawButtonEvent::kRelease;
        break;
      default:
        return FALSE;
    }
    raw.button = event->button;
    raw.time_ms = event->time;
    raw.x = event->x;
    raw.y = event->y;
    raw.state = event->state;
    // TRUE ends the event here and the web view never sees it; FALSE lets it go on to the player.
    return static_cast<Impl*>(data)->owner->ButtonEvent(raw) ? TRUE : FALSE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    TRawMotionEvent raw{event->x, event->y, event->state};
    return static_cast<Impl*>(data)->owner->MotionEvent(raw) ? TRUE : FALSE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    // An inferior crossing means the pointer moved into a child window of the view, so it is still
    // over the control.
    if (event->detail != GDK_NOTIFY_INFERIOR) static_cast<Impl*>(data)->owner->LeaveEvent();
    return FALSE;  // the player sees the leave as well
  }

  // Builds the context, the message channel and the settings before the view, which receives all
  // three at construction. The page is loaded last, when the scheme, the handlers and the file
  // list are in place.
  void Create() {
    context = webkit_web_context_new_ephemeral();
    // Under a C locale the player rejects the language tag it derives: name one.
    const gchar* languages[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->Serve(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure registration keeps the page's own loads from being treated as insecure content, and
    // CORS registration lets scripts make cross-origin style requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    content_manager = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no early message is missed. The detail after
    // the colons must equal the registered name, "host".
    g_signal_connect(content_manager, "script-message-received::host", G_CALLBACK(OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content_manager, "host");

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-page-cache", FALSE, "enable-html5-database", FALSE,
        "enable-html5-local-storage", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "media-playback-requires-user-gesture", FALSE, "enable-media-stream", FALSE, "enable-webrtc", FALSE,
        "javascript-can-access-clipboard", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-write-console-messages-to-stdout", std::getenv("PROJECT2_WEB_CONSOLE") != nullptr, nullptr);
    // The player's WebGL choice and accelerated compositing are unstable here: software only.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                   content_manager, "settings", settings, nullptr));
    g_object_unref(settings);
    // Takes over the floating reference, so the view outlives its removal from a container; the
    // destructor releases it.
    g_object_ref_sink(view);
    GdkRGBA black = {0, 0, 0, 1};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
    // GDK delivers only the event kinds selected for a widget, and the pointer handlers below
    // depend on these.
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(OnLeave), this);

    std::error_code ec;
    // With the error code a missing directory gives an empty list instead of an exception. The
    // list is read once, so files added later are not in it.
    for (const auto& entry : std::filesystem::directory_iterator(player_dir / "ruffle", ec)) {
      if (entry.is_regular_file(ec)) player_files.insert(entry.path().filename().string());
    }
    LoadPage();
  }
};

TShockwaveFlash::TShockwaveFlash(std::filesystem::path player_dir) : impl_(std::make_unique<Impl>()) {
  // Set before Create, because the page starts loading there and the callbacks use the owner
  // without testing it.
  impl_->owner = this;
  impl_->player_dir = std::move(player_dir);
  impl_->Create();
}

// Defined here because destroying the pointer needs the complete Impl, whose destructor does the
// teardown.
TShockwaveFlash::~TShockwaveFlash() = default;

GtkWidget* TShockwaveFlash::Widget() const { return impl_->view; }

// The path is kept even when the file cannot be read; the control then holds no movie, and
// LoadHeldMovie clears a page that was showing one. g_bytes_new copies the bytes, so the vector
// may go.
void TShockwaveFlash::SetMovie(const std::string& path) {
  impl_->properties.movie = path;
  std::vector<std::uint8_t> bytes = ReadBoundedFile(path);
  if (impl_->movie) g_bytes_unref(impl_->movie);
  impl_->movie = bytes.empty() ? nullptr : g_bytes_new(bytes.data(), bytes.size());
  impl_->LoadHeldMovie();
}

const std::string& TShockwaveFlash::Movie() const { return impl_->properties.movie; }

void TShockwaveFlash::Play() {
  impl_->playing_requested = true;
  // Before the page is ready only the wish is stored, as there is no page function to call yet.
  if (impl_->page_ready) impl_->Script("window.project2Play()");
}

// A movie that has not run a frame yet is at its first frame already: no reload.
void TShockwaveFlash::Rewind() {
  // Going back to the start means loading the held movie again under a new generation.
  if (!impl_->MovieStartPending()) impl_->LoadHeldMovie();
}

void TShockwaveFlash::SetEmbedMovie(bool value) { impl_->properties.embed_movie = value; }
bool TShockwaveFlash::EmbedMovie() const { return impl_->properties.embed_movie; }
void TShockwaveFlash::SetMenu(bool value) { impl_->properties.menu = value; }
bool TShockwaveFlash::Menu() const { return impl_->properties.menu; }

// Counts the bytes of a real save: 15 fixed bytes plus the path, so a path of 10 bytes gives 25.
// The held movie is not part of it, as Save writes only the properties.
std::uint64_t TShockwaveFlash::GetSizeMax() const { return SaveFlashState(impl_->properties).size(); }

void TShockwaveFlash::Save(TStream& stream, bool /*clear_dirty*/) {
  std::vector<std::uint8_t> state = SaveFlashState(impl_->properties);
  stream.WriteBuffer(state.data(), static_cast<std::int32_t>(state.size()));
}

void TShockwaveFlash::Load(TStream& stream) {
  std::int64_t left = stream.Size() - stream.Position();
  // Done before anything is allocated. The limit, 1073745920 bytes, also fits the 32-bit count
  // that ReadBuffer is given further down.
  CheckStateSize(left);
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    // Parsed where it lies: the held movie is the only copy made.
    TFlashState state = LoadFlashState(memory->Bytes().subspan(static_cast<std::size_t>(memory->Position())));
    // Leaves the stream at its end, as reading all the rest would. This comes after parsing, so a
    // state that is refused leaves the position where it was.
    memory->Seek(std::int64_t{0}, TSeekOrigin::soEnd);
    if (!state.movie) return TakeState(state.properties, {}, nullptr);
    auto copy = std::make_unique<std::vector<std::uint8_t>>(state.movie->begin(), state.movie->end());
    // Must view the copy, not the stream's memory, since the control keeps it after the stream is
    // gone.
    std::span<const std::uint8_t> movie(*copy);
    return TakeState(state.properties, movie, std::move(copy));
  }
  auto bytes = std::make_unique<std::vector<std::uint8_t>>(static_cast<std::size_t>(left));
  if (left > 0) stream.ReadBuffer(bytes->data(), static_cast<std::int32_t>(left));
  // The movie view points into the vector's heap buffer. Moving the unique_ptr does not move that
  // buffer, so the view stays valid while ownership passes to TakeState.
  TFlashState state = LoadFlashState(*bytes);
  TakeState(state.properties, state.movie.value_or(std::span<const std::uint8_t>{}),
            state.movie ? std::move(bytes) : nullptr);
}

void TShockwaveFlash::Load(TMemoryStream&& stream) {
  // Read before Release takes the buffer out of the stream. The whole buffer is adopted, but
  // parsing starts at this position.
  const std::int64_t position = stream.Position();
  CheckStateSize(stream.Size() - position);
  auto bytes = std::make_unique<std::vector<std::uint8_t>>(stream.Release());
  TFlashState state =
      LoadFlashState(std::span<const std::uint8_t>(*bytes).subspan(static_cast<std::size_t>(position)));
  TakeState(state.properties, state.movie.value_or(std::span<const std::uint8_t>{}),
            state.movie ? std::move(bytes) : nullptr);
}

void TShockwaveFlash::CheckStateSize(std::int64_t size) {
  // The size is negative when the position lies beyond the end of the stream; testing that first
  // keeps the unsigned conversion from turning it into a huge number.
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxMovieFile + 4096) {
    throw EFlashStateError("Movie control state is too large");
  }
}

// Applies a parsed state. With `owner` (the buffer `movie` lies in) the
// control holds that movie where it lies, no copy made, and serves it from there.
void TShockwaveFlash::TakeState(const TFlashProperties& properties, std::span<const std::uint8_t> movie,
                                std::unique_ptr<std::vector<std::uint8_t>> owner) {
  impl_->properties = properties;
  // An embedded movie takes precedence over the Movie path. Without one the path is read as a
  // file, and when that is empty too, the movie held before stays.
  if (owner) {
    if (impl_->movie) g_bytes_unref(impl_->movie);
    // The movie may begin inside the vector, for example 8 bytes in, after the marker and length.
    // The free function therefore gets the vector itself and not the movie's address.
    impl_->movie = g_bytes_new_with_free_func(
        movie.data(), movie.size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        owner.get());
    owner.release();  // the held bytes own it now
    impl_->LoadHeldMovie();
  } else if (!impl_->properties.movie.empty()) {
    // The argument is the very string SetMovie assigns to; assigning a string to itself leaves it
    // unchanged.
    SetMovie(impl_->properties.movie);
  }
}

std::size_t TShockwaveFlash::HeldMovieSize() const {
  return impl_->movie ? g_bytes_get_size(impl_->movie) : 0;
}

bool TShockwaveFlash::PageWaitsForMovie() const { return impl_->parked != nullptr; }

// The pointer is valid only until the held movie is replaced or the control is destroyed.
const std::uint8_t* TShockwaveFlash::HeldMovieData() const {
  return impl_->movie ? static_cast<const std::uint8_t*>(g_bytes_get_data(impl_->movie, nullptr)) : nullptr;
}

// These defaults consume nothing, so mouse input passes on to the player.
bool TShockwaveFlash::ButtonEvent(const TRawButtonEvent&) { return false; }
bool TShockwaveFlash::MotionEvent(const TRawMotionEvent&) { return false; }
void TShockwaveFlash::LeaveEvent() {}

void TShockwaveFlash::ClientToScreen(int& x, int& y) const {
  GdkWindow* window = gtk_widget_get_window(impl_->view);
  // Before the view is realized it has no window, and the coordinates are left as they were.
  if (!window) return;
  int root_x = 0;
  int root_y = 0;
  gdk_window_get_root_coords(window, x, y, &root_x, &root_y);
  x = root_x;
  y = root_y;
}

}  // namespace platform::gtk
