// SPDX-License-Identifier: GPL-3.0-or-later
// A private PostgreSQL server for the tests of one binary: initdb in a
// temporary folder, listening only on 127.0.0.1 at a free port, started on
// first use and stopped when the binary ends (a watchdog stops it should the
// binary die instead). The server refuses to run as root, so under root it
// runs as the unprivileged user `nobody`. Clients connect as the cluster's
// superuser without a password (trust on loopback); only the role
// kPasswordUser must give its password.
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class PgCluster {
 public:
  static constexpr const char* kUser = "vodude2r_test";
  static constexpr const char* kPasswordUser = "vodude2r_password";

  // The binary's server, started on first use; throws when it cannot be.
  static PgCluster& shared() {
    static PgCluster cluster;
    return cluster;
  }

  int port() const { return port_; }
  std::string url(const std::string& database) const {
    return "postgresql://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }

  // A new empty database of its own; returns its URL.
  std::string createDatabase() {
    const std::string name = "t" + std::to_string(++databases_);
    query("postgres", "CREATE DATABASE " + name);
    return url(name);
  }

  // Runs sql (one or more statements) in database; the first value of the
  // last result, or "<error: ...>" when it fails.
  std::string query(const std::string& database, const std::string& sql) const {
    PGconn* conn = PQconnectdb(url(database).c_str());
    std::string out;
    if (PQstatus(conn) != CONNECTION_OK) {
      out = "<error: " + std::string(PQerrorMessage(conn)) + ">";
    } else {
      PGresult* r = PQexec(conn, sql.c_str());
      const ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_TUPLES_OK) {
        out = PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
      } else if (status != PGRES_COMMAND_OK) {
        out = "<error: " + std::string(PQresultErrorMessage(r)) + ">";
      }
      PQclear(r);
    }
    PQfinish(conn);
    return out;
  }

  // Stops the server at once (as a crash or a pulled cable would) and starts
  // it again on the same port.
  void stop() { run(bin("pg_ctl") + " -D " + data() + " -m immediate -w stop"); }
  void start() {
    if (!run(bin("pg_ctl") + " -D " + data() + " -l " + (dir_ / "log").string() + " -w -t 60 -o \"-c listen_addresses=127.0.0.1 -p " +
             std::to_string(port_) + " -c unix_socket_directories=" + dir_.string() +
             " -c fsync=off -c full_page_writes=off\" start"))
      throw std::runtime_error("pg_ctl start failed: see " + (dir_ / "log").string());
  }

  ~PgCluster() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

 private:
  PgCluster() {
    binDir_ = findBinDir();
    // Under root the server's user must reach the folder: /tmp, not a
    // TMPDIR that may be root's own.
    const std::filesystem::path temp = geteuid() == 0 ? "/tmp" : std::filesystem::temp_directory_path();
    std::string pattern = (temp / "vodude2r-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + dir_.string() + " to the user nobody");
      asUser_ = "runuser -u nobody -- ";
    }
    if (!run(bin("initdb") + " -D " + data() + " -U " + kUser + " --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync"))
      throw std::runtime_error("initdb failed");
    // The password role's line comes first: the first matching line counts.
    {
      const auto hba = std::filesystem::path(data()) / "pg_hba.conf";
      std::ifstream in(hba);
      std::stringstream rest;
      rest << in.rdbuf();
      in.close();
      std::ofstream(hba) << "host all " << kPasswordUser << " 127.0.0.1/32 scram-sha-256\n" << rest.str();
    }
    port_ = freePort();
    start();
    // Should this process die without its destructors, the server and its
    // folder go with it.
    const std::string watchdog = "sh -c 'while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; " +
                                 asUser_ + bin("pg_ctl") + " -D " + data() + " -m immediate stop; rm -rf " +
                                 dir_.string() + "' >/dev/null 2>&1 &";
    if (std::system(watchdog.c_str()) != 0) throw std::runtime_error("cannot start the watchdog");
  }

  static std::string findBinDir() {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
      if (std::filesystem::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
    if (found.empty()) throw std::runtime_error("no PostgreSQL server in /usr/lib/postgresql (scripts/install-deps)");
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
    });
    return found.back().string();
  }

  static int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
      port = ntohs(addr.sin_port);
    ::close(s);
    if (port == 0) throw std::runtime_error("no free port");
    return port;
  }

  std::string bin(const char* program) const { return binDir_ + "/" + program; }
  std::string data() const { return (dir_ / "data").string(); }
  bool run(const std::string& command) const {
    // From "/": the test's folder may be closed to the server's user.
    return std::system(("cd / && " + asUser_ + command + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string binDir_;
  std::filesystem::path dir_;
  std::string asUser_;
  int port_ = 0;
  int databases_ = 0;
};

}  // namespace testing_support
