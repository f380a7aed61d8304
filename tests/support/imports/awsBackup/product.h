#pragma once
// The AWS APIs of the importer stood in on loopback HTTPS. A front server checks every request's Signature
// Version 4 with botocore's own signer (a python3 child running sigv4_check.py, the Debian package
// python3-botocore), answers a wrong or missing signature with 403, and passes the rest on to a product
// stand-in under one path per service and operation:
//   rest-json (Backup, EFS, MSK, Lambda)  /<signing service><request path>, query as sent
//   query/XML (EC2, RDS, Redshift, ...)   /<signing service>/<Action>, query = the form fields but Action, Version
//   JSON 1.0 (DynamoDB)                   /<signing service>/<operation of X-Amz-Target>, query = the body's texts
// The importer reaches it through AWS_ENDPOINT_URL (every service on one address).
//
//   testsupport::TrustTestCA trust;
//   testsupport::awsBackup::Aws aws;
//   aws.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[]})"});
//   aws.Route("ec2", "DescribeInstances", {.body = xml, .contentType = "text/xml"}, "InstanceId.1=i-1");
//   aws.Start();
//   setenv("AWS_ENDPOINT_URL", aws.url().c_str(), 1);   // or the pass test's environment
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http/product_server.h"
#include "support/http/server.h"
#include "support/http/tls.h"

namespace testsupport::awsBackup {

inline constexpr const char* AccessKey = "AKIDQUENMARTEST01";
inline constexpr const char* SecretKey = "quenmar/Test+Secret=Key";
inline constexpr const char* Region = "eu-central-1";

// botocore's signer in a child process, one request a line.
class SigV4Checker {
 public:
  SigV4Checker();
  ~SigV4Checker();
  SigV4Checker(const SigV4Checker&) = delete;
  SigV4Checker& operator=(const SigV4Checker&) = delete;

  // {"signature", "canonical_request", "string_to_sign"} or {"error"}.
  nlohmann::json Check(const nlohmann::json& request);

 private:
  std::mutex mu_;
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buffer_;
};

// What the front saw of one request.
struct Seen {
  std::string service, region, accessKey, operationPath;  // operationPath: the product stand-in's path
  std::string target;  // path and query as sent
  bool signatureOk = false;
  std::string authorization;
};

// A reply of the product stand-in carrying this header (a byte count) is passed on by the front as a reply that
// stalls after that many body bytes (see Fixture::stallAfter); the header itself is not passed on.
inline constexpr const char* StallHeader = "X-Test-Stall-After";

class Aws {
 public:
  explicit Aws(std::string secretKey = SecretKey);
  ~Aws() { stopping_->store(true); }  // ends stalled replies first

  ProductServer& server() { return product_; }
  void Route(const std::string& service, const std::string& path, Fixture f, const std::string& query = "") {
    product_.Route(Method(service), "/" + service + Rel(path), std::move(f), query);
  }
  void Queue(const std::string& service, const std::string& path, Fixture f, const std::string& query = "") {
    product_.Queue(Method(service), "/" + service + Rel(path), std::move(f), query);
  }
  size_t Count(const std::string& service, const std::string& path) const {
    return product_.Count(Method(service), "/" + service + Rel(path));
  }
  std::vector<RecordedRequest> Requests() const { return product_.Requests(); }
  std::vector<Seen> SeenRequests() const;

  // Query parameters the front leaves out when passing a request on (they stay in SeenRequests' target): for
  // window bounds that follow the run's clock, so routes can key on the page token alone.
  void DropQuery(std::vector<std::string> names) { drop_ = std::move(names); }

  void Start();
  std::string url() const { return front_.url(); }

 private:
  // rest-json services are read with GET; the others post their form or JSON body.
  static std::string Method(const std::string& service) {
    for (const char* s : {"backup", "elasticfilesystem", "kafka", "lambda"})
      if (service == s) return "GET";
    return "POST";
  }
  static std::string Rel(const std::string& path) { return path.starts_with("/") ? path : "/" + path; }
  void Forward(const httplib::Request& req, httplib::Response& res);

  std::string secret_;
  std::vector<std::string> drop_;
  SigV4Checker checker_;
  ProductServer product_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  LoopbackServer front_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace testsupport::awsBackup
