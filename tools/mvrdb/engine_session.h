// What the mvrdb subcommands that go through the database components share:
// the engine started for the command (and stopped after it unless it was
// running already), and the password prompts of the component road.
#pragma once

#include <memory>
#include <string>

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

// Sets `database`'s password from the password options. An explicit source
// (--password-env, --password-file) makes the component silent: a rejected
// password then fails at once with 30445. Otherwise the terminal is asked
// when there is one, again after each rejection, until Cancel.
void ApplyPasswordOptions(mvr::TMVRDatabase& database, const ArgParser& args, CommandIo& io);

// A one-line progress bar on `err` for long copies on a terminal.
class ProgressBar {
 public:
  ProgressBar(CommandIo& io, std::int64_t total, std::int64_t threshold = 4 << 20);
  void Update(std::int64_t done);
  void Finish();

 private:
  CommandIo& io_;
  std::int64_t total_;
  bool visible_;
  int last_percent_ = -1;
};

}  // namespace mvrdb
