/*
 * Checks the signer from three sides: a known header value compared whole, signatures compared
 * with those of a Python signer run as a child process, and keys that New must refuse with a
 * telling error. The date formatter is tested on its own. Test keys are read through oci::ReadKey,
 * and the tests share no variables, so they do not depend on their order.
 */
#include "imports/oracleBackup/oracleBackupV1/api/signer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/oracleBackup/product.h"
#include "support/support.h"

namespace oracleBackupV1::api {
namespace {

using ::testing::HasSubstr;
namespace oci = testsupport::oci;

// The provider's published signing example: its sample key, date, request and expected header.
TEST(Signer, PublishedExample) {
  const std::string keyId =
      "ocid1.tenancy.oc1..aaaaaaaaba3pv6wkcr4jqae5f15p2b2m2yt2j6rx32uzr4h25vqstifsfdsq/"
      "ocid1.user.oc1..aaaaaaaat5nvwcna5j6aqzjcaty5eqbb6qt2jvpkanghtgdaqedqw3rynjq/"
      "20:3b:97:13:55:1c:5b:0d:d3:37:d8:50:4e:c5:3a:34";
  auto s = Signer::New(keyId, oci::ReadKey("sample_pkcs1.pem"), "");
  ASSERT_TRUE(s) << s.error().text();
  const std::string target =
      "/20160918/instances?availabilityDomain=Pjwf%3A%20PHX-AD-1&compartmentId=ocid1.compartment.oc1.."
      "aaaaaaaam3we6vgnherjq5q2idnccdflvjsnog7mlr6rtdb25gilchfeyjxa&displayName=TeamXInstances&volumeId=ocid1.volume."
      "oc1.phx.abyhqljrgvttnlx73nmrwfaux7kcvzfs3s66izvxf2h4lgvyndsdsnoiwr5q";
  // The date is signed as plain text and its weekday is not checked: HttpDates below has Sunday
  // for this same moment, yet the expected signature belongs to the "Thu" given here.
  auto auth = s->Authorization("GET", target, "iaas.us-phoenix-1.oraclecloud.com", "Thu, 05 Jan 2014 21:31:40 GMT");
  ASSERT_TRUE(auth) << auth.error().text();
  EXPECT_EQ(*auth,
            "Signature version=\"1\",headers=\"date (request-target) host\",keyId=\"" + keyId +
                "\",algorithm=\"rsa-sha256\",signature=\"GBas7grhyrhSKHP6AVIj/h5/Vp8bd/peM79H9Wv8kjoaCivujVXlpbKLjMPe"
                "DUhxkFIWtTtLBj3sUzaFj34XE6YZAHc9r2DmE4pMwOAy/kiITcZxa1oHPOeRheC0jP2dqbTll8fmTZVwKZOKHYPtrLJIJQHJjN"
                "vxFWeHQjMaR7M=\"");
}

// Importing the module in a child process is the whole check: a missing python3 and a missing
// module both end in a non-zero exit code, and the comparison is then skipped, not failed.
bool PythonSignerAvailable() {
  auto r = testsupport::RunProcess("/usr/bin/env", {"python3", "-c", "import cryptography"}, "", "", {}, 30);
  return r.exitCode == 0;
}

// The same signing strings signed by an independent signer (python3 'cryptography'): RSA PKCS#1 v1.5 is
// deterministic, so both signatures must be equal byte for byte, for every key form.
TEST(Signer, AgreesWithAnIndependentSigner) {
  if (!PythonSignerAvailable()) GTEST_SKIP() << "python3 with 'cryptography' is not installed (scripts/deps)";
  struct Case {
    const char* key;
    const char* passphrase;
  };
  const Case cases[] = {{"sample_pkcs1.pem", ""},
                        {"pkcs8.pem", ""},
                        {"pkcs8_encrypted.pem", oci::Passphrase},
                        {"pkcs1_encrypted.pem", oci::Passphrase}};
  const std::string script = std::string(QUENMAR_SOURCE_DIR) + "/tests/support/imports/oracleBackup/sign.py";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Any key id will do here, since it goes into the header and not into the signed text.
    auto s = Signer::New("t/u/f", oci::ReadKey(c.key), c.passphrase);
    ASSERT_TRUE(s) << s.error().text();
    // The targets carry percent escapes such as %2F, and one host has a port; both must reach the
    // signed text as given, without decoding or re-encoding.
    for (const auto& [target, host] : std::vector<std::pair<std::string, std::string>>{
             {"/20160918/volumeBackups?compartmentId=ocid1.compartment.oc1..a&limit=500", "iaas.eu-frankfurt-1.oraclecloud.com"},
             {"/20190415/dbSystems/ocid1.mysqldbsystem.oc1..x%2Fy", "127.0.0.1:8443"},
             {"/20210216/protectionPolicies?compartmentId=c&page=AAAA%2B%2F%3D", "recovery.us-ashburn-1.oci.oraclecloud.com"}}) {
      const std::string text = Signer::SigningString("GET", target, host, "Sat, 19 Dec 2026 07:00:00 GMT");
      auto ours = s->Sign(text);
      ASSERT_TRUE(ours) << ours.error().text();
      auto theirs = testsupport::RunProcess("/usr/bin/env", {"python3", script, oci::KeyFile(c.key), c.passphrase},
                                            text, "", {}, 30);
      ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
      EXPECT_EQ(*ours, theirs.out) << text;
    }
  }
}

TEST(Signer, KeysThatCannotBeUsed) {
  struct Case {
    const char* name;
    std::string pem;
    const char* passphrase;
    const char* error;
  };
  // The rows fail at different steps of New. Text without a BEGIN line is refused before OpenSSL
  // sees it; the cut key keeps that line but loses its end, so parsing fails. With no passphrase
  // the ENCRYPTED marker picks the clearer message, while a wrong passphrase gets the general one.
  // The EC key parses and is then refused for its type.
  const Case cases[] = {
      {"encrypted PKCS#8, no passphrase", oci::ReadKey("pkcs8_encrypted.pem"), "", "encrypted and no passphrase"},
      {"encrypted PKCS#1, no passphrase", oci::ReadKey("pkcs1_encrypted.pem"), "", "encrypted and no passphrase"},
      {"encrypted PKCS#8, wrong passphrase", oci::ReadKey("pkcs8_encrypted.pem"), "nope", "reading private key"},
      {"encrypted PKCS#1, wrong passphrase", oci::ReadKey("pkcs1_encrypted.pem"), "nope", "reading private key"},
      {"not PEM", "MIIEvgIBADANBgkqhkiG9w0BAQEFAASC", "", "not in PEM form"},
      {"cut short", oci::ReadKey("pkcs8.pem").substr(0, 200), "", "reading private key"},
      {"not RSA", oci::ReadKey("ec.pem"), "", "not an RSA key"},
  };
  for (const auto& c : cases) {
    auto s = Signer::New("t/u/f", c.pem, c.passphrase);
    ASSERT_FALSE(s) << c.name;
    EXPECT_THAT(s.error().text(), HasSubstr(c.error)) << c.name;
  }
  // A passphrase given for a key without one is not needed and does no harm.
  EXPECT_TRUE(Signer::New("t/u/f", oci::ReadKey("pkcs8.pem"), "unused"));
}

TEST(Signer, HttpDates) {
  struct Case {
    int64_t unix;
    const char* text;
  };
  // The day number modulo 7 picks the weekday: 1709251199 falls in day 19782, a multiple of 7, so
  // "Thu", and is the last second of a leap day.
  const Case cases[] = {{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                        {1388957500, "Sun, 05 Jan 2014 21:31:40 GMT"},
                        {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
                        {1798412400, "Sun, 27 Dec 2026 23:00:00 GMT"}};
  for (const auto& c : cases) EXPECT_EQ(HttpDate(c.unix), c.text) << c.unix;
}

}  // namespace
}  // namespace oracleBackupV1::api
