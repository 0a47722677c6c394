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

// Sets `database`'s password from the password options. An explicit source
// (--password-env, --password-file) makes the component silent: a rejected
// password then fails at once with 30445. Otherwise the terminal is asked
// when there is one, again after each rejection, until Cancel.
void ApplyPasswordOptions(mvr::TMVRDatabase& database, const ArgParser& args, CommandIo& io);

// Writes to a temporary name beside `target` and renames it over `target`
// on Commit; a destructor without Commit removes the temporary file.
class AtomicOutputFile {
 public:
  explicit AtomicOutputFile(const std::string& target);
  ~AtomicOutputFile();
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  // Raises std::runtime_error on a failed write.
  void Write(const void* data, std::size_t size);
  // Flushes to disk and renames; raises std::runtime_error.
  void Commit();
  const std::string& TemporaryName() const noexcept { return temporary_; }

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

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
