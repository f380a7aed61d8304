/*
 * Tests the SQL Server connection text, the search for a batch's result set and the login that
 * goes over the wire. The text tests compare strings, the batch test drives FindResultSet with
 * scripted steps, and the driver tests build a real driver against loopback ports. For the login,
 * LoginCatcher serves one connection on a background thread, decodes the record the client sends
 * and hands it back through a future. A value can so be followed from the config, through the
 * client's parsing of the text, to the bytes the server gets.
 */
#include "sqlDrivers/mssql/mssql.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sqlDrivers/mssql/batch.h"
#include "sqlDrivers/setup.h"

namespace sqlDrivers {
Fields ConfigFields(const MSSQLConfig& c) {
  return {{"DatabaseInstance", c.DatabaseInstance}, {"DatabaseHost", c.DatabaseHost},
          {"DatabasePort", c.DatabasePort},         {"DatabaseName", c.DatabaseName},
          {"UseWindowsAuth", c.UseWindowsAuth},     {"Username", c.Username},
          {"Password", c.Password}};
}
}  // namespace sqlDrivers

namespace {

using sqlDrivers::MSSQLConfig;

TEST(MSSQLConnectionText, ServerPortDatabaseAndLogin) {
  struct Case {
    const char* what;
    MSSQLConfig c;
    std::string text;
  };
  // The whole text is compared, so the order of the keys and the blanks after the separators are
  // fixed too. Host and instance are joined by a single backslash; the doubled one here is C++
  // escaping.
  const Case cases[] = {
      {"plain login", {"", "db1", 1433, "VeeamBackup", false, "sa", "secret"},
       "server={db1}; port={1433}; database={VeeamBackup}; uid={sa}; pwd={secret}"},
      {"empty host is localhost, port 0 still written", {"", "", 0, "msdb", false, "u", "p"},
       "server={localhost}; port={0}; database={msdb}; uid={u}; pwd={p}"},
      {"named instance", {"SQLEXPRESS", "10.0.0.5", 1433, "msdb", false, "u", "p"},
       "server={10.0.0.5\\SQLEXPRESS}; port={1433}; database={msdb}; uid={u}; pwd={p}"},
      {"instance on the default host", {"INST", "", 0, "d", false, "u", "p"},
       "server={localhost\\INST}; port={0}; database={d}; uid={u}; pwd={p}"},
      {"integrated login leaves user and password out", {"", "h", 1433, "d", true, "DOMAIN\\me", "pw"},
       "server={h}; port={1433}; database={d}; trusted_connection=yes"},
      {"values with separators stay whole", {"", "h", 1, "d;x=1", false, "u=v", "a;b}c{d=e}"},
       "server={h}; port={1}; database={d;x=1}; uid={u=v}; pwd={a;b}c{d=e}}"},
  };
  for (const auto& c : cases) {
    auto text = sqlDrivers::MSSQLConnectionText(c.c);
    // Stops the test before the text is dereferenced below.
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(*text, c.text) << c.what;
  }
}

// A braced value ends at the first "};", so this password would be read as "pa" followed by a
// second uid. A lone brace or semicolon does not end it, which is why "a;b}c{d=e}" is accepted in
// the test above.
TEST(MSSQLConnectionText, RefusesAValueTheClientWouldCutShort) {
  auto text = sqlDrivers::MSSQLConnectionText({"", "h", 1433, "d", false, "u", "pa};uid={sa"});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "the connection value Password holds \"};\", which the SQL Server client cannot take");
  // The message names the field but must not repeat the value, which here is a password.
  EXPECT_EQ(text.error().text().find("pa};"), std::string::npos);
  // The refusal also comes out of Build, and it names whichever field holds the sequence.
  auto d = sqlDrivers::Build("mssql", MSSQLConfig{"", "h", 1433, "d};", false, "u", "p"});
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text().find("DatabaseName"), std::string::npos);
}

TEST(MSSQLConnectionText, NamesTheFreeTDSDriverAndUTF8) {
  std::string text = *sqlDrivers::MSSQLOdbcText({"", "h", 1433, "d", false, "u", "p"});
  // The driver name is asked from FreeTDSDriver() rather than written out, so the check pins its
  // place at the front and not one particular name.
  EXPECT_TRUE(text.starts_with("driver={" + sqlDrivers::FreeTDSDriver() + "}; server={h}; ")) << text;
  EXPECT_TRUE(text.ends_with("; clientcharset={UTF-8};")) << text;
}

// A batch's statements as the client reports them: each is the outcome of reaching it and its column count.
TEST(MSSQLBatch, TheSelectOfABatchIsFoundPastStatementsWithoutRows) {
  using sqlDrivers::BatchResult;
  using sqlDrivers::BatchStep;
  struct Statement {
    BatchStep step;
    int columns;
  };
  struct Case {
    const char* what;
    std::vector<Statement> batch;
    BatchResult want;
    size_t at;  // the statement the cursor is left on
  };
  // Running out is learned by stepping on, so "nothing but SET" leaves the cursor at 1, one past
  // its single statement. A failure leaves it on the statement that failed.
  const Case cases[] = {
      {"a plain SELECT", {{BatchStep::Ok, 3}}, BatchResult::Found, 0},
      {"SET reported as success, then the SELECT", {{BatchStep::Ok, 0}, {BatchStep::Ok, 9}}, BatchResult::Found, 1},
      {"SET reported as no data, then the SELECT", {{BatchStep::NoData, 0}, {BatchStep::Ok, 9}}, BatchResult::Found, 1},
      {"two statements without rows, then the SELECT",
       {{BatchStep::NoData, 0}, {BatchStep::Ok, 0}, {BatchStep::Ok, 2}}, BatchResult::Found, 2},
      {"a SELECT with no rows is still its result set", {{BatchStep::NoData, 0}, {BatchStep::Ok, 1}}, BatchResult::Found, 1},
      {"nothing but SET", {{BatchStep::NoData, 0}}, BatchResult::None, 1},
      {"the batch fails", {{BatchStep::Failed, 0}}, BatchResult::Failed, 0},
      {"the SELECT after SET fails", {{BatchStep::NoData, 0}, {BatchStep::Failed, 0}}, BatchResult::Failed, 1},
  };
  for (const auto& c : cases) {
    size_t at = 0;
    // The search gets the outcome of the first statement, a way to ask for the column count and a
    // way to step on. For {Ok, 0}, {Ok, 9} the count is 0, the step moves the cursor to 1 and
    // returns Ok, the count is then 9, and the result is Found at 1.
    auto got = sqlDrivers::FindResultSet(
        c.batch[0].step,
        [&](int& n) {
          // The batch is indexed without a bounds check, so the count may be asked only while the
          // cursor stands on a statement.
          n = c.batch[at].columns;
          return true;
        },
        [&] { return ++at < c.batch.size() ? c.batch[at].step : BatchStep::NoData; });
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(at, c.at) << c.what;
  }
}

// A loopback port with nothing listening on it.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left 0, so the kernel picks a free one, and getsockname reads back which.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // The socket was never put into listening, and closing it frees the port, so a connect is
  // refused at once instead of waiting.
  close(s);
  return ntohs(a.sin_port);
}

TEST(MSSQLDriver, ConnectToAClosedPortFailsWithTheClientsError) {
  MSSQLConfig c{"", "127.0.0.1", ClosedPort(), "msdb", false, "sa", "x"};
  auto d = sqlDrivers::Build("mssql", c);
  ASSERT_FALSE(d);
  const std::string& t = d.error().text();
  EXPECT_TRUE(t.starts_with("error connection with MSSQL: ")) << t;
  EXPECT_NE(t.find("SQLSTATE"), std::string::npos) << t;
  // The client's own error stays reachable as the cause, apart from the prefixed text.
  ASSERT_NE(d.error().cause(), nullptr);
}

// Just enough of a SQL Server to read the login the client sends: answers the pre-login without encryption,
// decodes the login record, then hangs up.
struct LoginSeen {
  std::string user, password, server, database;
};

// Takes one connection in its lifetime. The thread uses this object through a captured pointer, so
// the object has to stay in place while Serve runs, and Wait can deliver a result once, because
// get() empties the future.
class LoginCatcher {
 public:
  LoginCatcher() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Listening starts before the thread does, so a client that connects early waits in the queue
    // instead of being refused.
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The async policy forces a real thread. A deferred task would run no earlier than get(),
    // while Build on the test's thread would be waiting for the pre-login reply.
    done_ = std::async(std::launch::async, [this] { return Serve(); });
  }
  ~LoginCatcher() { close(fd_); }
  int port() const { return port_; }
  std::optional<LoginSeen> Wait() {
    // Longer than the 15 seconds Serve waits for a client, so a connection that never comes is
    // reported by Serve itself.
    if (done_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }

 private:
  // Loops because read may return fewer bytes than asked. A timeout, an error or the end of the
  // stream gives false; n = 0 gives true at once, which a packet without a body relies on.
  static bool ReadFull(int fd, uint8_t* p, size_t n) {
    while (n) {
      pollfd pf{fd, POLLIN, 0};
      if (poll(&pf, 1, 10000) <= 0) return false;
      ssize_t r = read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  // One whole message (all its packets); its type in *type.
  static bool ReadMessage(int fd, std::vector<uint8_t>& body, uint8_t* type) {
    body.clear();
    for (;;) {
      uint8_t h[8];
      if (!ReadFull(fd, h, 8)) return false;
      // The length is big-endian and counts the 8 header bytes: 0x00 0x1A is 26, leaving 18 bytes
      // of body.
      size_t len = (h[2] << 8) | h[3];
      // A smaller length would wrap around in the unsigned subtraction below and ask for a huge
      // buffer.
      if (len < 8) return false;
      std::vector<uint8_t> part(len - 8);
      if (!ReadFull(fd, part.data(), part.size())) return false;
      body.insert(body.end(), part.begin(), part.end());
      *type = h[0];
      // The low status bit marks the last packet of a message.
      if (h[1] & 0x01) return true;
    }
  }
  // The offset is in bytes and the length in 16-bit units; the result is UTF-8. Reading stops at
  // the end of the record, so an overlong length gives a shorter string.
  static std::string Ucs2(const std::vector<uint8_t>& b, size_t off, size_t chars, bool password) {
    std::string out;
    for (size_t i = 0; i < chars && off + 2 * i + 1 < b.size(); ++i) {
      uint8_t lo = b[off + 2 * i], hi = b[off + 2 * i + 1];
      if (password) {
        // The client swaps the two halves of each password byte and then XORs it with 0xA5, so the
        // XOR is undone first. The letter a, 0x61, travels as 0xB3: 0xB3 ^ 0xA5 is 0x16, and
        // swapped that is 0x61 again.
        auto dec = [](uint8_t x) { x ^= 0xA5; return static_cast<uint8_t>((x << 4) | (x >> 4)); };
        lo = dec(lo);
        hi = dec(hi);
      }
      unsigned cp = lo | (hi << 8);
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
      else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return out;
  }
  std::optional<LoginSeen> Serve() {
    pollfd pf{fd_, POLLIN, 0};
    if (poll(&pf, 1, 15000) <= 0) return std::nullopt;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return std::nullopt;
    std::optional<LoginSeen> seen;
    std::vector<uint8_t> body;
    uint8_t type = 0;
    // Offsets in the reply count from the end of its header. Two 5-byte entries and the terminator
    // put VERSION at 11, its 6 bytes put ENCRYPTION at 17, and 8 + 17 + 1 makes the 26 of the
    // header.
    if (ReadMessage(c, body, &type) && type == 0x12) {
      // Pre-login reply: VERSION and ENCRYPTION (not supported), then the terminator.
      const uint8_t reply[] = {0x04, 0x01, 0x00, 26, 0x00, 0x00, 0x01, 0x00,  // header, 26 bytes in all
                               0x00, 0x00, 11, 0x00, 6,  0x01, 0x00, 17, 0x00, 1, 0xFF,
                               0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
      // The last field read has its entry at bytes 68 to 71, hence at least 72 bytes.
      if (write(c, reply, sizeof reply) == static_cast<ssize_t>(sizeof reply) && ReadMessage(c, body, &type) &&
          type == 0x10 && body.size() >= 72) {
        // An entry is a little-endian byte offset into the record followed by a little-endian
        // length in characters.
        auto field = [&](size_t at, bool pw) {
          size_t off = body[at] | (body[at + 1] << 8), n = body[at + 2] | (body[at + 3] << 8);
          return Ucs2(body, off, n, pw);
        };
        seen = LoginSeen{field(40, false), field(44, true), field(52, false), field(68, false)};
      }
    }
    close(c);
    return seen;
  }

  int fd_ = -1;
  int port_ = 0;
  // It comes from std::async, so destroying it while the result is still untaken waits for Serve
  // to return.
  std::future<std::optional<LoginSeen>> done_;
};

// A value ending in a brace is written with two closing braces before the separator, so the first
// "};" is still the true end of the value.
TEST(MSSQLDriver, ValuesWithSeparatorsReachTheServerUnchanged) {
  const struct {
    std::string user, password, database;
  } cases[] = {
      {"sa", "plain", "msdb"},
      {"u;x", "a;b", "db=1"},
      {"svc", "p}w{d;", "d}b"},
      {"{braced}", "ends with }", "}"},
      {"o'neil", "'\"; uid=evil", "cat"},
  };
  for (const auto& c : cases) {
    // A new catcher for each case, since one serves a single connection.
    LoginCatcher server;
    MSSQLConfig cfg{"", "127.0.0.1", server.port(), c.database, false, c.user, c.password};
    auto d = sqlDrivers::Build("mssql", cfg);
    EXPECT_FALSE(d);  // the stand-in hangs up after the login
    auto seen = server.Wait();
    // The error text is read only when Build failed, as a successful result holds no error.
    ASSERT_TRUE(seen) << "no login arrived for password " << c.password << ": "
                      << (d ? std::string() : d.error().text());
    EXPECT_EQ(seen->user, c.user);
    EXPECT_EQ(seen->password, c.password);
    EXPECT_EQ(seen->database, c.database);
    EXPECT_EQ(seen->server, "127.0.0.1");
  }
}

}  // namespace
