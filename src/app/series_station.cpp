#include "app/series_station.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/main_view.h"
#include "ledger/ledger_texts.h"
#include "platform/ini_profile.h"
#include "platform/utf8_path.h"
#include "ui_text/language.h"
#include "ui_text/ui_texts.h"

namespace vx3::app {

using text::Severity;

namespace {

constexpr std::string_view kNoRecordOutbox = "the production record cannot send its rows to a serial server";
constexpr std::string_view kNoServerInBuild = "this build of the program cannot reach a serial server";
constexpr std::string_view kMissingKey = "{} has no {} in its [{}] section";
constexpr std::string_view kUnreadableFile = "the series settings file {} cannot be read: {}";
constexpr std::string_view kIsFolder = "it is a folder";
constexpr std::string_view kCannotOpen = "it cannot be opened";
// The client and the server read a text up to its first NUL: the rest (a password added after
// it) would be dropped without a word.
constexpr std::string_view kNulInValue = "{}= in {} holds a NUL character";
constexpr std::string_view kBadBlockSize = "BlockSize in {} must be a number from 1 to {}";
constexpr std::string_view kBadPasswordFile = "the password file {} (PasswordFile= in {}) cannot be used: {}";
constexpr std::string_view kPasswordFileMissing = "it is not there";
constexpr std::string_view kPasswordFileOpen =
    "others than its owner can read it (mode {:04o}): make it readable by its owner only (chmod 600)";
constexpr std::string_view kPasswordFileEmpty = "its first line holds no password";
constexpr std::string_view kPasswordFileNotPlain = "it is not a plain file";
constexpr std::string_view kValueOutOfSeries = "the Writer's rolling value {} is beyond the numbers a series counts";
constexpr std::string_view kNoBlockYet = "none reserved yet";
constexpr std::string_view kReturnedAtJobEnd = "returned when the job ended";
constexpr std::string_view kReturnedAtClose = "returned when the station closed";
constexpr std::string_view kBeyondNote = "used by the Writer on its own past the station's block";
constexpr std::string_view kClaimRequestFormat = "{}:claim:{}";
constexpr std::string_view kRequestFormat = "{}:{}:{}";

// A whole decimal number, nothing else.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A series number as the status box shows a rolling value of the job's shape.
std::string DigitsOf(std::int64_t number, const ledger::RollingShape& shape) {
  return ledger::MakeSerialValue(ledger::EntriesOfNumber(number, shape).value_or(rolling::RollingWords{}), shape).digits;
}

// Why the server failed, in the operator's language where the store knows the kind.
std::string ServerReason(const AppContext& context, const ledger::SeriesStatus& status) {
  return SeriesFailureText(context.language, status);
}

// The connection string's keywords that name a file of TLS: taken from the settings file's
// folder when relative, as PasswordFile= is, never from wherever the program was started.
constexpr std::string_view kTlsFileKeywords[] = {"sslrootcert", "sslcert", "sslkey", "sslcrl", "sslcrldir"};
// sslrootcert's word for the system's own roots: no file.
constexpr std::string_view kSystemRoots = "system";

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The pairs of a keyword=value string as the client reads them (blanks around =, values bare
// or in single quotes, a backslash taking the next character as it is); nullopt when the client
// could not read it.
std::optional<std::vector<std::pair<std::string, std::string>>> KeywordPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (at == text.size()) return pairs;
    std::string keyword;
    while (at < text.size() && text[at] != '=' && !IsSpace(text[at])) keyword += text[at++];
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (at == text.size() || text[at] != '=') return std::nullopt;
    ++at;
    while (at < text.size() && IsSpace(text[at])) ++at;
    std::string value;
    if (at < text.size() && text[at] == '\'') {
      ++at;
      while (true) {
        if (at == text.size()) return std::nullopt;
        const char c = text[at++];
        if (c == '\'') break;
        if (c == '\\') {
          if (at < text.size()) value += text[at++];
          continue;
        }
        value += c;
      }
    } else {
      while (at < text.size() && !IsSpace(text[at])) {
        const char c = text[at++];
        if (c == '\\') {
          if (at < text.size()) value += text[at++];
          continue;
        }
        value += c;
      }
    }
    pairs.emplace_back(std::move(keyword), std::move(value));
  }
}

std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out += text[at];
      continue;
    }
    if (at + 2 >= text.size()) return std::nullopt;
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = hex(text[at + 1]);
    const int low = hex(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return out;
}

std::string PercentEncoded(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// ` keyword='value'` as the client reads it, whatever the value holds.
std::string QuotedPair(std::string_view keyword, std::string_view value) {
  std::string out = " " + std::string(keyword) + "='";
  for (const char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// The pairs of a postgresql:// address's query (key=value, joined by &, percent-encoded).
std::optional<std::vector<std::pair<std::string, std::string>>> QueryPairs(std::string_view address) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::size_t query = address.find('?');
  if (query == std::string_view::npos) return pairs;
  std::string_view rest = address.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Two & in a row, or a & first: the client cannot read it (a last & it passes over).
    if (pair.empty()) return std::nullopt;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.find('=', equals + 1) != std::string_view::npos) return std::nullopt;
    std::optional<std::string> keyword = PercentDecoded(pair.substr(0, equals));
    std::optional<std::string> value = PercentDecoded(pair.substr(equals + 1));
    if (!keyword || !value) return std::nullopt;
    pairs.emplace_back(std::move(*keyword), std::move(*value));
  }
  return pairs;
}

// The text after a postgresql:// scheme, and whether the string is such an address.
bool UriRest(std::string_view connection, std::string_view& rest) {
  for (const std::string_view scheme : {std::string_view("postgresql://"), std::string_view("postgres://")}) {
    if (connection.substr(0, scheme.size()) == scheme) {
      rest = connection.substr(scheme.size());
      return true;
    }
  }
  return false;
}

// Where the query of an address's rest begins (its ?), as the database client finds it: after
// the user part (up to the first @ before any /), the hosts (a [...] one whole) with their ports
// and the database. npos when there is no query or the client could not read that far.
std::size_t UriQueryStart(std::string_view rest) {
  const std::size_t userEnd = rest.find_first_of("@/");
  std::size_t at = userEnd != std::string_view::npos && rest[userEnd] == '@' ? userEnd + 1 : 0;
  const auto next = [&](std::string_view ends) {
    at = std::min(rest.find_first_of(ends, at), rest.size());
    return at < rest.size() ? rest[at] : '\0';
  };
  char end = '\0';
  for (;;) {
    if (at < rest.size() && rest[at] == '[') {
      const std::size_t close = rest.find(']', at);
      if (close == std::string_view::npos) return std::string_view::npos;
      at = close + 1;
      end = at < rest.size() ? rest[at] : '\0';
      if (end != '\0' && end != ':' && end != '/' && end != '?' && end != ',') return std::string_view::npos;
    } else {
      end = next(":/?,");
    }
    if (end == ':') {
      ++at;
      end = next("/?,");
    }
    if (end != ',') break;
    ++at;
  }
  if (end == '/') {
    ++at;
    end = next("?");
  }
  return end == '?' ? at : std::string_view::npos;
}

// How a keyword=value string ends, read as the database client reads it: between two settings,
// right after an "=" (the client takes what follows for the value), inside a value after a
// backslash that escapes nothing, or where the client cannot read it (an open quote, a word
// without "=").
enum class PairsEnd { Between, AwaitingValue, TrailingBackslash, Broken };

bool IsClientSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

PairsEnd EndOfPairs(std::string_view text) {
  std::size_t at = 0;
  const std::size_t size = text.size();
  const auto skipSpace = [&] {
    while (at < size && IsClientSpace(text[at])) ++at;
  };
  for (;;) {
    skipSpace();
    if (at == size) return PairsEnd::Between;
    while (at < size && text[at] != '=' && !IsClientSpace(text[at])) ++at;
    skipSpace();
    if (at == size || text[at] != '=') return PairsEnd::Broken;
    ++at;
    skipSpace();
    if (at == size) return PairsEnd::AwaitingValue;
    if (text[at] == '\'') {
      for (++at;; ++at) {
        if (at >= size) return PairsEnd::Broken;
        if (text[at] == '\\') {
          ++at;
        } else if (text[at] == '\'') {
          ++at;
          break;
        }
      }
    } else {
      for (; at < size && !IsClientSpace(text[at]); ++at) {
        if (text[at] != '\\') continue;
        if (at + 1 == size) return PairsEnd::TrailingBackslash;
        ++at;
      }
    }
  }
}

// `keyword`=`value` added to a connection string where the client reads it as that setting and
// nothing else: a parameter of an address's query (only the client's query starts one: a ? in
// the user part or the host does not), or a pair of its own after the string's last one.
std::string WithSetting(std::string_view connection, std::string_view keyword, std::string_view value) {
  std::string_view rest;
  if (UriRest(connection, rest)) {
    std::string out(connection);
    const std::size_t query = UriQueryStart(rest);
    // An empty query or one that ends in & takes the pair without another &.
    if (query == std::string_view::npos) {
      out += '?';
    } else if (query + 1 != rest.size() && rest.back() != '&') {
      out += '&';
    }
    out += std::string(keyword) + '=' + PercentEncoded(value);
    return out;
  }
  const std::string pair = QuotedPair(keyword, value).substr(1);
  // The pair must begin a setting of its own: the string's end decides what the client would
  // make of text added after it.
  std::string out(connection);
  for (;;) {
    switch (EndOfPairs(out)) {
      case PairsEnd::Between: return out + " " + pair;
      // "user=" at the end is an empty value; written out, so that the pair is not read as the value.
      case PairsEnd::AwaitingValue: return out + "'' " + pair;
      // A backslash that escapes nothing is dropped by the client; left there it would join the
      // pair to the value before it. Without it the value may be empty (a lone backslash after
      // "user="): look again.
      case PairsEnd::TrailingBackslash: out.pop_back(); continue;
      // The client cannot read the string (an open quote, a word without "="): the pair goes in
      // front, where nothing of the string can take it into a value, and the string stays one
      // the client refuses.
      case PairsEnd::Broken: return pair + " " + out;
    }
  }
}

}  // namespace

std::string SeriesFailureText(const text::Language& language, const ledger::SeriesStatus& status) {
  using ledger::TlsRefusal;
  switch (status.tls) {
    case TlsRefusal::None: break;
    case TlsRefusal::Unverified: return language.Format(text::IDS_Ledger_SeriesTlsUnverified, {status.tlsDetail});
    case TlsRefusal::RootCertificate: return language.Format(text::IDS_Ledger_SeriesTlsRoot, {status.tlsDetail});
    case TlsRefusal::NotOffered: return language.Format(text::IDS_Ledger_SeriesTlsNotOffered, {status.tlsDetail});
    case TlsRefusal::NotEncrypted: return language.Format(text::IDS_Ledger_SeriesLoginNotEncrypted, {status.user});
  }
  if (status.loginRefused) return language.Format(text::IDS_Ledger_SeriesLoginRefused, {status.user});
  std::string why;
  switch (status.layout) {
    case ledger::LayoutNeed::None: return status.status.error;
    case ledger::LayoutNeed::NoLayout: why = language.Text(text::IDS_Ledger_SeriesNoLayout); break;
    case ledger::LayoutNeed::OlderLayout:
      why = language.Format(text::IDS_Ledger_SeriesOlderLayout, {status.layoutVersion, ledger::kSeriesSchemaVersion});
      break;
    case ledger::LayoutNeed::NoStationRole:
      why = language.Format(text::IDS_Ledger_SeriesNoStationRole, {status.user});
      break;
  }
  return language.Format(text::IDS_Ledger_SeriesNeedsInit, {why});
}

std::string WithFilesFrom(std::string_view connection, const std::filesystem::path& folder) {
  std::string_view rest;
  const bool uri = UriRest(connection, rest);
  const auto pairs = uri ? QueryPairs(connection) : KeywordPairs(connection);
  if (!pairs) return std::string(connection);
  std::string out(connection);
  for (const std::string_view keyword : kTlsFileKeywords) {
    // The client takes the last value a keyword is given.
    const auto last =
        std::find_if(pairs->rbegin(), pairs->rend(), [&](const auto& pair) { return pair.first == keyword; });
    if (last == pairs->rend() || last->second.empty()) continue;
    if (keyword == "sslrootcert" && last->second == kSystemRoots) continue;
    const std::filesystem::path named = platform::PathFromUtf8(last->second);
    if (!named.is_relative()) continue;
    out = WithSetting(out, keyword, platform::PathToUtf8((folder / named).lexically_normal()));
  }
  return out;
}

std::filesystem::path SeriesSettingsPath(const std::filesystem::path& iniPath) {
  std::filesystem::path file = iniPath;
  file.replace_extension();
  return platform::PathFromUtf8(platform::PathToUtf8(file) + std::string(kSeriesFileSuffix));
}

SeriesFileCheck CheckSeriesFile(const std::filesystem::path& file) {
  SeriesFileCheck check;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return check;
  check.state = SeriesFileCheck::State::Unreadable;
  // A folder on the way that cannot be searched: whether the file is there cannot be told.
  if (ec) {
    check.reason = ec.message();
    return check;
  }
  if (std::filesystem::is_directory(status)) {
    check.reason = kIsFolder;
    return check;
  }
  errno = 0;
  const std::ifstream in(file, std::ios::binary);
  if (!in) {
    check.reason = errno != 0 ? std::generic_category().message(errno) : std::string(kCannotOpen);
    return check;
  }
  check.state = SeriesFileCheck::State::Readable;
  return check;
}

SeriesSettingsRead ReadSeriesSettings(const std::filesystem::path& file) {
  SeriesSettingsRead read;
  const std::string shown = platform::PathToUtf8(file);
  const SeriesFileCheck check = CheckSeriesFile(file);
  if (check.state == SeriesFileCheck::State::Missing) return read;
  if (check.state == SeriesFileCheck::State::Unreadable) {
    read.error = fmt::format(kUnreadableFile, shown, check.reason);
    return read;
  }
  SeriesSettings settings;
  settings.file = file;
  const std::optional<std::string> name = platform::ReadProfileString(file, kSeriesSection, kSeriesNameKey);
  const std::optional<std::string> server = platform::ReadProfileString(file, kSeriesSection, kSeriesServerKey);
  if (!name || name->empty()) {
    read.error = fmt::format(kMissingKey, shown, kSeriesNameKey, kSeriesSection);
    return read;
  }
  if (!server || server->empty()) {
    read.error = fmt::format(kMissingKey, shown, kSeriesServerKey, kSeriesSection);
    return read;
  }
  const std::optional<std::string> passwordFile =
      platform::ReadProfileString(file, kSeriesSection, kSeriesPasswordFileKey);
  for (const auto& [key, value] : {std::pair{kSeriesNameKey, name}, std::pair{kSeriesServerKey, server},
                                   std::pair{kSeriesPasswordFileKey, passwordFile}}) {
    if (value && value->find('\0') != std::string::npos) {
      read.error = fmt::format(kNulInValue, key, shown);
      return read;
    }
  }
  settings.name = *name;
  // The TLS files the string names by a relative path are beside the settings file (where an
  // operator puts them with it), not in whatever folder the program was started from.
  std::error_code wholeError;
  const std::filesystem::path whole = std::filesystem::absolute(file, wholeError);
  settings.connection = WithFilesFrom(*server, (wholeError ? file : whole).parent_path());
  if (passwordFile && !passwordFile->empty()) {
    std::filesystem::path secret = platform::PathFromUtf8(*passwordFile);
    if (secret.is_relative()) secret = file.parent_path() / secret;
    std::string password;
    std::string reason;
    if (!ReadPasswordFile(secret, password, reason)) {
      read.error = fmt::format(kBadPasswordFile, *passwordFile, shown, reason);
      return read;
    }
    settings.connection = WithPassword(settings.connection, password);
  }
  if (const std::optional<std::string> size = platform::ReadProfileString(file, kSeriesSection, kSeriesBlockSizeKey);
      size && !size->empty()) {
    const std::optional<std::int64_t> blockSize = WholeNumber(*size);
    if (!blockSize || *blockSize < 1 || *blockSize > kMaxBlockSize) {
      read.error = fmt::format(kBadBlockSize, shown, kMaxBlockSize);
      return read;
    }
    settings.blockSize = *blockSize;
  }
  read.settings = std::move(settings);
  return read;
}

bool ReadPasswordFile(const std::filesystem::path& file, std::string& password, std::string& reason) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    reason = kPasswordFileMissing;
    return false;
  }
  if (ec) {
    reason = ec.message();
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    reason = kIsFolder;
    return false;
  }
  // As the database client's own password file: a device or a pipe is no secret's place, and
  // reading one could wait for ever (a terminal, a FIFO nobody writes).
  if (!std::filesystem::is_regular_file(status)) {
    reason = kPasswordFileNotPlain;
    return false;
  }
#ifndef _WIN32
  // As the database client's own password file: a secret others may read is refused, whatever
  // is in it. (Windows has no such bits; its files are kept by their folders' rights.)
  using std::filesystem::perms;
  const perms mode = status.permissions();
  if ((mode & (perms::group_read | perms::others_read)) != perms::none) {
    reason = fmt::format(kPasswordFileOpen, static_cast<unsigned>(mode & perms::mask));
    return false;
  }
#endif
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    reason = errno != 0 ? std::generic_category().message(errno) : std::string(kCannotOpen);
    return false;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    reason = kPasswordFileEmpty;
    return false;
  }
  password = std::move(line);
  return true;
}

std::string WithPassword(std::string_view connection, std::string_view password) {
  return WithSetting(connection, "password", password);
}

SeriesStation::~SeriesStation() {
  if (drainer_) drainer_->Stop();
}

ledger::RollingShape SeriesStation::Shape(const AppContext& context) const {
  return ledger::ShapeOf(context.rolling, context.image.deviceName);
}

bool SeriesStation::Active() const {
  std::lock_guard lock(mutex_);
  return settings_.has_value();
}

bool SeriesStation::Join(AppContext& context, std::string& refusal) {
  const std::filesystem::path file =
      forcedFile_.empty() ? SeriesSettingsPath(context.rolling.iniPath) : forcedFile_;
  SeriesSettingsRead read = ReadSeriesSettings(file);
  {
    std::lock_guard lock(mutex_);
    settings_ = read.settings;
    block_.reset();
    error_.clear();
  }
  if (!read.error.empty()) {
    // A series was meant: falling back to the INI's own values could give another station's.
    refusal = read.error;
    std::lock_guard lock(mutex_);
    settings_ = SeriesSettings{file, file.filename().string(), {}, kDefaultBlockSize};
    error_ = refusal;
    return false;
  }
  if (!read.settings) {
    if (drainer_) drainer_->Stop();
    return true;
  }
  const auto fail = [this, &refusal](std::string_view reason) {
    refusal = reason;
    std::lock_guard lock(mutex_);
    error_ = refusal;
    return false;
  };
  // A copied record's rows and token are the original station's: no claim, no sending.
  if (const std::string copied = context.record.CopiedFrom(); !copied.empty()) {
    return fail(ledger::CopyRefusalText(context.language, copied));
  }
  ledger::ProductionLedger* record = context.record.ledger();
  if (record == nullptr) return fail(context.record.error());
  ledger::LedgerOutbox* outbox = record->Outbox();
  ledger::StationBlocks* blocks = record->Blocks();
  if (outbox == nullptr || blocks == nullptr) return fail(kNoRecordOutbox);
  if (!context.seriesOpener) return fail(kNoServerInBuild);

  if (!server_ || openedConnection_ != read.settings->connection) {
    if (drainer_) drainer_->Stop();
    drainer_.reset();
    server_ = context.seriesOpener(read.settings->connection);
    senderServer_ = context.seriesOpener(read.settings->connection);
    // The server's notices go to the log only: no status line, no standard error.
    for (ledger::SeriesServer* opened : {server_.get(), senderServer_.get()}) {
      if (opened != nullptr) {
        opened->SetNoticeSink([&context](const std::string& notice) {
          context.reporter.LogAside(context.language.Format(text::IDS_Ledger_SeriesNotice, {notice}));
        });
      }
    }
    openedConnection_ = read.settings->connection;
    claimed_ = false;
    joined_ = false;
    pendingRequest_.clear();
  }
  if (!server_ || !senderServer_) return fail(kNoServerInBuild);
  if (const ledger::LedgerStatus queueing = outbox->StartQueueing(); !queueing) return fail(queueing.error);
  if (!drainer_) drainer_ = std::make_unique<ledger::OutboxDrainer>(*outbox, *senderServer_);
  drainer_->Start();

  std::optional<ledger::HeldBlock> latest;
  if (const ledger::LedgerStatus found = blocks->LatestBlock(read.settings->name, latest); !found) {
    return fail(found.error);
  }
  std::int64_t conflicts = 0;
  if (const ledger::LedgerStatus counted = blocks->ConflictCount(read.settings->name, conflicts); !counted) {
    return fail(counted.error);
  }
  std::lock_guard lock(mutex_);
  block_ = latest;
  next_ = latest ? latest->block.first + latest->used : 0;
  conflicts_ = conflicts;
  return true;
}

bool SeriesStation::Connected(AppContext& context, ledger::SeriesStatus& status) {
  ledger::StationBlocks* blocks = context.record.ledger()->Blocks();
  const std::string station = context.record.ledger()->Outbox()->Station();
  if (!claimed_) {
    std::string token;
    if (const ledger::LedgerStatus read = blocks->StationToken(token); !read) {
      status.status = read;
      return false;
    }
    if (status = server_->ClaimStation(station, token); !status) return false;
    claimed_ = true;
  }
  if (!joined_) {
    const ledger::RollingShape shape = Shape(context);
    if (status = server_->JoinSeries(settings_->name, joinNext_, ledger::HighestNumber(shape)); !status) return false;
    joined_ = true;
  }
  return true;
}

bool SeriesStation::Reserve(AppContext& context, ledger::SeriesStatus& status) {
  if (!Connected(context, status)) return false;
  ledger::ProductionLedger* record = context.record.ledger();
  if (pendingRequest_.empty()) {
    std::string token;
    record->Blocks()->StationToken(token);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(context.clock.WallNow().time_since_epoch());
    pendingRequest_ = fmt::format(kRequestFormat, token, ms.count(), ++requests_);
  }
  ledger::ReservedBlock reserved;
  status = server_->ReserveBlock(settings_->name, record->Outbox()->Station(), pendingRequest_, settings_->blockSize,
                                 floor_, reserved);
  if (!status) return false;
  // The answer is here: the next reservation is a new request.
  pendingRequest_.clear();
  ledger::HeldBlock held;
  if (const ledger::LedgerStatus added = record->Blocks()->AddBlock(settings_->name, reserved, held); !added) {
    status.status = added;
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    block_ = held;
    next_ = reserved.first;
    error_.clear();
  }
  const ledger::RollingShape shape = Shape(context);
  Say(context,
      context.language.Format(text::IDS_Ledger_SeriesBlock,
                              {settings_->name, DigitsOf(reserved.first, shape), DigitsOf(held.Last(), shape),
                               reserved.span}),
      false);
  return true;
}

void SeriesStation::GiveBack(AppContext& context, std::string_view why) {
  std::optional<ledger::HeldBlock> held;
  std::int64_t next = 0;
  {
    std::lock_guard lock(mutex_);
    held = block_;
    next = next_;
  }
  ledger::ProductionLedger* record = context.record.ledger();
  if (!held || held->state != ledger::BlockState::Open || record == nullptr || record->Blocks() == nullptr) return;
  const std::int64_t used = std::clamp<std::int64_t>(next - held->block.first, 0, held->block.span);
  if (!record->Blocks()->ReturnBlock(held->localId, used, why)) return;
  {
    std::lock_guard lock(mutex_);
    if (block_) block_->state = ledger::BlockState::Returned;
  }
  if (used < held->block.span) {
    const ledger::RollingShape shape = Shape(context);
    Say(context,
        context.language.Format(text::IDS_Ledger_SeriesReturned,
                                {held->series, DigitsOf(held->block.first + used, shape),
                                 DigitsOf(held->Last(), shape)}),
        false);
  }
}

void SeriesStation::Say(AppContext& context, const std::string& text, bool error) {
  context.reporter.ReportStatus(text, error ? Severity::ErrorLine : Severity::NoteLine);
  std::lock_guard lock(mutex_);
  if (loading_) loadNotes_.push_back({text, error});
}

std::vector<SeriesStation::Note> SeriesStation::LoadNotes() const {
  std::lock_guard lock(mutex_);
  return loadNotes_;
}

bool SeriesStation::StartJob(AppContext& context, rolling::RollingWords& value, std::string& refusal) {
  {
    std::lock_guard lock(mutex_);
    loadNotes_.clear();
    loading_ = true;
  }
  const bool started = StartJobSaying(context, value, refusal);
  // A series that cannot be used is said at once, with the series' name.
  if (!started) Say(context, Describe(context), true);
  std::lock_guard lock(mutex_);
  loading_ = false;
  return started;
}

bool SeriesStation::StartJobSaying(AppContext& context, rolling::RollingWords& value, std::string& refusal) {
  if (Active()) {
    AccountWriterUse(context);
    GiveBack(context, kReturnedAtJobEnd);
  }
  if (!Join(context, refusal)) return false;
  if (!Active()) return true;
  // What the Writer used on its own is used, never given back: the block's values up to the
  // Writer's value count as used before the rest is returned, and values past it are claimed.
  AccountWriterUse(context);
  // A block the record still holds open (a run before this one ended without giving it back:
  // the command line's last command, or a stop) ends with the job it belonged to.
  GiveBack(context, kReturnedAtJobEnd);
  const ledger::RollingShape shape = Shape(context);
  joinNext_ = ledger::NumberOf(value, shape).value_or(0);
  ledger::SeriesStatus status;
  if (!Reserve(context, status)) {
    std::lock_guard lock(mutex_);
    error_ = ServerReason(context, status);
    // A server that does not answer now is asked again before the first chip; one that refuses
    // (a name taken, a series used up) stops the job's serials.
    if (!status.unreachable) {
      refusal = error_;
      return false;
    }
    return true;
  }
  std::lock_guard lock(mutex_);
  value = ledger::EntriesOfNumber(block_->block.first, shape).value_or(value);
  return true;
}

void SeriesStation::EndJob(AppContext& context) {
  if (!Active()) return;
  GiveBack(context, kReturnedAtJobEnd);
  std::lock_guard lock(mutex_);
  settings_.reset();
  block_.reset();
}

bool SeriesStation::ResumeJob(AppContext& context, std::string& refusal) {
  if (!Join(context, refusal)) return false;
  if (Active()) joinNext_ = ledger::NumberOf(context.rolling.value, Shape(context)).value_or(0);
  return true;
}

bool SeriesStation::TargetFor(AppContext& context, const rolling::RollingWords& wanted, SeriesTarget& target,
                              std::string& refusal, bool& unreachable) {
  unreachable = false;
  target.value = wanted;
  target.limit.reset();
  if (!Active()) return true;
  if (!server_) {
    std::lock_guard lock(mutex_);
    refusal = error_.empty() ? std::string(kNoServerInBuild) : error_;
    return false;
  }
  const ledger::RollingShape shape = Shape(context);
  const std::optional<std::int64_t> asked = ledger::NumberOf(wanted, shape);
  if (!asked) {
    refusal = fmt::format(kValueOutOfSeries, ledger::MakeSerialValue(wanted, shape).digits);
    return false;
  }
  const std::int64_t number = *asked;
  const auto valueOf = [&shape](std::int64_t n) {
    return ledger::MakeSerialValue(ledger::EntriesOfNumber(n, shape).value_or(rolling::RollingWords{}), shape);
  };
  // What the Writer did on its own is settled with the server first: the block may be used
  // up by it, and values past it are claimed or found to be another station's.
  AccountWriterUse(context);
  std::optional<ledger::HeldBlock> held;
  {
    std::lock_guard lock(mutex_);
    held = block_;
  }
  if (held && held->state == ledger::BlockState::Open && held->Holds(number)) {
    target.limit = valueOf(held->Last());
    return true;
  }
  ledger::SeriesStatus status;
  if (!Reserve(context, status)) {
    std::lock_guard lock(mutex_);
    error_ = ServerReason(context, status);
    unreachable = status.unreachable;
    refusal = unreachable ? context.language.Text(text::IDS_Ledger_SeriesUnreachable) : error_;
    return false;
  }
  std::lock_guard lock(mutex_);
  target.value = ledger::EntriesOfNumber(block_->block.first, shape).value_or(wanted);
  target.limit = valueOf(block_->Last());
  return true;
}

void SeriesStation::Issued(AppContext& context, const ledger::SerialValue& value) {
  if (!Active()) return;
  const ledger::RollingShape shape = Shape(context);
  const std::optional<rolling::RollingWords> entries = ledger::EntriesOf(value.digits, shape);
  const std::optional<std::int64_t> issued = entries ? ledger::NumberOf(*entries, shape) : std::nullopt;
  if (!issued) return;
  const std::int64_t number = *issued;
  const std::int64_t step = ledger::NumberOf(context.rolling.step, shape).value_or(1);
  std::optional<ledger::HeldBlock> held;
  {
    std::lock_guard lock(mutex_);
    if (!block_ || !block_->Holds(number)) return;
    next_ = std::max(next_, number + std::max<std::int64_t>(step, 1));
    block_->used = std::min(block_->block.span, next_ - block_->block.first);
    held = block_;
  }
  // The count of used values is for the record's readers; the block's limits are what count.
  context.record.ledger()->Blocks()->MarkUsed(held->localId, held->used);
}

void SeriesStation::WriterSeen(AppContext& context, const ledger::WriterObservation& seen,
                               const rolling::RollingWords& held) {
  const ledger::RollingShape shape = Shape(context);
  const std::optional<std::int64_t> writer = ledger::NumberOf(held, shape);
  std::lock_guard lock(mutex_);
  if (writer) floor_ = *writer;
  if (seen.standaloneCount <= 0) return;
  const auto numberOf = [&shape](const ledger::SerialValue& value) -> std::optional<std::int64_t> {
    const std::optional<rolling::RollingWords> entries = ledger::EntriesOf(value.digits, shape);
    return entries ? ledger::NumberOf(*entries, shape) : std::nullopt;
  };
  const std::optional<std::int64_t> first = numberOf(seen.standaloneFirst);
  const std::optional<std::int64_t> last = numberOf(seen.standaloneLast);
  if (first && last && *last >= *first) usedRuns_.emplace_back(*first, *last);
}

void SeriesStation::AccountWriterUse(AppContext& context) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  std::optional<ledger::HeldBlock> held;
  {
    std::lock_guard lock(mutex_);
    runs.swap(usedRuns_);
    held = block_;
  }
  ledger::ProductionLedger* record = context.record.ledger();
  if (record == nullptr || record->Blocks() == nullptr || !settings_) return;
  ledger::StationBlocks* blocks = record->Blocks();
  const ledger::RollingShape shape = Shape(context);
  struct Recorded {
    std::int64_t id;
    std::int64_t first;
    std::int64_t last;
  };
  std::vector<Recorded> recorded;
  for (const auto& [first, last] : runs) {
    std::int64_t from = first;
    // Values of the held block the Writer used: the block goes on after them.
    if (held && held->state == ledger::BlockState::Open && last >= held->block.first && first <= held->Last()) {
      std::lock_guard lock(mutex_);
      next_ = std::max(next_, std::min(last, held->Last()) + 1);
      block_->used = std::min(block_->block.span, next_ - block_->block.first);
      blocks->MarkUsed(block_->localId, block_->used);
      if (next_ > block_->Last()) block_->state = ledger::BlockState::Used;
      held = block_;
    }
    if (held && first <= held->Last() && last >= held->block.first) from = held->Last() + 1;
    // Past the block (or with none held): the values go on record now and to the server as
    // soon as it answers.
    if (from <= last) {
      std::int64_t row = 0;
      if (blocks->RecordBeyond(settings_->name, from, last - from + 1, kBeyondNote, row)) {
        recorded.push_back({row, from, last});
      }
    }
  }
  const std::set<std::int64_t> unclaimed = ClaimBeyond(context);
  // What the server could not be told now is told at the next command that reaches it.
  for (const Recorded& row : recorded) {
    if (unclaimed.count(row.id) == 0) continue;
    Say(context,
        context.language.Format(text::IDS_Ledger_SeriesClaimLater,
                                {settings_->name, DigitsOf(row.first, shape), DigitsOf(row.last, shape)}),
        false);
  }
}

std::set<std::int64_t> SeriesStation::ClaimBeyond(AppContext& context) {
  std::set<std::int64_t> unclaimed;
  ledger::ProductionLedger* record = context.record.ledger();
  if (record == nullptr || record->Blocks() == nullptr || !settings_) return unclaimed;
  ledger::StationBlocks* blocks = record->Blocks();
  std::vector<ledger::HeldBlock> rows;
  if (!blocks->UnclaimedBeyond(settings_->name, rows) || rows.empty()) return unclaimed;
  for (const ledger::HeldBlock& row : rows) unclaimed.insert(row.localId);
  ledger::SeriesStatus status;
  if (!server_ || !Connected(context, status)) return unclaimed;
  const ledger::RollingShape shape = Shape(context);
  const std::string station = record->Outbox()->Station();
  std::string token;
  blocks->StationToken(token);
  for (const ledger::HeldBlock& row : rows) {
    // Named by the record and the row: asked again after a lost answer, it answers the same.
    const std::string request = fmt::format(kClaimRequestFormat, token, row.localId);
    ledger::ClaimedValues claimed;
    status = server_->ClaimUsedValues(settings_->name, station, request, row.block.first, row.Last(), claimed);
    if (!status) {
      std::lock_guard lock(mutex_);
      error_ = ServerReason(context, status);
      return unclaimed;
    }
    unclaimed.erase(row.localId);
    for (const ledger::ReservedBlock& block : claimed.claimed) {
      Say(context,
          context.language.Format(text::IDS_Ledger_SeriesClaimed,
                                  {settings_->name, DigitsOf(block.first, shape),
                                   DigitsOf(block.first + block.span - 1, shape)}),
          false);
    }
    for (const ledger::ValueConflict& conflict : claimed.conflicts) {
      blocks->RecordConflict(settings_->name, conflict.first, conflict.last, conflict.otherStation);
      Say(context,
          context.language.Format(text::IDS_Ledger_SeriesConflict,
                                  {DigitsOf(conflict.first, shape), DigitsOf(conflict.last, shape), station,
                                   conflict.otherStation}),
          true);
    }
    blocks->MarkBeyondClaimed(row.localId,
                              claimed.claimed.empty() ? ledger::kClaimedByOthers : claimed.claimed.front().id);
  }
  std::int64_t conflicts = 0;
  if (blocks->ConflictCount(settings_->name, conflicts)) {
    std::lock_guard lock(mutex_);
    conflicts_ = conflicts;
  }
  return unclaimed;
}

void SeriesStation::BlockUsedUp() {
  std::lock_guard lock(mutex_);
  if (block_ && block_->state == ledger::BlockState::Open) {
    block_->state = ledger::BlockState::Used;
    next_ = block_->Last() + 1;
  }
}

void SeriesStation::Close(AppContext& context, bool keepBlock) {
  if (!Active()) return;
  if (!keepBlock) GiveBack(context, kReturnedAtClose);
  if (drainer_) {
    drainer_->Stop();
    ledger::LedgerStatus status;
    bool unreachable = false;
    // What the record queued goes now if the server answers; else it waits in the record.
    drainer_->DrainNow(status, unreachable);
  }
}

std::string SeriesStation::Describe(const AppContext& context) const {
  std::lock_guard lock(mutex_);
  if (!settings_) return {};
  const text::Language& language = context.language;
  const std::int64_t left =
      block_ ? std::max<std::int64_t>(0, block_->Last() - std::max(next_, block_->block.first) + 1) : 0;
  // A block used up while the server failed is no block: the failure is what the operator needs.
  if (!block_ || block_->state != ledger::BlockState::Open || (left == 0 && !error_.empty())) {
    return language.Format(text::IDS_Ledger_SeriesNoBlock,
                           {settings_->name, error_.empty() ? std::string(kNoBlockYet) : error_}) +
           ConflictsText(language);
  }
  const ledger::RollingShape shape = Shape(context);
  return language.Format(text::IDS_Ledger_SeriesLine,
                         {settings_->name, DigitsOf(block_->block.first, shape),
                          DigitsOf(block_->Last(), shape), left}) +
         ConflictsText(language);
}

std::optional<SeriesStation::BlockFigures> SeriesStation::Figures(const AppContext& context) const {
  std::lock_guard lock(mutex_);
  if (!settings_) return std::nullopt;
  BlockFigures figures;
  figures.series = settings_->name;
  figures.conflicts = conflicts_;
  if (block_ && block_->state == ledger::BlockState::Open) {
    const ledger::RollingShape shape = Shape(context);
    figures.first = DigitsOf(block_->block.first, shape);
    figures.last = DigitsOf(block_->Last(), shape);
    figures.left = std::max<std::int64_t>(0, block_->Last() - std::max(next_, block_->block.first) + 1);
  }
  return figures;
}

std::string SeriesStation::ConflictsText(const text::Language& language) const {
  return conflicts_ > 0 ? language.Format(text::IDS_Ledger_SeriesConflicts, {conflicts_}) : std::string();
}

std::int64_t SeriesStation::Conflicts() const {
  std::lock_guard lock(mutex_);
  return conflicts_;
}

void ShowSeries(AppContext& context, MainView& view) { view.ShowSeries(context.series.Describe(context)); }

}  // namespace vx3::app
