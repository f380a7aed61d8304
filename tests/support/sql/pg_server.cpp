/*
 * Reads the test server's login from the environment and makes test processes take turns through
 * an flock on a file in /tmp, named after the caller's name and that server.
 */
#include "support/sql/pg_server.h"

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <string>

namespace testsupport::sql {

std::optional<sqlDrivers::PostgresConfig> TestPostgresConfig() {
  auto get = [](const char* k) -> std::optional<std::string> {
    const char* v = std::getenv(k);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  auto host = get("QUENMAR_TEST_PG_HOST"), port = get("QUENMAR_TEST_PG_PORT"), user = get("QUENMAR_TEST_PG_USER"),
       pw = get("QUENMAR_TEST_PG_PASSWORD"), db = get("QUENMAR_TEST_PG_DB");
  // An empty port counts as unset because std::stoll would throw on it; an empty password is
  // accepted.
  if (!host || !port || !user || !pw || !db || port->empty()) return std::nullopt;
  sqlDrivers::PostgresConfig c;
  c.DatabaseHost = *host;
  c.DatabasePort = std::stoll(*port);
  c.DatabaseName = *db;
  c.Username = *user;
  c.Password = *pw;
  return c;
}

PostgresSchemaLock::PostgresSchemaLock(const std::string& name) {
  std::string db;
  if (auto c = TestPostgresConfig()) db = c->DatabaseHost + "-" + std::to_string(c->DatabasePort) + "-" + c->DatabaseName;
  std::string path = "/tmp/quenmar-test-pg-" + name + "-";
  // Replaces '/' and other special characters, so a host like /run/pg becomes _run_pg and adds no
  // directory to the path.
  for (char ch : db) path += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-') ? ch : '_';
  path += ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("PostgreSQL schema lock: cannot open " + path);
  // LOCK_NB returns at once, so 3000 tries 100 ms apart make up the five minutes.
  for (int i = 0; i < 3000; ++i) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::close(fd_);
  // A constructor that throws gets no destructor call, hence the close just before.
  throw std::runtime_error("PostgreSQL schema lock: " + path + " stays taken");
}

PostgresSchemaLock::~PostgresSchemaLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

}  // namespace testsupport::sql
