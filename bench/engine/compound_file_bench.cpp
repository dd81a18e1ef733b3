// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a compound file through the engine and reading it back, for
// outputs of 1, 10 and 50 MB and arenas whose frame space is 64 KB, 1 MB and
// 16 MB (each arena also holds the fixed 64 KB work area).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "engine/cfb_builder.h"
#include "engine/errors.h"
#include "engine/formats/compound_file.h"
#include "engine/host/engine_host.h"
#include "peak_memory.h"

namespace {

// Runs inside session.runOperation: opens the store's "work_file" as a document under `job`, then
// finalizes it only if the open succeeded and `finalize` is still true.
class Copy : public engine::OperationBody {
 public:
  explicit Copy(engine::Session& session) : session_(session) {}
  engine::DocumentJob job;
  bool finalize = true;
  void run(engine::EmbeddedFileSystem& fs) override {
    auto doc = engine::openDocument(session_, fs, u"work_file", job);
    if (doc && finalize) engine::finalizeDocument(*doc);
  }

 private:
  engine::Session& session_;
};

using bench_support::peakRssKb;

// Each iteration puts the same built compound file into a fresh store, runs operation 4 on its
// "/Workbook" stream with finalizing, then operation 1 with open only. For MB=10, frames_KB=1024
// the stream is 10 << 20 bytes and the arena kWorkAreaSize + 1,048,576 bytes.
void BM_WriteAndReadBack(benchmark::State& state) {
  const auto megabytes = static_cast<std::size_t>(state.range(0));
  const auto frameBytes = static_cast<std::size_t>(state.range(1)) * 1024;
  const auto input = engine_testing::buildCfb({{u"Workbook", false, engine_testing::patternBytes(megabytes << 20, 1)},
                                               {u"Small", false, engine_testing::patternBytes(1000, 2)}});
  std::vector<std::uint8_t> arena(engine::kWorkAreaSize + frameBytes);
  engine::Session session(arena.data(), arena.size());
  for (auto _ : state) {
    engine::EmbeddedFileSystem fs;
    fs.put(u"work_file", input.bytes.data(), input.bytes.size());
    Copy write(session);
    write.job.reportType = 4;
    write.job.streamOfInterest = u"/Workbook";
    if (session.runOperation(fs, *engine::operationInfo(4), write) != 0) state.SkipWithError("write failed");
    Copy read(session);
    read.job.reportType = 1;
    read.finalize = false;
    if (session.runOperation(fs, *engine::operationInfo(1), read) != 0) state.SkipWithError("read failed");
  }
  // Counts the input's size twice per iteration, once for the write pass and once for the read
  // pass, whatever size the written file ends up.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size() * 2));
  // Carves the same arena again after the runs, so the counter shows how many frames this frame
  // space yields.
  state.counters["frames"] = static_cast<double>(engine::carveArena(arena.data(), arena.size()).frameCount);
  state.counters["peak_rss_mb"] = static_cast<double>(peakRssKb()) / 1024.0;
}

BENCHMARK(BM_WriteAndReadBack)
    ->ArgsProduct({{1, 10, 50}, {64, 1024, 16384}})
    ->ArgNames({"MB", "frames_KB"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
