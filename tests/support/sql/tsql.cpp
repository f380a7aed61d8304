/*
 * Sends T-SQL texts and expression trees to a Node helper process, one JSON line per request, and
 * reads one JSON line back. ParseTSQL and ExprText share a single ParserProcess, whose Ask starts
 * the helper when none is running. After a failed write, a closed output or a timeout the helper
 * is stopped, so the next Ask starts a new one. Normalized works on the tree alone, without the
 * helper.
 */
#include "support/sql/tsql.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace testsupport::sql {

namespace {

constexpr int kReplySeconds = 60;

// The helper process: started on first use, ended when the test program exits.
class ParserProcess {
 public:
  ~ParserProcess() { Stop(); }

  utils::Result<nlohmann::json> Ask(const nlohmann::json& request) {
    // Nothing but order ties a reply to its request, so the lock covers the write and the read
    // together.
    std::lock_guard g(mu_);
    if (pid_ <= 0)
      if (auto st = Start(); !st) return utils::Fail(st.error());
    // dump escapes newlines inside strings, so the one appended here ends the request; invalid
    // UTF-8 is replaced instead of making dump throw.
    std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    for (size_t off = 0; off < line.size();) {
      ssize_t n = write(in_, line.data() + off, line.size() - off);
      if (n <= 0) {
        Stop();
        return utils::Failf("T-SQL parser: the helper process is gone");
      }
      off += static_cast<size_t>(n);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReplySeconds);
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string reply = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        try {
          return nlohmann::json::parse(reply);
        } catch (const std::exception& e) {
          return utils::Failf("T-SQL parser: unreadable reply: {}", e.what());
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // A late reply would be taken for the answer to the next request, so the helper is dropped
        // with its pipes.
        Stop();
        return utils::Failf("T-SQL parser: no reply within {} seconds", kReplySeconds);
      }
      pollfd p{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, which decides.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        Stop();
        return utils::Failf("T-SQL parser: the helper process ended (is the parser installed? run scripts/sql-parser)");
      }
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  utils::Status Start() {
    std::string modules = std::string(QUENMAR_BINARY_DIR) + "/tsql-parser/node_modules";
    std::string script = std::string(QUENMAR_SOURCE_DIR) + "/tests/support/sql/tsql_parser.js";
    if (!std::filesystem::exists(modules + "/node-sql-parser/package.json"))
      return utils::Failf("T-SQL parser not installed in {}: run scripts/sql-parser", modules);
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC)) return utils::Failf("T-SQL parser: pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The pipe ends are close-on-exec but the copies made by dup2 are not, so the helper keeps
    // them as stdin and stdout only.
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    std::vector<std::string> args = {"node", script, modules};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // If this process kept the helper's write end open, read would never see end of file after the
    // helper died.
    close(inPipe[0]);
    close(outPipe[1]);
    if (rc != 0) {
      close(inPipe[1]);
      close(outPipe[0]);
      return utils::Failf("T-SQL parser: cannot start node: {}", std::strerror(rc));
    }
    // Writing to a dead helper then returns an error, which Ask handles, instead of killing the
    // test program; the setting is process-wide.
    signal(SIGPIPE, SIG_IGN);
    pid_ = pid;
    in_ = inPipe[1];
    out_ = outPipe[0];
    // Drops any partial reply of an earlier helper.
    buf_.clear();
    return utils::Ok();
  }

  void Stop() {
    if (pid_ <= 0) return;
    close(in_);  // the helper ends at the end of its input
    // Allows 100 waits of 20 ms, about two seconds, before SIGKILL; waitpid reaps the child on
    // either path.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    close(out_);
  }

  std::mutex mu_;
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

ParserProcess& Process() {
  static ParserProcess p;
  return p;
}

}  // namespace

utils::Result<nlohmann::json> ParseTSQL(const std::string& text) {
  auto reply = Process().Ask({{"op", "parse"}, {"sql", text}});
  if (!reply) return utils::Fail(reply.error());
  // A reply without "ok" counts as a refusal.
  if (!reply->value("ok", false))
    return utils::Failf("does not parse as T-SQL: {}: {}", reply->value("error", std::string("?")), text);
  return (*reply)["ast"];
}

std::string ExprText(const nlohmann::json& expr) {
  auto reply = Process().Ask({{"op", "expr"}, {"ast", expr}});
  if (reply && reply->value("ok", false)) return reply->value("sql", std::string());
  // The caller still needs some text for its message when the helper fails, so the raw JSON is
  // used.
  return expr.dump();
}

nlohmann::json Normalized(const nlohmann::json& ast) {
  if (ast.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : ast) out.push_back(Normalized(e));
    return out;
  }
  if (!ast.is_object()) return ast;
  nlohmann::json out = nlohmann::json::object();
  // The key is dropped at every depth, so (a) + b and a + b compare equal.
  for (const auto& [k, v] : ast.items())
    if (k != "parentheses") out[k] = Normalized(v);
  return out;
}

}  // namespace testsupport::sql
