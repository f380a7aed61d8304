/*
 * Receives signed AWS requests on a TLS front server, has a Python child recompute each signature,
 * and passes accepted requests to the product server under a simplified path. Aws::Forward carries
 * the whole route: it parses the Authorization header, asks SigV4Checker for a verdict, derives
 * path and query from the protocol in use, and relays the reply. Requests are recorded whether
 * accepted or refused, in a list guarded by a mutex because handlers and the test use it at the
 * same time. The checker handles one request at a time over a pair of pipes that live as long as
 * the object.
 */
#include "support/imports/awsBackup/product.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "utils/crypto.h"

namespace testsupport::awsBackup {

namespace {

// An absolute path is needed because execl does not search PATH.
const char* kPython = "/usr/bin/python3";

std::string Script() { return std::string(QUENMAR_SOURCE_DIR) + "/tests/support/imports/awsBackup/sigv4_check.py"; }

// Leaves only the unreserved URL characters as they are, so "a b/c" becomes "a%20b%2Fc". The loop
// variable is unsigned so that bytes above 127 give valid indexes into hex.
std::string Encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Keeps names and values exactly as encoded. "a=1&b" gives {a, 1} and {b, ""}, and only the first
// equals sign separates, so a value may contain more of them.
std::vector<std::pair<std::string, std::string>> SplitPairs(const std::string& s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t amp = s.find('&', start);
    std::string part = s.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = part.find('=');
    out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// Empty pieces are kept and an empty input gives one empty piece. Forward relies on this when it
// counts the parts of the credential scope.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// "AWS4-HMAC-SHA256 Credential=AK/DATE/REGION/SERVICE/aws4_request, SignedHeaders=a;b, Signature=hex"
std::map<std::string, std::string> AuthFields(const std::string& auth) {
  // Another scheme or an empty header gives an empty map. Forward then reads empty strings from it
  // and refuses the request as incomplete.
  std::map<std::string, std::string> out;
  const std::string prefix = "AWS4-HMAC-SHA256 ";
  if (!auth.starts_with(prefix)) return out;
  std::string rest = auth.substr(prefix.size());
  for (size_t start = 0;;) {
    size_t comma = rest.find(", ", start);
    std::string part = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (size_t eq = part.find('='); eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
    if (comma == std::string::npos) return out;
    start = comma + 2;
  }
}

// Names the headers that belong to a single connection or are set anew on the next one. Forward
// applies it in both directions; copying Content-Length or Host along would contradict what the
// HTTP library writes itself.
bool Hop(const std::string& k) {
  for (const char* h : {"Content-Length", "Content-Encoding", "Transfer-Encoding", "Connection", "Keep-Alive", "Host",
                        "Accept-Encoding", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
    if (k == h) return true;
  return false;
}

// Answers in the caller's protocol, so that its normal error parsing finds the code: XML for form
// requests, a JSON body with __type for the others.
void Refuse(httplib::Response& res, bool xml, const std::string& code, const std::string& message) {
  res.status = 403;
  if (xml)
    res.set_content("<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>" + message +
                        "</Message></Error></ErrorResponse>",
                    "text/xml");
  else
    res.set_content(nlohmann::json{{"__type", code}, {"message", message}}.dump(), "application/json");
}

}  // namespace

// When a pipe or the fork fails, pid_ stays at -1 and Check reports that the checker was not
// started. The pipe ends are close-on-exec, so other programs started by the test do not inherit
// them and hold them open.
SigV4Checker::SigV4Checker() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // A checker that died must fail its request, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  const std::string script = Script();  // no allocation between fork and exec
  pid_ = fork();
  if (pid_ == 0) {
    // The copies on 0 and 1 do not carry the close-on-exec flag, so they are the only pipe ends
    // that survive into Python.
    dup2(in[0], 0);
    dup2(out[1], 1);
    execl(kPython, kPython, script.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied from
    // the test program.
    _exit(127);
  }
  // The parent must give up the child's ends: while it held the write end of out itself, a dead
  // child would never show as end of input in Check.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

SigV4Checker::~SigV4Checker() {
  if (toChild_ >= 0) close(toChild_);  // the child ends at the end of its input
  if (fromChild_ >= 0) close(fromChild_);
  if (pid_ > 0) {
    // Waits up to 100 times 20 ms, about two seconds, before killing the child. Both ways out reap
    // it, so no zombie remains.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// The lock is held from writing to reading, which pairs each reply with its request. The dumped
// JSON contains no raw line break, so the newline marks the end of the request. Failures come back
// as an "error" member.
nlohmann::json SigV4Checker::Check(const nlohmann::json& request) {
  std::lock_guard lk(mu_);
  if (pid_ <= 0) return {{"error", "checker not started"}};
  std::string line = request.dump() + "\n";
  // A pipe may take only part of a long line, so the rest is written in further rounds.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = write(toChild_, line.data() + done, line.size() - done);
    if (n <= 0) return {{"error", "checker input closed"}};
    done += static_cast<size_t>(n);
  }
  // One deadline covers the whole reply, however many reads it takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string reply = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      auto j = nlohmann::json::parse(reply, nullptr, false);
      return j.is_object() ? j : nlohmann::json{{"error", "checker reply: " + reply}};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {{"error", "checker timed out"}};
    pollfd p{fromChild_, POLLIN, 0};
    // Covers both a timeout and an interrupted poll; the next round checks the deadline again.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fromChild_, buf, sizeof buf);
    if (n <= 0) return {{"error", "checker ended"}};
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

Aws::Aws(std::string secretKey) : secret_(std::move(secretKey)), front_(LoopbackServer::Https()) {
  auto forward = [this](const httplib::Request& req, httplib::Response& res) { Forward(req, res); };
  auto& s = front_.raw();
  s.Get(".*", forward);
  s.Post(".*", forward);
}

// The product server comes first because Forward needs its port as soon as the front accepts a
// request.
void Aws::Start() {
  product_.Start();
  front_.Start();
}

std::vector<Seen> Aws::SeenRequests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

// Each request is recorded once, either where it is refused or just before it is passed on, so one
// whose connection is dropped later is still in SeenRequests.
void Aws::Forward(const httplib::Request& req, httplib::Response& res) {
  Seen seen;
  const std::string contentType = req.get_header_value("Content-Type");
  const bool form = contentType.starts_with("application/x-www-form-urlencoded");
  seen.authorization = req.get_header_value("Authorization");
  seen.target = req.target;

  std::map<std::string, std::string> fields = AuthFields(seen.authorization);
  std::vector<std::string> scope = Split(fields["Credential"], '/');
  // A full scope has five parts: key, date, region, service and the closing aws4_request.
  if (scope.size() != 5 || fields["SignedHeaders"].empty() || fields["Signature"].empty()) {
    Refuse(res, form, "IncompleteSignature", "the request carries no complete signature");
    std::lock_guard lk(mu_);
    seen_.push_back(seen);
    return;
  }
  seen.accessKey = scope[0];
  seen.region = scope[2];
  seen.service = scope[3];

  nlohmann::json headers = nlohmann::json::array();
  for (const auto& name : Split(fields["SignedHeaders"], ';'))
    for (size_t i = 0; i < req.get_header_value_count(name); ++i) headers.push_back({name, req.get_header_value(name, i)});
  // The URL uses the Host header as sent, since that is what the client signed. The body goes as
  // Base64 because JSON text cannot hold arbitrary bytes.
  nlohmann::json check = {{"method", req.method},
                          {"url", "https://" + req.get_header_value("Host") + req.target},
                          {"headers", headers},
                          {"body", utils::crypto::Base64Encode(req.body)},
                          {"access_key", seen.accessKey},
                          {"secret_key", secret_},
                          {"region", seen.region},
                          {"service", seen.service},
                          {"amz_date", req.get_header_value("X-Amz-Date")}};
  nlohmann::json verdict = checker_.Check(check);
  // The access key is compared separately, because the child computes a signature for whatever key
  // the request names.
  seen.signatureOk = verdict.contains("signature") && verdict["signature"] == fields["Signature"] &&
                     seen.accessKey == AccessKey;
  if (!seen.signatureOk) {
    Refuse(res, form, "SignatureDoesNotMatch",
           verdict.contains("error") ? verdict["error"].get<std::string>()
                                     : "The request signature we calculated does not match the signature you provided.");
    std::lock_guard lk(mu_);
    seen_.push_back(seen);
    return;
  }

  // Where the product stand-in keeps the operation.
  std::string path, query;
  const std::string rawPath = req.target.substr(0, req.target.find('?'));
  const std::string rawQuery = req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);
  if (form) {
    std::string action;
    // "Action=DescribeVolumes&Version=x&VolumeId.1=vol-1" signed for ec2 becomes path
    // "/ec2/DescribeVolumes" with query "VolumeId.1=vol-1".
    for (const auto& [k, v] : SplitPairs(req.body)) {
      if (k == "Action") action = v;
      else if (k != "Version") query += (query.empty() ? "" : "&") + k + "=" + v;
    }
    path = "/" + seen.service + "/" + action;
  } else if (std::string target = req.get_header_value("X-Amz-Target"); !target.empty()) {
    // Keeps the text after the first dot; without a dot, find gives npos, the addition wraps to 0
    // and the whole value is used.
    path = "/" + seen.service + "/" + target.substr(target.find('.') + 1);
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_object())
      for (const auto& [k, v] : body.items())
        if (v.is_string()) query += (query.empty() ? "" : "&") + k + "=" + Encode(v.get<std::string>());
  } else {
    path = "/" + seen.service + rawPath;
    for (const auto& [k, v] : SplitPairs(rawQuery))
      if (std::find(drop_.begin(), drop_.end(), k) == drop_.end()) query += (query.empty() ? "" : "&") + k + "=" + v;
  }
  seen.operationPath = path;
  {
    // The lock ends before the network call, so a slow reply does not block SeenRequests.
    std::lock_guard lk(mu_);
    seen_.push_back(seen);
  }

  httplib::SSLClient cli("127.0.0.1", product_.port());
  cli.set_ca_cert_path(TestCA::Shared().caFile());
  cli.enable_server_certificate_verification(true);
  cli.set_connection_timeout(5, 0);
  cli.set_read_timeout(30, 0);
  httplib::Request out;
  out.method = req.method;
  out.path = path + (query.empty() ? "" : "?" + query);
  for (const auto& [k, v] : req.headers)
    if (!Hop(k)) out.headers.emplace(k, v);
  out.body = req.body;
  auto reply = cli.send(out);
  // Without a reply the client gets a broken connection rather than an invented status, so
  // transport failures can be tested through the front.
  if (!reply) {
    LoopbackServer::DropConnection(req);
    return;
  }
  res.status = reply->status;
  for (const auto& [k, v] : reply->headers)
    if (!Hop(k) && k != "Content-Type" && k != StallHeader) res.set_header(k, v);
  if (reply->has_header(StallHeader)) {
    // stopping_ is handed over so that the destructor of Aws can end a reply that is still
    // stalling.
    StallMidReply(res, reply->body, reply->get_header_value("Content-Type"),
                  std::stoul(reply->get_header_value(StallHeader)), stopping_);
    return;
  }
  res.set_content(reply->body, reply->get_header_value("Content-Type"));
}

}  // namespace testsupport::awsBackup
