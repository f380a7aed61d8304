/*
 * Holds each stage of the signing against known results: canonical request, string to sign,
 * signature and the finished Authorization header. A table gives one request per row with the
 * expected text or hash of each stage, and one loop runs the rows through the functions in the
 * order in which Sign uses them, so the first failing expectation shows which stage went wrong. A
 * second test covers what the table leaves out: a path that is already escaped and a date made
 * from the given time.
 */
#include "imports/awsBackup/awsBackupV1/api/sigv4.h"

#include <gtest/gtest.h>

namespace awsBackupV1::api::sigv4 {
namespace {

// The published Signature Version 4 test suite: credentials AKIDEXAMPLE, region us-east-1, service "service",
// 2015-08-30T12:36:00Z. Paths and queries are given as the suite's canonical inputs.
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
// The date of every row. Its first eight characters, 20150830, go into the credential scope and
// the key derivation.
constexpr const char* kDate = "20150830T123600Z";
// Body hash line of the rows with an empty body. Creq takes it when no payload is given; the two
// form rows pass their own.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One row: the parts of the request, then what each stage must give for it. Only the hash line of
// the string to sign is stored, as the lines above it are the same for every row.
struct Vector {
  const char* name;
  const char* method;
  // Taken as raw bytes, so get-utf8 holds the three bytes E1 88 B4 and its canonical path reads
  // /%E1%88%B4.
  const char* path;
  const char* query;
  http::HeaderList headers;  // besides Host and X-Amz-Date
  const char* body;
  std::string creq;
  const char* stsHash;  // last line of the string to sign
  const char* signedHeaders;
  const char* signature;
};

// Spells out the canonical request without using the code under test. headers must end in a
// newline; the one added after it then makes the blank line before the names. path and query are
// expected in their canonical form, not as the request has them.
std::string Creq(const std::string& method, const std::string& path, const std::string& query,
                 const std::string& headers, const std::string& names, const std::string& payload = kEmpty) {
  return method + "\n" + path + "\n" + query + "\n" + headers + "\n" + names + "\n" + payload;
}

// Header block of the rows without headers of their own. It has to stand above kVectors: both are
// built at start-up in the order of their definition, and the rows copy this text.
const std::string kBase = "host:example.amazonaws.com\nx-amz-date:20150830T123600Z\n";

// The query-order rows give their pairs out of order, and get-vanilla-query-order-encoded shows
// that Param sorts before Param-3 and an escaped name before both. The duplicate and value-order
// rows fix that repeated headers are joined in request order, not sorted. get-header-value-trim
// drops the leading blank and shrinks runs of blanks even within quotes, from "a   b   c" to "a b
// c". post-header-value-case keeps VALUE1 as it is while the header's name is lower-cased.
const Vector kVectors[] = {
    {"get-vanilla", "GET", "/", "", {}, "", Creq("GET", "/", "", kBase, "host;x-amz-date"),
     "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63", "host;x-amz-date",
     "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
    {"get-vanilla-query-order-key-case", "GET", "/", "Param2=value2&Param1=value1", {}, "",
     Creq("GET", "/", "Param1=value1&Param2=value2", kBase, "host;x-amz-date"),
     "816cd5b414d056048ba4f7c5386d6e0533120fb1fcfa93762cf0fc39e2cf19e0", "host;x-amz-date",
     "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
    {"get-vanilla-query-order-key", "GET", "/", "Param1=value2&Param1=Value1", {}, "",
     Creq("GET", "/", "Param1=Value1&Param1=value2", kBase, "host;x-amz-date"),
     "704b4cef673542d84cdff252633f065e8daeba5f168b77116f8b1bcaf3d38f89", "host;x-amz-date",
     "eedbc4e291e521cf13422ffca22be7d2eb8146eecf653089df300a15b2382bd1"},
    {"get-vanilla-query-order-value", "GET", "/", "Param1=value2&Param1=value1", {}, "",
     Creq("GET", "/", "Param1=value1&Param1=value2", kBase, "host;x-amz-date"),
     "c968629d70850097a2d8781c9bf7edcb988b04cac14cca9be4acc3595f884606", "host;x-amz-date",
     "5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694"},
    {"get-vanilla-query-unreserved", "GET", "/",
     "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
     {}, "",
     Creq("GET", "/",
          "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
          kBase, "host;x-amz-date"),
     "c30d4703d9f799439be92736156d47ccfb2d879ddf56f5befa6d1d6aab979177", "host;x-amz-date",
     "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
    {"get-vanilla-utf8-query", "GET", "/", "%E1%88%B4=bar", {}, "",
     Creq("GET", "/", "%E1%88%B4=bar", kBase, "host;x-amz-date"),
     "eb30c5bed55734080471a834cc727ae56beb50e5f39d1bff6d0d38cb192a7073", "host;x-amz-date",
     "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
    {"get-vanilla-query-order-encoded", "GET", "/", "Param-3=Value3&Param=Value2&%E1%88%B4=Value1", {}, "",
     Creq("GET", "/", "%E1%88%B4=Value1&Param=Value2&Param-3=Value3", kBase, "host;x-amz-date"),
     "868294f5c38bd141c4972a373a76654f1418a8e4fc18b2e7903ae45e8ae0ec71", "host;x-amz-date",
     "371d3713e185cc334048618a97f809c9ffe339c62934c032af5a0e595648fcac"},
    {"get-utf8", "GET", "/\xE1\x88\xB4", "", {}, "", Creq("GET", "/%E1%88%B4", "", kBase, "host;x-amz-date"),
     "2a0a97d02205e45ce2e994789806b19270cfbbb0921b278ccf58f5249ac42102", "host;x-amz-date",
     "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
    {"get-unreserved", "GET", "/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "", {}, "",
     Creq("GET", "/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "", kBase, "host;x-amz-date"),
     "6a968768eefaa713e2a6b16b589a8ea192661f098f37349f4e2c0082757446f9", "host;x-amz-date",
     "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
    {"get-header-key-duplicate", "GET", "/", "",
     {{"My-Header1", "value2"}, {"My-Header1", "value2"}, {"My-Header1", "value1"}}, "",
     Creq("GET", "/", "", "host:example.amazonaws.com\nmy-header1:value2,value2,value1\nx-amz-date:20150830T123600Z\n",
          "host;my-header1;x-amz-date"),
     "dc7f04a3abfde8d472b0ab1a418b741b7c67174dad1551b4117b15527fbe966c", "host;my-header1;x-amz-date",
     "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
    {"get-header-value-order", "GET", "/", "",
     {{"My-Header1", "value4"}, {"My-Header1", "value1"}, {"My-Header1", "value3"}, {"My-Header1", "value2"}}, "",
     Creq("GET", "/", "",
          "host:example.amazonaws.com\nmy-header1:value4,value1,value3,value2\nx-amz-date:20150830T123600Z\n",
          "host;my-header1;x-amz-date"),
     "31ce73cd3f3d9f66977ad3dd957dc47af14df92fcd8509f59b349e9137c58b86", "host;my-header1;x-amz-date",
     "08c7e5a9acfcfeb3ab6b2185e75ce8b1deb5e634ec47601a50643f830c755c01"},
    {"get-header-value-trim", "GET", "/", "", {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}, "",
     Creq("GET", "/", "",
          "host:example.amazonaws.com\nmy-header1:value1\nmy-header2:\"a b c\"\nx-amz-date:20150830T123600Z\n",
          "host;my-header1;my-header2;x-amz-date"),
     "a726db9b0df21c14f559d0a978e563112acb1b9e05476f0a6a1c7d68f28605c7", "host;my-header1;my-header2;x-amz-date",
     "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
    {"post-vanilla", "POST", "/", "", {}, "", Creq("POST", "/", "", kBase, "host;x-amz-date"),
     "553f88c9e4d10fc9e109e2aeb65f030801b70c2f6468faca261d401ae622fc87", "host;x-amz-date",
     "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    {"post-header-value-case", "POST", "/", "", {{"My-Header1", "VALUE1"}}, "",
     Creq("POST", "/", "", "host:example.amazonaws.com\nmy-header1:VALUE1\nx-amz-date:20150830T123600Z\n",
          "host;my-header1;x-amz-date"),
     "d51ced243e649e3de6ef63afbbdcbca03131a21a7103a1583706a64618606a93", "host;my-header1;x-amz-date",
     "cdbc9802e29d2942e5e10b5bccfdd67c5f22c7c4e8ae67b53629efa58b974b7d"},
    {"post-vanilla-query", "POST", "/", "Param1=value1", {}, "",
     Creq("POST", "/", "Param1=value1", kBase, "host;x-amz-date"),
     "9d659678c1756bb3113e2ce898845a0a79dbbc57b740555917687f1b3340fbbd", "host;x-amz-date",
     "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11"},
    {"post-x-www-form-urlencoded", "POST", "/", "", {{"Content-Type", "application/x-www-form-urlencoded"}},
     "Param1=value1",
     Creq("POST", "/", "",
          "content-type:application/x-www-form-urlencoded\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n",
          "content-type;host;x-amz-date", "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e"),
     "42a5e5bb34198acb3e84da4f085bb7927f2bc277ca766e6d19c73c2154021281", "content-type;host;x-amz-date",
     "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
    {"post-x-www-form-urlencoded-parameters", "POST", "/", "",
     {{"Content-Type", "application/x-www-form-urlencoded; charset=utf8"}}, "Param1=value1",
     Creq("POST", "/", "",
          "content-type:application/x-www-form-urlencoded; charset=utf8\nhost:example.amazonaws.com\n"
          "x-amz-date:20150830T123600Z\n",
          "content-type;host;x-amz-date", "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e"),
     "2e1cf7ed91881a30569e46552437e4156c823447bf1781b921b5d486c568dd1c", "content-type;host;x-amz-date",
     "1a72ec8f64bd914b0e42e42607c7fbce7fb2c7465f63e3092b3b0d39fa77a6fe"},
};

TEST(SigV4, PublishedSuiteVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    // Host comes first and X-Amz-Date last, around the row's own headers; the canonical form sorts
    // them, so this order must not show in names.
    Request req{v.method, v.path, v.query, {{"Host", "example.amazonaws.com"}}, v.body};
    for (const auto& h : v.headers) req.headers.push_back(h);
    req.headers.emplace_back("X-Amz-Date", kDate);

    std::string names;
    const std::string creq = CanonicalRequest(req, &names);
    EXPECT_EQ(creq, v.creq);
    EXPECT_EQ(names, v.signedHeaders);
    const std::string sts = StringToSign(kDate, "us-east-1", "service", creq);
    // Only the last line varies: it is the hash of creq, below the three lines that the fixed
    // date, region and service give.
    EXPECT_EQ(sts, std::string("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n") + v.stsHash);
    EXPECT_EQ(Signature(kSecret, kDate, "us-east-1", "service", sts), v.signature);

    // The header form: the request's own date is kept and the Authorization names scope, headers and signature.
    Sign(req, {"AKIDEXAMPLE", kSecret}, "us-east-1", "service", 0);
    // Time 0 was passed to Sign, so had the request's own date been replaced, the scope below
    // would read 19700101.
    EXPECT_EQ(req.headers.back().first, "Authorization");
    EXPECT_EQ(req.headers.back().second,
              std::string("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=") +
                  v.signedHeaders + ", Signature=" + v.signature);
  }
}

TEST(SigV4, EscapedPathIsEncodedAgainAndDateComesFromTheClock) {
  // A path segment holding an escaped ':' (a Lambda function named with its qualifier) is signed as "%253A".
  Request req{"GET", "/2015-03-31/functions/function%3Amy-fn", "", {{"Host", "lambda.us-east-1.amazonaws.com"}}, ""};
  // 1440938160 is 2015-08-30 12:36:00 UTC, the same moment as kDate.
  Sign(req, {"AKID", "secret"}, "us-east-1", "lambda", 1440938160);
  // Index 1, because Host was the only header and Sign adds the date before Authorization.
  EXPECT_EQ(req.headers[1], (std::pair<std::string, std::string>{"X-Amz-Date", "20150830T123600Z"}));
  // Sign has added Authorization by now, so this canonical form differs from the signed one; only
  // its path line is looked at, and that does not depend on the headers.
  EXPECT_NE(CanonicalRequest(req).find("\n/2015-03-31/functions/function%253Amy-fn\n"), std::string::npos);
  // A leap day in a year divisible by 100: 2000 has one because it is divisible by 400 too.
  EXPECT_EQ(AmzDate(951782400), "20000229T000000Z");
}

}  // namespace
}  // namespace awsBackupV1::api::sigv4
