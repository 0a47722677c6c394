// TForm1: the player's main window. Borderless and maximized, caption
// "Form1", with the movie control ShockwaveFlashEx1 fixed at 0,0 with
// 1024 x 768, and the content components learn2 (database) and MVRTable3
// (table). FormCreate saves the screen size, switches the display to
// 1024 x 768, checks that the movie player's files are there and runs the
// content road; an error there is shown once in the error box and the window
// still opens. The movie's commands go to the dispatcher; "Doexit" and
// "helpquit" put the display back and terminate, and so does closing the
// window (the window manager's close, Alt+F4).
//
// Owns its components. GUI thread only; the road's worker reaches the movie
// control and the dialogs only through calls run on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "moviehost/player_files.h"
#include "moviehost/shockwave_flash_ex.h"
#include "platform/gtk/application.h"
#include "platform/gtk/form.h"
#include "platform/gtk/sound.h"
#include "shell/command_dispatcher.h"
#include "shell/content_road.h"
#include "shell/trace.h"
#include "shell/traced_sound.h"

namespace shell {

// The screen size found when the window was created.
struct TSavedScreen {
  int SavedScreenWidth = 0;
  int SavedScreenHeight = 0;
};

class TForm1 : private ISoundOutput, private IMovieCommands, private IMovieTarget {
 public:
  struct Components {
    std::unique_ptr<IContentDatabase> learn2;
    std::unique_ptr<IContentTable> MVRTable3;
  };

  // `content_dir` is the folder of "ya.rar", "soundyan" and "soundzi";
  // `password` the ContentPassword setting. The application and the trace must
  // outlive the window.
  TForm1(platform::gtk::TApplication& application, Components components, std::filesystem::path content_dir,
         std::string password, TTrace& trace);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Creation handler: screen size saved, display switched, content road
  // started on its worker. When the road ends (on a later turn of the
  // message loop), an error is traced and shown in the error box; then the
  // window shows.
  void FormCreate();
  // True from FormCreate until the road's end has been handled.
  bool ContentRoadRunning() const { return road_running_; }

  // Width and height as unsigned 16-bit counts; true when the display accepted the mode.
  bool ChangeResolution(std::uint16_t width, std::uint16_t height);

  moviehost::TShockwaveFlashEx& ShockwaveFlashEx1() { return *flash_; }
  platform::gtk::TForm& Form() { return form_; }
  platform::gtk::TSoundPlayer& Sound() { return sound_player_; }
  const TSavedScreen& SavedScreen() const { return saved_; }
  // The error the content road raised, empty when none.
  const std::string& CreationError() const { return creation_error_; }

 private:
  void Quit();
  void RunContentRoadOnWorker();
  // On the GUI thread, once the road has ended with `error` or none.
  void ContentRoadEnded(const std::optional<std::string>& error);
  // ISoundOutput over the platform's player.
  void Stop() override { sound_player_.Stop(); }
  void PlayFile(const std::string& path) override { sound_player_.PlayFile(path); }
  void PlayDefault() override { sound_player_.PlayDefault(); }
  // IMovieCommands
  void SetMovie(const std::string& path) override;
  void Play() override { flash_->Play(); }
  // IMovieTarget
  TMovieRoom MovieRoom() override;
  void LoadMovieFromStream(platform::TMemoryStream& stream) override;
  void Rewind() override { flash_->Rewind(); }

  platform::gtk::TApplication& application_;
  TTrace& trace_;
  std::filesystem::path content_dir_;
  std::string password_;
  platform::gtk::TForm form_{"Form1"};
  std::unique_ptr<moviehost::TShockwaveFlashEx> flash_;
  Components components_;
  moviehost::TPlayerDirSearch player_files_;
  platform::gtk::TSoundPlayer sound_player_;
  TTracedSound traced_sound_{*this, trace_};
  std::unique_ptr<TCommandDispatcher> dispatcher_;
  TSavedScreen saved_;
  std::string creation_error_;
  std::thread road_thread_;
  bool road_running_ = false;
  std::atomic<bool> road_thread_done_{false};
  bool closing_ = false;
};

}  // namespace shell
