// bench_seating: whole simulated tournaments seated round after round by
// four methods, to compare how often players meet again and how even the
// tables are in points:
//
//   described       the pairing engine's two matching steps with the real
//                   wmatch process (pairs, then pairs of pairs)
//   local-search    tables of four from the standings, then the best swap of
//                   two players between tables while it helps, scored by
//                   repeat meetings first and the points spread at the table
//                   second
//   restart-search  the plain repeat-minimising search an organiser would
//                   write instead: the same descent from the standings and
//                   from kRestarts random seatings, keeping the best
//   fewer-repeats   the engine's full pairing with "fewer repeats" on
//
// Each tournament (players x rounds, seeds 1..5) gives every player a fixed
// strength; a player's score in a round is the strength plus noise that
// depends only on seed, round and player (around 0, so many scores are
// negative), so every method sees the same form of the day. Points come
// from the scores as the seating window awards them (PointsAward.h: 8, 6,
// 4, 2 by place, ties share the average). Per method and size it prints the
// total of repeat meetings (pairs at one table who met before) over all
// tournaments, the mean spread of points totals at a table (highest minus
// lowest, at the time of seating), the mean time to seat one round, and in
// processor time of this process (which a busy machine does not inflate;
// the matching program's is not counted) the slowest round and the mean of
// the last third of the rounds (where a search has the fewest free seatings
// left):
//
//   method=fewer-repeats players=32 rounds=7 seeds=5 repeats=0 mean_spread=5.21 ms_per_round=4.1 max_cpu_ms=9.0 late_cpu_ms=6.2
//
// and per size the lines op=repeats and op=spread with ratio=FEWER/RESTART
// (the goal: repeats at most 0.7, spread at most 1), op=late_round with the
// slowest round of fewer-repeats in processor ms (the goal at 128 players:
// below 1000). Runs in a temporary directory of its own; wmatch is the one built
// beside.
#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/core/CommandInterpreter.h"
#include "app/core/PairingEngine.h"
#include "app/core/PointsAward.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pelvaro;

constexpr int kSeeds = 5;
// Random starts of the restart search, besides the standings.
constexpr int kRestarts = 20;

uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A standard normal value fixed by the key.
double Normal(uint64_t key) {
  const double u1 = (static_cast<double>(Mix(key) >> 11) + 0.5) / 9007199254740992.0;
  const double u2 = (static_cast<double>(Mix(key ^ 0xA5A5A5A5ull) >> 11) + 0.5) / 9007199254740992.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

class NoDialogs : public PairingDialogs {
 public:
  void ShowMessage(std::string_view text) override {
    std::fprintf(stderr, "engine message: %.*s\n", static_cast<int>(text.size()), text.data());
    std::exit(1);
  }
  bool AskWarningYesNo(std::string_view) override { return true; }
};

// The tournament so far, 0-based players and rounds.
struct History {
  int players = 0;
  std::vector<std::vector<int>> table;     // [round][player], 0 = not seated
  std::vector<std::vector<double>> points;  // [round][player]

  double Total(int p) const {
    double sum = 0;
    for (const auto& round : points) sum += round[static_cast<size_t>(p)];
    return sum;
  }
  int Meetings(int a, int b) const {
    int count = 0;
    for (const auto& round : table) {
      const int t = round[static_cast<size_t>(a)];
      if (t != 0 && t == round[static_cast<size_t>(b)]) ++count;
    }
    return count;
  }
};

// The plain search: from the standings (shuffle 0) or a random seating
// (shuffle k > 0), the best swap while it helps. `cost` receives the
// seating's cost: repeat meetings weighed far above the spread.
std::vector<int> LocalSearch(const History& h, uint64_t shuffle = 0, int64_t* seatingCost = nullptr) {
  const int n = h.players;
  const int tables = n / 4;
  std::vector<int64_t> total(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) total[static_cast<size_t>(p)] = std::llround(h.Total(p));
  std::vector<int> met(static_cast<size_t>(n * n));
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) met[static_cast<size_t>(a * n + b)] = a == b ? 0 : h.Meetings(a, b);

  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return total[static_cast<size_t>(a)] > total[static_cast<size_t>(b)];
  });
  if (shuffle != 0) {
    uint64_t state = Mix(shuffle);
    for (int k = n - 1; k > 0; --k) {
      state = Mix(state);
      std::swap(order[static_cast<size_t>(k)], order[static_cast<size_t>(state % static_cast<uint64_t>(k + 1))]);
    }
  }
  std::vector<std::array<int, 4>> members(static_cast<size_t>(tables));
  std::vector<int> group(static_cast<size_t>(n), -1);
  std::vector<int> slot(static_cast<size_t>(n), 0);
  for (int r = 0; r < 4 * tables; ++r) {
    const int p = order[static_cast<size_t>(r)];
    members[static_cast<size_t>(r / 4)][static_cast<size_t>(r % 4)] = p;
    group[static_cast<size_t>(p)] = r / 4;
    slot[static_cast<size_t>(p)] = r % 4;
  }
  constexpr int64_t kRepeat = 1'000'000'000;
  auto cost = [&](const std::array<int, 4>& m) {
    int64_t c = 0;
    int64_t lo = total[static_cast<size_t>(m[0])];
    int64_t hi = lo;
    for (int a = 0; a < 4; ++a) {
      lo = std::min(lo, total[static_cast<size_t>(m[static_cast<size_t>(a)])]);
      hi = std::max(hi, total[static_cast<size_t>(m[static_cast<size_t>(a)])]);
      for (int b = a + 1; b < 4; ++b) {
        if (met[static_cast<size_t>(m[static_cast<size_t>(a)] * n + m[static_cast<size_t>(b)])] > 0)
          c += kRepeat;
      }
    }
    return c + hi - lo;
  };
  while (true) {
    int64_t bestDelta = 0;
    int bi = -1;
    int bj = -1;
    for (int i = 0; i < n; ++i) {
      const int gi = group[static_cast<size_t>(i)];
      if (gi < 0) continue;
      for (int j = i + 1; j < n; ++j) {
        const int gj = group[static_cast<size_t>(j)];
        if (gj < 0 || gj == gi) continue;
        auto mi = members[static_cast<size_t>(gi)];
        auto mj = members[static_cast<size_t>(gj)];
        const int64_t before = cost(mi) + cost(mj);
        mi[static_cast<size_t>(slot[static_cast<size_t>(i)])] = j;
        mj[static_cast<size_t>(slot[static_cast<size_t>(j)])] = i;
        const int64_t delta = cost(mi) + cost(mj) - before;
        if (delta < bestDelta) {
          bestDelta = delta;
          bi = i;
          bj = j;
        }
      }
    }
    if (bi < 0) break;
    const int gi = group[static_cast<size_t>(bi)];
    const int gj = group[static_cast<size_t>(bj)];
    members[static_cast<size_t>(gi)][static_cast<size_t>(slot[static_cast<size_t>(bi)])] = bj;
    members[static_cast<size_t>(gj)][static_cast<size_t>(slot[static_cast<size_t>(bj)])] = bi;
    std::swap(group[static_cast<size_t>(bi)], group[static_cast<size_t>(bj)]);
    std::swap(slot[static_cast<size_t>(bi)], slot[static_cast<size_t>(bj)]);
  }
  if (seatingCost != nullptr) {
    *seatingCost = 0;
    for (const auto& m : members) *seatingCost += cost(m);
  }
  std::vector<int> result(static_cast<size_t>(n), 0);
  for (int p = 0; p < n; ++p) result[static_cast<size_t>(p)] = group[static_cast<size_t>(p)] + 1;
  return result;
}

// The plain search restarted: the best of the descents from the standings
// and from kRestarts random seatings.
std::vector<int> RestartSearch(const History& h, uint64_t seed) {
  int64_t bestCost = 0;
  std::vector<int> best = LocalSearch(h, 0, &bestCost);
  for (int k = 1; k <= kRestarts; ++k) {
    int64_t cost = 0;
    std::vector<int> seating =
        LocalSearch(h, seed * 1000 + static_cast<uint64_t>(h.table.size()) * 100 + static_cast<uint64_t>(k), &cost);
    if (cost < bestCost) {
      bestCost = cost;
      best = std::move(seating);
    }
  }
  return best;
}

std::string PointsText(double points) {
  char text[32];
  if (points == std::floor(points)) {
    std::snprintf(text, sizeof text, "%.0f", points);
  } else {
    std::snprintf(text, sizeof text, "%.2f", points);
  }
  return text;
}

struct Totals {
  long repeats = 0;
  double spreadSum = 0;
  long tables = 0;
  double seconds = 0;
  long rounds = 0;
  double maxSeconds = 0;
  double lateSeconds = 0;
  long lateRounds = 0;
};

enum class Method { kDescribed, kLocalSearch, kRestartSearch, kFewerRepeats };
constexpr Method kMethods[] = {Method::kDescribed, Method::kLocalSearch, Method::kRestartSearch,
                               Method::kFewerRepeats};

void Tournament(Method method, int players, int rounds, uint64_t seed, Totals& totals) {
  History h;
  h.players = players;
  std::vector<double> strength(static_cast<size_t>(players));
  for (int p = 0; p < players; ++p) strength[static_cast<size_t>(p)] = Normal(seed * 1000003 + static_cast<uint64_t>(p));

  NoDialogs dialogs;
  StringPairingClipboard clipboard;
  SilentPairingView view;
  PairingEngine engine(dialogs, clipboard, view);
  engine.SetPlayerCount(players);
  engine.LayoutGrid();
  engine.SetFewerRepeats(method == Method::kFewerRepeats);

  for (int r = 1; r <= rounds; ++r) {
    std::vector<int> table(static_cast<size_t>(players));
    const Clock::time_point start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    if (method == Method::kLocalSearch) {
      table = LocalSearch(h);
    } else if (method == Method::kRestartSearch) {
      table = RestartSearch(h, seed);
    } else {
      engine.FullPairing();
      for (int p = 0; p < players; ++p)
        table[static_cast<size_t>(p)] = std::stoi(engine.Grid().Cell(p + 1, 3 * r - 2));
    }
    const double seconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    totals.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++totals.rounds;
    totals.maxSeconds = std::max(totals.maxSeconds, seconds);
    if (3 * r > 2 * rounds) {
      totals.lateSeconds += seconds;
      ++totals.lateRounds;
    }

    // Repeats and spreads of this seating.
    std::vector<std::vector<int>> at(static_cast<size_t>(players / 4 + 2));
    for (int p = 0; p < players; ++p) {
      const int t = table[static_cast<size_t>(p)];
      if (t > 0) {
        if (static_cast<size_t>(t) >= at.size()) at.resize(static_cast<size_t>(t) + 1);
        at[static_cast<size_t>(t)].push_back(p);
      }
    }
    std::vector<double> roundPoints(static_cast<size_t>(players), 0.0);
    std::vector<int64_t> roundScore(static_cast<size_t>(players), 0);
    for (const std::vector<int>& seated : at) {
      if (seated.empty()) continue;
      double lo = 1e300;
      double hi = -1e300;
      for (size_t a = 0; a < seated.size(); ++a) {
        lo = std::min(lo, h.Total(seated[a]));
        hi = std::max(hi, h.Total(seated[a]));
        for (size_t b = a + 1; b < seated.size(); ++b) {
          if (h.Meetings(seated[a], seated[b]) > 0) ++totals.repeats;
        }
      }
      totals.spreadSum += hi - lo;
      ++totals.tables;
      // The game: scores around 0, then points by place.
      std::vector<std::optional<int64_t>> score;
      for (const int p : seated) {
        score.push_back(std::llround(
            12 * strength[static_cast<size_t>(p)] +
            15 * Normal(seed * 7919 + static_cast<uint64_t>(r) * 104729 + static_cast<uint64_t>(p))));
      }
      const std::vector<std::optional<int>> points = AwardTablePoints(score);
      for (size_t a = 0; a < seated.size(); ++a) {
        roundPoints[static_cast<size_t>(seated[a])] = *points[a];
        roundScore[static_cast<size_t>(seated[a])] = *score[a];
      }
    }
    h.table.push_back(table);
    h.points.push_back(roundPoints);
    if (method == Method::kDescribed || method == Method::kFewerRepeats) {
      for (int p = 0; p < players; ++p) {
        engine.Grid().SetCell(p + 1, 3 * r - 1, PointsText(roundPoints[static_cast<size_t>(p)]));
        engine.Grid().SetCell(p + 1, 3 * r, std::to_string(roundScore[static_cast<size_t>(p)]));
      }
    }
  }
}

const char* Name(Method method) {
  switch (method) {
    case Method::kDescribed:
      return "described";
    case Method::kLocalSearch:
      return "local-search";
    case Method::kRestartSearch:
      return "restart-search";
    case Method::kFewerRepeats:
      return "fewer-repeats";
  }
  return "?";
}

}  // namespace

// Arguments: "all" runs the matching program's method at every size (at
// 128 players it takes long); a number runs that size only; a method's name
// runs that method only.
int main(int argc, char** argv) {
  bool all = false;
  int only = 0;
  std::string onlyMethod;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "all") {
      all = true;
    } else if (std::isdigit(static_cast<unsigned char>(arg[0]))) {
      only = std::atoi(argv[i]);
    } else {
      onlyMethod = arg;
    }
  }
  SetWmatchProgram(PELVARO_WMATCH_PATH);
  char dir[] = "/tmp/bench_seating.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
    std::perror("bench_seating: temporary directory");
    return 1;
  }
  struct Size {
    int players;
    int rounds;
  };
  const Size sizes[] = {{16, 5}, {32, 7}, {64, 9}, {128, 9}};
  int status = 0;
  try {
    for (const Size& size : sizes) {
      if (only != 0 && size.players != only) continue;
      Totals byMethod[4];
      for (const Method method : kMethods) {
        if (method == Method::kDescribed && size.players > 64 && !all) continue;
        if (!onlyMethod.empty() && onlyMethod != Name(method)) continue;
        Totals& t = byMethod[static_cast<int>(method)];
        for (uint64_t seed = 1; seed <= kSeeds; ++seed) Tournament(method, size.players, size.rounds, seed, t);
        std::printf(
            "method=%s players=%d rounds=%d seeds=%d repeats=%ld mean_spread=%.2f ms_per_round=%.2f "
            "max_cpu_ms=%.1f late_cpu_ms=%.1f\n",
            Name(method), size.players, size.rounds, kSeeds, t.repeats,
            t.spreadSum / static_cast<double>(t.tables), 1000.0 * t.seconds / static_cast<double>(t.rounds),
            1000.0 * t.maxSeconds, 1000.0 * t.lateSeconds / static_cast<double>(std::max(1L, t.lateRounds)));
        std::fflush(stdout);
      }
      const Totals& restart = byMethod[static_cast<int>(Method::kRestartSearch)];
      const Totals& fewer = byMethod[static_cast<int>(Method::kFewerRepeats)];
      std::printf("op=repeats players=%d rounds=%d fewer=%ld restart=%ld ratio=%.3f\n", size.players,
                  size.rounds, fewer.repeats, restart.repeats,
                  restart.repeats == 0 ? (fewer.repeats == 0 ? 0.0 : INFINITY)
                                       : static_cast<double>(fewer.repeats) / static_cast<double>(restart.repeats));
      std::printf("op=spread players=%d rounds=%d ratio=%.3f\n", size.players, size.rounds,
                  (fewer.spreadSum / static_cast<double>(fewer.tables)) /
                      (restart.spreadSum / static_cast<double>(restart.tables)));
      std::printf("op=late_round players=%d rounds=%d max_cpu_ms=%.1f late_cpu_ms=%.1f\n", size.players, size.rounds,
                  1000.0 * fewer.maxSeconds,
                  1000.0 * fewer.lateSeconds / static_cast<double>(std::max(1L, fewer.lateRounds)));
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_seating: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(dir, ec);
  return status;
}
