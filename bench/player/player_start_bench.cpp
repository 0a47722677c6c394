// Start of the movie control with a large movie held in memory: the time from
// LoadMovieFromStream to the movie's first FSCommand, and the peak memory of
// the program and of the page's process. Then the whole program side by side
// with a bare host of the same web view and Flash player (bare_host.c): time
// from exec to the movie's first FSCommand, and Pss over each one's process
// tree a second later. Runs under a private X server.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "bench/player/process_tree.h"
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

// Text-like bytes (words from a small list, picked pseudo-randomly): deflates
// to about a third, as the media of a real course does.
std::vector<std::uint8_t> CompressibleData(std::size_t bytes) {
  static const char* const kWords[] = {"lesson ", "answer ", "picture ", "sound ", "page ", "the ",
                                       "of ",     "and ",    "course ",  "next ",  "a ",    "word "};
  std::vector<std::uint8_t> data;
  data.reserve(bytes);
  std::uint32_t seed = 12345;
  while (data.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    for (const char* c = kWords[(seed >> 16) % 12]; *c && data.size() < bytes; ++c)
      data.push_back(static_cast<std::uint8_t>(*c));
  }
  return data;
}

// A CWS movie: `data_bytes` in a DefineBinaryData tag in frame 1, then the FSCommand "started".
std::vector<std::uint8_t> StartMovie(std::size_t data_bytes) {
  swfwriter::SwfMovie movie(1024, 768, 12);
  movie.SetBackground({10, 20, 30});
  if (data_bytes > 0) movie.DefineBinaryData(CompressibleData(data_bytes));
  swfwriter::Actions go;
  go.FsCommand("started", "").Stop();
  movie.DoAction(go);
  movie.ShowFrame();
  return movie.Bytes(true);
}

namespace fs = std::filesystem;

constexpr const char* kPassword = "bench-9f3k2m7q";

// A content folder with ya.rar holding `movie`, and the movie as a file for the bare host.
fs::path MakeContentDir(const std::vector<std::uint8_t>& movie, const std::string& tag) {
  fs::path dir = fs::temp_directory_path() / ("p2bench-" + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream((dir / "movie.swf").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  ::setenv("P2_BENCH_PACK_PASSWORD", kPassword, 1);
  std::string pack = std::string(MVR_BINARY_DIR) + "/bin/mvrdb pack " + (dir / "ya.rar").string() + " " +
                     (dir / "movie.swf").string() + " --password-env P2_BENCH_PACK_PASSWORD >/dev/null";
  int status = std::system(pack.c_str());
  ::unsetenv("P2_BENCH_PACK_PASSWORD");
  if (status != 0) throw std::runtime_error("mvrdb pack failed");
  return dir;
}

struct RunFigures {
  double seconds = 0;
  double pss_mib = 0;
  double private_mib = 0;
};

// One start: from exec to the first FSCommand line, then Pss over the tree 1 s later.
RunFigures MeasureRun(std::vector<std::string> argv) {
  auto begin = std::chrono::steady_clock::now();
  bench_support::MeasuredProgram program(std::move(argv));
  if (!program.WaitFor("fscommand ", 120)) throw std::runtime_error("no FSCommand: " + program.Output());
  RunFigures figures;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  program.Drain(1.0);
  std::tie(figures.pss_mib, figures.private_mib) = program.TreePssAndPrivateMiB();
  return figures;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

constexpr int kAlternatedRuns = 5;

void BM_SideBySideWithBareHost(benchmark::State& state) {
  test_support::XvfbServer::Instance();
  const auto data_bytes = static_cast<std::size_t>(state.range(0));
  fs::path dir = MakeContentDir(StartMovie(data_bytes), std::to_string(data_bytes));
  ::setenv("PROJECT2_AUDIO_SINK", "fakesink", 1);
  const std::string binaries = MVR_BINARY_DIR;
  std::vector<std::string> player = {binaries + "/bin/Project2", "--trace", "--content-dir", dir.string()};
  std::vector<std::string> bare = {binaries + "/bench/player_bare_host", (dir / "movie.swf").string(),
                                   binaries + "/share/project2/player"};
  for (auto _ : state) {
    std::vector<double> player_s, bare_s, player_pss, bare_pss, player_private, bare_private;
    try {
      // One start of each first, unmeasured: the files and the fonts are then in the page cache for both.
      ::setenv("PROJECT2_CONTENT_PASSWORD", kPassword, 1);
      MeasureRun(player);
      MeasureRun(bare);
      for (int run = 0; run < kAlternatedRuns; ++run) {
        ::setenv("PROJECT2_CONTENT_PASSWORD", kPassword, 1);
        RunFigures p = MeasureRun(player);
        RunFigures b = MeasureRun(bare);
        player_s.push_back(p.seconds);
        player_pss.push_back(p.pss_mib);
        player_private.push_back(p.private_mib);
        bare_private.push_back(b.private_mib);
        bare_s.push_back(b.seconds);
        bare_pss.push_back(b.pss_mib);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    ::unsetenv("PROJECT2_CONTENT_PASSWORD");
    state.SetIterationTime(Median(player_s));
    state.counters["player_s"] = Median(player_s);
    state.counters["bare_s"] = Median(bare_s);
    state.counters["ratio"] = Median(player_s) / Median(bare_s);
    state.counters["player_s_min"] = *std::min_element(player_s.begin(), player_s.end());
    state.counters["player_s_max"] = *std::max_element(player_s.begin(), player_s.end());
    state.counters["bare_s_min"] = *std::min_element(bare_s.begin(), bare_s.end());
    state.counters["bare_s_max"] = *std::max_element(bare_s.begin(), bare_s.end());
    state.counters["player_pss_MiB"] = Median(player_pss);
    state.counters["bare_pss_MiB"] = Median(bare_pss);
    state.counters["pss_diff_MiB"] = Median(player_pss) - Median(bare_pss);
    state.counters["player_private_MiB"] = Median(player_private);
    state.counters["bare_private_MiB"] = Median(bare_private);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SideBySideWithBareHost)
    ->Arg(0)
    ->Arg(32 << 20)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
