// Project2: the full-screen courseware player.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/components/engine.h"
#include "platform/display_text.h"
#include "platform/exception.h"
#include "platform/gtk/application.h"
#include "platform/secret_environment.h"
#include "shell/deployment_settings.h"
#include "shell/engine_content.h"
#include "shell/engine_dialogs.h"
#include "shell/trace.h"
#include "shell/unit1.h"

namespace {

constexpr const char* kUsage =
    "Usage: Project2 [--content-dir DIR] [--trace]\n"
    "\n"
    "Plays the courseware movie stored in DIR/ya.rar full-screen, switching the\n"
    "display to 1024 x 768 while it runs.\n"
    "\n"
    "  --content-dir DIR  folder of ya.rar, soundyan/, soundzi/ and Project2.conf\n"
    "                     (default: the folder of this program)\n"
    "  --trace            one line on stderr for every movie command and action\n"
    "  --help             this text\n"
    "\n"
    "The content password comes from PROJECT2_CONTENT_PASSWORD, else from the\n"
    "ContentPassword=... line of DIR/Project2.conf (used only when no one but its\n"
    "owner may read or write it). PROJECT2_AUDIO_SINK chooses the sound output\n"
    "(a GStreamer launch description).\n"
    "\n"
    "The movie player's files are looked for in share/project2/player beside the\n"
    "folder of this program (bin/), then in the installed data folder;\n"
    "PROJECT2_PLAYER_DIR names another folder. Closing the window quits and puts\n"
    "the display back.\n";

// The folder holding the running program, whatever the current directory is:
// "/opt/player/bin/Project2" gives "/opt/player/bin". When the link can't be read, the current
// directory stands in.
std::filesystem::path ExecutableDir() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::filesystem::current_path();
  // readlink writes no terminating zero, so the string is built from the returned length.
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path();
}

}  // namespace

// Exit codes: 0 after a normal run or --help, 1 for an exception caught here, 2 for a bad
// argument. Arguments are settled before GTK starts, so help and usage errors need no display.
int main(int argc, char** argv) {
  // First of all, before GTK or the web view can start a process (the web
  // view's network and web processes, the latter running the movie): the
  // password leaves the environment, so no child inherits it.
  std::optional<std::string> environment_password =
      platform::TakeEnvironmentVariable(shell::kPasswordVariable);
  std::filesystem::path content_dir = ExecutableDir();
  bool trace_on = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Arguments take effect in order: help ends the run at once, leaving later ones unchecked,
    // while a bad argument before it wins.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--trace") {
      trace_on = true;
    } else if (arg == "--content-dir" || arg.rfind("--content-dir=", 0) == 0) {
      // The folder follows as the next argument or after "=", and is not empty.
      std::string value;
      if (arg != "--content-dir") {
        value = arg.substr(std::strlen("--content-dir="));
      } else if (i + 1 < argc) {
        // Advancing i consumes the folder, so the loop doesn't parse it as an option;
        // "--content-dir --trace" therefore takes "--trace" as the folder.
        value = argv[++i];
      }
      if (value.empty()) {
        std::fprintf(stderr, "Project2: --content-dir needs a folder (--content-dir DIR)\n\n%s", kUsage);
        return 2;
      }
      content_dir = value;
    } else {
      std::fprintf(stderr, "Project2: unknown argument '%s'\n\n%s", platform::EscapeForDisplay(arg).c_str(),
                   kUsage);
      return 2;
    }
  }
  std::error_code ec;
  // The error_code overload doesn't throw on a filesystem error, which matters outside the try
  // block.
  content_dir = std::filesystem::absolute(content_dir, ec);

  // Declared before the try block so that the handler can still write to it.
  shell::TTrace trace(trace_on ? stderr : nullptr);
  try {
    platform::gtk::TApplication application;
    // The engine outlives the window and its components.
    mvr::TMVREngineScope engine;
    // Must precede FormCreate, whose worker opens the database and may need the password dialog.
    shell::InstallEngineDialogs();
    shell::ContentPasswordSetting setting = shell::ReadContentPassword(
        content_dir, environment_password ? environment_password->c_str() : nullptr);
    // Only after ReadContentPassword, which reads this buffer through c_str(); the setting holds
    // its own string.
    if (environment_password) platform::WipeString(*environment_password);
    trace.Note(setting.note);
    shell::TForm1 form(application, shell::MakeEngineComponents(), content_dir, std::move(setting.password),
                       trace);
    // Returns while the worker still runs. The worker's calls to the GUI thread are served by the
    // loop in Run, and the window shows once the road ends. A road error goes to the error box,
    // not to the handler below, so the exit code stays 0.
    form.FormCreate();
    application.Run();
  } catch (const std::exception& e) {
    const std::string message = platform::ExceptionMessage(e);
    trace.Error(message);
    std::fprintf(stderr, "Project2: %s\n", platform::EscapeForDisplay(message).c_str());
    return 1;
  }
  return 0;
}
