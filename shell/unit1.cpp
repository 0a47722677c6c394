#include "shell/unit1.h"

#include <glib.h>
#include <malloc.h>

#include <algorithm>

#include "moviehost/player_files.h"
#include "platform/exception.h"
#include "platform/gtk/display_mode.h"
#include "platform/gtk/gui_thread.h"
#include "shell/text_conversion.h"

namespace shell {
namespace {

// The movie control as the road's worker sees it: each call runs on the GUI thread.
class TGuiThreadMovieTarget : public IMovieTarget {
 public:
  explicit TGuiThreadMovieTarget(IMovieTarget& target) : target_(target) {}
  TMovieRoom MovieRoom() override {
    TMovieRoom room;
    platform::gtk::RunOnGuiThread([&] { room = target_.MovieRoom(); });
    return room;
  }
  void LoadMovieFromStream(platform::TMemoryStream& stream) override {
    platform::gtk::RunOnGuiThread([&] { target_.LoadMovieFromStream(stream); });
  }
  void Rewind() override {
    platform::gtk::RunOnGuiThread([&] { target_.Rewind(); });
  }

 private:
  IMovieTarget& target_;
};

}  // namespace

TForm1::TForm1(platform::gtk::TApplication& application, Components components,
               std::filesystem::path content_dir, std::string password, TTrace& trace)
    : application_(application),
      trace_(trace),
      content_dir_(std::move(content_dir)),
      password_(std::move(password)),
      components_(std::move(components)),
      player_files_(moviehost::FindDefaultPlayerDir()) {
  flash_ = std::make_unique<moviehost::TShockwaveFlashEx>(player_files_.dir);
  form_.Place(flash_->Widget(), 0, 0, 1024, 768);
  IMovieCommands& movie_commands = *this;
  dispatcher_ = std::make_unique<TCommandDispatcher>(
      content_dir_, traced_sound_, movie_commands, [this] { Quit(); }, trace_);
  flash_->OnFSCommand = [this](platform::gtk::TShockwaveFlash& sender, const std::u16string& command,
                               const std::u16string& args) {
    dispatcher_->ShockwaveFlashEx1FSCommand(&sender, command, args);
  };
  sound_player_.OnDefaultSound = [this] { trace_.SoundDefault(); };
  // Closing the window by other means (window manager, Alt+F4) quits as the
  // movie's quit commands do: the display is put back.
  form_.OnClose = [this] { Quit(); };
}

// The components close whatever they still hold open when they are destroyed,
// after the road's worker has ended: it may wait for the GUI thread, so the
// loop turns until it does (its end is then no longer handled).
TForm1::~TForm1() {
  closing_ = true;
  if (road_thread_.joinable()) {
    while (!road_thread_done_) g_main_context_iteration(nullptr, TRUE);
    road_thread_.join();
  }
}

bool TForm1::ChangeResolution(std::uint16_t width, std::uint16_t height) {
  bool changed = platform::gtk::ChangeDisplayMode(width, height);
  trace_.Display(width, height, changed);
  return changed;
}

void TForm1::FormCreate() {
  platform::gtk::TScreenSize screen = platform::gtk::PrimaryScreenSize();
  saved_.SavedScreenWidth = screen.width;
  saved_.SavedScreenHeight = screen.height;
  ChangeResolution(1024, 768);
  road_running_ = true;
  road_thread_ = std::thread([this] { RunContentRoadOnWorker(); });
}

// The database work runs here while the GUI thread serves the page and the
// player files; the movie reaches the page once both are ready.
void TForm1::RunContentRoadOnWorker() {
  std::optional<std::string> error;
  try {
    // Without its player files the control would stay black: say where they were looked for.
    moviehost::RequirePlayerFiles(player_files_);
    TGuiThreadMovieTarget movie(*this);
    RunContentRoad(*components_.learn2, *components_.MVRTable3, movie, content_dir_, password_);
  } catch (const std::exception& e) {
    // what() would end the text at a zero byte of a name from the file.
    error = platform::ExceptionMessage(e);
  }
  try {
    platform::gtk::RunOnGuiThread([&] { ContentRoadEnded(error); });
  } catch (...) {
    // Nothing is raised on the GUI thread's side of the end.
  }
  road_thread_done_ = true;
  g_main_context_wakeup(nullptr);
}

void TForm1::ContentRoadEnded(const std::optional<std::string>& error) {
  std::fill(password_.begin(), password_.end(), '\0');
  password_.clear();
  road_running_ = false;
  // The road's buffers are gone (the control holds the movie): their memory
  // goes back to the system instead of staying in the allocator's free lists.
  malloc_trim(0);
  if (closing_) return;
  if (error) {
    creation_error_ = *error;
    trace_.Error(creation_error_);
    platform::gtk::TApplication::ShowErrorBox(nullptr, creation_error_);
  }
  form_.Show();
}

void TForm1::Quit() {
  ChangeResolution(static_cast<std::uint16_t>(saved_.SavedScreenWidth & 0xFFFF),
                   static_cast<std::uint16_t>(saved_.SavedScreenHeight & 0xFFFF));
  trace_.Quit();
  application_.Terminate();
}

void TForm1::SetMovie(const std::string& path) {
  trace_.MovieLoad(path);
  flash_->SetMovie(path);
}

TMovieRoom TForm1::MovieRoom() {
  moviehost::TMovieBufferRoom room = flash_->MovieBufferRoom();
  return {room.before, room.after};
}

// The road frees the stream right after: the control takes its buffer and
// serves the movie from where the BLOB was read into it.
void TForm1::LoadMovieFromStream(platform::TMemoryStream& stream) {
  std::uint32_t length = flash_->LoadMovieFromStream(std::move(stream));
  trace_.MovieMemory(length);
}

}  // namespace shell
