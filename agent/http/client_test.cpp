/*
 * Runs http::Send against HTTP servers on the loopback address and checks both ends of each
 * exchange: what the handler received and what the caller got back. Handlers run off the test's
 * own thread and record into captured locals, behind a mutex or an atomic where several requests
 * can touch them. Where a trusted exchange is wanted, TrustTestCA must be alive before the send,
 * and routes are registered before Start. Send keeps a handle per thread, so tests that compare
 * client ports first call ForgetConnections. The last two tests check the escaping helpers and the
 * multipart layout against fixed strings, without a server.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#include <thread>

#include "support/http/server.h"
#include "support/support.h"
#include "variables/variables.h"

namespace {

using testsupport::LoopbackServer;
using testsupport::TestCA;
using testsupport::TrustTestCA;

// Flattens the headers to "name=value;" text so one find can check a header, or its absence. The
// four names skipped are entries httplib adds itself to describe the connection; they never came
// over the wire. Equal names sit side by side in httplib's map, so a repeated header can be looked
// for as one run.
std::string HeadersSeen(const httplib::Request& req) {
  std::string out;
  for (const auto& [k, v] : req.headers)
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") out += k + "=" + v + ";";
  return out;
}

TEST(HttpSend, SendsOnlyTheGivenHeadersAndReturnsTheReply) {
  TrustTestCA trust;
  auto srv = LoopbackServer::Https();
  // The handler fills these before its reply goes out and the test reads them after Send returns,
  // so the order of the exchange stands in for a lock.
  std::string seen, body, method;
  srv.raw().Post("/items", [&](const httplib::Request& req, httplib::Response& res) {
    seen = HeadersSeen(req);
    body = req.body;
    method = req.method;
    // A status other than the usual 200 shows that the server's own code is passed through.
    res.status = 207;
    res.set_header("X-Reply", "one");
    res.set_content("{\"ok\":true}", "application/json");
  });
  srv.Start();

  http::Request req{.method = "POST", .url = srv.url() + "/items"};
  req.headers = {{"X-Custom", "a"}, {"X-Custom", "b"}, {"Authorization", "Bearer t"}};
  req.body = "{\"k\":1}";
  auto res = http::Send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 207);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  // Asked for in lower case though the server wrote "X-Reply": the lookup must ignore letter case.
  EXPECT_EQ(res->Header("x-reply"), "one");
  EXPECT_EQ(method, "POST");
  EXPECT_EQ(body, "{\"k\":1}");
  // No Accept, Content-Type or Expect of libcurl's own; both values of the repeated header arrive.
  EXPECT_EQ(seen.find("Accept="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Content-Type="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Expect="), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Custom=a;X-Custom=b;"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Authorization=Bearer t;"), std::string::npos) << seen;
}

// A thread keeps the header lines of its last exchange for the next one with the same headers: whatever the order,
// every request carries its own headers and nothing of another's (a renewed token included).
TEST(HttpSend, EveryExchangeOnAThreadSendsItsOwnHeaders) {
  TrustTestCA trust;
  auto srv = LoopbackServer::Https();
  std::mutex mu;
  std::vector<std::string> seen;
  srv.raw().Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    std::string mine;
    // Walking a fixed list of names makes the text independent of the order in httplib's map.
    // Accept, Content-Type and Expect are in it so that a default added by libcurl would show up,
    // for instance in the send with no headers, which must give "".
    for (const char* name : {"X-One", "X-Two", "Authorization", "Accept", "Content-Type", "Expect"})
      if (req.has_header(name)) mine += std::string(name) + "=" + req.get_header_value(name) + ";";
    std::lock_guard lk(mu);
    seen.push_back(mine);
    res.set_content("ok", "text/plain");
  });
  srv.Start();

  // The order matters: the same list twice, then only a changed token, other names, no headers at
  // all, and a return to the first list. Each step would expose header lines wrongly carried over
  // from the one before.
  const std::vector<http::HeaderList> sends = {
      {{"X-One", "1"}, {"Authorization", "token-a"}},
      {{"X-One", "1"}, {"Authorization", "token-a"}},
      {{"X-One", "1"}, {"Authorization", "token-b"}},
      {{"X-Two", "2"}},
      {},
      {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
      {{"X-One", "1"}, {"Authorization", "token-a"}},
      {{"X-Two", "2"}, {"Bad Name", "v"}},  // refused before sending
      {{"X-Two", "2"}},
  };
  // Eight entries for nine sends: the list with "Bad Name" never reaches the handler, and the
  // X-Two send after it must still arrive complete.
  const std::vector<std::string> want = {
      "X-One=1;Authorization=token-a;",
      "X-One=1;Authorization=token-a;",
      "X-One=1;Authorization=token-b;",
      "X-Two=2;",
      "",
      "Accept=application/json;Content-Type=application/json;",
      "X-One=1;Authorization=token-a;",
      "X-Two=2;",
  };
  for (const auto& headers : sends) {
    // All sends ask for reuse, so they go through the same kept handle and may share its
    // connection.
    auto res = http::Send({.url = srv.url() + "/h", .headers = headers, .reuseConnection = true});
    // The size test comes first because headers[1] does not exist in the lists with no or one
    // entry. Only the refused list has "Bad Name" in second place, so every other send must
    // succeed.
    EXPECT_EQ(static_cast<bool>(res), headers.size() < 2 || headers[1].first != "Bad Name");
  }
  std::lock_guard lk(mu);
  EXPECT_EQ(seen, want);
}

// Only gzip is offered (brotli costs a server far more to make), and the reply reaches the caller decoded.
TEST(HttpSend, OffersGzipOnlyAndDecodesTheReply) {
  TrustTestCA trust;
  auto srv = LoopbackServer::Https();
  // A long run of one letter in a content type the server compresses; the Content-Encoding check
  // below confirms that the reply really travelled as gzip.
  const std::string big(20000, 'x');
  std::string offered;
  srv.raw().Get("/big", [&](const httplib::Request& req, httplib::Response& res) {
    offered = req.get_header_value("Accept-Encoding");
    res.set_content(big, "application/json");
  });
  srv.Start();
  auto res = http::Send({.url = srv.url() + "/big"});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(offered, "gzip");
  // The header still says gzip although the body is already decoded, so a caller must not decode
  // the body again on the strength of it.
  EXPECT_EQ(res->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(res->body, big);
}

TEST(HttpSend, VerificationRefusesUntrustedAndMisnamedCertificates) {
  // Issued by the test CA but for another name, so once the CA is trusted, the name is the only
  // thing left to refuse.
  auto misnamed = LoopbackServer::Https(TestCA::Shared().Issue({"other.example"}));
  auto trusted = LoopbackServer::Https();
  for (auto* s : {&misnamed, &trusted}) {
    s->raw().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    s->Start();
  }
  {
    // The CA is not trusted: the system store alone knows nothing of it.
    auto res = http::Send({.url = trusted.url() + "/"});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind(), utils::ErrorKind::Transport) << res.error().text();
  }
  // Must stay below the first block, which needs the CA to be untrusted. From here on both chains
  // verify, so the next failure can only come from the host name.
  TrustTestCA trust;
  {
    auto res = http::Send({.url = misnamed.url() + "/"});
    ASSERT_FALSE(res) << "a certificate for other.example must not pass for 127.0.0.1";
    EXPECT_EQ(res.error().kind(), utils::ErrorKind::Transport);
  }
  auto res = http::Send({.url = trusted.url() + "/"});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->body, "hi");
}

TEST(HttpSend, TimeOutsAndRefusedConnections) {
  TrustTestCA trust;
  auto srv = LoopbackServer::Https();
  srv.raw().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Sleeps well past the 200 ms the request allows, so the time-out strikes while the client
    // waits for the first reply byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    res.set_content("late", "text/plain");
  });
  srv.Start();
  auto slow = http::Send({.url = srv.url() + "/slow", .timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), utils::ErrorKind::Timeout) << slow.error().text();

  // The port is read while the server runs; after Stop nothing listens there, so connecting is
  // refused at once and the kind is Transport, not Timeout.
  int port = srv.port();
  srv.Stop();
  auto refused = http::Send({.url = "https://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), utils::ErrorKind::Transport) << refused.error().text();
}

// The test build's cap bounds an exchange whose own time-out is long or zero, once the reply has begun too.
TEST(HttpSend, TheTestCapEndsAReplyThatStallsMidBody) {
  TrustTestCA trust;
  auto srv = LoopbackServer::Https();
  std::atomic<bool> stop{false};
  srv.raw().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes but delivers 10. The first call, at offset 0, writes the opening of the
    // JSON; the next one waits in 10 ms steps, for 5 s at most or until stop is set, and then
    // returns false to end the transfer.
    res.set_content_provider(1000, "application/json", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("{\"items\":[", 10);
      for (int i = 0; i < 500 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return false;
    });
  });
  srv.Start();
  // The cap is one variable for the whole process. It is put back before the asserts, since a
  // failed ASSERT returns from the test at once and would leave 300 ms in force for later tests.
  const auto saved = http::TestTimeoutCap;
  http::TestTimeoutCap = std::chrono::milliseconds(300);
  auto longBound = http::Send({.url = srv.url() + "/stall"});
  // Zero does not mean unlimited: it falls back to the 60 s default, which the cap then cuts to
  // 300 ms just like the first request.
  auto zero = http::Send({.url = srv.url() + "/stall", .timeout = std::chrono::milliseconds(0)});
  http::TestTimeoutCap = saved;
  // Also set before the asserts, so waiting handlers give up at their next 10 ms step and do not
  // hold up the server's shutdown.
  stop = true;
  for (const auto* r : {&longBound, &zero}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().kind(), utils::ErrorKind::Timeout) << r->error().text();
    EXPECT_NE(r->error().text().find("timed out"), std::string::npos) << r->error().text();
  }
}

TEST(HttpSend, RedirectsStayOnHttps) {
  TrustTestCA trust;
  auto plain = LoopbackServer::Plain();
  // Counts arrivals at the http target: zero shows that the redirect was refused before anything
  // was sent there, not after the reply.
  std::atomic<int> plainHits{0};
  plain.raw().Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    ++plainHits;
    res.set_content("plain", "text/plain");
  });
  plain.Start();
  auto srv = LoopbackServer::Https();
  srv.raw().Get("/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url() + "/target"); });
  // A relative Location stays on the same https server, so this redirect is followed.
  srv.raw().Get("/up", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  srv.raw().Get("/final", [](const httplib::Request&, httplib::Response& res) { res.set_content("final", "text/plain"); });
  srv.Start();

  auto down = http::Send({.url = srv.url() + "/down"});
  ASSERT_FALSE(down);
  EXPECT_EQ(plainHits.load(), 0);
  auto up = http::Send({.url = srv.url() + "/up"});
  ASSERT_TRUE(up) << up.error().text();
  EXPECT_EQ(up->body, "final");
}

TEST(HttpSend, KeptConnectionsAreReusedOnlyWhereAllowed) {
  TrustTestCA trust;
  // Starts without connections kept by earlier tests on this thread, so the ports below come from
  // this test alone.
  http::ForgetConnections();
  auto srv = LoopbackServer::Https();
  std::mutex mu;
  std::vector<int> ports;  // the client's port of each request: one port, one connection
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mu);
    ports.push_back(req.remote_port);
  };
  srv.raw().Get("/r", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("ok", "text/plain");
  });
  srv.raw().Post("/w", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("ok", "text/plain");
  });
  srv.raw().Post("/drop", [&](const httplib::Request& req, httplib::Response&) {
    record(req);
    // Closes the connection without a reply, the case in which libcurl would re-send on a reused
    // connection.
    LoopbackServer::DropConnection(req);
  });
  srv.Start();
  auto send = [&](std::string method, std::string path, bool reuse) {
    http::Request req{.method = method, .url = srv.url() + path};
    if (method == "POST") req.body = "{}";
    req.reuseConnection = reuse;
    return http::Send(req);
  };
  // Hands over the recorded ports and empties the list, so each stage below sees only its own
  // requests.
  auto portsSeen = [&] {
    std::lock_guard lock(mu);
    auto out = ports;
    ports.clear();
    return out;
  };

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send("GET", "/r", true));
  auto kept = portsSeen();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], kept[1]);
  EXPECT_EQ(kept[1], kept[2]) << "one thread's requests share one connection";

  // A call that must not be re-sent gets a connection of its own, and leaves no connection behind.
  ASSERT_TRUE(send("POST", "/w", false));
  ASSERT_TRUE(send("POST", "/w", false));
  auto own = portsSeen();
  ASSERT_EQ(own.size(), 2u);
  // The kept connection was open and idle, yet the call did not take it; the next check shows that
  // the first call's own connection was not left for the second.
  EXPECT_NE(own[0], kept[0]);
  EXPECT_NE(own[0], own[1]);

  // Dropped without a reply on a fresh connection: the server sees it once, and the caller gets the failure.
  ASSERT_TRUE(send("GET", "/r", true));
  portsSeen();
  auto dropped = send("POST", "/drop", false);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), utils::ErrorKind::Transport);
  EXPECT_EQ(portsSeen().size(), 1u) << "a call that must not arrive twice is never re-sent";

  // After a failed exchange the thread starts on a new connection, and it works.
  ASSERT_TRUE(send("GET", "/r", true));
  ASSERT_TRUE(send("GET", "/r", true));
  auto after = portsSeen();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], after[1]);
  // The failed exchange dropped the thread's whole handle, so the connection kept since the first
  // stage is gone too.
  EXPECT_NE(after[0], kept[0]);
}

TEST(HttpSend, AFailedExchangeLeavesNoBrokenConnectionBehind) {
  TrustTestCA trust;
  http::ForgetConnections();
  auto srv = LoopbackServer::Https();
  std::mutex mu;
  std::vector<int> ports;
  // One route serves every path and answers with the path's own word, so a reply read for the
  // wrong request would show in the body.
  srv.raw().Get(R"(/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    {
      // The lock ends with this inner block, before the sleep; held longer, it would stop "/next"
      // from being recorded while "/slow" still sleeps.
      std::lock_guard lock(mu);
      ports.push_back(req.remote_port);
    }
    if (req.matches[1] == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(600));
    res.set_content(std::string(req.matches[1]), "text/plain");
  });
  srv.Start();
  ASSERT_TRUE(http::Send({.url = srv.url() + "/first", .reuseConnection = true}));
  // Times out mid-exchange: the late reply must never be read as the answer to the next request.
  auto slow = http::Send(
      {.url = srv.url() + "/slow", .timeout = std::chrono::milliseconds(200), .reuseConnection = true});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), utils::ErrorKind::Timeout);
  auto next = http::Send({.url = srv.url() + "/next", .reuseConnection = true});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->body, "next");
  std::lock_guard lock(mu);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]) << "the slow request went out on the kept connection";
  EXPECT_NE(ports[2], ports[1]) << "the timed-out connection is not used again";
}

TEST(HttpSend, FileBodiesAreStreamedWholeAndRewoundOnRedirect) {
  TrustTestCA trust;
  testsupport::TempDir dir;
  std::string content(3 * 1024 * 1024 + 17, '\0');  // larger than any one read
  // The pattern repeats every 251 bytes (0, 131, 11, ...), which does not line up with
  // power-of-two buffers, so a chunk lost, repeated or out of place changes the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) % 251);
  dir.write("f.bin", content);
  // One descriptor serves all three cases without a rewind, because the body is read with pread
  // from offset 0 and the file position is not used.
  int fd = ::open(dir.file("f.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto srv = LoopbackServer::Https();
  std::mutex mu;
  std::vector<std::string> bodies;
  srv.raw().Post("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    { std::lock_guard lock(mu); bodies.push_back(req.body); }
    res.status = 307;  // keeps the method and the body: the body is sent again from its start
    res.set_header("Location", "/up");
  });
  srv.raw().Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
    { std::lock_guard lock(mu); bodies.push_back(req.body); }
    res.set_content("stored", "text/plain");
  });
  srv.Start();
  const std::string want = "HEAD" + content + "TAIL";
  struct Case {
    std::string path;
    uint64_t size;
    bool ok;
    size_t seen;  // bodies the server received
  };
  // "/moved" expects two bodies, one there and one at "/up" after the redirect, each of 4 +
  // 3145745 + 4 bytes. The last case announces 5 bytes more than the file holds, so the body is
  // never complete and the handler never runs.
  for (const auto& c : std::vector<Case>{{"/up", content.size(), true, 1}, {"/moved", content.size(), true, 2},
                                         {"/up", content.size() + 5, false, 0}}) {
    { std::lock_guard lock(mu); bodies.clear(); }
    http::Request req{.method = "POST", .url = srv.url() + c.path};
    req.fileBody = http::FileBody{.head = "HEAD", .fd = fd, .size = c.size, .tail = "TAIL"};
    auto res = http::Send(req);
    std::lock_guard lock(mu);
    if (!c.ok) {
      ASSERT_FALSE(res) << c.path;
      EXPECT_EQ(res.error().kind(), utils::ErrorKind::Other) << "a local file fault is not the network's";
      EXPECT_NE(res.error().text().find("shorter than announced"), std::string::npos) << res.error().text();
      EXPECT_EQ(bodies.size(), c.seen) << "no complete request arrives";
      continue;
    }
    ASSERT_TRUE(res) << c.path << ": " << res.error().text();
    EXPECT_EQ(res->body, "stored");
    ASSERT_EQ(bodies.size(), c.seen) << c.path;
    // Compared inside EXPECT_TRUE so that a mismatch prints the length and not two strings of 3
    // MB.
    for (const auto& b : bodies) EXPECT_TRUE(b == want) << c.path << ": body of " << b.size() << " bytes";
  }
  ::close(fd);
}

TEST(HttpSend, RefusesHeaderInjectionWithoutShowingTheValue) {
  // Had Send tried to connect, a refused port would give Transport; the kind Other shows that the
  // header is checked before any connection is made.
  auto res = http::Send({.url = "https://127.0.0.1:1/", .headers = {{"Authorization", "secret\r\nX-Evil: 1"}}});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), utils::ErrorKind::Other);
  EXPECT_EQ(res.error().text().find("secret"), std::string::npos) << res.error().text();
  auto bad = http::Send({.url = "https://127.0.0.1:1/", .headers = {{"Bad Name", "v"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), utils::ErrorKind::Other);
}

TEST(HttpEncoding, CanonicalKeysAndEscapes) {
  struct Case { std::string in, want; };
  // Only '-' starts a new word: in "x-1ST_KEY" the digit takes that place and has no case, so "ST"
  // and, after '_', "KEY" go lower. A blank or a non-ASCII byte is not allowed in a name, so such
  // keys come back untouched.
  for (const auto& c : std::vector<Case>{{"content-type", "Content-Type"}, {"X-CONNECTION-agent-id", "X-Connection-Agent-Id"},
                                         {"accept", "Accept"}, {"a-b-", "A-B-"}, {"bad key", "bad key"},
                                         {"ümlaut", "ümlaut"}, {"", ""}, {"x-1ST_KEY", "X-1st_key"},
                                         {"zZ-aA-~9!", "Zz-Aa-~9!"}})
    EXPECT_EQ(http::CanonicalHeaderKey(c.in), c.want) << c.in;

  // Escaping works on bytes, not characters: the é is two bytes in UTF-8 and becomes %C3%A9.
  EXPECT_EQ(http::QueryEscape("a b&c=d/é~-._"), "a+b%26c%3Dd%2F%C3%A9~-._");
  // A blank is %20 here and '+' in the query form below. Only exactly "." and ".." are dot
  // segments, so "..." stays as it is.
  for (const auto& c : std::vector<Case>{{"abc-123_x.y~", "abc-123_x.y~"}, {"a/b?c#d", "a%2Fb%3Fc%23d"},
                                         {"..", "%2E%2E"}, {".", "%2E"}, {"a b%", "a%20b%25"}, {"...", "..."}})
    EXPECT_EQ(http::PathSegmentEscape(c.in), c.want) << c.in;
  for (const auto& c : std::vector<Case>{{"2024/05/01-7", "2024%2F05%2F01-7"}, {"Daily FS", "Daily+FS"},
                                         {"a?b#c%", "a%3Fb%23c%25"}, {"..", "%2E%2E"}, {".", "%2E"}, {"...", "..."},
                                         {"a.b", "a.b"}})
    EXPECT_EQ(http::QueryEscapeSegment(c.in), c.want) << c.in;
  // Keys come out sorted while the values of "a" keep their list order, 3 before 1; blanks are
  // escaped in keys as well as in values.
  EXPECT_EQ(http::EncodeQuery({{"b", {"2"}}, {"a", {"3", "1"}}, {"c d", {"x y"}}}), "a=3&a=1&b=2&c+d=x+y");
}

TEST(HttpEncoding, MultipartBodyLayout) {
  // The content needs its explicit length, since a plain literal would end at the first zero byte.
  // The file name holds a quote and a line break, either of which would break the part's header if
  // written raw.
  auto mb = http::BuildMultipart({{.name = "started_at", .content = "s"},
                                  {.name = "data", .content = std::string("\0\1", 2), .filename = "f\"x\r\n.db"}},
                                 "BOUND");
  ASSERT_TRUE(mb);
  EXPECT_EQ(mb->contentType, "multipart/form-data; boundary=BOUND");
  // A part without a file name gets no Content-Type line, and the file part falls back to
  // application/octet-stream. The quote is escaped with a backslash and CR LF become %0D%0A, so
  // the file name stays within its one header line.
  EXPECT_EQ(mb->body, std::string("--BOUND\r\nContent-Disposition: form-data; name=\"started_at\"\r\n\r\ns\r\n"
                                  "--BOUND\r\nContent-Disposition: form-data; name=\"data\"; filename=\"f\\\"x%0D%0A.db\"\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n") +
                          std::string("\0\1", 2) + "\r\n--BOUND--\r\n");
  // An empty part list is accepted; with no boundary given, each call draws its own.
  auto a = http::BuildMultipart({}), b = http::BuildMultipart({});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->contentType, b->contentType) << "the boundary is random per body";
}

}  // namespace
