#pragma once
// A real HTTP(S) server on 127.0.0.1 with an ephemeral port, for tests. Register handlers on raw() before
// Start(); the server stops when the object goes away.
//
//   auto srv = testsupport::LoopbackServer::Https();            // certificate for 127.0.0.1 from the test CA
//   srv.raw().Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
//   srv.Start();
//   http::Send({.url = srv.url() + "/ping"});
//
// cpp-httplib is a compiled library built with OpenSSL, zlib and brotli support; every file that includes it must
// see the same switches, so include it through this header only.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "support/http/tls.h"

namespace testsupport {

class LoopbackServer {
 public:
  static LoopbackServer Https(const CertFiles& cert = TestCA::Shared().Loopback());
  static LoopbackServer Plain();

  LoopbackServer(LoopbackServer&&) = default;
  LoopbackServer& operator=(LoopbackServer&&) = default;
  ~LoopbackServer();

  httplib::Server& raw() { return *server_; }
  // Binds 127.0.0.1 on a free port and serves from a thread of its own; returns once the server accepts.
  void Start();
  // The same on a given port (a product whose port is fixed). A lock file held while the server lives makes
  // every other test wanting that port, in this process or another (ctest -j), wait its turn.
  void StartOnPort(int port);
  void Stop();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http for Plain).
  std::string url() const;

  // Drops the connection of the request being handled without any reply (call from inside a handler of an
  // HTTPS server; a plain server has no handle on its socket here).
  static void DropConnection(const httplib::Request& req);

 private:
  LoopbackServer(std::unique_ptr<httplib::Server> s, bool tls) : server_(std::move(s)), tls_(tls) {}
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<std::thread> thread_;
  bool tls_ = true;
  int port_ = 0;
  int portLock_ = -1;
};

}  // namespace testsupport
