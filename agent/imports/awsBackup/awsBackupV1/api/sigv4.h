#pragma once
// Signature Version 4 of the AWS APIs: canonical request, string to sign, signing key and the Authorization
// header, as pure functions so they can be held against the published vectors.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/client.h"

namespace awsBackupV1::api::sigv4 {

struct Credentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
};

// What is signed: path and query exactly as they go on the wire (already percent-encoded), every header of
// headers (names in any case) and the body.
struct Request {
  std::string method;
  std::string path = "/";
  std::string query;
  http::HeaderList headers;
  std::string body;
};

// "20150830T123600Z".
std::string AmzDate(int64_t unixSeconds);

// The request's canonical form; signedHeaders receives the ';'-joined lower-case names.
std::string CanonicalRequest(const Request& req, std::string* signedHeaders = nullptr);
std::string StringToSign(const std::string& amzDate, const std::string& region, const std::string& service,
                         const std::string& canonicalRequest);
// Lower-case hex HMAC of the string to sign under the key derived for the date, region and service.
std::string Signature(const std::string& secretAccessKey, const std::string& amzDate, const std::string& region,
                      const std::string& service, const std::string& stringToSign);

// Adds X-Amz-Date (unless the request has one) and Authorization. The request must already hold its Host.
void Sign(Request& req, const Credentials& creds, const std::string& region, const std::string& service,
          int64_t nowUnix);

}  // namespace awsBackupV1::api::sigv4
