// Shared main of the benchmark programs: the engine's modules run around the
// benchmarks, and a benchmark named "<work>/ours" is compared with every
// "<work>/<peer>" of the same run; the ratios of their real times are printed
// last (below 1: ours is faster), with the ratio of their CPU times beside.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KRVModules.h"

class TKRVRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the ratio is of the medians, which are reported
    // under the run's name without the repetition suffix.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !FMedians.count(r.run_name.str()))
        FTimes[r.run_name.str()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        FMedians.insert(r.run_name.str());
        FTimes[r.run_name.str()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
      }
    }
  }

  void PrintRatios() const {
    std::printf("\nratio ours / peer (real time; below 1 is faster; CPU time in brackets)\n");
    // Another row of ours ("<work>/ours_<how>", the same work done another
    // way) gets its own ratios against the same peers.
    for (const auto& [name, ours] : FTimes) {
      const auto slash = name.rfind("/ours");
      if (slash == std::string::npos) continue;
      const std::string work = name.substr(0, slash);
      const std::string row = name.substr(0, name.find('/', slash + 1));
      for (const auto& [peerName, peer] : FTimes)
        if (peerName.rfind(work + "/", 0) == 0 && peerName.compare(work.size() + 1, 4, "ours") != 0 &&
            peer.first > 0)
          std::printf("  %-40s %6.3f  [%6.3f]  (vs %s)\n", row.c_str(), ours.first / peer.first,
                      peer.second > 0 ? ours.second / peer.second : 0.0, peerName.c_str());
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> FTimes;  // real, CPU
  std::set<std::string> FMedians;  // the runs whose time is a median
};

// A benchmark program's shared scratch data, made on first use; reset the
// slot (the clean-up of KRVRunBenchmarks) to drop it while the engine runs.
template <class TWorld>
std::unique_ptr<TWorld>& KRVBenchWorldSlot() {
  static std::unique_ptr<TWorld> world;
  return world;
}
template <class TWorld>
TWorld& KRVBenchWorld() {
  std::unique_ptr<TWorld>& world = KRVBenchWorldSlot<TWorld>();
  if (!world) world = std::make_unique<TWorld>();
  return *world;
}

// benchmark::Initialize for every benchmark program. Repetitions run
// interleaved in a random order unless the command line says otherwise
// (--benchmark_enable_random_interleaving=false): a row and its peer then
// share the machine's slow stretches (a disk whose syncs slow down for a
// while, a busy neighbour on the host) instead of one of them meeting a
// stretch alone, which moved a durable save's ratio by up to 2x between two
// runs of the same program.
inline void KRVInitializeBenchmarks(int argc, char** argv) {
  static std::vector<char*> args;
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.assign(argv, argv + argc);
  const bool chosen = std::any_of(args.begin(), args.end(), [](const char* a) {
    return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
  });
  if (!chosen) args.insert(args.begin() + (args.empty() ? 0 : 1), interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

// The body of a benchmark program's main; `cleanUp` (when given) runs after
// the benchmarks, while the engine's modules still run.
inline int KRVRunBenchmarks(int argc, char** argv, const std::function<void()>& cleanUp = {}) {
  KRVStartEngineModules();
  KRVInitializeBenchmarks(argc, argv);
  TKRVRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  if (cleanUp) cleanUp();
  benchmark::Shutdown();
  KRVStopEngineModules();
  return 0;
}
