// Start of the movie control with a large movie held in memory: the time from
// LoadMovieFromStream to the movie's first FSCommand, and the peak memory of
// the program and of the page's process. Runs under a private X server.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "moviehost/movie_state.h"
#include "moviehost/shockwave_flash_ex.h"
#include "platform/gtk/application.h"
#include "platform/gtk/form.h"
#include "tests/support/gui_loop.h"
#include "tests/support/xvfb.h"
#include "tools/swfwriter/swf_writer.h"

namespace {

constexpr std::size_t kMovieBytes = 32u << 20;

std::vector<std::uint8_t> LargeMovie(bool compressed) {
  swfwriter::SwfMovie movie(1024, 768, 12);
  movie.SetBackground({10, 20, 30});
  movie.Filler(kMovieBytes);
  swfwriter::Actions go;
  go.FsCommand("started", "").Stop();
  movie.DoAction(go);
  movie.ShowFrame();
  return movie.Bytes(compressed);
}

// Peak resident memory (VmHWM, KiB) of the processes this one started (the page's processes).
long ChildrenPeakKiB() {
  long total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  std::string self = std::to_string(getpid());
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid, name, state, ppid;
    if (!(stat >> pid >> name >> state >> ppid) || ppid != self) continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) total += std::stol(line.substr(6));
    }
  }
  closedir(proc);
  return total;
}

void BM_ComposeState32MiB(benchmark::State& state) {
  std::vector<std::uint8_t> movie = LargeMovie(state.range(0) != 0);
  std::vector<std::uint8_t> saved = {0x67, 0x55, 0x66, 0x55, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(moviehost::ComposeMovieState(movie, saved));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMovieBytes));
}
BENCHMARK(BM_ComposeState32MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StartToFirstFSCommand32MiB(benchmark::State& state) {
  test_support::XvfbServer::Instance();
  static platform::gtk::TApplication application;
  std::vector<std::uint8_t> movie = LargeMovie(state.range(0) != 0);
  for (auto _ : state) {
    platform::gtk::TForm form("Form1");
    moviehost::TShockwaveFlashEx control;
    form.Place(control.Widget(), 0, 0, 1024, 768);
    bool started = false;
    control.OnFSCommand = [&](platform::gtk::TShockwaveFlash&, const std::u16string& c,
                              const std::u16string&) {
      if (c == u"started") started = true;
    };
    form.Show();
    // The page comes up first, as it does while the window is created.
    test_support::RunFor(1.0);
    auto begin = std::chrono::steady_clock::now();
    platform::TMemoryStream stream(movie);
    control.LoadMovieFromStream(stream);
    if (!test_support::RunUntil([&] { return started; }, 120)) state.SkipWithError("no FSCommand");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["page_peak_MiB"] = static_cast<double>(ChildrenPeakKiB()) / 1024.0;
  }
}
BENCHMARK(BM_StartToFirstFSCommand32MiB)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
