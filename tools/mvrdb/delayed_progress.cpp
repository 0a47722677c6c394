/*
 * Keeps progress output off the terminal until the work has lasted `delay`, then draws a percent
 * bar or, with a negative total, a running count. Each Update goes through Due, which may swallow
 * it. The first one drawn sets drawn_, without which Stage and Finish print nothing.
 */
#include "tools/mvrdb/delayed_progress.h"

#include <ostream>

namespace mvrdb {
namespace {

// A count redrawn more often than this only costs the terminal time.
constexpr std::chrono::milliseconds kRedrawPause{100};

}  // namespace

DelayedProgress::DelayedProgress(CommandIo& io, std::int64_t total, std::string items,
                                 std::chrono::milliseconds delay)
    : io_(io),
      total_(total),
      items_(std::move(items)),
      delay_(delay),
      enabled_(io.interactive && io.err_is_terminal),
      start_(Clock::now()) {}

bool DelayedProgress::Due() {
  if (!enabled_) return false;
  const Clock::time_point now = Clock::now();
  if (now - start_ < delay_) return false;
  // Only the count is held to the pause, since the bar itself skips a redraw while its percentage
  // stays the same.
  if (!bar_ && drawn_ && now - last_draw_ < kRedrawPause) return false;
  last_draw_ = now;
  return true;
}

void DelayedProgress::Update(std::int64_t done, std::int64_t count) {
  if (!Due()) return;
  if (total_ >= 0) {
    if (!bar_) bar_.emplace(io_, total_, 0);
    bar_->Update(done);
  } else {
    io_.err << "\r" << count << " " << items_ << std::flush;
  }
  drawn_ = true;
}

void DelayedProgress::Stage(std::string_view label) {
  if (!drawn_) return;
  if (bar_) {
    bar_->Stage(label);
  } else {
    io_.err << " " << label << std::flush;
  }
}

void DelayedProgress::Finish() {
  if (!drawn_) return;
  if (bar_) {
    bar_->Finish();
  } else {
    io_.err << "\n";
  }
}

}  // namespace mvrdb
