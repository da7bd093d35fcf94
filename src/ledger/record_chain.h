// The record's chain of row hashes: every row version a station writes to its record (a job, an
// action, a serial value, a counter reset, a block of a series) gets a SHA-256 hash over its
// content and the hash of the row version written before it, in the same transaction. A row
// changed, removed or moved by hand no longer fits the chain, and at a station of a series the
// server's copy of the hashes (which a station cannot change) tells a record rewritten whole.
// The interface the program uses; the SQLite store (ledger/sqlite_chain.h) is behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/production_ledger.h"
#include "ledger/series_server.h"

namespace vx3::ledger {

// What is wrong with a row.
enum class ChainFault : std::uint8_t {
  ContentChanged,     // its columns (or its hash) are not what the chain holds
  RowMissing,         // the chain holds it, the record does not (deleted), or links before it are gone
  OrderChanged,       // its content is whole but stands in another place than the chain's
  NotInChain,         // written outside the program: the chain never held it
  DiffersFromServer,  // the serial server holds it otherwise (ServerDifference says how)
};
// How a row differs from the serial server's copy.
enum class ServerDifference : std::uint8_t {
  None,
  OtherHash,        // both hold it, under other hashes (or other rows under the same number)
  NotOnServer,      // sent (it left the outbox), and the server does not hold it
  NotInRecord,      // the server holds a hashed row the record's chain does not
  ChangedOnServer,  // the server's columns do not give the hash it holds
};
// The names in the command line's JSON ("content_changed", "not_on_server").
std::string_view ChainFaultName(ChainFault fault);
std::string_view ServerDifferenceName(ServerDifference difference);

struct ChainFinding {
  ChainFault fault = ChainFault::ContentChanged;
  ServerDifference server = ServerDifference::None;
  std::string table;
  std::int64_t rowId = 0;
  bool operator==(const ChainFinding&) const = default;
};

// What a comparison with the serial server found agreeing and passed over.
struct ServerComparison {
  std::string station;
  std::int64_t compared = 0;  // rows both hold, compared hash by hash and recomputed from the server's columns
  std::int64_t queued = 0;    // rows still in the outbox: not on the server yet, passed over
  std::int64_t unhashed = 0;  // server rows without a hash (written before the chain): passed over
};

struct ChainReport {
  std::int64_t rows = 0;       // rows on the chain, each checked against its newest link
  std::int64_t links = 0;      // row versions on the chain
  std::int64_t unchained = 0;  // rows written by an earlier version of the program: no hash, not on the chain
  // The first row that differs, in the chain's order (the record's own faults before the
  // server's), and how many differ in all.
  std::optional<ChainFinding> first;
  std::int64_t differences = 0;
  std::optional<ServerComparison> server;  // set when the server's rows were compared
  bool Agrees() const { return differences == 0; }
};

// The serial server's rows of this station, in order, the first `limit` after row number `after`.
using ServerRowPages =
    std::function<SeriesStatus(std::int64_t after, std::size_t limit, std::vector<StationRowHash>& rows)>;

class RecordChain {
 public:
  virtual ~RecordChain() = default;
  // Checks the chain against the record, and with `server` against the station's rows on the
  // serial server (as `station`); a failure of the server leaves `report.server` empty and says
  // why in `serverStatus`. A failed status: the record could not be read.
  virtual LedgerStatus VerifyChain(const ServerRowPages* server, std::string_view station, ChainReport& report,
                                   SeriesStatus& serverStatus) = 0;
};

}  // namespace vx3::ledger
