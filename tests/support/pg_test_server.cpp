#include "support/pg_test_server.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vx3::testing {
namespace {

namespace fs = std::filesystem;

// The socket's number only names its file in our folder: no other server sees it.
constexpr int kSocketPort = 5432;
constexpr const char* kServerUser = "postgres";
constexpr const char* kPostgresLibDir = "/usr/lib/postgresql";

// The newest installed server's programs (Debian keeps each version in its own folder).
fs::path ServerPrograms() {
  std::error_code ec;
  fs::path best;
  int bestVersion = 0;
  for (const auto& entry : fs::directory_iterator(kPostgresLibDir, ec)) {
    const int version = std::atoi(entry.path().filename().string().c_str());
    if (version > bestVersion && fs::exists(entry.path() / "bin" / "initdb", ec)) {
      bestVersion = version;
      best = entry.path() / "bin";
    }
  }
  return best;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The TLS server's certificates: a root of its own (and one of another authority), and the
// server's, signed by the root, for the names the tests connect by. Elliptic-curve keys: made in
// a moment.
constexpr const char* kTlsFolder = "tls";
constexpr const char* kOpensslConfig = R"(# The tests' certificates.
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";
constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
constexpr int kCertificateDays = 30;
// On TCP only TLS connections are taken, and every user gives a password; the socket in the
// server's own folder stays trusted (the tests' administration).
constexpr const char* kTlsRules =
    "local all all trust\n"
    "hostssl all all 127.0.0.1/32 scram-sha-256\n"
    "hostssl all all ::1/128 scram-sha-256\n";
constexpr const char* kTcpAddress = "127.0.0.1";
// Ports tried for the TLS server: a free one is found, but another program may take it first.
constexpr int kPortAttempts = 3;

#ifndef _WIN32
// A TCP port of 127.0.0.1 that no one listens on now (0 when none is found).
int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}
#endif

}  // namespace

PgTestServer::PgTestServer(bool durable, Transport transport)
    : durable_(durable), transport_(transport), port_(kSocketPort) {
#ifdef _WIN32
  unavailable_ = "the tests' PostgreSQL server runs on Linux only";
#else
  bin_ = ServerPrograms();
  if (bin_.empty()) {
    unavailable_ = fmt::format("PostgreSQL's server is not installed (no {}/*/bin/initdb)", kPostgresLibDir);
    return;
  }
  // initdb refuses root: the server then runs as the system user that the package makes.
  asRoot_ = geteuid() == 0;
  const passwd* user = asRoot_ ? getpwnam(kServerUser) : nullptr;
  if (asRoot_ && user == nullptr) {
    unavailable_ = fmt::format("running as root and there is no '{}' user to run the server", kServerUser);
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "vx3wt-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    unavailable_ = "no temporary folder for the server";
    return;
  }
  folder_ = pattern;
  if (asRoot_ && chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
    unavailable_ = "the server's folder cannot be given to its user";
    return;
  }
  if (!Run(fmt::format("{} -D {} -U {} -A trust --no-sync -E UTF8 --locale=C > {} 2>&1", Quoted(bin_ / "initdb"),
                       Quoted(folder_ / "data"), kServerUser, Quoted(folder_ / "initdb.log")))) {
    unavailable_ = fmt::format("initdb failed (see {})", (folder_ / "initdb.log").string());
    return;
  }
  if (transport_ == Transport::Tls) {
    if (unavailable_ = MakeTls(); !unavailable_.empty()) return;
    for (int attempt = 0; attempt < kPortAttempts && !running_; ++attempt) {
      port_ = FreeTcpPort();
      if (port_ != 0) Start();
    }
  } else {
    Start();
  }
  if (!running_) unavailable_ = fmt::format("the server did not start (see {})", (folder_ / "server.log").string());
#endif
}

std::string PgTestServer::MakeTls() {
  if (!Run("openssl version > /dev/null 2>&1")) return "the openssl command is not installed";
  const fs::path tls = folder_ / kTlsFolder;
  if (!Run(fmt::format("mkdir {}", Quoted(tls)))) return "no folder for the certificates";
  {
    std::ofstream config(tls / "openssl.cnf", std::ios::binary);
    config << kOpensslConfig;
    if (!config) return "the certificates' openssl configuration cannot be written";
  }
  const std::string make = fmt::format(
      "cd {0} && "
      "openssl req -x509 -config openssl.cnf -extensions root {1} -keyout root.key -out root.crt "
      "-days {2} -subj '/CN=VX3WT test root' && "
      "openssl req -x509 -config openssl.cnf -extensions root {1} -keyout other-root.key -out other-root.crt "
      "-days {2} -subj '/CN=VX3WT other root' && "
      "openssl req -new -config openssl.cnf {1} -keyout server.key -out server.csr -subj '/CN=localhost' && "
      "openssl x509 -req -in server.csr -CA root.crt -CAkey root.key -set_serial 2 -out server.crt "
      "-days {2} -extfile openssl.cnf -extensions server",
      Quoted(tls), kNewKey, kCertificateDays);
  if (!Run(fmt::format("( {} ) > {} 2>&1", make, Quoted(tls / "openssl.log")))) {
    return fmt::format("the certificates could not be made (see {})", (tls / "openssl.log").string());
  }
  {
    std::ofstream rules(folder_ / "data" / "pg_hba.conf", std::ios::binary | std::ios::trunc);
    rules << kTlsRules;
    if (!rules) return "the server's rules cannot be written";
  }
  rootCertificate_ = tls / "root.crt";
  otherRootCertificate_ = tls / "other-root.crt";
  return {};
}

PgTestServer::~PgTestServer() {
  if (running_) Stop();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

PgTestServer& PgTestServer::Shared() {
  static PgTestServer server;
  return server;
}

bool PgTestServer::Run(const std::string& command) const {
  const std::string line = asRoot_ ? fmt::format("runuser -u {} -- sh -c \"{}\"", kServerUser, command) : command;
  return std::system(line.c_str()) == 0;
}

bool PgTestServer::Start() {
  if (bin_.empty() || folder_.empty()) return false;
  const bool tls = transport_ == Transport::Tls;
  std::string settings =
      fmt::format("-c listen_addresses={} -k {} -p {} -c max_connections=200{}", tls ? kTcpAddress : "",
                  folder_.string(), port_,
                  durable_ ? "" : " -c fsync=off -c synchronous_commit=off -c full_page_writes=off");
  if (tls) {
    const fs::path tlsFolder = folder_ / kTlsFolder;
    settings += fmt::format(" -c ssl=on -c ssl_cert_file={} -c ssl_key_file={}", (tlsFolder / "server.crt").string(),
                            (tlsFolder / "server.key").string());
  }
  running_ = Run(fmt::format("{} -D {} -l {} -w -o '{}' start > /dev/null", Quoted(bin_ / "pg_ctl"),
                             Quoted(folder_ / "data"), Quoted(folder_ / "server.log"), settings));
  return running_;
}

bool PgTestServer::Stop() {
  if (!running_) return true;
  const bool stopped =
      Run(fmt::format("{} -D {} -m fast -w stop > /dev/null", Quoted(bin_ / "pg_ctl"), Quoted(folder_ / "data")));
  running_ = !stopped;
  return stopped;
}

bool PgTestServer::RequirePassword(const std::string& user) {
  if (!running_) return false;
  const fs::path rules = folder_ / "data" / "pg_hba.conf";
  std::stringstream old;
  {
    std::ifstream in(rules, std::ios::binary);
    if (!in) return false;
    old << in.rdbuf();
  }
  const std::string rule = fmt::format("local all {} scram-sha-256\n", user);
  if (old.str().find(rule) == std::string::npos) {
    // The first rule that fits a connection decides: before the "trust" of every user.
    std::ofstream out(rules, std::ios::binary | std::ios::trunc);
    out << rule << old.str();
    if (!out) return false;
  }
  const bool reloaded =
      Run(fmt::format("{} -D {} reload > /dev/null", Quoted(bin_ / "pg_ctl"), Quoted(folder_ / "data")));
  // The server reads its rules when its signal arrives: give it the moment it needs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return reloaded;
}

std::string PgTestServer::Connection(const std::string& database) const {
  return fmt::format("host={} port={} user={} dbname={}", folder_.string(), port_, kServerUser, database);
}

std::string PgTestServer::TcpConnection(const std::string& database, const std::string& user,
                                        const std::string& host) const {
  // The address is given, so that the name is only what the certificate is checked against.
  return fmt::format("host={} hostaddr={} port={} user={} dbname={}", host, kTcpAddress, port_, user, database);
}

std::string PgTestServer::NewDatabase(const std::string& name) {
  Run(fmt::format("{} -h {} -p {} -U {} --if-exists {} > /dev/null 2>&1", Quoted(bin_ / "dropdb"), folder_.string(),
                  port_, kServerUser, name));
  if (!Run(fmt::format("{} -h {} -p {} -U {} {}", Quoted(bin_ / "createdb"), folder_.string(), port_,
                       kServerUser, name))) {
    return {};
  }
  return Connection(name);
}

}  // namespace vx3::testing
