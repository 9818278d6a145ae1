// The map of a varying gap: every tile's points at the tile's own gap, through the engine's
// intensity at points, on a team of threads. Only engines whose single points cost what a
// map point does take it (the Fresnel model's corner products, a periodic mask's orders),
// so the tiles together cost about one map at one gap.
#include "study/gap_map_run.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "engine/engine_words.h"
#include "platform/work_team.h"

namespace proxsim::study {
namespace {

// Points of one tile handed to a thread at a time: enough that the engine's own setup per
// call (a direction's tilt, a line's scale) is spread thin, few enough that a small map still
// shares its work among the threads.
constexpr std::size_t points_per_item = 1024;

struct Item {
  std::uint32_t tile;
  std::size_t first, count;  // into the points ordered tile by tile
};

}  // namespace

void run_gap_map(const StudyDefinition& definition, const engine::Engine& engine, const GapLevels& levels, const std::vector<double>& x,
                 const std::vector<double>& y, const RunOptions& options, StudyResult& result) {
  const std::size_t nx = x.size(), points = x.size() * y.size();
  // The points tile by tile, in map order within each.
  std::vector<std::size_t> order(points);
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return levels.tile[a] < levels.tile[b]; });
  std::vector<Item> items;
  for (std::size_t start = 0; start < points;) {
    std::size_t end = start;
    while (end < points && levels.tile[order[end]] == levels.tile[order[start]]) ++end;
    for (std::size_t first = start; first < end; first += points_per_item)
      items.push_back({levels.tile[order[start]], first, std::min(points_per_item, end - first)});
    start = end;
  }
  result.intensity.assign(points, 0.0);
  const int threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  result.threads = threads;
  std::atomic<std::size_t> done{0};
  const auto item = [&](std::size_t k) {
    const Item& it = items[k];
    std::vector<double> px(it.count), py(it.count), value(it.count);
    for (std::size_t n = 0; n < it.count; ++n) {
      px[n] = x[order[it.first + n] % nx];
      py[n] = y[order[it.first + n] / nx];
    }
    engine.intensity_at(it.tile, px.data(), py.data(), it.count, value.data());
    for (std::size_t n = 0; n < it.count; ++n) result.intensity[order[it.first + n]] = value[n];
    done.fetch_add(it.count);
  };
  WorkTeam team(threads);
  team.run_phase(items.size(), item, [&] {
    if (options.progress && !options.progress(done.load(), points)) team.stop();
  });
  if (team.stopped() || (options.progress && !options.progress(points, points)))
    engine::refuse_stopped(definition);
}

}  // namespace proxsim::study
