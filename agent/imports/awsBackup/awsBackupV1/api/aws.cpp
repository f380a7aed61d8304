/*
 * Builds, signs and sends requests to the AWS services and turns refusals into readable errors. A
 * caller makes a Call with RestCall, JsonCall or QueryCall, whichever suits the service's
 * protocol, and passes it to AwsClient::Do. Do finds the endpoint, signs each attempt, sends it
 * and returns the body of a 2xx reply. Other replies go through ParseError, whose code, together
 * with the HTTP status, decides whether Do waits and tries again.
 */
#include "imports/awsBackup/awsBackupV1/api/aws.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "http/client.h"
#include "http/status.h"
#include "imports/awsBackup/awsBackupV1/api/sigv4.h"
#include "utils/json.h"
#include "utils/times.h"

namespace awsBackupV1::api {

// A Call keeps a pointer to one of these, not a copy, so a Service must outlive the calls made
// with it; these live as long as the program.
const Service Backup{"AWS Backup", "backup", "backup", "BACKUP", "2018-11-15", "", Protocol::RestJson};
const Service EC2{"Amazon EC2", "ec2", "ec2", "EC2", "2016-11-15", "", Protocol::EC2};
const Service EFS{"Amazon EFS", "elasticfilesystem", "elasticfilesystem", "EFS", "2015-02-01", "", Protocol::RestJson};
const Service RDS{"Amazon RDS", "rds", "rds", "RDS", "2014-10-31", "", Protocol::Query};
// DocumentDB and Neptune share the endpoint and signing name of RDS. Their own names and
// environment keys keep error texts apart and let one of them be redirected alone.
const Service DocDB{"Amazon DocumentDB", "rds", "rds", "DOCDB", "2014-10-31", "", Protocol::Query};
const Service Neptune{"Amazon Neptune", "rds", "rds", "NEPTUNE", "2014-10-31", "", Protocol::Query};
const Service Kafka{"Amazon MSK", "kafka", "kafka", "KAFKA", "2018-11-14", "", Protocol::RestJson};
const Service Lambda{"AWS Lambda", "lambda", "lambda", "LAMBDA", "2015-03-31", "", Protocol::RestJson};
const Service DynamoDB{"Amazon DynamoDB", "dynamodb", "dynamodb", "DYNAMODB", "2012-08-10", "DynamoDB_20120810",
                       Protocol::Json};
const Service Redshift{"Amazon Redshift", "redshift", "redshift", "REDSHIFT", "2012-12-01", "", Protocol::Query};
const Service ElastiCache{"Amazon ElastiCache", "elasticache", "elasticache", "ELASTICACHE", "2015-02-02", "",
                          Protocol::Query};
const Service ELBv2{"Elastic Load Balancing", "elasticloadbalancing", "elasticloadbalancing",
                    "ELASTIC_LOAD_BALANCING_V2", "2015-12-01", "", Protocol::Query};

namespace {

// A refusal's message as errors quote it: the services' messages are short; a long one is cut.
constexpr size_t MaxMessage = 1024;

// Cuts by bytes, so the longest result is 1024 bytes plus the three dots.
std::string Bounded(std::string s) {
  if (s.size() > MaxMessage) s = s.substr(0, MaxMessage) + "...";
  return s;
}

// Keeps the pairs in the order given and writes an empty value as "key=". It serves both the query
// string and the form body.
std::string EncodeParams(const Params& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += Encode(k) + "=" + Encode(v);
  }
  return out;
}

// "prefix#Code:detail" -> "Code".
std::string CleanCode(std::string code) {
  // The colon is cut first so that a "#" in the detail cannot be taken for the prefix mark:
  // "a.b#SlowDown:x#1" becomes "a.b#SlowDown" and then "SlowDown".
  if (auto colon = code.find(':'); colon != std::string::npos) code.resize(colon);
  if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
  return code;
}

struct Parts {
  std::string scheme, host, port, basePath;
};

// The scheme, host (with any port) and path of an endpoint address.
Parts Split(const std::string& url) {
  // An address without "://" leaves the scheme empty, which Do then rejects. Trailing slashes are
  // removed from the path, so "/base/" followed by "/v1" joins as "/base/v1".
  Parts p;
  std::string rest = url;
  if (auto s = rest.find("://"); s != std::string::npos) {
    p.scheme = rest.substr(0, s);
    rest = rest.substr(s + 3);
  }
  auto slash = rest.find('/');
  p.host = rest.substr(0, slash);
  if (slash != std::string::npos) p.basePath = rest.substr(slash);
  while (!p.basePath.empty() && p.basePath.back() == '/') p.basePath.pop_back();
  return p;
}

bool RetryableStatus(long status) { return status == 500 || status == 502 || status == 503 || status == 504; }

// Picks a random wait between zero and 1000 ms doubled per retry, then caps it: retry 0 waits up
// to 1 s, retry 2 up to 4 s. The randomness keeps clients that failed together from retrying
// together. Each thread has its own generator, so no lock is needed.
std::chrono::milliseconds Backoff(int retry) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double ms = unit(rng) * 1000.0 * static_cast<double>(1LL << retry);
  return std::min(std::chrono::milliseconds(static_cast<int64_t>(ms)), MaxBackoff);
}

}  // namespace

// Percent-encodes every byte outside the RFC 3986 unreserved set, so "a b/c" becomes "a%20b%2Fc".
// Signature Version 4 expects this form, with uppercase hex digits and "%20" rather than "+" for a
// space.
std::string Encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127; a negative value would
  // index outside the table.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The path is stored as given, while Do encodes the query pairs, so variable path segments have to
// be encoded by the caller. The body stays unset.
Call RestCall(const Service& s, std::string operation, std::string path, Params query) {
  Call c;
  c.service = &s;
  c.operation = std::move(operation);
  c.method = "GET";
  c.path = std::move(path);
  c.query = std::move(query);
  return c;
}

Call JsonCall(const Service& s, std::string operation, std::string jsonBody) {
  Call c;
  c.service = &s;
  // Must come before the move below, which empties operation. For DynamoDB and "ListTables" the
  // result is "DynamoDB_20120810.ListTables".
  c.target = std::string(s.targetPrefix) + "." + operation;
  c.operation = std::move(operation);
  c.method = "POST";
  c.body = std::move(jsonBody);
  c.contentType = "application/x-amz-json-1.0";
  return c;
}

// The operation travels in the form body as Action, ahead of the caller's parameters, and not in
// the path.
Call QueryCall(const Service& s, std::string operation, const Params& params) {
  Call c;
  c.service = &s;
  Params all{{"Action", operation}, {"Version", s.apiVersion}};
  all.insert(all.end(), params.begin(), params.end());
  c.operation = std::move(operation);
  c.method = "POST";
  c.body = EncodeParams(all);
  c.contentType = "application/x-www-form-urlencoded; charset=utf-8";
  return c;
}

// The service's own variable wins over the general one, and a variable set to nothing counts as
// unset. Without either, the host is built from the endpoint prefix and region, and regions
// starting with "cn-" get the ".cn" suffix.
std::string Endpoint(const Service& s, const std::string& region) {
  for (const std::string& var : {std::string("AWS_ENDPOINT_URL_") + s.envKey, std::string("AWS_ENDPOINT_URL")}) {
    const char* v = std::getenv(var.c_str());
    if (v && *v) {
      std::string url = v;
      while (!url.empty() && url.back() == '/') url.pop_back();
      return url;
    }
  }
  const bool china = region.starts_with("cn-");
  return fmt::format("https://{}.{}.amazonaws.com{}", s.endpointPrefix, region, china ? ".cn" : "");
}

// Reads the code and message from a JSON or XML refusal. A body that cannot be parsed is no
// failure here: its fields stay empty, and Do then reports the status alone.
AwsError ParseError(const Service& s, const std::string& body, const std::string& errorTypeHeader) {
  AwsError e;
  if (s.protocol == Protocol::RestJson || s.protocol == Protocol::Json) {
    if (auto j = utils::json::Parse(body); j && j->is_object()) {
      // "__type" is looked at first, and "code" counts only if that gave nothing.
      for (const char* key : {"__type", "code"})
        if (const auto v = utils::json::Find(*j, key); v && v->is_string() && e.code.empty()) e.code = v->get<std::string>();
      if (const auto v = utils::json::Find(*j, "message"); v && v->is_string()) e.message = v->get<std::string>();
      else if (const auto m = utils::json::Find(*j, "errorMessage"); m && m->is_string()) e.message = m->get<std::string>();
    }
    // The header replaces any code found in the body.
    if (!errorTypeHeader.empty()) e.code = errorTypeHeader;
  } else {
    pugi::xml_document doc;
    if (doc.load_buffer(body.data(), body.size())) {
      // Searches at any depth, because the Query and EC2 protocols wrap the Error element
      // differently. Requiring a Code child passes over other elements of that name.
      pugi::xml_node err = doc.find_node([](const pugi::xml_node& n) {
        return std::string_view(n.name()) == "Error" && n.child("Code");
      });
      if (err) {
        e.code = err.child("Code").text().as_string();
        e.message = err.child("Message").text().as_string();
      }
    }
  }
  e.code = Bounded(CleanCode(e.code));
  e.message = Bounded(e.message);
  return e;
}

// Lists throttling and other passing conditions that may arrive with a status such as 400, which
// RetryableStatus would not retry. The match is exact, so the code must have been through
// CleanCode.
bool RetryableCode(const std::string& code) {
  static constexpr const char* codes[] = {
      "Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
      "TooManyRequestsException", "ProvisionedThroughputExceededException", "TransactionInProgressException",
      "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException", "RequestThrottled", "SlowDown",
      "PriorRequestNotComplete", "EC2ThrottledException", "RequestTimeout", "RequestTimeoutException",
      "IDPCommunicationError"};
  for (const char* c : codes)
    if (code == c) return true;
  return false;
}

// Tries up to MaxAttempts times and returns either the first 2xx body or the last failure.
// Transport errors, retryable statuses and retryable codes lead to another attempt; any other
// refusal ends the loop at once.
utils::Result<std::string> AwsClient::Do(const Call& call) const {
  const Service& s = *call.service;
  const std::string endpoint = Endpoint(s, config_.Region);
  const Parts base = Split(endpoint);
  const std::string what = fmt::format("{} {}", s.name, call.operation);
  if ((base.scheme != "https" && base.scheme != "http") || base.host.empty())
    return utils::Failf("{}: endpoint {} is no http or https address", what, http::SafeURL(endpoint));

  sigv4::Request req;
  req.method = call.method;
  req.path = base.basePath + call.path;
  req.query = EncodeParams(call.query);
  // An unset body is signed as an empty one, while the outgoing request below keeps it unset.
  req.body = call.body.value_or("");

  // Set on every failing attempt, so it holds a value whenever the loop ends without returning.
  std::optional<utils::Error> last;
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    // The first attempt goes out at once, and the first retry uses Backoff(0).
    if (attempt > 0) utils::Sleep(Backoff(attempt - 1));
    // Each attempt is signed anew: the date is part of the signature.
    sigv4::Request signed_ = req;
    // The signature covers Host, so it has to be the same host and port that the URL below is
    // built from.
    signed_.headers.emplace_back("Host", base.host);
    if (!call.contentType.empty()) signed_.headers.emplace_back("Content-Type", call.contentType);
    if (!call.target.empty()) signed_.headers.emplace_back("X-Amz-Target", call.target);
    sigv4::Sign(signed_, {config_.AccessKey, config_.SecretKey}, config_.Region, s.signingName, utils::Now());

    http::Request out;
    out.method = call.method;
    // Uses the path and query of the signed request, since the service checks the signature
    // against what it receives.
    out.url = base.scheme + "://" + base.host + signed_.path + (signed_.query.empty() ? "" : "?" + signed_.query);
    out.headers = signed_.headers;
    out.body = call.body;
    out.followRedirects = false;  // a signed request is never sent on to another address

    auto res = http::Send(out);
    if (!res) {
      last = utils::Error(fmt::format("{}: {}", what, res.error().text()), res.error());
      continue;
    }
    // Redirects are not followed, so a 3xx reply also ends up as an error below.
    if (res->status >= 200 && res->status < 300) return std::move(res->body);

    AwsError e = ParseError(s, res->body, res->Header("X-Amzn-ErrorType"));
    std::string text = fmt::format("{}: status {}", what, http::StatusText(res->status));
    if (!e.code.empty()) text += ", " + e.code;
    if (!e.message.empty()) text += ": " + e.message;
    last = utils::Error::WithStatus(text, static_cast<int>(res->status));
    // A refusal such as denied access would only repeat, so it is returned without using up the
    // remaining attempts.
    if (!RetryableStatus(res->status) && !RetryableCode(e.code)) break;
  }
  return utils::Fail(*last);
}

}  // namespace awsBackupV1::api
