#include "support/http/server.h"

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {

namespace {
void Configure(httplib::Server& s) {
  // Enough workers that a pool of clients is never throttled by the server; short keep-alive so Stop is quick.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_keep_alive_timeout(1);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);
}
}  // namespace

LoopbackServer LoopbackServer::Https(const CertFiles& cert) {
  auto s = std::make_unique<httplib::SSLServer>(cert.certFile.c_str(), cert.keyFile.c_str());
  if (!s->is_valid()) throw std::runtime_error("loopback server: certificate or key not usable");
  Configure(*s);
  return LoopbackServer(std::move(s), true);
}

LoopbackServer LoopbackServer::Plain() {
  auto s = std::make_unique<httplib::Server>();
  Configure(*s);
  return LoopbackServer(std::move(s), false);
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start() {
  if (thread_) return;
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  httplib::Server* s = server_.get();
  thread_ = std::make_unique<std::thread>([s] { s->listen_after_bind(); });
  for (int i = 0; i < 500 && !s->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!s->is_running()) throw std::runtime_error("loopback server: did not start");
}

void LoopbackServer::Stop() {
  if (!thread_) return;
  server_->stop();
  thread_->join();
  thread_.reset();
}

std::string LoopbackServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::DropConnection(const httplib::Request& req) {
  if (req.ssl) {
    int fd = SSL_get_fd(req.ssl);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace testsupport
