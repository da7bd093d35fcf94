#include "ledger/pg_tls.h"

#if defined(__GLIBC__)
#include <libintl.h>
#endif

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vx3::ledger {
namespace {

constexpr std::string_view kUnverifiedReason = "the serial server's certificate could not be verified: {}";
constexpr std::string_view kRootCertificateReason =
    "the serial server's root certificate (sslrootcert= in Server=) cannot be used: {}";
constexpr std::string_view kNotOfferedReason =
    "the serial server does not take TLS connections, which Server= asks for (sslmode={})";
constexpr std::string_view kNotEncryptedReason =
    "the serial server refused the login of user {} on a connection without TLS (sslmode=disable in Server=): "
    "if it takes TLS connections only, use sslmode=verify-full";

// OpenSSL's reason for a chain it could not verify up to the root it was given (another root, a
// certificate out of date or not yet valid, a self-signed one): the same in every language.
constexpr std::string_view kVerifyFailed = "certificate verify failed";

// The client's own texts of a TLS failure, as its sources write them (its message catalog holds
// their translations under these very texts). A plural text has both forms.
struct ClientText {
  const char* text;
  const char* plural;
  TlsRefusal kind;
};
constexpr ClientText kClientTexts[] = {
    {"server certificate for \"%s\" does not match host name \"%s\"\n", nullptr, TlsRefusal::Unverified},
    {"server certificate for \"%s\" (and %d other name) does not match host name \"%s\"\n",
     "server certificate for \"%s\" (and %d other names) does not match host name \"%s\"\n", TlsRefusal::Unverified},
    {"could not get server's host name from server certificate\n", nullptr, TlsRefusal::Unverified},
    {"root certificate file \"%s\" does not exist\n"
     "Either provide the file or change sslmode to disable server certificate verification.\n",
     nullptr, TlsRefusal::RootCertificate},
    {"could not read root certificate file \"%s\": %s\n", nullptr, TlsRefusal::RootCertificate},
    {"server does not support SSL, but SSL was required\n", nullptr, TlsRefusal::NotOffered},
};
// Less than this of fixed text in a translation could be found in any message.
constexpr std::size_t kLeastFixedText = 8;

// Whether `message` holds what the client writes with the printf format `format`: its fixed
// pieces between the conversions, in order. Only the first line counts: later lines (advice)
// change between versions of the client.
bool Holds(std::string_view message, std::string_view format) {
  format = format.substr(0, format.find('\n'));
  std::size_t at = 0;
  std::size_t fixed = 0;
  while (!format.empty()) {
    const std::size_t conversion = format.find('%');
    const std::string_view piece = format.substr(0, conversion);
    if (!piece.empty()) {
      at = message.find(piece, at);
      if (at == std::string_view::npos) return false;
      at += piece.size();
      fixed += piece.size();
    }
    if (conversion == std::string_view::npos) break;
    std::size_t end = conversion + 1;
    while (end < format.size() && std::isalpha(static_cast<unsigned char>(format[end])) == 0) ++end;
    format = format.substr(std::min(end + 1, format.size()));
  }
  return fixed >= kLeastFixedText;
}

// The forms of a client text the message may be in: the English one and the one the client
// speaks now (its catalog is named after its major version).
std::vector<std::string> FormsOf(const ClientText& text) {
  std::vector<std::string> forms{text.text};
  if (text.plural != nullptr) forms.emplace_back(text.plural);
#if defined(__GLIBC__)
  const std::string domain = fmt::format("libpq5-{}", PQlibVersion() / 10000);
  if (text.plural == nullptr) {
    forms.emplace_back(dgettext(domain.c_str(), text.text));
  } else {
    for (const unsigned long count : {1UL, 2UL, 5UL}) {
      forms.emplace_back(dngettext(domain.c_str(), text.text, text.plural, count));
    }
  }
#endif
  return forms;
}

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// The value of `keyword` the connection used (its string's, the environment's or the default).
std::string UsedOption(PGconn* conn, std::string_view keyword) {
  const std::unique_ptr<PQconninfoOption, OptionsDeleter> options(PQconninfo(conn));
  for (const PQconninfoOption* option = options.get(); option != nullptr && option->keyword != nullptr; ++option) {
    if (keyword == option->keyword) return option->val != nullptr ? option->val : "";
  }
  return {};
}

// A Unix socket's folder (or an abstract socket's name) as host: the client uses no TLS there.
bool OnSocket(PGconn* conn) {
  const char* host = PQhost(conn);
  const std::string_view name = host != nullptr ? host : "";
  return name.empty() || name.front() == '@' || std::filesystem::path(name).is_absolute();
}

}  // namespace

TlsRefusal TlsFailureIn(std::string_view message) {
  if (message.find(kVerifyFailed) != std::string_view::npos) return TlsRefusal::Unverified;
  for (const ClientText& text : kClientTexts) {
    for (const std::string& form : FormsOf(text)) {
      if (Holds(message, form)) return text.kind;
    }
  }
  return TlsRefusal::None;
}

void MarkTlsRefusal(PGconn* conn, std::string_view message, std::string_view connection, SeriesStatus& status) {
  if (conn == nullptr || status) return;
  if (status.loginRefused) {
    if (UsedOption(conn, "sslmode") == "disable" && !OnSocket(conn)) {
      status.tls = TlsRefusal::NotEncrypted;
      status.status = LedgerStatus::Failed(fmt::format(kNotEncryptedReason, status.user));
    }
    return;
  }
  const TlsRefusal kind = TlsFailureIn(message);
  if (kind == TlsRefusal::None || kind == TlsRefusal::NotEncrypted) return;
  status.unreachable = false;
  status.tls = kind;
  std::string_view reason;
  switch (kind) {
    case TlsRefusal::Unverified: reason = kUnverifiedReason; break;
    case TlsRefusal::RootCertificate: reason = kRootCertificateReason; break;
    default: reason = kNotOfferedReason; break;
  }
  status.tlsDetail = kind == TlsRefusal::NotOffered ? UsedOption(conn, "sslmode") : std::string(message);
  status.tlsDetail = WithoutPassword(status.tlsDetail, connection);
  status.status =
      LedgerStatus::Failed(WithoutPassword(fmt::format(fmt::runtime(reason), status.tlsDetail), connection));
}

}  // namespace vx3::ledger
