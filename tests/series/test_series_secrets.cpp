// The serial server's password: delivered to the server exactly whatever its characters, in
// both forms of the connection string and from a password file; never shown, and no other text
// changed for it, in the store's messages and the command line's output; a login the server
// refuses said as such; a password file others can read refused.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/series_station.h"
#include "cli/cli_runner.h"
#include "ledger/series_server.h"
#include "support/image_builder.h"
#include "support/pg_series_database.h"
#include "support/pg_test_server.h"
#include "support/temp_dir.h"

namespace vx3 {
namespace {

namespace fs = std::filesystem;
using testing::PgTestServer;

constexpr const char* kUser = "benches";
constexpr std::string_view kLoginRefused = "the serial server refused the login of user benches";
constexpr std::string_view kReferencePassword = "reference-Pw-1";

// Passwords of 1 to 40 characters: consecutive slices of the printable characters taken round
// and round, so that every character (letters, digits, space, @ : / = ' \ % and the other
// punctuation) comes at the start, the middle and the end of some password; and the ones that
// leaked before.
std::vector<std::string> Passwords() {
  std::string pool;
  for (char c = ' '; c <= '~'; ++c) pool += c;
  std::vector<std::string> passwords;
  std::size_t at = 0;
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string password;
    for (std::size_t i = 0; i < length; ++i) password += pool[at++ % pool.size()];
    passwords.push_back(password);
  }
  for (const char* known : {"e", "a", "1", "@", "p@ss-Zq7", "it's", "back\\slash", "100%", "two words", " "}) {
    passwords.emplace_back(known);
  }
  return passwords;
}

struct ConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

bool Execute(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  EXPECT_TRUE(ok) << sql << ": " << PQerrorMessage(conn);
  PQclear(result);
  return ok;
}

std::string Literal(PGconn* conn, const std::string& text) {
  char* quoted = PQescapeLiteral(conn, text.c_str(), text.size());
  std::string out = quoted != nullptr ? quoted : "''";
  PQfreemem(quoted);
  return out;
}

// The server's folder (its socket's) from a connection string of the test server.
std::string HostOf(const std::string& connection) {
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), nullptr);
  std::string host;
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "host" && option->val != nullptr) host = option->val;
  }
  PQconninfoFree(options);
  return host;
}

std::string Encoded(std::string_view text) {
  std::string out;
  for (const char c : text) out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  return out;
}

// A database owned by the user "benches", who must log in with a password.
class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PgTestServer& server = PgTestServer::Shared();
    if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
    ASSERT_TRUE(server.running() || server.Start());
    const std::string name = fmt::format("secrets_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string lower;
    for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    database_ = lower.substr(0, 60);
    const testing::SeriesDatabase database = testing::NewSeriesDatabase(server, database_);
    ASSERT_FALSE(database.admin.empty()) << database.error;
    const std::string& admin = database.admin;
    admin_.reset(PQconnectdb(admin.c_str()));
    ASSERT_EQ(PQstatus(admin_.get()), CONNECTION_OK);
    PGresult* exists = PQexec(admin_.get(), "SELECT 1 FROM pg_roles WHERE rolname = 'benches'");
    const bool made = PQntuples(exists) == 1;
    PQclear(exists);
    if (!made) {
      ASSERT_TRUE(Execute(admin_.get(), "CREATE ROLE benches LOGIN"));
    }
    ASSERT_TRUE(Execute(admin_.get(), "GRANT vx3wt_station TO benches"));
    ASSERT_TRUE(server.RequirePassword(kUser));
    host_ = HostOf(admin);
    SetPassword(std::string(kReferencePassword));
  }

  void SetPassword(const std::string& password) {
    ASSERT_TRUE(Execute(admin_.get(), "ALTER ROLE benches PASSWORD " + Literal(admin_.get(), password)));
  }
  // The two forms of the string, without a password.
  std::string Pairs() const { return fmt::format("host='{}' port=5432 user={} dbname={}", host_, kUser, database_); }
  std::string Address() const {
    return fmt::format("postgresql://{}@/{}?host={}&port=5432", kUser, database_, Encoded(host_));
  }
  // The address with the password in its user part, percent-encoded.
  std::string AddressWith(const std::string& password) const {
    return fmt::format("postgresql://{}:{}@/{}?host={}&port=5432", kUser, Encoded(password), database_, Encoded(host_));
  }

  static ledger::SeriesStatus Join(const std::string& connection) {
    return ledger::OpenSeriesServer(connection)->JoinSeries("remote-433", 1, 0xFFFF);
  }

  std::string database_;
  std::string host_;
  Conn admin_;
};

TEST_F(SecretsTest, EveryPasswordReachesTheServerExactlyAndNeverShows) {
  const std::string absent = "host=/nonexistent-vx3wt-folder port=5432 user=benches dbname=x";
  const ledger::SeriesStatus absentReference = Join(app::WithPassword(absent, kReferencePassword));
  ASSERT_TRUE(absentReference.unreachable) << absentReference.status.error;
  for (const std::string& password : Passwords()) {
    SCOPED_TRACE("password [" + password + "]");
    SetPassword(password);
    const std::string right[] = {app::WithPassword(Pairs(), password), app::WithPassword(Address(), password),
                                 AddressWith(password)};
    for (const std::string& connection : right) {
      const ledger::SeriesStatus joined = Join(connection);
      EXPECT_TRUE(joined) << joined.status.error;
      EXPECT_EQ(ledger::ConnectionStringProblem(connection), "");
      // Shown, the string is the same whatever the password.
      EXPECT_EQ(ledger::MaskConnectionPassword(connection),
                ledger::MaskConnectionPassword(app::WithPassword(connection, kReferencePassword)));
    }
    const std::string wrong[] = {app::WithPassword(Pairs(), password + "!"),
                                 app::WithPassword(Address(), password + "!"), AddressWith("!" + password)};
    for (const std::string& connection : wrong) {
      const ledger::SeriesStatus refused = Join(connection);
      EXPECT_FALSE(refused);
      EXPECT_TRUE(refused.loginRefused);
      EXPECT_FALSE(refused.unreachable);
      EXPECT_EQ(refused.user, kUser);
      EXPECT_EQ(refused.status.error, kLoginRefused);
    }
    // A server that is not there: the same message, word for word, as for any other password.
    const ledger::SeriesStatus away = Join(app::WithPassword(absent, password));
    EXPECT_TRUE(away.unreachable);
    EXPECT_FALSE(away.loginRefused);
    EXPECT_EQ(away.status.error, absentReference.status.error);
  }
}

TEST_F(SecretsTest, AnAddressWithARawAtInItsPasswordIsRefusedBeforeItIsUsed) {
  SetPassword("p@ss-Zq7");
  for (const std::string& connection :
       {fmt::format("postgresql://benches:p@ss-Zq7@127.0.0.1/{}", database_),
        fmt::format("postgresql://benches:p@ss-Zq7@/{}?host={}", database_, Encoded(host_))}) {
    SCOPED_TRACE(connection);
    const ledger::SeriesStatus refused = Join(connection);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.unreachable);
    EXPECT_EQ(refused.status.error,
              "the serial server's address (Server=) holds an @ after its user part: percent-encode the password "
              "(an @ is written %40, a / %2F, a % %25)");
  }
  EXPECT_TRUE(Join(AddressWith("p@ss-Zq7")));
}

TEST_F(SecretsTest, ALoginRefusedIsNotAServerAway) {
  // No password at all where the server asks for one is a refused login too.
  const ledger::SeriesStatus none = Join(Pairs());
  EXPECT_TRUE(none.loginRefused);
  EXPECT_EQ(none.status.error, kLoginRefused);
  // A user the server does not know.
  const ledger::SeriesStatus unknown = Join(fmt::format("host='{}' port=5432 user=nobody dbname={}", host_, database_));
  EXPECT_TRUE(unknown.loginRefused);
  EXPECT_EQ(unknown.status.error, "the serial server refused the login of user nobody");
  // The login is right but the database is not there: the server was reached and did not refuse
  // the login; what it said is kept.
  const ledger::SeriesStatus noDatabase = Join(app::WithPassword(
      fmt::format("host='{}' port=5432 user=benches dbname=no_such_database", host_), kReferencePassword));
  EXPECT_FALSE(noDatabase);
  EXPECT_FALSE(noDatabase.loginRefused);
  EXPECT_NE(noDatabase.status.error.find("database \"no_such_database\" does not exist"), std::string::npos)
      << noDatabase.status.error;
  EXPECT_EQ(noDatabase.status.error.find("LOCATION"), std::string::npos) << noDatabase.status.error;
  EXPECT_EQ(noDatabase.status.error.find("3D000"), std::string::npos) << noDatabase.status.error;
}

// What the command line says at a load and a chip command of a station whose series' server is
// `server`, in a program folder of its own (its folder's path taken out).
std::string CliSays(const std::string& server) {
  testing::CliFolder folder;
  fs::create_directories(folder.programDir() / "Writer_Log");
  testing::WriteFileBytes(folder.programDir() / "Writer_Log" / "production.ini", "[Production]\nStation=bench-1\n");
  testing::WriteFileBytes(folder.programDir() / "series.ini",
                          fmt::format("[Series]\nName=remote-433\nServer={}\nBlockSize=5\n", server));
  folder.SimSettings();
  std::string said;
  for (const char* command :
       {"load samples/VX3P1020.VX3 --series series.ini", "auto-program --count 1 --no-wait --series series.ini",
        "auto-program --count 1 --no-wait --json --series series.ini"}) {
    const testing::CliRunResult run = folder.Run(command);
    said += fmt::format("exit {}\n", run.exitCode);
    for (const std::string& line : run.Lines()) said += line + "\n";
    said += run.err;
  }
  for (const fs::path& dir : {folder.programDir(), folder.simDir()}) {
    for (std::size_t at = said.find(dir.string()); at != std::string::npos; at = said.find(dir.string(), at)) {
      said.replace(at, dir.string().size(), "<folder>");
    }
  }
  return said;
}

TEST_F(SecretsTest, TheCommandLineNeverShowsThePasswordOfAServerThatRefusesOrIsAway) {
  // Every password tried is a wrong one.
  SetPassword("right-Pw-7");
  const std::string absent = "host=/nonexistent-vx3wt-folder port=5432 user=benches dbname=x";
  for (const std::string& server : {Pairs(), Address(), absent}) {
    SCOPED_TRACE(server);
    const std::string reference = CliSays(app::WithPassword(server, kReferencePassword));
    EXPECT_NE(
        reference.find(server == absent ? "cannot be reached" : "the serial server refused the login of user benches"),
        std::string::npos)
        << reference;
    EXPECT_NE(reference.find("exit 10"), std::string::npos) << reference;
    EXPECT_EQ(reference.find(ledger::kPasswordMask), std::string::npos) << reference;
    for (const std::string password :
         {"e", "@", "'", "\\", "%", "p@ss-Zq7", "a b = c", "!\"#$%&'()*+,-./0123456789:;<=>?@"}) {
      SCOPED_TRACE("password [" + password + "]");
      EXPECT_EQ(CliSays(app::WithPassword(server, password)), reference);
    }
  }
}

// --- the password file ---

class PasswordFileTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::string& contents, fs::perms mode) const {
    const fs::path file = dir_.path() / name;
    testing::WriteFileBytes(file, contents);
    fs::permissions(file, mode);
    return file;
  }
  app::SeriesSettingsRead Settings(const std::string& passwordFile) const {
    const fs::path file = dir_.path() / "VX3P1020.SERIES.INI";
    testing::WriteFileBytes(file, fmt::format("[Series]\nName=remote-433\nServer=host=db1 user=benches\n"
                                              "PasswordFile={}\n",
                                              passwordFile));
    return app::ReadSeriesSettings(file);
  }
  testing::TempDir dir_;
};

TEST_F(PasswordFileTest, TheFirstLineOfAFileOnlyItsOwnerReadsIsThePassword) {
  const fs::path file =
      Write("series.secret", "it's a \\ secret\r\nsecond line\n", fs::perms::owner_read | fs::perms::owner_write);
  // Named from the settings file's folder, or by its whole path.
  for (const std::string& name : {std::string("series.secret"), file.string()}) {
    const app::SeriesSettingsRead read = Settings(name);
    ASSERT_TRUE(read.settings) << read.error;
    EXPECT_EQ(read.settings->connection, R"(host=db1 user=benches password='it\'s a \\ secret')");
    EXPECT_EQ(ledger::MaskConnectionPassword(read.settings->connection), "user=benches password=******** host=db1");
  }
}

#ifndef _WIN32
TEST_F(PasswordFileTest, AFileOthersCanReadIsRefusedWithTheReason) {
  struct Case {
    fs::perms mode;
    const char* reason;
  };
  using fs::perms;
  const Case cases[] = {
      {perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, "mode 0644"},
      {perms::owner_read | perms::group_read, "mode 0440"},
      {perms::owner_read | perms::others_read, "mode 0404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Write("series.secret", "Hunter2-secret\n", c.mode);
    const app::SeriesSettingsRead read = Settings("series.secret");
    EXPECT_FALSE(read.settings);
    EXPECT_EQ(read.error,
              fmt::format("the password file series.secret (PasswordFile= in {}) cannot be used: others than its "
                          "owner can read it ({}): make it readable by its owner only (chmod 600)",
                          (dir_.path() / "VX3P1020.SERIES.INI").string(), c.reason));
    EXPECT_EQ(read.error.find("Hunter2"), std::string::npos);
  }
}
#endif

#ifndef _WIN32
TEST_F(PasswordFileTest, ADeviceOrAPipeIsRefusedUnread) {
  // A pipe nobody writes to would keep the load waiting for ever; a device is no secret's place.
  const fs::path fifo = dir_.path() / "series.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), S_IRUSR | S_IWUSR), 0);
  for (const std::string name : {"series.fifo", "/dev/null"}) {
    SCOPED_TRACE(name);
    const app::SeriesSettingsRead read = Settings(name);
    EXPECT_FALSE(read.settings);
    EXPECT_EQ(read.error, fmt::format("the password file {} (PasswordFile= in {}) cannot be used: it is not a plain file",
                                      name, (dir_.path() / "VX3P1020.SERIES.INI").string()));
  }
}
#endif

TEST_F(PasswordFileTest, AMissingOrEmptyFileIsRefusedWithTheReason) {
  const std::string settings = (dir_.path() / "VX3P1020.SERIES.INI").string();
  app::SeriesSettingsRead read = Settings("no-such.secret");
  EXPECT_FALSE(read.settings);
  EXPECT_EQ(
      read.error,
      fmt::format("the password file no-such.secret (PasswordFile= in {}) cannot be used: it is not there", settings));
  Write("empty.secret", "\nHunter2-secret\n", fs::perms::owner_read);
  read = Settings("empty.secret");
  EXPECT_FALSE(read.settings);
  EXPECT_EQ(read.error, fmt::format("the password file empty.secret (PasswordFile= in {}) cannot be used: its first "
                                    "line holds no password",
                                    settings));
}

TEST(WithPasswordTest, AddsThePasswordAsTheClientReadsIt) {
  EXPECT_EQ(app::WithPassword("host=db1", "a b"), "host=db1 password='a b'");
  EXPECT_EQ(app::WithPassword("postgresql://benches@db1/factory", "p@ss/%"),
            "postgresql://benches@db1/factory?password=p%40ss%2F%25");
  EXPECT_EQ(app::WithPassword("postgresql://benches@db1/factory?sslmode=require", "x~y"),
            "postgresql://benches@db1/factory?sslmode=require&password=x~y");
}

// What the database client reads of a connection string: its settings by keyword, or nullopt
// when it cannot read it.
std::optional<std::map<std::string, std::string>> ClientReads(const std::string& connection) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &message);
  PQfreemem(message);
  if (options == nullptr) return std::nullopt;
  std::map<std::string, std::string> settings;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr) settings[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  return settings;
}

TEST(WithPasswordTest, ThePasswordNeverBecomesPartOfAnotherSetting) {
  struct Case {
    const char* connection;
    const char* expected;
  };
  const Case cases[] = {
      // "user=" at the end: the pair after it would be read as the user's name.
      {"host=db1 user=", "host=db1 user='' password='Fz-Secret'"},
      {"host=db1 user=  ", "host=db1 user=  '' password='Fz-Secret'"},
      // A backslash at the end escapes the space after it: the pair would be part of the host.
      {R"(host=db\)", "host=db password='Fz-Secret'"},
      {R"(host=db\\)", R"(host=db\\ password='Fz-Secret')"},
      {R"(host=db1 user=\)", "host=db1 user='' password='Fz-Secret'"},
      {R"(host='db\\')", R"(host='db\\' password='Fz-Secret')"},
      // A ? in the user part starts no query: after a & the pair would be part of the database's name.
      {"postgresql://bench?1@db1/factory", "postgresql://bench?1@db1/factory?password=Fz-Secret"},
      {"postgresql://[::1]:5432/factory", "postgresql://[::1]:5432/factory?password=Fz-Secret"},
      {"postgresql://db1?sslmode=require", "postgresql://db1?sslmode=require&password=Fz-Secret"},
      // An empty query, or one that ends in &, takes the pair as it is.
      {"postgresql://db1/factory?", "postgresql://db1/factory?password=Fz-Secret"},
      {"postgresql://db1/factory?sslmode=require&", "postgresql://db1/factory?sslmode=require&password=Fz-Secret"},
      // A ? inside the query is part of its value: the pair still needs its &.
      {"postgresql://db1/factory?application_name=why?", "postgresql://db1/factory?application_name=why?&password=Fz-Secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    const std::string with = app::WithPassword(c.connection, "Fz-Secret");
    EXPECT_EQ(with, c.expected);
    std::optional<std::map<std::string, std::string>> before = ClientReads(c.connection);
    std::optional<std::map<std::string, std::string>> after = ClientReads(with);
    ASSERT_TRUE(before && after);
    EXPECT_EQ((*after)["password"], "Fz-Secret");
    after->erase("password");
    EXPECT_EQ(*after, *before) << "every other setting as the string gives it";
    EXPECT_EQ(ledger::MaskConnectionPassword(with).find("Fz-Secret"), std::string::npos);
  }
}

TEST(WithPasswordTest, AStringTheClientCannotReadStaysUnreadable) {
  // Added after an open quote, the pair would close it and the rest of the password be read as
  // settings of their own ("dbname=factory").
  for (const char* connection : {"host='db1", R"(host=db1 user='it\'s)", "host=db1 user"}) {
    SCOPED_TRACE(connection);
    const std::string with = app::WithPassword(connection, "dbname=factory");
    EXPECT_FALSE(ClientReads(with)) << with;
    EXPECT_EQ(ledger::MaskConnectionPassword(with), "********");
    EXPECT_EQ(ledger::ConnectionStringProblem(with).find("factory"), std::string::npos);
  }
}

}  // namespace
}  // namespace vx3
