// What a failed connection to the serial server says of TLS: a certificate the client could not
// verify, a root certificate file it could not use, a server without TLS, a login refused on a
// connection kept unencrypted. Those are refusals the operator must act on, told as such, not as
// a server that cannot be reached.
#pragma once

#include <libpq-fe.h>

#include <string_view>

#include "ledger/series_server.h"

namespace vx3::ledger {

// The kind of TLS failure that the client's `message` (one line) tells of; None when it tells of
// none (the client's own texts are read in English and in the language the client speaks).
TlsRefusal TlsFailureIn(std::string_view message);

// `status` of a connection `conn` that failed with `message` (the client's message on one line)
// made a TLS refusal when it is one: not unreachable, with its kind, its detail and its reason.
// `connection` is the connection string, whose password is masked wherever it shows.
void MarkTlsRefusal(PGconn* conn, std::string_view message, std::string_view connection, SeriesStatus& status);

}  // namespace vx3::ledger
