// Fuzzes the serial server's connection strings: the masked form that messages show, the check
// before use, the hiding of the whole string in the client's messages, and a password file's
// password added to a Server= value. The input is the connection string, then optionally a NUL
// and the password file's first line (up to a second NUL; a fixed password when there is none).
// What the database client itself reads of a string (PQconninfoParse) is the reference:
// - the masked text reads back as the string's settings with every secret (the client marks
//   them: password, sslpassword) shown as the mask, and it is the same whatever the secrets
//   are, so a secret of 4 characters or more shows in it only where the string's other settings
//   show the same text (a user named as the password, a password "word" in "password=");
// - the check quotes the client's message only for a string that names no password;
// - the added password is the one the client reads, every other setting stays what the string
//   gives, and the masked text and the check do not depend on it.
#include <libpq-fe.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/series_station.h"
#include "fuzz_support.h"
#include "ledger/series_server.h"

using namespace vx3;

namespace {

constexpr std::string_view kDefaultPassword = "Fz-Pw-0042";
constexpr std::string_view kPrefix = "connection to server failed (";
constexpr std::string_view kSuffix = "): timeout expired";

struct ClientView {
  std::map<std::string, std::string> settings;
  std::set<std::string> secrets;  // keywords the client marks as secret
};

// What the client reads of `connection`; nullopt when it cannot read it.
std::optional<ClientView> ClientReads(const std::string& connection) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &message);
  PQfreemem(message);
  if (options == nullptr) return std::nullopt;
  ClientView view;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->dispchar != nullptr && option->dispchar[0] == '*') view.secrets.insert(option->keyword);
    if (option->val != nullptr) view.settings[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  return view;
}

// The settings written again as keyword=value pairs, every value quoted, with `secret` in place
// of every secret's value.
std::string Written(const ClientView& view, std::string_view secret) {
  std::string out;
  for (const auto& [keyword, value] : view.settings) {
    const std::string_view shown = view.secrets.count(keyword) != 0 ? secret : std::string_view(value);
    out += keyword + "='";
    for (const char c : shown) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += "' ";
  }
  return out;
}

// Whether the string names a password in any spelling the client reads: in any case, and
// percent-encoded in an address; or holds an address's user part, where a password may be.
bool NamesPassword(std::string_view connection) {
  std::string plain;
  for (std::size_t at = 0; at < connection.size(); ++at) {
    if (connection[at] == '%' && at + 2 < connection.size() && std::isxdigit(static_cast<unsigned char>(connection[at + 1])) &&
        std::isxdigit(static_cast<unsigned char>(connection[at + 2]))) {
      plain += static_cast<char>(std::stoi(std::string(connection.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      plain += connection[at];
    }
  }
  for (char& c : plain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool address = connection.starts_with("postgresql://") || connection.starts_with("postgres://");
  return plain.find("password") != std::string::npos || (address && connection.find('@') != std::string_view::npos);
}

// `connection` inside a client's message: hidden as the masked text where it stands.
void CheckHidden(const std::string& connection, const std::string& masked) {
  if (connection.empty()) return;
  const std::string text = std::string(kPrefix) + connection + std::string(kSuffix);
  if (text.find(connection) != kPrefix.size() || kSuffix.find(connection) != std::string_view::npos) return;
  fuzz::Require(ledger::WithoutPassword(text, connection) == std::string(kPrefix) + masked + std::string(kSuffix),
                "the string in a message is replaced by its masked text, and nothing else changes");
}

// The rules for a string the client reads.
void CheckReadable(const std::string& connection, const ClientView& view, const std::string& masked) {
  const std::optional<ClientView> shown = ClientReads(masked);
  fuzz::Require(shown.has_value(), "the masked text is a string the client reads");
  ClientView expected = view;
  for (auto& [keyword, value] : expected.settings) {
    if (view.secrets.count(keyword) != 0) value = std::string(ledger::kPasswordMask);
  }
  fuzz::Require(shown->settings == expected.settings, "the masked text shows the string's settings, secrets masked");

  const std::string other = ledger::MaskConnectionPassword(Written(view, "x"));
  fuzz::Require(masked == other, "the masked text is the same whatever the secrets are");
  for (const auto& [keyword, value] : view.settings) {
    if (view.secrets.count(keyword) == 0 || value.size() < 4) continue;
    fuzz::Require(masked.find(value) == std::string::npos || other.find(value) != std::string::npos,
                  "a secret shows in the masked text only where the other settings show the same text");
  }
  (void)connection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string connection(input.substr(0, split));
  std::string password(kDefaultPassword);
  if (split != std::string_view::npos) {
    const std::string_view rest = input.substr(split + 1);
    password = std::string(rest.substr(0, rest.find('\0')));
  }

  // The string as the settings file gives it.
  const std::string masked = ledger::MaskConnectionPassword(connection);
  const std::string problem = ledger::ConnectionStringProblem(connection);
  const std::optional<ClientView> view = ClientReads(connection);
  if (view) {
    CheckReadable(connection, *view, masked);
  } else {
    fuzz::Require(masked == ledger::kPasswordMask, "nothing of a string the client cannot read is shown");
    fuzz::Require(!problem.empty(), "a string the client cannot read is refused");
  }
  const std::string quoting = "cannot be read by the database client: ";
  if (problem.find(quoting) != std::string::npos && problem.find("quote a password") == std::string::npos) {
    fuzz::Require(!NamesPassword(connection), "the client's message is quoted only for a string without a password");
  }
  CheckHidden(connection, masked);

  // With a password file's password added.
  if (password.empty()) return 0;
  const std::string with = app::WithPassword(connection, password);
  const std::string withOther = app::WithPassword(connection, password + "2");
  const std::optional<ClientView> added = ClientReads(with);
  fuzz::Require(added.has_value() == view.has_value(), "the password added leaves the string readable or not");
  const std::string maskedWith = ledger::MaskConnectionPassword(with);
  fuzz::Require(maskedWith == ledger::MaskConnectionPassword(withOther),
                "the masked text does not depend on the password added");
  fuzz::Require(ledger::ConnectionStringProblem(with) == ledger::ConnectionStringProblem(withOther),
                "the check does not depend on the password added");
  if (added) {
    ClientView before = *view;
    ClientView after = *added;
    fuzz::Require(after.settings["password"] == password, "the client reads the password added");
    before.settings.erase("password");
    after.settings.erase("password");
    fuzz::Require(after.settings == before.settings, "the password added changes no other setting");
    CheckReadable(with, *added, maskedWith);
  }
  CheckHidden(with, maskedWith);
  return 0;
}
