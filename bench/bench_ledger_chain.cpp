// The record's chain of row hashes: what it adds to a chip's record write (target: under 0.1 ms a
// chip). A chip writes four row versions (its action and serial when the value is issued, both
// again with the result); each is hashed with the link before it and linked, in the writing
// transaction. BM_ChipRecordWrite writes 1,000 chips as chip commands write them, in one
// transaction so that the disk's sync (the same with or without the chain) does not drown the
// figure, with the chain (Arg 1) and without it (Arg 0): the difference of the two per-chip times
// is the chain's cost. BM_HashOneRowVersion is the hashing alone; BM_VerifyChain the whole check
// of a record of 10,000 chips.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ledger/record_chain.h"
#include "ledger/sqlite_chain.h"
#include "ledger/sqlite_ledger.h"
#include "platform/clock.h"
#include "support/ledger_job.h"
#include "support/temp_dir.h"

namespace {

using namespace vx3;

constexpr std::int64_t kChipsPerRun = 1000;
constexpr std::int64_t kVerifiedChips = 10000;

void BM_ChipRecordWrite(benchmark::State& state) {
  const bool chained = state.range(0) != 0;
  testing::TempDir folder;
  platform::SystemClock clock;
  ledger::OpenedLedger opened = ledger::OpenSqliteLedger(folder.path(), clock);
  if (!opened.ledger) {
    state.SkipWithError(opened.status.error.c_str());
    return;
  }
  ledger::JobId job = 0;
  opened.ledger->StartJob(testing::RollingJob(folder.path()), job);
  rolling::RollingWords first{};
  double seconds = 0;
  std::int64_t chips = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ledger::LedgerStatus written = ledger::AppendMeasurementChips(
        *opened.ledger, job, first, kChipsPerRun, {.asCommands = true, .chained = chained});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) {
      state.SkipWithError(written.error.c_str());
      break;
    }
    chips += kChipsPerRun;
    first[1] = static_cast<std::uint16_t>(first[1] + 1);  // the next run's values, past this run's
  }
  state.counters["us_per_chip"] = chips > 0 ? 1e6 * seconds / static_cast<double>(chips) : 0;
  state.SetItemsProcessed(chips);
}
BENCHMARK(BM_ChipRecordWrite)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_HashOneRowVersion(benchmark::State& state) {
  const ledger::ChainedTable& actions = *ledger::FindChainedTable("actions");
  const std::vector<std::string_view> columns = ledger::ColumnsOf(actions);
  const std::vector<ledger::ChainValue> values = {
      "1234567", "42", "2026-12-05T12:00:00.000+08:00", "2026-12-05T04:00:00.000Z", "2026-12-05", "Auto Program", "1",
      "pass", "0", "Blank check OK\r\nAuto Program OK\r\nRolling Code : 00001000\r\n", "00001000", "1500"};
  std::string previous(ledger::kChainStartHash);
  for (auto _ : state) {
    previous = ledger::Sha256Hex(ledger::ChainMessage(previous, "actions", columns, values));
    benchmark::DoNotOptimize(previous);
  }
}
BENCHMARK(BM_HashOneRowVersion);

void BM_VerifyChain(benchmark::State& state) {
  testing::TempDir folder;
  platform::SystemClock clock;
  ledger::OpenedLedger opened = ledger::OpenSqliteLedger(folder.path(), clock);
  if (!opened.ledger) {
    state.SkipWithError(opened.status.error.c_str());
    return;
  }
  ledger::JobId job = 0;
  opened.ledger->StartJob(testing::RollingJob(folder.path()), job);
  ledger::AppendMeasurementChips(*opened.ledger, job, rolling::RollingWords{}, kVerifiedChips, {.asCommands = true});
  ledger::ChainReport report;
  for (auto _ : state) {
    ledger::SeriesStatus serverStatus;
    const ledger::LedgerStatus verified = opened.ledger->Chain()->VerifyChain(nullptr, {}, report, serverStatus);
    if (!verified || !report.Agrees()) {
      state.SkipWithError(verified ? "the record does not agree with its chain" : verified.error.c_str());
      break;
    }
  }
  state.counters["rows"] = static_cast<double>(report.rows);
  state.counters["links"] = static_cast<double>(report.links);
}
BENCHMARK(BM_VerifyChain)->Unit(benchmark::kMillisecond);

}  // namespace
