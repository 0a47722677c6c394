/*
 * Plays sound files through one GStreamer playbin that is reused for each file. PlayFile resets
 * the pipeline to NULL, gives it a new URI and starts it; what happens after that arrives in OnBus
 * from the main loop. A failure, whether immediate or reported later, ends in Failed, which beeps
 * and tells the owner. The path in current ties the two sides together: it is non-empty just while
 * a file counts as playing.
 */
#include "platform/gtk/sound.h"

#include <gdk/gdk.h>
#include <gst/gst.h>

#include <cstdlib>
#include <filesystem>

#include "platform/exception.h"

namespace platform::gtk {

struct TSoundPlayer::Impl {
  TSoundPlayer* owner = nullptr;
  GstElement* playbin = nullptr;
  guint bus_watch = 0;
  // Empty means no file is playing; OnBus relies on this to ignore errors that come too late.
  std::string current;

  ~Impl() {
    // The watch goes first because OnBus holds a raw pointer to this object. GStreamer also
    // requires an element to be in the NULL state before its last reference is dropped.
    if (bus_watch) g_source_remove(bus_watch);
    if (playbin) {
      gst_element_set_state(playbin, GST_STATE_NULL);
      gst_object_unref(playbin);
    }
  }

  void Beep() {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
  }

  // PlayFile calls this for failures seen at once, OnBus for later ones. State is reset before the
  // callback, so OnDefaultSound already sees an empty Current().
  void Failed() {
    gst_element_set_state(playbin, GST_STATE_NULL);
    current.clear();
    Beep();
    if (owner->OnDefaultSound) owner->OnDefaultSound();
  }

  static gboolean OnBus(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Elements inside playbin post errors under their own name, so errors pass from any source;
    // other messages count only when playbin itself sent them.
    if (GST_MESSAGE_SRC(message) != GST_OBJECT(self->playbin) &&
        GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) {
      return TRUE;
    }
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR:
        // With current empty the file was already stopped or replaced by the beep, so a late error
        // must not beep a second time.
        if (!self->current.empty()) self->Failed();
        break;
      case GST_MESSAGE_EOS:
        gst_element_set_state(self->playbin, GST_STATE_NULL);
        self->current.clear();
        if (self->owner->OnEnd) self->owner->OnEnd();
        break;
      default:
        break;
    }
    // TRUE keeps the watch installed for the next file; FALSE would remove it.
    return TRUE;
  }
};

TSoundPlayer::TSoundPlayer() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  GError* error = nullptr;
  // Throwing from here on is clean-up enough: impl_ is already built, and its destructor skips a
  // null playbin and a zero bus_watch.
  if (!gst_init_check(nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "GStreamer cannot start";
    if (error) g_error_free(error);
    throw Exception(message);
  }
  impl_->playbin = gst_element_factory_make("playbin", "sound");
  if (!impl_->playbin) throw Exception("The sound output (playbin) is not available");
  // A new element carries a floating reference; sinking it makes this object the owner, matched by
  // the unref in ~Impl.
  gst_object_ref_sink(impl_->playbin);
  // Audio only: no video or subtitle branches.
  g_object_set(impl_->playbin, "flags", 0x00000002 /* audio */, nullptr);
  if (const char* sink_description = std::getenv("PROJECT2_AUDIO_SINK")) {
    GError* parse_error = nullptr;
    // TRUE exposes unlinked pads on the bin, so playbin can link to a whole chain of elements as
    // one sink.
    GstElement* sink = gst_parse_bin_from_description(sink_description, TRUE, &parse_error);
    if (!sink) sink = gst_parse_launch(sink_description, &parse_error);
    if (sink) g_object_set(impl_->playbin, "audio-sink", sink, nullptr);
    if (parse_error) g_error_free(parse_error);
  }
  GstBus* bus = gst_element_get_bus(impl_->playbin);
  impl_->bus_watch = gst_bus_add_watch(bus, &Impl::OnBus, impl_.get());
  // The watch keeps its own reference to the bus, so the local one is released here.
  gst_object_unref(bus);
}

TSoundPlayer::~TSoundPlayer() = default;

void TSoundPlayer::Stop() {
  gst_element_set_state(impl_->playbin, GST_STATE_NULL);
  impl_->current.clear();
}

void TSoundPlayer::PlayFile(const std::string& path) {
  gst_element_set_state(impl_->playbin, GST_STATE_NULL);
  impl_->current.clear();
  std::error_code ec;
  // The error_code overload reports a bad path as false instead of throwing. g_filename_to_uri
  // takes absolute paths only, so a relative path also gives null and ends in the default sound.
  gchar* uri = std::filesystem::is_regular_file(path, ec) ? g_filename_to_uri(path.c_str(), nullptr, nullptr)
                                                          : nullptr;
  if (!uri) {
    impl_->Failed();
    return;
  }
  g_object_set(impl_->playbin, "uri", uri, nullptr);
  g_free(uri);
  // Set before starting, so that an error arriving later is recognised as belonging to this file.
  impl_->current = path;
  // Start-up is usually asynchronous, so this catches immediate refusals only; decoding errors
  // come through OnBus.
  if (gst_element_set_state(impl_->playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) impl_->Failed();
}

// Beeps without calling OnDefaultSound, since no file was replaced.
void TSoundPlayer::PlayDefault() {
  gst_element_set_state(impl_->playbin, GST_STATE_NULL);
  impl_->current.clear();
  impl_->Beep();
}

const std::string& TSoundPlayer::Current() const { return impl_->current; }

}  // namespace platform::gtk
