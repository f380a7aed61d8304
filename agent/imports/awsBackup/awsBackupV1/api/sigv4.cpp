/*
 * Signs a request by writing it out in a fixed text form, hashing that into a string to sign and
 * running a chain of HMACs over it. Sign drives the steps: it settles the date, then calls
 * CanonicalRequest, StringToSign and Signature in that order and appends the result as a header.
 * One date text feeds the header, the scope and the derived key, so they cannot disagree. Nothing
 * is kept between calls.
 */
#include "imports/awsBackup/awsBackupV1/api/sigv4.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/codes.h"
#include "utils/crypto.h"
#include "utils/times.h"

namespace awsBackupV1::api::sigv4 {

namespace {

// The canonical URI encodes the wire path once more (every byte but the unreserved ones and '/'), so an
// escaped ':' in a path is signed as "%253A", as the services expect of every API but S3.
std::string CanonicalURI(std::string_view path) {
  if (path.empty()) return "/";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: 0xE1 then gives hex[14] and hex[1], so "%E1", where a signed char
  // would index hex with a negative number.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Pairs sorted by name, then value, as sent.
std::string CanonicalQuery(std::string_view query) {
  // Without this return the loop would take the empty text as one nameless pair and yield "="
  // instead of an empty line.
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) pairs.emplace_back(std::string(part), "");
    else pairs.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Sorting pairs, not whole parts, puts Param before Param-3; as plain text "Param-3=" would come
  // first, since '-' is below '='.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

// Blanks at both ends dropped, inner runs of blanks as one.
std::string TrimAll(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written before the next other character, so trailing
      // blanks never reach out and leading ones are not remembered.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string AmzDate(int64_t unixSeconds) {
  utils::Civil c = utils::ToCivil(unixSeconds);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string CanonicalRequest(const Request& req, std::string* signedHeaders) {
  std::map<std::string, std::string> headers;  // lower-case name -> values joined by ','
  for (const auto& [name, value] : req.headers) {
    // The map sorts the names by byte, and lower-casing first merges My-Header1 and my-header1
    // into one entry with its values in request order.
    std::string& v = headers[utils::ToLowerASCII(name)];
    v += (v.empty() ? "" : ",") + TrimAll(value);
  }
  std::string canonicalHeaders, names;
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ":" + value + "\n";
    names += (names.empty() ? "" : ";") + name;
  }
  if (signedHeaders) *signedHeaders = names;
  // canonicalHeaders ends each line with its own newline, so the newline after it in the format
  // leaves the blank line between headers and names.
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", req.method, CanonicalURI(req.path), CanonicalQuery(req.query),
                     canonicalHeaders, names, utils::crypto::Hex(utils::crypto::Sha256(req.body)));
}

std::string StringToSign(const std::string& amzDate, const std::string& region, const std::string& service,
                         const std::string& canonicalRequest) {
  return fmt::format("AWS4-HMAC-SHA256\n{}\n{}/{}/{}/aws4_request\n{}", amzDate, amzDate.substr(0, 8), region, service,
                     utils::crypto::Hex(utils::crypto::Sha256(canonicalRequest)));
}

std::string Signature(const std::string& secretAccessKey, const std::string& amzDate, const std::string& region,
                      const std::string& service, const std::string& stringToSign) {
  using utils::crypto::HmacSha256;
  // Each raw digest is the key of the next step; only the final signature is turned into hex.
  std::string key = HmacSha256("AWS4" + secretAccessKey, amzDate.substr(0, 8));
  key = HmacSha256(key, region);
  key = HmacSha256(key, service);
  key = HmacSha256(key, "aws4_request");
  return utils::crypto::HmacSha256Hex(key, stringToSign);
}

// Call it once per request: every header present is signed, so a second call would sign the first
// Authorization too.
void Sign(Request& req, const Credentials& creds, const std::string& region, const std::string& service,
          int64_t nowUnix) {
  std::string amzDate;
  for (const auto& [name, value] : req.headers)
    if (utils::EqualFoldASCII(name, "X-Amz-Date")) amzDate = value;
  if (amzDate.empty()) {
    amzDate = AmzDate(nowUnix);
    // Added before the canonical form is built, so that the date is among the signed headers.
    req.headers.emplace_back("X-Amz-Date", amzDate);
  }
  std::string signedHeaders;
  const std::string canonical = CanonicalRequest(req, &signedHeaders);
  const std::string sts = StringToSign(amzDate, region, service, canonical);
  req.headers.emplace_back(
      "Authorization",
      fmt::format("AWS4-HMAC-SHA256 Credential={}/{}/{}/{}/aws4_request, SignedHeaders={}, Signature={}",
                  creds.AccessKeyId, amzDate.substr(0, 8), region, service, signedHeaders,
                  Signature(creds.SecretAccessKey, amzDate, region, service, sts)));
}

}  // namespace awsBackupV1::api::sigv4
