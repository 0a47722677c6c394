#include "shell/unit1.h"

#include <algorithm>

#include "moviehost/player_files.h"
#include "platform/gtk/display_mode.h"
#include "shell/text_conversion.h"

namespace shell {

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

// The components close whatever they still hold open when they are destroyed.
TForm1::~TForm1() = default;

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
  try {
    // Without its player files the control would stay black: say where they were looked for.
    moviehost::RequirePlayerFiles(player_files_);
    RunContentRoad(*components_.learn2, *components_.MVRTable3, *this, content_dir_, password_);
  } catch (const std::exception& e) {
    creation_error_ = e.what();
    trace_.Error(creation_error_);
    platform::gtk::TApplication::ShowErrorBox(nullptr, creation_error_);
  }
  std::fill(password_.begin(), password_.end(), '\0');
  password_.clear();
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

void TForm1::LoadMovieFromStream(platform::TMemoryStream& stream) {
  std::uint32_t length = flash_->LoadMovieFromStream(stream);
  trace_.MovieMemory(length);
}

}  // namespace shell
