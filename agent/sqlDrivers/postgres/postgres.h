#pragma once
// The PostgreSQL catalogue driver, on libpq.
#include <cstdint>
#include <memory>
#include <string>

#include "sqlDrivers/driver/driver.h"
#include "sqlDrivers/driver/pool.h"

typedef struct pg_conn PGconn;

namespace sqlDrivers {

struct PostgresConfig {
  std::string DatabaseHost;
  int64_t DatabasePort = 0;
  std::string DatabaseName;
  std::string Username;
  std::string Password;
};

// The libpq key-value connection text: every text value in single quotes with ' and \ escaped by a backslash.
// TLS is used when the server offers it (sslmode=prefer), so servers with and without TLS both work. Opening a
// connection gives up after PostgresConnectSeconds (libpq would otherwise wait for a silent server forever).
inline int PostgresConnectSeconds = 30;  // tests shorten it
std::string PostgresConnectionText(const PostgresConfig& c);

// Pool bounds: 5 idle, 10 open, each connection reused for at most an hour.
inline constexpr PoolLimits PostgresPoolLimits{5, 10, 3600};

// One open libpq connection.
struct PgConn {
  PGconn* conn = nullptr;
  explicit PgConn(PGconn* c) : conn(c) {}
  ~PgConn();
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;
};
using PgPool = Pool<PgConn>;

class PostgresDriver : public SQLDriver {
 public:
  utils::Status Connect() override;
  utils::Status Query(const std::string& query, const RowHandler& handler) override;
  utils::Status Setup(const Config& config) override;

  const PostgresConfig& config() const { return config_; }
  const std::shared_ptr<PgPool>& pool() const { return db_; }

 private:
  PostgresConfig config_;
  std::shared_ptr<PgPool> db_;
};

}  // namespace sqlDrivers
