/*
 * Builds and checks a hash chain over the rows of the chained tables. Seal reads a row's fixed
 * columns, hashes them after the previous link's hash through ChainMessage and Sha256Hex, writes
 * that hash into the row, may copy the row into the outbox, and appends a link to the chain table.
 * Verify walks the links in seq order and recomputes each row's newest hash, counts rows that have
 * no link, and can merge the links sent through the outbox with the server's pages by sequence
 * number. Prepared statements are cached by their SQL text, and Use resets them after each use.
 * head_ and queueing_ carry the last link's hash and the queueing flag from one Seal to the next
 * within a transaction, and BeginTransaction clears them.
 */
#include "ledger/sqlite_chain.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace vx3::ledger {
namespace {

// Rows asked of the serial server per round trip when the record is compared with it.
constexpr std::size_t kServerPageRows = 2000;

// A cached statement in use: reset, and its parameters cleared, when the use ends.
class Use {
 public:
  // Takes no ownership: the statement stays in statements_ and is finalized by ~RowChain. A null
  // statement is accepted and left alone.
  explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Use() {
    if (stmt_ != nullptr) {
      // Resetting ends any half-stepped read before the statement's next use. Clearing the
      // bindings means a later use that binds fewer parameters sees NULL rather than an earlier
      // value.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  // A copy would reset and clear the same statement twice, possibly in the middle of another use.
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may view a temporary that dies before
// the step. The explicit length means the text needs no terminating NUL.
int BindText(sqlite3_stmt* stmt, int at, std::string_view text) {
  return sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A column's value as the hashed content takes it.
ChainValue ColumnValue(sqlite3_stmt* stmt, int column) {
  // The value follows the storage class of this row's value. The integer 7 becomes "7", and a REAL
  // falls to the default branch and is read as SQLite's text form of the number.
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(stmt, column));
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      // sqlite3_column_blob gives a null pointer for a zero-length blob, so the guard turns that
      // case into an empty string.
      return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
  }
}

// NULL reads as an empty string here, so a NULL hash column and an empty one look the same to
// callers.
std::string ColumnText(sqlite3_stmt* stmt, int column) { return ColumnValue(stmt, column).value_or(std::string()); }

// Prefixing each item with its length keeps item boundaries unambiguous, so "ab" then "c" hashes
// differently from "a" then "bc". For example, "abc" is appended as "3:abc".
void AppendItem(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

// The chained tables' columns, split once.
const std::vector<std::string_view>& Columns(const ChainedTable& table) {
  // Built on the first call (C++ guarantees a thread-safe one-time initialization), holding one
  // split list per entry of kChainedTables.
  static const std::array<std::vector<std::string_view>, kChainedTables.size()> columns = [] {
    std::array<std::vector<std::string_view>, kChainedTables.size()> split;
    for (std::size_t t = 0; t < kChainedTables.size(); ++t) split[t] = ColumnsOf(kChainedTables[t]);
    return split;
  }();
  // The index comes from pointer arithmetic, so `table` must be an element of kChainedTables
  // itself and not a copy. Pointers from FindChainedTable meet this.
  return columns[static_cast<std::size_t>(&table - kChainedTables.data())];
}

// The statements a link needs for each chained table, written once.
struct TableSql {
  std::string read;   // the chained columns and the hash of a row
  std::string set;    // the row's hash
  std::string queue;  // the row to the outbox, when the record queues
};
const TableSql& SqlOf(const ChainedTable& table) {
  static const std::array<TableSql, kChainedTables.size()> sql = [] {
    std::array<TableSql, kChainedTables.size()> made;
    for (std::size_t t = 0; t < kChainedTables.size(); ++t) {
      const ChainedTable& chained = kChainedTables[t];
      // The chained columns come first in list order and the hash comes last; ReadRow relies on
      // hash being the final column.
      made[t].read = fmt::format("SELECT {}, hash FROM {} WHERE id = ?1", chained.columns, chained.name);
      made[t].set = fmt::format("UPDATE {} SET hash = ?1 WHERE id = ?2", chained.name);
      // The insert copies the row and its just-written hash with a SELECT, so the outbox gets
      // exactly what was hashed. When queueing is not 1, the WHERE clause makes it insert nothing,
      // which Seal sees through sqlite3_changes.
      made[t].queue = fmt::format("INSERT INTO outbox(table_name, row_id, row, hash) SELECT '{0}', id, {1}, hash"
                                  " FROM {0} WHERE id = ?1 AND (SELECT queueing FROM outbox_state) = 1",
                                  chained.name, JsonOfRow(chained, ""));
    }
    return made;
  }();
  return sql[static_cast<std::size_t>(&table - kChainedTables.data())];
}

}  // namespace

// A linear search over the five entries. It returns a pointer into kChainedTables, which Columns
// and SqlOf require.
const ChainedTable* FindChainedTable(std::string_view name) {
  for (const ChainedTable& table : kChainedTables) {
    if (name == table.name) return &table;
  }
  return nullptr;
}

// Splits on commas without trimming: "a,b" gives {"a","b"}, "a," gives {"a"}, and an empty list
// gives none. The views point into the static literal, so they outlive the call.
std::vector<std::string_view> ColumnsOf(const ChainedTable& table) {
  std::vector<std::string_view> columns;
  std::string_view rest = table.columns;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    columns.push_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return columns;
}

std::string ChainMessage(std::string_view previousHash, std::string_view table,
                         const std::vector<std::string_view>& columns, const std::vector<ChainValue>& values) {
  std::string message;
  message.reserve(256);
  AppendItem(message, previousHash);
  AppendItem(message, table);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    AppendItem(message, columns[i]);
    // If there are fewer values than columns, each missing value is hashed as NULL ("-"); extra
    // values are ignored.
    const ChainValue& value = i < values.size() ? values[i] : ChainValue();
    if (value) {
      AppendItem(message, *value);
    } else {
      message += '-';
    }
  }
  return message;
}

namespace {

// Each byte becomes two lower-case digits, high nibble first: 0xA5 gives "a5".
std::string HexOf(const unsigned char* digest, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace

#ifdef _WIN32
// Windows' own SHA-256 (CNG): the algorithm is opened once; each hash is an object of its own.
std::string Sha256Hex(std::string_view bytes) {
  // The provider is opened once in a function-local static and closed at exit. If it failed to
  // open, every call returns an empty string, which Seal reports as SQLITE_ERROR.
  struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Algorithm() {
      if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) handle = nullptr;
    }
    ~Algorithm() {
      if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
    }
  };
  static const Algorithm kSha256;
  if (kSha256.handle == nullptr) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(kSha256.handle, &hash, nullptr, 0, nullptr, 0, 0))) return {};
  unsigned char digest[32];
  bool ok = true;
  for (std::string_view rest = bytes; ok && !rest.empty();) {
    // BCryptHashData takes a ULONG length, so the input is fed in pieces of at most 2^30 bytes; 3
    // GiB goes in as three pieces.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
    ok = BCRYPT_SUCCESS(
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), chunk, 0));
    rest.remove_prefix(chunk);
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  // The hash object is destroyed on every path once it has been created, including after a failed
  // step.
  BCryptDestroyHash(hash);
  return ok ? HexOf(digest, sizeof digest) : std::string();
}
#else
std::string Sha256Hex(std::string_view bytes) {
  // The digest is fetched from libcrypto's provider once, and each thread keeps a context: a
  // fetch and a context for each row would cost more than the hash.
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  // Each thread reuses its own context. EVP_DigestInit_ex2 reinitializes it on every call, so no
  // state carries over between rows.
  thread_local Context context;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The checks short-circuit, so the first failing step makes the result an empty string.
  if (kSha256 == nullptr || context.ctx == nullptr || EVP_DigestInit_ex2(context.ctx, kSha256, nullptr) != 1 ||
      EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.ctx, digest, &length) != 1) {
    return {};
  }
  return HexOf(digest, length);
}
#endif

// The prefix qualifies each column: prefix "r." gives
// json_object('id',r.id,'job_id',r.job_id,...). SqlOf passes an empty prefix, which gives bare
// column names.
std::string JsonOfRow(const ChainedTable& table, std::string_view prefix) {
  std::string out = "json_object(";
  bool first = true;
  for (const std::string_view column : ColumnsOf(table)) {
    out += fmt::format("{}'{}',{}{}", first ? "" : ",", column, prefix, column);
    first = false;
  }
  return out + ")";
}

// chain.seq is an INTEGER PRIMARY KEY, so links on the new empty table are numbered from 1 upward,
// which VerifyLinks expects. chain_start records each table's highest id at this step (0 when the
// table is empty), so rows up to that id may stay without a link.
std::string ChainLayoutStep() {
  std::string sql;
  for (const ChainedTable& table : kChainedTables) sql += fmt::format("ALTER TABLE {} ADD COLUMN hash TEXT;\n", table.name);
  sql += R"sql(
ALTER TABLE outbox ADD COLUMN hash TEXT;
CREATE TABLE chain(
  seq INTEGER PRIMARY KEY,
  table_name TEXT NOT NULL, row_id INTEGER NOT NULL, hash TEXT NOT NULL, outbox_seq INTEGER);
CREATE INDEX chain_by_row ON chain(table_name, row_id);
CREATE TABLE chain_start(table_name TEXT PRIMARY KEY, after_id INTEGER NOT NULL) WITHOUT ROWID;
)sql";
  for (const ChainedTable& table : kChainedTables) {
    sql += fmt::format("INSERT INTO chain_start(table_name, after_id) SELECT '{0}', COALESCE(max(id), 0) FROM {0};\n",
                       table.name);
    // IF EXISTS keeps the script valid on a record that lacks either trigger.
    for (const char* event : {"insert", "update"}) {
      sql += fmt::format("DROP TRIGGER IF EXISTS {}_to_outbox_on_{};\n", table.name, event);
    }
  }
  return sql;
}

RowChain::~RowChain() {
  // Every statement prepared through Cached is finalized here, so db_ must still be a valid
  // connection when the chain is destroyed.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
}

// The same SQL text always yields the same statement, so two uses of one text must not overlap. A
// failed prepare caches nothing and returns its code through rc, so a later call tries again.
sqlite3_stmt* RowChain::Cached(const std::string& sql, int& rc) {
  if (const auto found = statements_.find(sql); found != statements_.end()) {
    rc = SQLITE_OK;
    return found->second;
  }
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

// The value count is the column count minus the trailing hash, and the values follow the table's
// fixed column order.
int RowChain::ReadRow(const ChainedTable& table, std::int64_t id, std::vector<ChainValue>& values, ChainValue& hash) {
  int rc = SQLITE_OK;
  sqlite3_stmt* read = Cached(SqlOf(table).read, rc);
  if (read == nullptr) return rc;
  const Use use(read);
  sqlite3_bind_int64(read, 1, id);
  rc = sqlite3_step(read);
  // SQLITE_DONE (no such row) is passed through for callers to treat as a missing row.
  if (rc != SQLITE_ROW) return rc;
  const int count = sqlite3_column_count(read) - 1;
  values.clear();
  for (int column = 0; column < count; ++column) values.push_back(ColumnValue(read, column));
  hash = ColumnValue(read, count);
  return SQLITE_ROW;
}

// With `before`, the result is the hash of the link just before seq `before`; without it, the
// newest link. An empty chain, or no earlier link, gives kChainStartHash with SQLITE_OK.
int RowChain::LastHash(std::optional<std::int64_t> before, std::string& hash) {
  int rc = SQLITE_OK;
  sqlite3_stmt* last = Cached(before ? "SELECT hash FROM chain WHERE seq < ?1 ORDER BY seq DESC LIMIT 1"
                                     : "SELECT hash FROM chain ORDER BY seq DESC LIMIT 1",
                              rc);
  if (last == nullptr) return rc;
  const Use use(last);
  if (before) sqlite3_bind_int64(last, 1, *before);
  rc = sqlite3_step(last);
  if (rc == SQLITE_ROW) {
    hash = ColumnText(last, 0);
    return SQLITE_OK;
  }
  hash = std::string(kChainStartHash);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int RowChain::Seal(std::string_view tableName, std::int64_t id) {
  const ChainedTable* table = FindChainedTable(tableName);
  if (table == nullptr) return SQLITE_MISUSE;
  // Whatever fails below gives the transaction up: what was known of it is read again.
  std::optional<std::string> head = std::move(head_);
  head_.reset();
  std::vector<ChainValue> values;
  ChainValue rowHash;
  int rc = ReadRow(*table, id, values, rowHash);
  // A row that is not there has nothing to seal (the statement before changed none).
  if (rc == SQLITE_DONE) {
    head_ = std::move(head);
    return SQLITE_OK;
  }
  if (rc != SQLITE_ROW) return rc;
  // On the first Seal of a transaction, the chain's newest link is read from the table.
  if (!head) {
    head.emplace();
    if (rc = LastHash(std::nullopt, *head); rc != SQLITE_OK) return rc;
  }
  // The hash covers *head, so the same content sealed after a different link gets a different
  // hash.
  const std::string hash = Sha256Hex(ChainMessage(*head, table->name, Columns(*table), values));
  if (hash.empty()) return SQLITE_ERROR;

  sqlite3_stmt* set = Cached(SqlOf(*table).set, rc);
  if (set == nullptr) return rc;
  {
    const Use use(set);
    BindText(set, 1, hash);
    sqlite3_bind_int64(set, 2, id);
    if (rc = sqlite3_step(set); rc != SQLITE_DONE) return rc;
  }
  // The queueing flag is read once per transaction. A missing outbox_state row counts as not
  // queueing.
  if (!queueing_) {
    sqlite3_stmt* state = Cached("SELECT queueing FROM outbox_state", rc);
    if (state == nullptr) return rc;
    const Use use(state);
    if (rc = sqlite3_step(state); rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    queueing_ = rc == SQLITE_ROW && sqlite3_column_int64(state, 0) == 1;
  }
  // The row goes to the outbox with its hash, in the same transaction, once the record queues.
  std::optional<std::int64_t> outboxSeq;
  if (*queueing_) {
    sqlite3_stmt* queue = Cached(SqlOf(*table).queue, rc);
    if (queue == nullptr) return rc;
    const Use use(queue);
    sqlite3_bind_int64(queue, 1, id);
    if (rc = sqlite3_step(queue); rc != SQLITE_DONE) return rc;
    // The outbox row's rowid becomes the link's outbox_seq, which CompareWithServer matches
    // against outbox.seq.
    if (sqlite3_changes(db_) > 0) outboxSeq = sqlite3_last_insert_rowid(db_);
  }
  sqlite3_stmt* link =
      Cached("INSERT INTO chain(table_name, row_id, hash, outbox_seq) VALUES(?1, ?2, ?3, ?4)", rc);
  if (link == nullptr) return rc;
  const Use use(link);
  BindText(link, 1, table->name);
  sqlite3_bind_int64(link, 2, id);
  BindText(link, 3, hash);
  // A NULL outbox_seq marks a link whose row was not queued; NoteQueuedRows may fill it in later.
  if (outboxSeq) sqlite3_bind_int64(link, 4, *outboxSeq); else sqlite3_bind_null(link, 4);
  if (rc = sqlite3_step(link); rc != SQLITE_DONE) return rc;
  // head_ is set only after the link is written, so the next Seal chains on this hash without a
  // query.
  head_ = hash;
  return SQLITE_OK;
}

int RowChain::SealEach(std::string_view table, const std::string& select, std::optional<std::int64_t> key) {
  int rc = SQLITE_OK;
  sqlite3_stmt* ids = Cached(select, rc);
  if (ids == nullptr) return rc;
  std::vector<std::int64_t> found;
  {
    const Use use(ids);
    if (key) sqlite3_bind_int64(ids, 1, *key);
    while ((rc = sqlite3_step(ids)) == SQLITE_ROW) found.push_back(sqlite3_column_int64(ids, 0));
    if (rc != SQLITE_DONE) return rc;
  }
  for (const std::int64_t id : found) {
    if (rc = Seal(table, id); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int RowChain::NoteQueuedRows() {
  // Only links without a number are filled in, from an outbox row with the same table, row id and
  // hash.
  return sqlite3_exec(db_,
                      "UPDATE chain SET outbox_seq = o.seq FROM outbox o WHERE chain.outbox_seq IS NULL"
                      " AND o.hash IS NOT NULL AND o.table_name = chain.table_name AND o.row_id = chain.row_id"
                      " AND o.hash = chain.hash",
                      nullptr, nullptr, nullptr);
}

int RowChain::ForgetQueuedRows() {
  // Clears every link's outbox number, so CompareWithServer no longer expects those rows on the
  // server.
  return sqlite3_exec(db_, "UPDATE chain SET outbox_seq = NULL WHERE outbox_seq IS NOT NULL", nullptr, nullptr, nullptr);
}

void RowChain::Note(ChainReport& report, ChainFinding finding) {
  // Every finding is counted, but only the first one is kept in detail.
  ++report.differences;
  if (!report.first) report.first = std::move(finding);
}

int RowChain::Diagnose(const ChainedTable& table, std::int64_t linkSeq, const std::string& linkHash,
                       const std::string& previous, const std::vector<ChainValue>& values, const ChainValue& rowHash,
                       bool thorough, ChainFault& fault) {
  // The default verdict, which stands whenever the closer look below finds nothing.
  fault = ChainFault::ContentChanged;
  // Only the first row named is looked at this closely: each look reads the whole chain.
  if (!thorough) return SQLITE_OK;
  int rc = SQLITE_OK;
  // The row's hash column holds a hash other than its link's. If another link carries that hash,
  // the row holds another link's content and hash, so the order changed.
  if (rowHash && *rowHash != linkHash) {
    // The row holds the hash of another link: another row's content and hash stand in its place.
    sqlite3_stmt* other = Cached("SELECT 1 FROM chain WHERE hash = ?1 AND seq <> ?2 LIMIT 1", rc);
    if (other == nullptr) return rc;
    const Use use(other);
    BindText(other, 1, *rowHash);
    sqlite3_bind_int64(other, 2, linkSeq);
    rc = sqlite3_step(other);
    if (rc == SQLITE_ROW) fault = ChainFault::OrderChanged;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  // The row and its link agree, but not with the link before: the row is whole and the links
  // were put in another order when another link's hash gives it.
  sqlite3_stmt* hashes = Cached("SELECT hash FROM chain WHERE seq <> ?1", rc);
  if (hashes == nullptr) return rc;
  const Use use(hashes);
  sqlite3_bind_int64(hashes, 1, linkSeq);
  const std::vector<std::string_view>& columns = Columns(table);
  while ((rc = sqlite3_step(hashes)) == SQLITE_ROW) {
    const std::string candidate = ColumnText(hashes, 0);
    // The real previous hash was already shown not to give linkHash.
    if (candidate == previous) continue;
    if (Sha256Hex(ChainMessage(candidate, table.name, columns, values)) == linkHash) {
      fault = ChainFault::OrderChanged;
      return SQLITE_OK;
    }
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int RowChain::VerifyLinks(ChainReport& report) {
  int rc = SQLITE_OK;
  // The window column marks the link with the highest seq for each row. Only that newest link is
  // checked against the row's current content, because older links describe versions that were
  // overwritten.
  sqlite3_stmt* links = Cached(
      "SELECT seq, table_name, row_id, hash, seq = max(seq) OVER (PARTITION BY table_name, row_id) FROM chain"
      " ORDER BY seq",
      rc);
  if (links == nullptr) return rc;
  const Use use(links);
  // previous takes each link's stored hash, not a recomputed one, so one changed row produces one
  // finding instead of failing every later link.
  std::string previous(kChainStartHash);
  // With seqs 1, 2 and 4, the gap is noted with id 3, and expected continues at 5.
  std::int64_t expected = 1;
  std::vector<ChainValue> values;
  while ((rc = sqlite3_step(links)) == SQLITE_ROW) {
    const std::int64_t seq = sqlite3_column_int64(links, 0);
    const std::string tableName = ColumnText(links, 1);
    const std::int64_t rowId = sqlite3_column_int64(links, 2);
    std::string linkHash = ColumnText(links, 3);
    const bool newest = sqlite3_column_int64(links, 4) != 0;
    ++report.links;
    // The links are numbered one after the other: a gap is links taken out, named by the first
    // number missing (its row is not known any more).
    const bool gap = seq != expected;
    if (gap) Note(report, {ChainFault::RowMissing, ServerDifference::None, "chain", expected});
    expected = seq + 1;
    if (newest) {
      ++report.rows;
      const ChainedTable* table = FindChainedTable(tableName);
      ChainValue rowHash;
      // A table name not among the chained tables is treated like a missing row.
      const int read = table == nullptr ? SQLITE_DONE : ReadRow(*table, rowId, values, rowHash);
      if (read == SQLITE_DONE) {
        // After a gap the previous hash is not the row's real predecessor, so the row is not
        // checked at all.
        if (!gap) Note(report, {ChainFault::RowMissing, ServerDifference::None, tableName, rowId});
      } else if (read != SQLITE_ROW) {
        return read;
      } else if (!gap) {
        const std::string hash = Sha256Hex(ChainMessage(previous, table->name, Columns(*table), values));
        if (hash != linkHash) {
          ChainFault fault = ChainFault::ContentChanged;
          // thorough is true only while there is no finding yet. Since a Note follows, the full
          // scan in Diagnose runs at most once per Verify.
          if (rc = Diagnose(*table, seq, linkHash, previous, values, rowHash, !report.first.has_value(), fault);
              rc != SQLITE_OK) {
            return rc;
          }
          Note(report, {fault, ServerDifference::None, tableName, rowId});
        } else if (rowHash != linkHash) {
          Note(report, {ChainFault::ContentChanged, ServerDifference::None, tableName, rowId});
        }
      }
    }
    previous = std::move(linkHash);
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int RowChain::VerifyUnlinkedRows(ChainReport& report) {
  for (const ChainedTable& table : kChainedTables) {
    // Rows since the chain began all have links; those before it have none, and no hash, until
    // the program writes them again.
    const std::string unlinked = fmt::format(
        "FROM {0} WHERE NOT EXISTS (SELECT 1 FROM chain c WHERE c.table_name = '{0}' AND c.row_id = {0}.id)"
        " AND {1} (hash IS NOT NULL OR id > COALESCE((SELECT after_id FROM chain_start WHERE table_name = '{0}'), 0))",
        table.name, "{}");
    int rc = SQLITE_OK;
    sqlite3_stmt* outside = Cached("SELECT count(*), min(id) " + fmt::format(fmt::runtime(unlinked), ""), rc);
    if (outside == nullptr) return rc;
    {
      const Use use(outside);
      if (rc = sqlite3_step(outside); rc != SQLITE_ROW) return rc;
      const std::int64_t count = sqlite3_column_int64(outside, 0);
      if (count > 0) {
        Note(report, {ChainFault::NotInChain, ServerDifference::None, table.name, sqlite3_column_int64(outside, 1)});
        // The Note already counted one, so differences grows by exactly `count`, and the detail
        // kept is the smallest such id.
        report.differences += count - 1;
      }
    }
    sqlite3_stmt* before = Cached("SELECT count(*) " + fmt::format(fmt::runtime(unlinked), "NOT"), rc);
    if (before == nullptr) return rc;
    const Use use(before);
    if (rc = sqlite3_step(before); rc != SQLITE_ROW) return rc;
    report.unchained += sqlite3_column_int64(before, 0);
  }
  return SQLITE_OK;
}

bool RowChain::ValuesOfJson(const ChainedTable& table, const std::string& json, std::vector<ChainValue>& values) {
  int rc = SQLITE_OK;
  sqlite3_stmt* members = Cached("SELECT key, type, atom FROM json_each(?1)", rc);
  if (members == nullptr) return false;
  const Use use(members);
  BindText(members, 1, json);
  // Members are keyed by name. When a key repeats, emplace keeps the first value. Members that are
  // not chained columns are ignored.
  std::map<std::string, ChainValue, std::less<>> found;
  while ((rc = sqlite3_step(members)) == SQLITE_ROW) {
    const std::string type = ColumnText(members, 1);
    ChainValue value;
    // Integers are rendered as ColumnValue renders them, so a value hashes the same whether it is
    // read from the table or from the JSON.
    if (type == "integer") {
      value = std::to_string(sqlite3_column_int64(members, 2));
    } else if (type == "text") {
      value = ColumnText(members, 2);
    } else if (type != "null") {
      return false;
    }
    found.emplace(ColumnText(members, 0), std::move(value));
  }
  // Malformed JSON makes json_each fail, so the step returns an error and the result is false.
  if (rc != SQLITE_DONE) return false;
  values.clear();
  for (const std::string_view column : Columns(table)) {
    const auto member = found.find(column);
    if (member == found.end()) return false;
    values.push_back(member->second);
  }
  return true;
}

int RowChain::CompareWithServer(const ServerRowPages& server, ChainReport& report, SeriesStatus& serverStatus) {
  int rc = SQLITE_OK;
  // The links whose rows went to the outbox, in the outbox's order, with whether each still waits
  // there.
  sqlite3_stmt* sent = Cached(
      "SELECT c.outbox_seq, c.seq, c.table_name, c.row_id, c.hash, EXISTS (SELECT 1 FROM outbox o WHERE o.seq = c.outbox_seq)"
      " FROM chain c WHERE c.outbox_seq IS NOT NULL ORDER BY c.outbox_seq",
      rc);
  if (sent == nullptr) return rc;
  const Use use(sent);
  struct Local {
    std::int64_t outboxSeq = 0;
    std::int64_t seq = 0;
    std::string table;
    std::int64_t rowId = 0;
    std::string hash;
    bool queued = false;
  };
  std::optional<Local> local;
  const auto nextLocal = [&]() {
    rc = sqlite3_step(sent);
    if (rc == SQLITE_ROW) {
      local = Local{sqlite3_column_int64(sent, 0), sqlite3_column_int64(sent, 1), ColumnText(sent, 2),
                    sqlite3_column_int64(sent, 3), ColumnText(sent, 4), sqlite3_column_int64(sent, 5) != 0};
      return true;
    }
    local.reset();
    return rc == SQLITE_DONE;
  };
  std::vector<StationRowHash> page;
  std::size_t at = 0;
  bool serverDone = false;
  std::int64_t after = 0;
  // The server's rows a page at a time; false when the server failed (or answered out of order).
  const auto fetch = [&]() -> bool {
    page.clear();
    at = 0;
    // The server is asked for rows after the last seq seen, and every row must lie strictly beyond
    // the one before it.
    serverStatus = server(after, kServerPageRows, page);
    if (!serverStatus) return false;
    for (const StationRowHash& row : page) {
      if (row.seq <= after) {
        serverStatus.status = LedgerStatus::Failed("the serial server did not give the station's rows in order");
        return false;
      }
      after = row.seq;
    }
    serverDone = page.size() < kServerPageRows;
    return true;
  };
  const auto nextServer = [&]() -> bool {
    ++at;
    // Moves within the current page. When the server is done, the index passes the end and the
    // loop sees no remote row; otherwise the next page is fetched, with at reset to 0.
    return at < page.size() || serverDone || fetch();
  };
  ServerComparison comparison;
  std::vector<ChainValue> values;
  // A server failure is not an SQLite error: it goes back in serverStatus, and report.server stays
  // unset.
  if (!fetch()) return SQLITE_OK;
  if (!nextLocal()) return rc;
  while (local || at < page.size()) {
    const StationRowHash* remote = at < page.size() ? &page[at] : nullptr;
    // Outbox numbers and server seqs are compared as one numbering, so a smaller server seq is a
    // server row that no local link sent.
    if (remote != nullptr && (!local || remote->seq < local->outboxSeq)) {
      // A row the server holds that no link of the record sent.
      if (remote->hash) {
        Note(report, {ChainFault::DiffersFromServer, ServerDifference::NotInRecord, remote->table, remote->rowId});
      } else {
        // Server rows without a hash are only counted, not noted as differences.
        ++comparison.unhashed;
      }
      if (!nextServer()) return SQLITE_OK;
      continue;
    }
    if (remote == nullptr || local->outboxSeq < remote->seq) {
      // A row the record queued that the server does not hold: still waiting is no fault.
      if (local->queued) {
        ++comparison.queued;
      } else {
        Note(report, {ChainFault::DiffersFromServer, ServerDifference::NotOnServer, local->table, local->rowId});
      }
      if (!nextLocal()) return rc;
      continue;
    }
    ++comparison.compared;
    // Both sides share the same number but differ in table, row or hash.
    if (!remote->hash || remote->table != local->table || remote->rowId != local->rowId || *remote->hash != local->hash) {
      Note(report, {ChainFault::DiffersFromServer, ServerDifference::OtherHash, local->table, local->rowId});
    } else {
      // The server's columns must give its hash after the record's link before this one.
      std::string previous;
      // The predecessor is the link before this one in the whole chain, not the one before it in
      // the outbox.
      if (rc = LastHash(local->seq, previous); rc != SQLITE_OK) return rc;
      const ChainedTable* table = FindChainedTable(local->table);
      if (table == nullptr || !ValuesOfJson(*table, remote->row, values) ||
          Sha256Hex(ChainMessage(previous, table->name, Columns(*table), values)) != *remote->hash) {
        Note(report, {ChainFault::DiffersFromServer, ServerDifference::ChangedOnServer, local->table, local->rowId});
      }
    }
    if (!nextLocal()) return rc;
    if (!nextServer()) return SQLITE_OK;
  }
  // The comparison is stored only when the merge runs to the end; any early return leaves
  // report.server unset.
  report.server = std::move(comparison);
  return SQLITE_OK;
}

int RowChain::Verify(const ServerRowPages* server, std::string_view station, ChainReport& report,
                     SeriesStatus& serverStatus) {
  // Both outputs are cleared first, so a run that stops early reports only what it reached.
  report = ChainReport{};
  serverStatus = SeriesStatus{};
  if (int rc = VerifyLinks(report); rc != SQLITE_OK) return rc;
  if (int rc = VerifyUnlinkedRows(report); rc != SQLITE_OK) return rc;
  if (server == nullptr) return SQLITE_OK;
  const int rc = CompareWithServer(*server, report, serverStatus);
  // The station name is filled in only when the comparison ran to completion.
  if (report.server) report.server->station = std::string(station);
  return rc;
}

}  // namespace vx3::ledger
