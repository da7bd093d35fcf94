// The chain of row hashes in a station's SQLite record: the hashed content of a row (fixed
// columns, lengths prefixed, integers as decimal text), SHA-256 from libcrypto, the link each
// row version gets in the writing transaction, and the check of the chain against the record and
// against the serial server's copy. Inside the record's library only.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/record_chain.h"

namespace vx3::ledger {

// A table of the record whose rows are on the chain (and go to the serial server), with the
// columns hashed and sent, in their fixed order. A column added to one of them later is added at
// the end of its list, by a new version of the hashed content.
struct ChainedTable {
  const char* name;
  const char* columns;
};
inline constexpr std::array<ChainedTable, 5> kChainedTables{{
    {"jobs",
     "id,time_local,time_utc,station,device,image_path,checksum,secured_checksum,security,iap_version,"
     "driver_version,rolling_ini,rolling_address,rolling_length,rolling_low_first,rolling_byte_words,"
     "rolling_step,rolling_first,rolling_note,no_serial"},
    {"actions", "id,job_id,time_local,time_utc,day,action,chip,result,open,message,rolling_value,duration_ms"},
    {"serials", "id,ini,value,value_key,state,action_id,once,last_value,last_key,count,seen_utc"},
    {"counter_resets",
     "id,time_local,time_utc,station,job_id,day,last_action,job_done,job_passed,job_failed,"
     "day_done,day_passed,day_failed,job_standalone,day_standalone"},
    {"blocks", "id,time_local,series,server_id,first_value,span,used,state,note"},
}};
const ChainedTable* FindChainedTable(std::string_view name);
std::vector<std::string_view> ColumnsOf(const ChainedTable& table);

// The previous hash of the chain's first link: 64 zeros.
inline constexpr std::string_view kChainStartHash = "0000000000000000000000000000000000000000000000000000000000000000";

// One column's value as the hashed content takes it: none (SQL NULL) or its bytes (an integer
// as its decimal text, a text as its UTF-8 bytes).
using ChainValue = std::optional<std::string>;

// The bytes hashed for a row version: the previous link's hash (64 lower-case hex digits), the
// table's name, then each column's name and value in the table's fixed order. A name, a text or
// a number is its byte length in decimal, a colon and its bytes ("4:jobs", "2:id1:7"); NULL is
// a single "-". Nothing separates the items.
std::string ChainMessage(std::string_view previousHash, std::string_view table,
                         const std::vector<std::string_view>& columns, const std::vector<ChainValue>& values);
// SHA-256 of `bytes` in lower-case hex (OpenSSL's libcrypto).
std::string Sha256Hex(std::string_view bytes);

// json_object('id', <prefix>id, ...) over a table's columns: the row as the outbox carries it.
std::string JsonOfRow(const ChainedTable& table, std::string_view prefix);

// The SQL that puts the chain into a record of layout 5 (the step to layout 6): a hash column in
// each chained table and in the outbox, the chain of links, where it starts in each table, and
// no more outbox triggers (the links queue the rows now).
std::string ChainLayoutStep();

// The chain of one open record. Not thread-safe: the record's lock guards it.
class RowChain {
 public:
  explicit RowChain(sqlite3* db) : db_(db) {}
  ~RowChain();
  RowChain(const RowChain&) = delete;
  RowChain& operator=(const RowChain&) = delete;

  // A write transaction begins: what the chain knew of the last one (its last link, whether the
  // record queues) is read again.
  void BeginTransaction() {
    head_.reset();
    queueing_.reset();
  }

  // Inside the caller's write transaction: row `id` of `table` as it is now becomes the chain's
  // next link (its hash over its content and the last link's hash, in the row's hash column and
  // in the chain), and is queued for the serial server when the record queues. An SQLite result
  // code (SQLITE_OK).
  int Seal(std::string_view table, std::int64_t id);
  // Each row of `table` whose id `select` (one bound parameter, ?1 = `key`, or none) gives.
  int SealEach(std::string_view table, const std::string& select, std::optional<std::int64_t> key = std::nullopt);
  // After the outbox took the rows of the record so far: their newest links know their row numbers.
  int NoteQueuedRows();
  // The outbox was emptied of rows that will never reach the server under this station.
  int ForgetQueuedRows();

  // Inside the caller's read transaction: the check (see RecordChain::VerifyChain).
  int Verify(const ServerRowPages* server, std::string_view station, ChainReport& report, SeriesStatus& serverStatus);

 private:
  sqlite3_stmt* Cached(const std::string& sql, int& rc);
  // The values of the chained columns of row `id` of `table`, and its hash column; rc SQLITE_DONE
  // when there is no such row.
  int ReadRow(const ChainedTable& table, std::int64_t id, std::vector<ChainValue>& values, ChainValue& hash);
  int LastHash(std::optional<std::int64_t> before, std::string& hash);
  // The values of a row sent to the server, from its JSON; false when they cannot be the
  // chained columns (not JSON, a member missing or of another kind).
  bool ValuesOfJson(const ChainedTable& table, const std::string& json, std::vector<ChainValue>& values);
  int VerifyLinks(ChainReport& report);
  int VerifyUnlinkedRows(ChainReport& report);
  int CompareWithServer(const ServerRowPages& server, ChainReport& report, SeriesStatus& serverStatus);
  // The fault of a row whose content does not give its newest link's hash: moved, or changed.
  int Diagnose(const ChainedTable& table, std::int64_t linkSeq, const std::string& linkHash, const std::string& previous,
               const std::vector<ChainValue>& values, const ChainValue& rowHash, bool thorough, ChainFault& fault);
  void Note(ChainReport& report, ChainFinding finding);

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
  // Within one write transaction, which holds the record against every other writer: the last
  // link's hash and whether the record queues rows for the server.
  std::optional<std::string> head_;
  std::optional<bool> queueing_;
};

}  // namespace vx3::ledger
