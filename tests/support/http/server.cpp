#include "support/http/server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "http/client.h"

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

void LoopbackServer::StartOnPort(int port) {
  if (thread_) return;
  const std::string lockPath = "/tmp/quenmar-test-port-" + std::to_string(port) + ".lock";
  portLock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (portLock_ < 0) throw std::runtime_error("loopback server: cannot open " + lockPath);
  // Bounded wait: a test holding the port for longer than this is stuck anyway.
  bool locked = false;
  for (int i = 0; i < 3000 && !locked; ++i) {
    locked = ::flock(portLock_, LOCK_EX | LOCK_NB) == 0;
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!locked) throw std::runtime_error("loopback server: port " + std::to_string(port) + " stays taken");
  bool bound = false;
  // The last holder's socket may linger briefly after it closed.
  for (int i = 0; i < 100 && !bound; ++i) {
    bound = server_->bind_to_port("127.0.0.1", port);
    if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!bound) throw std::runtime_error("loopback server: cannot bind 127.0.0.1:" + std::to_string(port));
  port_ = port;
  httplib::Server* s = server_.get();
  thread_ = std::make_unique<std::thread>([s] { s->listen_after_bind(); });
  for (int i = 0; i < 500 && !s->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!s->is_running()) throw std::runtime_error("loopback server: did not start");
}

void LoopbackServer::Stop() {
  if (thread_) {
    // A connection this thread keeps open would hold a server worker until its keep-alive runs out.
    http::ForgetConnections();
    server_->stop();
    thread_->join();
    thread_.reset();
  }
  if (portLock_ >= 0) {
    ::close(portLock_);  // releases the port's lock
    portLock_ = -1;
  }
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
