// A station reaches its serial server over TLS: sslmode=verify-full with the server's root
// certificate works; another root, a name the certificate does not hold, a root file that is not
// there, a server without TLS and a login without TLS at a server that takes TLS only are each
// refused and said as such (not as a server away), the password never shown; relative TLS file
// names of the series settings file are taken from its folder; and the command line's station
// works through all of it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <clocale>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
using ledger::TlsRefusal;
using testing::PgTestServer;

constexpr std::string_view kPassword = "Tls-s3cret'pw";
constexpr std::string_view kSeries = "remote-433";
// A name the server's certificate does not hold (it names localhost and 127.0.0.1).
constexpr const char* kOtherName = "bench-server.invalid";

// The one TLS server of the tests, made when first asked for.
PgTestServer& TlsServer() {
  static PgTestServer server(false, PgTestServer::Transport::Tls);
  return server;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The value the client reads for `keyword` in `connection` (nullopt: none, or unreadable).
std::optional<std::string> ClientReads(const std::string& connection, std::string_view keyword) {
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), nullptr);
  std::optional<std::string> value;
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
    if (keyword == option->keyword && option->val != nullptr) value = option->val;
  }
  PQconninfoFree(options);
  return value;
}

// A fresh series database on the TLS server whose station user logs in with kPassword.
class SeriesTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PgTestServer& server = TlsServer();
    if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
    ASSERT_TRUE(server.running() || server.Start());
    std::string name = fmt::format("tls_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    database_ = name.substr(0, 60);
    const testing::SeriesDatabase database = testing::NewSeriesDatabase(server, database_);
    ASSERT_FALSE(database.admin.empty()) << database.error;
    admin_ = database.admin;
    ASSERT_EQ(testing::RunOnServer(
                  admin_, fmt::format("ALTER ROLE {} PASSWORD '{}'", testing::kTestStationUser, "Tls-s3cret''pw")),
              "");
  }

  // The station's connection by `host`, with `tls` (sslmode= and sslrootcert=) and the password.
  std::string Station(const std::string& host, const std::string& tls) const {
    return app::WithPassword(TlsServer().TcpConnection(database_, testing::kTestStationUser, host) + " " + tls,
                             kPassword);
  }
  static std::string VerifyFull(const fs::path& root) {
    return fmt::format("sslmode=verify-full sslrootcert='{}'", root.string());
  }

  // What a station gets when it claims its name, joins the series and reserves a block.
  // Each call is a reservation of its own.
  ledger::SeriesStatus Reserve(const std::string& connection, ledger::ReservedBlock& block) {
    const auto server = ledger::OpenSeriesServer(connection);
    if (ledger::SeriesStatus claimed = server->ClaimStation("bench-1", "token-1"); !claimed) return claimed;
    if (ledger::SeriesStatus joined = server->JoinSeries(std::string(kSeries), 0x1000, 0xFFFF); !joined) return joined;
    return server->ReserveBlock(std::string(kSeries), "bench-1", fmt::format("request-{}", ++requests_), 5, 0, block);
  }

  // The client's part of a refusal names the server's port (how it names the host is its own).
  static std::string ClientPart(std::string_view says) {
    return fmt::format("port {} failed: {}", TlsServer().port(), says);
  }

  std::string database_;
  std::string admin_;
  int requests_ = 0;
};

TEST_F(SeriesTlsTest, AStationReservesOverTlsWhenItsSettingsAreRightAndIsRefusedClearlyWhenNot) {
  const PgTestServer& server = TlsServer();
  const fs::path missing = server.RootCertificate().parent_path() / "no-such-root.crt";
  struct Case {
    const char* what;
    std::string host;
    std::string tls;
    TlsRefusal refusal;  // None: the station reserves its block
    std::string reason;  // the refusal's text up to the client's own part
    std::string client;  // what the client's part says after its prefix
  };
  const Case cases[] = {
      {"verify-full by the name the certificate holds", "localhost", VerifyFull(server.RootCertificate()),
       TlsRefusal::None, "", ""},
      {"verify-full by the address the certificate holds", "127.0.0.1", VerifyFull(server.RootCertificate()),
       TlsRefusal::None, "", ""},
      // require and verify-ca encrypt, but neither checks whom the station talks to.
      {"require, no root at all", "localhost", "sslmode=require", TlsRefusal::None, "", ""},
      {"require by a name the certificate does not hold", kOtherName, "sslmode=require", TlsRefusal::None, "", ""},
      {"verify-ca by a name the certificate does not hold", kOtherName,
       fmt::format("sslmode=verify-ca sslrootcert='{}'", server.RootCertificate().string()), TlsRefusal::None, "", ""},
      {"verify-full with another authority's root", "localhost", VerifyFull(server.OtherRootCertificate()),
       TlsRefusal::Unverified,
       "the serial server's certificate could not be verified: ", "SSL error: certificate verify failed"},
      {"verify-ca with another authority's root", "localhost",
       fmt::format("sslmode=verify-ca sslrootcert='{}'", server.OtherRootCertificate().string()),
       TlsRefusal::Unverified,
       "the serial server's certificate could not be verified: ", "SSL error: certificate verify failed"},
      {"verify-full by a name the certificate does not hold", kOtherName, VerifyFull(server.RootCertificate()),
       TlsRefusal::Unverified, "the serial server's certificate could not be verified: ",
       fmt::format("server certificate for \"localhost\" (and 1 other name) does not match host name \"{}\"",
                   kOtherName)},
      {"verify-full with a root file that is not there", "localhost", VerifyFull(missing), TlsRefusal::RootCertificate,
       "the serial server's root certificate (sslrootcert= in Server=) cannot be used: ",
       fmt::format("root certificate file \"{}\" does not exist", missing.string())},
  };
  std::int64_t next = 0x1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ledger::ReservedBlock block;
    const ledger::SeriesStatus status = Reserve(Station(c.host, c.tls), block);
    EXPECT_EQ(status.tls, c.refusal);
    EXPECT_EQ(status.status.error.find(kPassword), std::string::npos) << status.status.error;
    if (c.refusal == TlsRefusal::None) {
      ASSERT_TRUE(status) << status.status.error;
      EXPECT_EQ(block.first, next);
      EXPECT_EQ(block.span, 5);
      next += 5;
      continue;
    }
    EXPECT_FALSE(status);
    EXPECT_FALSE(status.unreachable);
    EXPECT_FALSE(status.loginRefused);
    EXPECT_TRUE(StartsWith(status.status.error, c.reason)) << status.status.error;
    EXPECT_NE(status.status.error.find(ClientPart(c.client), c.reason.size()), std::string::npos)
        << status.status.error;
    EXPECT_EQ(status.tlsDetail, status.status.error.substr(c.reason.size()));
  }
}

TEST_F(SeriesTlsTest, TheStationsConnectionIsEncrypted) {
  const auto station = ledger::OpenSeriesServer(Station("localhost", VerifyFull(TlsServer().RootCertificate())));
  ASSERT_TRUE(station->ClaimStation("bench-1", "token-1"));
  // Seen from the server while the station's connection is open.
  EXPECT_EQ(testing::RunOnServer(admin_, fmt::format("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_stat_ssl s JOIN "
                                                     "pg_stat_activity a USING (pid) WHERE a.usename = '{}' AND "
                                                     "s.ssl AND s.version LIKE 'TLS%') THEN RAISE EXCEPTION "
                                                     "'no TLS connection of the station'; END IF; END $$",
                                                     testing::kTestStationUser)),
            "");
}

TEST_F(SeriesTlsTest, APlainLoginAtAServerThatTakesTlsOnlyIsRefusedAndSaysWhy) {
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    ledger::ReservedBlock block;
    const ledger::SeriesStatus status = Reserve(Station(host, "sslmode=disable"), block);
    EXPECT_FALSE(status);
    EXPECT_FALSE(status.unreachable);
    EXPECT_TRUE(status.loginRefused);
    EXPECT_EQ(status.tls, TlsRefusal::NotEncrypted);
    EXPECT_EQ(status.user, testing::kTestStationUser);
    EXPECT_EQ(status.status.error,
              "the serial server refused the login of user vx3wt_test_station on a connection without TLS "
              "(sslmode=disable in Server=): if it takes TLS connections only, use sslmode=verify-full");
  }
  // Without sslmode=disable the client tries TLS first: a wrong password is only a refused login.
  const std::string wrong = TlsServer().TcpConnection(database_, testing::kTestStationUser) + " password=wrong";
  ledger::ReservedBlock block;
  const ledger::SeriesStatus status = Reserve(wrong, block);
  EXPECT_TRUE(status.loginRefused);
  EXPECT_EQ(status.tls, TlsRefusal::None);
  EXPECT_EQ(status.status.error, "the serial server refused the login of user vx3wt_test_station");
}

#ifndef _WIN32
// A server that answers a TLS request with "no TLS here", as a server without TLS does.
class NoTlsServer {
 public:
  NoTlsServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~NoTlsServer() {
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_RDWR);
      close(fd_);
    }
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  void Serve() const {
    while (true) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char request[8];
      std::size_t got = 0;
      while (got < sizeof(request)) {
        const ssize_t n = recv(client, request + got, sizeof(request) - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got == sizeof(request)) send(client, "N", 1, MSG_NOSIGNAL);
      while (recv(client, request, sizeof(request), 0) > 0) {
      }
      close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(SeriesTlsNotOfferedTest, AServerWithoutTlsIsRefusedWhenTheStationAsksForTls) {
  NoTlsServer server;
  ASSERT_NE(server.port(), 0);
  for (const char* mode : {"require", "verify-full"}) {
    SCOPED_TRACE(mode);
    const std::string connection = fmt::format(
        "host=localhost hostaddr=127.0.0.1 port={} user=benches dbname=serials sslmode={} "
        "password=Hunter2-secret",
        server.port(), mode);
    const ledger::SeriesStatus status = ledger::OpenSeriesServer(connection)->ClaimStation("bench-1", "token-1");
    EXPECT_FALSE(status);
    EXPECT_FALSE(status.unreachable);
    EXPECT_EQ(status.tls, TlsRefusal::NotOffered);
    EXPECT_EQ(
        status.status.error,
        fmt::format("the serial server does not take TLS connections, which Server= asks for (sslmode={})", mode));
  }
}
#endif

// The client speaks the language of the program's locale (the window sets it from the desktop):
// its refusals are still told for what they are.
TEST_F(SeriesTlsTest, TheClientsRefusalsAreToldInTheLanguageItSpeaks) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "zh_CN.UTF-8") == nullptr && std::setlocale(LC_ALL, "zh_CN.utf8") == nullptr) {
    GTEST_SKIP() << "no zh_CN.UTF-8 locale on this machine";
  }
  const fs::path missing = TlsServer().RootCertificate().parent_path() / "no-such-root.crt";
  ledger::ReservedBlock block;
  const ledger::SeriesStatus mismatch = Reserve(Station(kOtherName, VerifyFull(TlsServer().RootCertificate())), block);
  const ledger::SeriesStatus noRoot = Reserve(Station("localhost", VerifyFull(missing)), block);
  const ledger::SeriesStatus otherRoot =
      Reserve(Station("localhost", VerifyFull(TlsServer().OtherRootCertificate())), block);
  std::setlocale(LC_ALL, before.c_str());
  // The client's own words are Chinese where its catalog has them (else this proves nothing).
  if (noRoot.status.error.find("does not exist") != std::string::npos) {
    GTEST_SKIP() << "the client has no Chinese messages here: " << noRoot.status.error;
  }
  EXPECT_EQ(mismatch.tls, TlsRefusal::Unverified) << mismatch.status.error;
  EXPECT_EQ(noRoot.tls, TlsRefusal::RootCertificate) << noRoot.status.error;
  EXPECT_NE(noRoot.tlsDetail.find(missing.string()), std::string::npos) << noRoot.tlsDetail;
  EXPECT_EQ(otherRoot.tls, TlsRefusal::Unverified) << otherRoot.status.error;
  for (const ledger::SeriesStatus* status : {&mismatch, &noRoot, &otherRoot}) EXPECT_FALSE(status->unreachable);
}

// --- the TLS files of the series settings file ---

TEST(WithFilesFromTest, RelativeTlsFilesAreTakenFromTheSettingsFolder) {
  const fs::path folder = "/srv/line 2/it's\\here";
  const std::string from = (folder / "x").parent_path().string() + "/";
  struct Case {
    const char* connection;
    const char* keyword;
    std::string read;  // what the client reads for `keyword` afterwards
  };
  const Case cases[] = {
      {"host=db1 sslmode=verify-full sslrootcert=root.crt", "sslrootcert", from + "root.crt"},
      {"host=db1 sslrootcert = 'certs/the root.crt' sslmode=verify-full", "sslrootcert", from + "certs/the root.crt"},
      {R"(host=db1 sslrootcert=it\'s.crt)", "sslrootcert", from + "it's.crt"},
      {"host=db1 sslrootcert=../shared/root.crt", "sslrootcert", "/srv/line 2/shared/root.crt"},
      {"host=db1 sslrootcert=/etc/vx3wt/root.crt", "sslrootcert", "/etc/vx3wt/root.crt"},
      {"host=db1 sslrootcert=system sslmode=verify-full", "sslrootcert", "system"},
      // The client takes the last of a keyword given twice.
      {"host=db1 sslrootcert=old.crt sslrootcert=/etc/vx3wt/root.crt", "sslrootcert", "/etc/vx3wt/root.crt"},
      {"host=db1 sslrootcert=/etc/old.crt sslrootcert=root.crt", "sslrootcert", from + "root.crt"},
      {"host=db1 sslcert=bench.crt sslkey=bench.key", "sslcert", from + "bench.crt"},
      {"host=db1 sslcert=bench.crt sslkey=bench.key", "sslkey", from + "bench.key"},
      {"host=db1 sslcrl=revoked.crl", "sslcrl", from + "revoked.crl"},
      {"postgresql://benches@db1/serials?sslmode=verify-full&sslrootcert=root.crt", "sslrootcert", from + "root.crt"},
      {"postgresql://benches@db1/serials?sslrootcert=certs%2Fthe%20root.crt", "sslrootcert",
       from + "certs/the root.crt"},
      {"postgres://db1/serials?sslrootcert=%2Fetc%2Froot.crt&sslmode=verify-full", "sslrootcert", "/etc/root.crt"},
      {"postgresql://db1/serials?sslmode=verify-full&sslrootcert=root.crt&", "sslrootcert", from + "root.crt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    const std::string resolved = app::WithFilesFrom(c.connection, folder);
    EXPECT_EQ(ClientReads(resolved, c.keyword), c.read) << resolved;
    // Nothing else of the string changes for the client.
    for (const char* other : {"host", "user", "dbname", "sslmode", "password"}) {
      EXPECT_EQ(ClientReads(resolved, other), ClientReads(c.connection, other)) << other;
    }
  }
  // A string without a relative TLS file, or one the client cannot read, is left as it is.
  for (const char* same :
       {"host=db1 port=5432 dbname=serials", "postgresql://benches@db1/serials", "host=db1 sslrootcert=/etc/root.crt",
        "host=db1 sslrootcert='root.crt", "postgresql://db1/serials?sslrootcert=%zz",
        "postgresql://db1/serials?a=b&&sslrootcert=root.crt", "host db1"}) {
    EXPECT_EQ(app::WithFilesFrom(same, folder), same);
  }
}

TEST(WithFilesFromTest, TheSettingsFileNamesItsRootFromItsOwnFolder) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "series");
  const fs::path file = dir.path() / "series" / "VX3P1020.SERIES.INI";
  testing::WriteFileBytes(file,
                          "[Series]\nName=remote-433\n"
                          "Server=host=db1 user=benches sslmode=verify-full sslrootcert=serials-root.crt\n");
  const app::SeriesSettingsRead read = app::ReadSeriesSettings(file);
  ASSERT_TRUE(read.settings) << read.error;
  EXPECT_EQ(ClientReads(read.settings->connection, "sslrootcert"),
            (dir.path() / "series" / "serials-root.crt").string());
  EXPECT_EQ(ClientReads(read.settings->connection, "sslmode"), "verify-full");
}

// --- the command line's station ---

// What the command line says at a load and a chip command of a station whose series settings
// file (in a folder "series" of the program folder, named on the command line) is `settings`,
// with `files` beside it.
struct CliSaid {
  std::string text;
  int loadExit = -1;
  int chipExit = -1;
};
CliSaid CliStation(const std::string& settings, const std::vector<std::pair<std::string, fs::path>>& files,
                   const std::string& environment = "VX3WT_LANG=en") {
  testing::CliFolder folder;
  fs::create_directories(folder.programDir() / "Writer_Log");
  fs::create_directories(folder.programDir() / "series");
  testing::WriteFileBytes(folder.programDir() / "Writer_Log" / "production.ini", "[Production]\nStation=bench-1\n");
  testing::WriteFileBytes(folder.programDir() / "series" / "series.ini", settings);
  const fs::path secret = folder.programDir() / "series" / "series.secret";
  testing::WriteFileBytes(secret, std::string(kPassword) + "\n");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& [name, from] : files) fs::copy_file(from, folder.programDir() / "series" / name);
  folder.SimSettings();
  CliSaid said;
  const testing::CliRunResult load =
      folder.RunWithEnvironment(environment, "load samples/VX3P1020.VX3 --series series/series.ini");
  const testing::CliRunResult chip =
      folder.RunWithEnvironment(environment, "auto-program --count 1 --no-wait --json --series series/series.ini");
  said.loadExit = load.exitCode;
  said.chipExit = chip.exitCode;
  for (const testing::CliRunResult* run : {&load, &chip}) {
    for (const std::string& line : run->Lines()) said.text += line + "\n";
    said.text += run->err;
  }
  return said;
}

TEST_F(SeriesTlsTest, TheCommandLinesStationWorksUnderVerifyFullAndSaysWhyAWrongRootIsRefused) {
  const PgTestServer& server = TlsServer();
  const std::string settings = fmt::format(
      "[Series]\nName={}\nServer={} sslmode=verify-full sslrootcert=serials-root.crt\n"
      "PasswordFile=series.secret\nBlockSize=5\n",
      kSeries, server.TcpConnection(database_, testing::kTestStationUser));
  // The root beside the settings file, named by its file name only.
  const CliSaid right = CliStation(settings, {{"serials-root.crt", server.RootCertificate()}});
  EXPECT_EQ(right.loadExit, 0) << right.text;
  EXPECT_EQ(right.chipExit, 0) << right.text;
  EXPECT_NE(right.text.find("Series remote-433: block 00001000 to 00001004 reserved on the serial server (5 values)."),
            std::string::npos)
      << right.text;
  EXPECT_NE(right.text.find(R"("passed":1)"), std::string::npos) << right.text;

  // Another authority's root in its place: the chip command issues nothing and says why.
  const CliSaid wrong = CliStation(settings, {{"serials-root.crt", server.OtherRootCertificate()}});
  EXPECT_EQ(wrong.chipExit, 10) << wrong.text;
  const std::string refusal = "the serial server's certificate could not be verified: connection to server at ";
  EXPECT_NE(wrong.text.find("Err: Series remote-433: no block held (" + refusal), std::string::npos) << wrong.text;
  EXPECT_NE(wrong.text.find("Err: Serial numbers cannot be recorded: " + refusal), std::string::npos) << wrong.text;
  EXPECT_NE(wrong.text.find(ClientPart("SSL error: certificate verify failed")), std::string::npos) << wrong.text;
  EXPECT_EQ(wrong.text.find("cannot be reached"), std::string::npos) << wrong.text;
  EXPECT_EQ(wrong.text.find(R"("passed":1)"), std::string::npos) << wrong.text;

  // In Chinese the station says the same in its own words.
  const CliSaid chinese = CliStation(settings, {{"serials-root.crt", server.OtherRootCertificate()}}, "VX3WT_LANG=zh");
  EXPECT_EQ(chinese.chipExit, 10) << chinese.text;
  EXPECT_NE(chinese.text.find("无法验证序列号服务器的证书: "), std::string::npos) << chinese.text;
  for (const CliSaid* said : {&right, &wrong, &chinese}) {
    EXPECT_EQ(said->text.find(kPassword), std::string::npos) << said->text;
  }
}

}  // namespace
}  // namespace vx3
