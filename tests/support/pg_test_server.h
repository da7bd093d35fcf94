// A PostgreSQL server of the tests' own: made with initdb in a temporary folder, reached only by
// a Unix socket in that folder, stopped and removed at the end. Every test and benchmark of the
// shared series uses this one helper. With TLS it also listens on 127.0.0.1 (a free port) for
// TLS connections only, with a server certificate for "localhost" and 127.0.0.1 from a root of
// its own, both made with the openssl command in its folder.
#pragma once

#include <filesystem>
#include <string>

namespace vx3::testing {

class PgTestServer {
 public:
  // Socket: the Unix socket only, every user trusted. Tls: the socket as well, and TCP on
  // 127.0.0.1 where only TLS connections are taken (hostssl) and every user logs in with a
  // password.
  enum class Transport { Socket, Tls };

  // `durable`: commits synced to the disk, as on a real server (the benchmarks); off for the
  // tests, which do not measure the disk.
  explicit PgTestServer(bool durable = false, Transport transport = Transport::Socket);
  ~PgTestServer();
  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;

  // The one server of this process, started when first asked for and stopped at its exit.
  static PgTestServer& Shared();

  // Why there is no server (PostgreSQL not installed, initdb failed); empty when it runs.
  const std::string& unavailable() const { return unavailable_; }
  bool running() const { return running_; }

  // A new, empty database on the server; its connection string (no password: the server
  // trusts its own socket).
  std::string NewDatabase(const std::string& name);
  std::string Connection(const std::string& database) const;

  // With TLS: a connection over TCP to 127.0.0.1 as `user`, with `host` as the name the client
  // checks the server's certificate against (the certificate names localhost and 127.0.0.1); no
  // sslmode, no password.
  std::string TcpConnection(const std::string& database, const std::string& user,
                            const std::string& host = "localhost") const;
  // The root that signed the server's certificate, and a root of another authority (which signed
  // nothing the server shows); empty without TLS.
  const std::filesystem::path& RootCertificate() const { return rootCertificate_; }
  const std::filesystem::path& OtherRootCertificate() const { return otherRootCertificate_; }
  // The port of the socket and, with TLS, of 127.0.0.1.
  int port() const { return port_; }

  // From now on `user` logs in with a password only (the server asks for it; every other user
  // is still trusted). The server reads the rule again at once; the caller makes the user.
  bool RequirePassword(const std::string& user);

  // Stops the server (fast: connections are cut) and starts it again on the same folder.
  bool Stop();
  bool Start();

 private:
  bool Run(const std::string& command) const;
  // The certificates and the rules of the TLS server; its reason when they cannot be made.
  std::string MakeTls();

  std::filesystem::path folder_;
  std::filesystem::path bin_;
  std::filesystem::path rootCertificate_;
  std::filesystem::path otherRootCertificate_;
  std::string unavailable_;
  bool durable_ = false;
  Transport transport_ = Transport::Socket;
  int port_ = 0;
  bool running_ = false;
  bool asRoot_ = false;
};

}  // namespace vx3::testing
