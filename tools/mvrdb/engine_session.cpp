#include "tools/mvrdb/engine_session.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "engine/components/console_dialogs.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "platform/secret_environment.h"
#include "tools/mvrdb/no_dialogs.h"
#include "tools/mvrdb/password_source.h"

namespace mvrdb {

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
  // The component asks its password handler before its own dialog, so the
  // command's rule is the one every command follows.
  auto attempts = std::make_shared<PasswordAttempts>(args, io);
  std::string first = attempts->First();
  database.SetPassword(first);
  platform::WipeString(first);
  database.SetSilentMode(HasPasswordSource(args) || !io.interactive);
  database.OnPassword = [attempts](mvr::TMVRDatabase& sender, bool& do_continue) {
    std::string next = sender.Password();
    do_continue = attempts->Next(next);
    sender.SetPassword(do_continue ? next : std::string());
    platform::WipeString(next);
  };
}

ProgressBar::ProgressBar(CommandIo& io, std::int64_t total, std::int64_t threshold)
    : io_(io), total_(total), visible_(io.interactive && io.err_is_terminal && total >= threshold) {}

void ProgressBar::Update(std::int64_t done) {
  if (!visible_) return;
  int percent = total_ > 0 ? static_cast<int>(std::min<std::int64_t>(done, total_) * 100 / total_) : 0;
  if (percent == last_percent_) return;
  last_percent_ = percent;
  Draw({});
}

void ProgressBar::Stage(std::string_view label) {
  if (!visible_) return;
  if (last_percent_ < 0) last_percent_ = 0;
  Draw(label);
}

void ProgressBar::Draw(std::string_view label) {
  int filled = last_percent_ / 4;
  // Built by appending: "literal" + a temporary string makes GCC 12 at -O3
  // warn about a memcpy overlap that cannot happen.
  std::string line = "\r[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(25 - filled), ' ');
  line += "] ";
  line += std::to_string(last_percent_);
  line += '%';
  if (!label.empty()) {
    line += ' ';
    line += label;
  }
  // Blanks over the end of a longer line drawn before.
  const std::size_t length = line.size();
  if (length < last_label_) line += std::string(last_label_ - length, ' ');
  last_label_ = length;
  io_.err << line << std::flush;
}

void ProgressBar::Finish() {
  if (visible_ && last_percent_ >= 0) io_.err << "\n";
}

}  // namespace mvrdb
