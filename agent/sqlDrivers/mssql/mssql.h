#pragma once
// The SQL Server catalogue driver, on unixODBC with the FreeTDS driver.
#include <cstdint>
#include <memory>
#include <string>

#include "sqlDrivers/driver/driver.h"
#include "sqlDrivers/driver/pool.h"

namespace sqlDrivers {

struct MSSQLConfig {
  std::string DatabaseInstance;
  std::string DatabaseHost;
  int64_t DatabasePort = 0;
  std::string DatabaseName;
  bool UseWindowsAuth = false;
  std::string Username;
  std::string Password;
};

// The connection values as the ODBC driver reads them, joined by "; ": server (host, "localhost" when empty,
// then "\instance" when there is one), port, database, then either trusted_connection=yes or uid and pwd.
// Every value is enclosed in braces, so no value can add or change a key; the driver ends a braced value at
// the first "};", so a value holding "};" is refused (naming the field, never the value).
utils::Result<std::string> MSSQLConnectionText(const MSSQLConfig& c);

// The FreeTDS ODBC library: the known Debian path when present, else the Driver of [FreeTDS] in
// /etc/odbcinst.ini, else the driver name "FreeTDS" for the driver manager to resolve.
std::string FreeTDSDriver();

// The whole text given to the driver manager: the driver, MSSQLConnectionText, and the client settings
// (UTF-8 texts).
utils::Result<std::string> MSSQLOdbcText(const MSSQLConfig& c);

// Login (connect and authenticate) gives up after this many seconds.
inline constexpr int MSSQLLoginTimeoutSeconds = 30;
// The client's default pool: two idle connections kept, no other bound.
inline constexpr PoolLimits MSSQLPoolLimits{2, 0, 0};

// One ODBC connection with its own environment.
struct OdbcConn {
  void* env = nullptr;
  void* dbc = nullptr;
  bool connected = false;
  OdbcConn() = default;
  ~OdbcConn();
  OdbcConn(const OdbcConn&) = delete;
  OdbcConn& operator=(const OdbcConn&) = delete;
};
using OdbcPool = Pool<OdbcConn>;

class MSSQLDriver : public SQLDriver {
 public:
  utils::Status Connect() override;
  utils::Status Query(const std::string& query, const RowHandler& handler) override;
  utils::Status Setup(const Config& config) override;

  const MSSQLConfig& config() const { return config_; }

 private:
  MSSQLConfig config_;
  std::shared_ptr<OdbcPool> db_;
};

// ODBC diagnostics of a handle as one text: "message (SQLSTATE s, native n)" joined by "; ".
std::string OdbcDiagnostics(short handleType, void* handle, std::string* firstState = nullptr);

}  // namespace sqlDrivers
