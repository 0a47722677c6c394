// What the mvrdb subcommands that go through the database components share:
// the engine started for the command (and stopped after it unless it was
// running already), and the password prompts of the component road.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/components/dialogs.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/command.h"

namespace mvr {
class TMVRDatabase;
}

namespace mvrdb {

// Starts the engine for a command's lifetime; installs console dialogs when
// the command runs on a terminal (so that a rejected password is asked for
// again), and no dialogs otherwise.
class EngineForCommand {
 public:
  explicit EngineForCommand(const CommandIo& io);
  ~EngineForCommand();
  EngineForCommand(const EngineForCommand&) = delete;
  EngineForCommand& operator=(const EngineForCommand&) = delete;

 private:
  bool started_here_ = false;
  bool dialogs_installed_ = false;
  std::unique_ptr<mvr::TMVRDialogs> previous_dialogs_;
};

// The --threads N option (N in 1..16, else a usage error) of the commands
// that read whole BLOB values: the engine's decoder threads while the command
// runs, the previous setting restored after it. Without the option the
// engine's own setting (the usable processors) applies.
inline constexpr const char kThreadsOption[] = "--threads";
class DecoderThreadsForCommand {
 public:
  explicit DecoderThreadsForCommand(const ArgParser& args);
  ~DecoderThreadsForCommand();
  DecoderThreadsForCommand(const DecoderThreadsForCommand&) = delete;
  DecoderThreadsForCommand& operator=(const DecoderThreadsForCommand&) = delete;

 private:
  int previous_ = 0;
  bool set_ = false;
};

// Sets `database`'s password and password handler by the rule of
// password_source.h: a given password has one try (30445 when rejected);
// otherwise the first try is without one and the terminal is asked after each
// rejection, kPasswordAttempts times; without a terminal NoPasswordGiven.
// A given password or no terminal also make the component silent (no repair
// question). `args` and `io` must outlive `database`'s open.
void ApplyPasswordOptions(mvr::TMVRDatabase& database, const ArgParser& args, CommandIo& io);

// A one-line progress bar on `err` for long copies on a terminal (drawn only
// when `err` is one; see DelayedProgress for work of unknown length).
class ProgressBar {
 public:
  ProgressBar(CommandIo& io, std::int64_t total, std::int64_t threshold = 4 << 20);
  void Update(std::int64_t done);
  // Shows the bar as it stands followed by what is being done now (a final
  // step that moves no bytes, such as the flush to disk).
  void Stage(std::string_view label);
  void Finish();

 private:
  CommandIo& io_;
  std::int64_t total_;
  bool visible_;
  void Draw(std::string_view label);

  int last_percent_ = -1;
  std::size_t last_label_ = 0;
};

}  // namespace mvrdb
