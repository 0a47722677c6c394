// The progress of imports and index builds: drawn on a terminal once the
// work has run for the delay, never into a file or a pipe.
#include "tools/mvrdb/delayed_progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mvrdb {
namespace {

struct Case {
  bool interactive;
  bool err_is_terminal;
  std::int64_t total;
  std::chrono::milliseconds delay;
  std::string drawn;
};

TEST(DelayedProgressTest, DrawnOnlyOnATerminalAfterTheDelay) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  const std::vector<Case> cases = {
      {true, true, 200, milliseconds(0),
       "\r[############             ] 50%\r[#########################] 100%"
       "\r[#########################] 100% committing\n"},
      {true, true, -1, milliseconds(0), "\r100 records committing\n"},
      {true, false, 200, milliseconds(0), ""},  // stderr redirected to a file
      {false, true, 200, milliseconds(0), ""},  // no terminal at all
      {true, true, 200, hours(1), ""},          // quick work shows nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawn);
    std::istringstream in;
    std::ostringstream out, err;
    CommandIo io{in, out, err, c.interactive, false, c.err_is_terminal};
    DelayedProgress progress(io, c.total, "records", c.delay);
    progress.Update(100, 100);
    if (c.total > 0) progress.Update(200, 200);
    progress.Stage("committing");
    progress.Finish();
    EXPECT_EQ(err.str(), c.drawn);
  }
}

// The bar of pack and repair: also none into a redirected stderr, even with
// a controlling terminal for the password prompt.
TEST(DelayedProgressTest, PackBarIsNotDrawnIntoARedirectedStderr) {
  for (const bool err_is_terminal : {false, true}) {
    std::istringstream in;
    std::ostringstream out, err;
    CommandIo io{in, out, err, true, false, err_is_terminal};
    ProgressBar bar(io, 100, 0);
    bar.Update(100);
    bar.Finish();
    EXPECT_EQ(err.str().empty(), !err_is_terminal) << err.str();
  }
}

}  // namespace
}  // namespace mvrdb
