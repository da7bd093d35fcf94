// Connection strings of the serial server as the client library reads them: the form shown in
// messages (the password blanked), and the strings refused before use because the client would
// read a piece of the password as another setting and name it in its own messages.
#include <libpq-fe.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "ledger/series_server.h"

namespace vx3::ledger {
namespace {

constexpr std::string_view kPasswordKeyword = "password";
constexpr std::string_view kUriSchemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view kUnreadable =
    "the serial server's connection string (Server=) cannot be read by the database client";
constexpr std::string_view kUnreadableWithSecret =
    "the serial server's connection string (Server=) cannot be read by the database client: quote a "
    "password= value that holds spaces, quotes or backslashes ('...', with \\' and \\\\), and percent-encode "
    "the password of a postgresql:// address";
constexpr std::string_view kRawAt =
    "the serial server's address (Server=) holds an @ after its user part: percent-encode the password "
    "(an @ is written %40, a / %2F, a % %25)";

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsDeleter>;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The text after a postgresql:// scheme; nullopt-like empty view and false for the keyword form.
bool UriRest(std::string_view connection, std::string_view& rest) {
  for (const auto scheme : kUriSchemes) {
    if (StartsWith(connection, scheme)) {
      rest = connection.substr(scheme.size());
      return true;
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the string names a password (or the client key's sslpassword) in any spelling the
// client reads: in any case, and percent-encoded in an address's query ("pass%77ord").
bool MentionsPassword(std::string_view connection) {
  std::string lower;
  lower.reserve(connection.size());
  for (std::size_t at = 0; at < connection.size(); ++at) {
    char c = connection[at];
    if (c == '%' && at + 2 < connection.size() && HexDigit(connection[at + 1]) >= 0 &&
        HexDigit(connection[at + 2]) >= 0) {
      c = static_cast<char>(HexDigit(connection[at + 1]) * 16 + HexDigit(connection[at + 2]));
      at += 2;
    }
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower.find(kPasswordKeyword) != std::string::npos;
}

// A setting the client marks as secret (its password, the client key's password): never shown.
bool IsSecret(const PQconninfoOption& option) {
  return kPasswordKeyword == option.keyword || (option.dispchar != nullptr && option.dispchar[0] == '*');
}

Options Parse(std::string_view connection, std::string* error) {
  char* message = nullptr;
  const std::string text(connection);
  Options options(PQconninfoParse(text.c_str(), &message));
  if (message != nullptr) {
    if (error != nullptr) *error = message;
    PQfreemem(message);
  }
  return options;
}

// A value as the keyword form writes it: bare when it has no space, quote or backslash.
std::string Quoted(std::string_view value) {
  const bool plain = !value.empty() && value.find_first_of(" \t\n\r\f\v'\\") == std::string_view::npos;
  if (plain) return std::string(value);
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string ConnectionStringProblem(std::string_view connection) {
  std::string_view rest;
  if (UriRest(connection, rest)) {
    // The client ends the user part at the first @ before any /: an @ further on (up to the
    // query) is a raw @ of the password, and the rest of the password would be read as the host
    // or the database and named in the client's messages.
    const std::size_t userEnd = rest.find_first_of("@/");
    const std::string_view after =
        userEnd != std::string_view::npos && rest[userEnd] == '@' ? rest.substr(userEnd + 1) : rest;
    const std::string_view beforeQuery = after.substr(0, after.find('?'));
    if (beforeQuery.find('@') != std::string_view::npos) return std::string(kRawAt);
  }
  std::string error;
  if (!Parse(connection, &error)) {
    // The client's own message quotes the piece it could not read, which may be the password's.
    const bool secret = MentionsPassword(connection) || (!rest.empty() && rest.find('@') != std::string_view::npos);
    if (secret || error.empty()) return std::string(secret ? kUnreadableWithSecret : kUnreadable);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return std::string(kUnreadable) + ": " + error;
  }
  return {};
}

std::string MaskConnectionPassword(std::string_view connection) {
  const Options options = Parse(connection, nullptr);
  if (!options) return std::string(kPasswordMask);
  // Built again from what the client reads, so that nothing of the password can be left where
  // the string was written differently (quotes, escapes, percent signs, a URI's user part).
  std::string shown;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    if (!shown.empty()) shown += ' ';
    shown += option->keyword;
    shown += '=';
    shown += IsSecret(*option) ? std::string(kPasswordMask) : Quoted(option->val);
  }
  return shown;
}

std::string WithoutPassword(std::string_view text, std::string_view connection) {
  std::string out(text);
  if (connection.empty()) return out;
  const std::string masked = MaskConnectionPassword(connection);
  for (std::size_t at = out.find(connection); at != std::string::npos; at = out.find(connection, at + masked.size())) {
    out.replace(at, connection.size(), masked);
  }
  return out;
}

}  // namespace vx3::ledger
