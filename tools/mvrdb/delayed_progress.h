// Progress of work that is usually quick (an import, an index build): shown
// on a terminal only once the work has run for `delay` (one second), so that
// short runs print nothing; never when `err` is not a terminal. With a known
// total it is the ProgressBar of the other commands; with an unknown one
// (input from a pipe) a count of the items done.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/mvrdb/command.h"
#include "tools/mvrdb/engine_session.h"

namespace mvrdb {

class DelayedProgress {
 public:
  // `total` in the units of Update's `done`, or -1 when unknown; `items`
  // names what Update counts ("records").
  DelayedProgress(CommandIo& io, std::int64_t total, std::string items,
                  std::chrono::milliseconds delay = std::chrono::seconds(1));
  // `done` of the total, `count` items so far.
  void Update(std::int64_t done, std::int64_t count);
  // What runs now after the counted work (the commit).
  void Stage(std::string_view label);
  // Ends the line, when anything was drawn.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool Due();

  CommandIo& io_;
  std::int64_t total_;
  std::string items_;
  std::chrono::milliseconds delay_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;
  std::optional<ProgressBar> bar_;
};

}  // namespace mvrdb
