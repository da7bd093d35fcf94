// The shared series: one issuer of serial values for all stations of a product, on a database
// server, and the factory's one record of every station's rows. The interface the program uses;
// the PostgreSQL store (ledger/pg_series_server.cpp) is behind it, the only SQL for the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/outbox.h"
#include "ledger/production_ledger.h"
#include "ledger/station_blocks.h"

namespace vx3::ledger {

// The server's layout version: its administrator makes and upgrades it, step by step
// (InitSeriesServer); a station only checks it.
inline constexpr int kSeriesSchemaVersion = 5;
// What a hidden password shows in its place.
inline constexpr std::string_view kPasswordMask = "********";

// The connection string as the client library reads it (keyword=value pairs and postgresql://
// addresses), written again as keyword=value pairs with the values of its secrets (the password,
// the client key's sslpassword) replaced by kPasswordMask (all of it kPasswordMask when the
// client cannot read it), so that it is the same whatever the secrets are: the only form of a
// connection string that may reach a log, a status line or the record. In the server's library.
std::string MaskConnectionPassword(std::string_view connection);
// `text` (a server or client message) with every appearance of the whole connection string
// replaced by its masked form. No other part of the text is touched.
std::string WithoutPassword(std::string_view text, std::string_view connection);
// Why the connection string must not be used (empty when it may): one the client cannot read,
// or a postgresql:// address with a raw @ in its password, of which the client would read a
// piece as the host and name it in its messages. The reason quotes the client's message only for
// a string that names no password in any spelling the client reads (percent-encoded included).
std::string ConnectionStringProblem(std::string_view connection);

// A run of values another station holds that this station's Writer used too.
struct ValueConflict {
  std::string otherStation;
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool operator==(const ValueConflict&) const = default;
};

// What a claim of values used on their own gave this station, and what another station holds.
struct ClaimedValues {
  std::vector<ReservedBlock> claimed;
  std::vector<ValueConflict> conflicts;
};

// Why a server operation failed: the server cannot be reached (try again later) or it refused.
// A server that was reached but refused the login (a wrong or missing password, a user it does
// not know, no entry for the station) is `loginRefused`, with the user it refused.
// A layout the station cannot use (`layout`: none yet, older than the program's, or the user
// without the station role) needs its administrator to run `vx3wt-cli series init`.
enum class LayoutNeed : std::uint8_t { None, NoLayout, OlderLayout, NoStationRole };
// A connection that TLS stopped: the server's certificate not verified (an unknown root, a name
// it does not hold, out of date), the root certificate file the string names unusable, a server
// without TLS where the string asks for it, or a login refused on a connection that the string
// keeps unencrypted (sslmode=disable: a server that takes TLS connections only refuses it).
// None of them passes by itself: they are refusals, not a server away.
enum class TlsRefusal : std::uint8_t { None, Unverified, RootCertificate, NotOffered, NotEncrypted };
struct SeriesStatus {
  LedgerStatus status;
  bool unreachable = false;
  bool loginRefused = false;
  LayoutNeed layout = LayoutNeed::None;
  int layoutVersion = 0;  // the server's, with OlderLayout
  std::string user;
  TlsRefusal tls = TlsRefusal::None;
  // With `tls`: the client's message (Unverified, RootCertificate; the password masked) or the
  // connection's sslmode (NotOffered).
  std::string tlsDetail;
  explicit operator bool() const { return status.ok; }
};

// One row of a station's record as the server holds it: its number in the station's order, the
// table and row it is, the hash the station's chain gave it (none for rows written before the
// chain) and its columns as JSON.
struct StationRowHash {
  std::int64_t seq = 0;
  std::string table;
  std::int64_t rowId = 0;
  std::optional<std::string> hash;
  std::string row;
};

// Where the server's notices and warnings go (the program's log): never to standard error.
using NoticeSink = std::function<void(const std::string& notice)>;

class SeriesServer {
 public:
  virtual ~SeriesServer() = default;

  // The server's notices from now on go to `sink` (none: they are dropped).
  virtual void SetNoticeSink(NoticeSink sink) = 0;

  // Claims `station` for the record of `token`: the first record to claim a name keeps it; a
  // different record asking for a taken name is refused with a message that names it.
  virtual SeriesStatus ClaimStation(std::string_view station, std::string_view token) = 0;

  // Makes the series when it is not on the server yet, with `next` as its first value and
  // `last` as the highest value it may ever give (the rolling code's width).
  virtual SeriesStatus JoinSeries(std::string_view series, std::int64_t next, std::int64_t last) = 0;

  // Reserves `span` values of `series` for `station` in one transaction on the locked series
  // row. `request` names the reservation: asked again (the answer was lost with the
  // connection), it gives back the block it made, never a second one.
  // The block starts past every block of the series ever given out, whatever the series row's next
  // value says, and at `atLeast` or above (values at or below what this station's Writer holds
  // are never given to it again).
  virtual SeriesStatus ReserveBlock(std::string_view series, std::string_view station, std::string_view request,
                                    std::int64_t span, std::int64_t atLeast, ReservedBlock& block) = 0;

  // Values first .. last that the Writer of `station` used on its own (stand-alone runs past the
  // station's block). In one transaction: the runs of those values that no block of another
  // station holds become blocks of `station` of kind "beyond" (returned in `claimed`), and the
  // series' next value moves past `last`; the runs another station holds are real duplicates on
  // the line: each is a row of the server's conflicts table and is returned in `conflicts`.
  // `request` names the claim as for ReserveBlock: asked again, it answers the same.
  virtual SeriesStatus ClaimUsedValues(std::string_view series, std::string_view station, std::string_view request,
                                       std::int64_t first, std::int64_t last, ClaimedValues& claimed) = 0;

  // How many conflicts the server holds for `station` in `series`.
  virtual SeriesStatus ConflictCount(std::string_view series, std::string_view station, std::int64_t& count) = 0;

  // Stores a station's rows, in order, each once: a row the server holds already byte for byte is
  // passed over; a different row under the same number is refused (nothing of the batch is
  // stored), as is a `token` that is not the one that claimed `station`.
  // `applied` is the station's highest row number on the server afterwards.
  virtual SeriesStatus SendRows(std::string_view station, std::string_view token, const std::vector<OutboxRow>& rows,
                                std::int64_t& applied) = 0;

  // The station's highest row number on the server (0 when none).
  virtual SeriesStatus AppliedRows(std::string_view station, std::int64_t& applied) = 0;

  // Up to `limit` of the rows the server holds for `station`, in the station's order, after row
  // number `after`, with their hashes: what the station's record is compared with. Only the
  // record of `token` (the one that claimed the name) reads them; a name no record claimed holds
  // none.
  virtual SeriesStatus RowHashes(std::string_view station, std::string_view token, std::int64_t after,
                                 std::size_t limit, std::vector<StationRowHash>& rows) = 0;
};

struct SeriesServerOptions {
  // Seconds to wait for the server to answer a connection before calling it unreachable.
  int connectTimeoutSeconds = 3;
};

// A station's connection to the server of `connection` (libpq's connection string). It connects
// when first used, checks that the layout is this program's (it never makes or changes it), and
// connects again after the server went away. Built where the client library is (not in the
// Windows cross build).
std::unique_ptr<SeriesServer> OpenSeriesServer(std::string connection, const SeriesServerOptions& options = {});

// The names of the roles the layout makes: the owner of every table and function, and the
// role a station's user is given.
inline constexpr std::string_view kSeriesOwnerRole = "vx3wt_owner";
inline constexpr std::string_view kSeriesStationRole = "vx3wt_station";

struct SeriesInitOptions {
  SeriesServerOptions server;
  // The users (login roles the administrator made) given the station role.
  std::vector<std::string> grants;
  // The layout version to bring the server to: this program's, or an older one (tests of the
  // upgrade).
  int version = kSeriesSchemaVersion;
  NoticeSink notices;
};

// What the administrator's run did.
struct SeriesInitReport {
  int fromVersion = 0;  // 0: the server held no layout
  int toVersion = 0;
  std::vector<std::string> granted;
};

// The administrator's run: makes the layout on the server of `connection`, or brings it up to
// this version, with the owner and station roles, in one transaction; gives the station role to
// `options.grants`. The connection's user must be able to make roles and own the layout's
// objects (a superuser, or a user with CREATEROLE that owns the database).
SeriesStatus InitSeriesServer(std::string connection, const SeriesInitOptions& options, SeriesInitReport& report);

}  // namespace vx3::ledger
