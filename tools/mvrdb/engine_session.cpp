#include "tools/mvrdb/engine_session.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "engine/components/console_dialogs.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "tools/mvrdb/password_source.h"

namespace mvrdb {
namespace {

// Answers nothing: no password, every question No.
class NoDialogs final : public mvr::TMVRDialogs {
 public:
  bool ShowPasswordDialog(std::string_view, std::string& password) override {
    password.clear();
    return false;
  }
  bool Confirm(std::string_view) override { return false; }
  void Inform(std::string_view) override {}
  void Warn(std::string_view) override {}
  std::unique_ptr<mvr::TMVRWaitDialog> CreateWaitDialog() override {
    return std::make_unique<mvr::TMVRWaitDialog>();
  }
};

std::string SystemError(const std::string& what, const std::string& file) {
  return what + " '" + file + "': " + std::strerror(errno);
}

}  // namespace

EngineForCommand::EngineForCommand(const CommandIo& io) {
  if (!mvr::TMVREngine::Started()) {
    mvr::TMVREngine::Start();
    started_here_ = true;
    // Tests run commands in-process with their own dialogs installed; a
    // command started on its own installs the ones that fit its terminal.
    std::unique_ptr<mvr::TMVRDialogs> dialogs;
    if (io.interactive) {
      dialogs = std::make_unique<mvr::TMVRConsoleDialogs>();
    } else {
      dialogs = std::make_unique<NoDialogs>();
    }
    previous_dialogs_ = mvr::SetDialogs(std::move(dialogs));
    dialogs_installed_ = true;
  }
}

EngineForCommand::~EngineForCommand() {
  if (started_here_) mvr::TMVREngine::Stop();
  if (dialogs_installed_) mvr::SetDialogs(std::move(previous_dialogs_));
}

DecoderThreadsForCommand::DecoderThreadsForCommand(const ArgParser& args) {
  if (!args.Has(kThreadsOption)) return;
  const auto threads = static_cast<int>(args.IntValue(kThreadsOption, 0, 1, 16));
  previous_ = mvr::TMVREngine::DecoderThreads();
  mvr::TMVREngine::SetDecoderThreads(threads);
  set_ = true;
}

DecoderThreadsForCommand::~DecoderThreadsForCommand() {
  if (!set_) return;
  try {
    mvr::TMVREngine::SetDecoderThreads(previous_);
  } catch (...) {
    // previous_ came from the engine, so it is always accepted.
  }
}

void ApplyPasswordOptions(mvr::TMVRDatabase& database, const ArgParser& args, CommandIo& io) {
  const bool explicit_source = args.Has("--password-env") || args.Has("--password-file");
  if (explicit_source) {
    database.SetPassword(ReadPassword(args, io));
    database.SetSilentMode(true);
    return;
  }
  // The first try is without a password (a plain file opens so); the
  // component asks on the terminal when the file wants one.
  database.SetPassword("");
  database.SetSilentMode(!io.interactive);
}

AtomicOutputFile::AtomicOutputFile(const std::string& target) : target_(target) {
  std::filesystem::path path(target);
  std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) throw std::runtime_error(SystemError("Cannot create a temporary file beside", target));
  temporary_ = pattern;
}

AtomicOutputFile::~AtomicOutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicOutputFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(SystemError("Cannot write", temporary_));
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void AtomicOutputFile::Commit() {
  // The file keeps the owner-only mode mkstemp gave it: the value may be content in clear.
  if (::fsync(fd_) != 0) throw std::runtime_error(SystemError("Cannot flush", temporary_));
  if (::close(fd_) != 0) {
    fd_ = -1;
    throw std::runtime_error(SystemError("Cannot close", temporary_));
  }
  fd_ = -1;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0)
    throw std::runtime_error(SystemError("Cannot rename to", target_));
  temporary_.clear();
}

ProgressBar::ProgressBar(CommandIo& io, std::int64_t total, std::int64_t threshold)
    : io_(io), total_(total), visible_(io.interactive && total >= threshold) {}

void ProgressBar::Update(std::int64_t done) {
  if (!visible_ || total_ <= 0) return;
  int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  int filled = percent / 4;
  io_.err << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
          << std::string(static_cast<std::size_t>(25 - filled), ' ') << "] " << percent << "%" << std::flush;
}

void ProgressBar::Finish() {
  if (visible_ && last_percent_ >= 0) io_.err << "\n";
}

}  // namespace mvrdb
