/*
 * Builds the ODBC connection text from the stored config and opens the pool of connections that
 * Query draws from. MSSQLConnectionText checks and braces the values, MSSQLOdbcText adds the
 * driver library and the client charset, and Connect hands the result to a function that the pool
 * uses to open connections. Setup has to come before Connect, since the text is built once from
 * config_. OdbcDiagnostics turns the errors of a handle into text, here and in query.cpp.
 */
#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "sqlDrivers/mssql/mssql.h"

namespace sqlDrivers {

namespace {

constexpr const char* kKnownDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";

// The driver reads a braced value up to the first "}" that a ";" follows (or the end), taking the braces
// inside as they are; so every value goes in braces, and one holding "};" cannot be written at all.
std::string Braced(std::string_view v) { return "{" + std::string(v) + "}"; }

// A lone closing brace passes: "ab}" is written as {ab}}, where the first "}" followed by ";" is
// still the outer one.
utils::Status Writable(std::string_view field, std::string_view v) {
  if (v.find("};") != std::string_view::npos)
    return utils::Failf("the connection value {} holds \"}};\", which the SQL Server client cannot take", field);
  return utils::Ok();
}

std::string TrimSpaces(std::string s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  // A string of blanks alone gives npos, and substr would throw on that, so it is answered as
  // empty.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Driver= of the [FreeTDS] section of an odbcinst.ini, empty when missing.
std::string DriverFromOdbcinst(const std::string& path) {
  // A file that cannot be opened makes the first getline fail, so the result is empty just as for
  // a missing section.
  std::ifstream in(path);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = TrimSpaces(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // The section name must match exactly, while the key below is compared in lower case.
      inSection = line == "[FreeTDS]";
      continue;
    }
    if (!inSection) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = TrimSpaces(line.substr(0, eq));
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (key == "driver") return TrimSpaces(line.substr(eq + 1));
  }
  return "";
}

}  // namespace

OdbcConn::~OdbcConn() {
  // The order is fixed by ODBC: disconnect, free the connection, then free its environment. The
  // checks let a connection that was only partly opened be destroyed as well.
  if (dbc) {
    if (connected) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
}

std::string OdbcDiagnostics(short handleType, void* handle, std::string* firstState) {
  std::string out;
  // Diagnostic records count from 1, and the first call that does not succeed ends the list. A
  // null handle skips the loop and gives "unknown ODBC error".
  for (SQLSMALLINT i = 1; handle; ++i) {
    SQLCHAR state[6] = {0}, msg[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    // Left untouched when there is no record, so callers start with an empty string.
    if (i == 1 && firstState) *firstState = reinterpret_cast<char*>(state);
    if (!out.empty()) out += "; ";
    out += fmt::format("{} (SQLSTATE {}, native {})", reinterpret_cast<char*>(msg), reinterpret_cast<char*>(state),
                       native);
  }
  return out.empty() ? "unknown ODBC error" : out;
}

utils::Result<std::string> MSSQLConnectionText(const MSSQLConfig& c) {
  // The port is left out because a number cannot hold "};". The first field that fails is the one
  // reported.
  for (auto [field, v] : {std::pair<std::string_view, std::string_view>{"DatabaseInstance", c.DatabaseInstance},
                          {"DatabaseHost", c.DatabaseHost},
                          {"DatabaseName", c.DatabaseName},
                          {"Username", c.Username},
                          {"Password", c.Password}})
    if (auto st = Writable(field, v); !st) return std::unexpected(st.error());
  std::string server = c.DatabaseHost.empty() ? "localhost" : c.DatabaseHost;
  if (!c.DatabaseInstance.empty()) server += "\\" + c.DatabaseInstance;
  // Host db1 with instance SQL1 and port 1433 gives server={db1\SQL1}; port={1433}; and then the
  // database.
  std::string text = fmt::format("server={}; port={}; database={}", Braced(server), Braced(std::to_string(c.DatabasePort)),
                                 Braced(c.DatabaseName));
  if (c.UseWindowsAuth)
    text += "; trusted_connection=yes";
  else
    text += fmt::format("; uid={}; pwd={}", Braced(c.Username), Braced(c.Password));
  return text;
}

std::string FreeTDSDriver() {
  // With an error code, exists reports a failed lookup as false instead of throwing.
  std::error_code ec;
  if (std::filesystem::exists(kKnownDriverPath, ec)) return kKnownDriverPath;
  std::string d = DriverFromOdbcinst("/etc/odbcinst.ini");
  // A bare library name or a path that does not exist is passed over in favour of the driver name.
  if (!d.empty() && d[0] == '/' && std::filesystem::exists(d, ec)) return d;
  return "FreeTDS";
}

utils::Result<std::string> MSSQLOdbcText(const MSSQLConfig& c) {
  auto text = MSSQLConnectionText(c);
  if (!text) return text;
  // Doubled braces are fmt's escape, so the text ends in clientcharset={UTF-8};.
  return fmt::format("driver={}; {}; clientcharset={{UTF-8}};", Braced(FreeTDSDriver()), *text);
}

utils::Status MSSQLDriver::Connect() {
  auto odbcText = MSSQLOdbcText(config_);
  if (!odbcText) return std::unexpected(odbcText.error());
  std::string text = std::move(*odbcText);
  // The text is captured by value because the pool lives on in db_ after this function has
  // returned.
  auto open = [text]() -> utils::Result<std::unique_ptr<OdbcConn>> {
    // Held by unique_ptr from the start, so each early return below frees the handles allocated so
    // far.
    auto c = std::make_unique<OdbcConn>();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env)))
      return utils::Failf("ODBC: cannot allocate an environment handle");
    // ODBC requires the version to be set before a connection handle is allocated from the
    // environment.
    SQLSetEnvAttr(c->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, c->env, &c->dbc)))
      return utils::Fail(utils::Error(OdbcDiagnostics(SQL_HANDLE_ENV, c->env)));
    // The login timeout has to be set before connecting to have an effect on it.
    SQLSetConnectAttr(c->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(MSSQLLoginTimeoutSeconds)), 0);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(c->dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                    static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &outLen,
                                    SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) return utils::Fail(utils::Error(OdbcDiagnostics(SQL_HANDLE_DBC, c->dbc)));
    // Set only after success, so the destructor does not disconnect a connection that was never
    // made.
    c->connected = true;
    return c;
  };
  auto pool = OdbcPool::Make(open, MSSQLPoolLimits);
  // The first connection is the check that the server answers and accepts the login.
  auto lease = pool->Acquire();
  if (!lease) return utils::Fail(utils::Wrapf(lease.error(), "error connection with MSSQL: {}"));
  // Given back before the pool is stored, so the checked connection is free for the first query.
  lease->Release();
  // Reached only after a good login; a failed Connect leaves db_ as it was.
  db_ = std::move(pool);
  return utils::Ok();
}

}  // namespace sqlDrivers
