// The requests the service client sends, signed again by the provider's Node SDK signer (oci-common, installed
// by scripts/test) for the same address and date: every field of the Authorization header and the host agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "support/imports/kit.h"
#include "support/imports/oracleBackup/product.h"
#include "support/support.h"

namespace {

namespace oci = testsupport::oci;
namespace api = oracleBackupV1::api;

// Used twice: to see whether the package is there, and as NODE_PATH for the signing script.
std::string NodeModules() { return std::string(QUENMAR_BINARY_DIR) + "/npm-oci/node_modules"; }

// Splits the header into its name="value" pairs, so that two headers can be compared whatever the
// order of their fields. A header that does not begin with the Signature scheme gives an empty
// map.
std::map<std::string, std::string> Fields(const std::string& header) {
  std::map<std::string, std::string> out;
  if (header.rfind("Signature ", 0) != 0) return out;
  // Static because the regex iterator keeps a pointer to the expression, which must outlive the
  // loop.
  static const std::regex field(R"re(([A-Za-z]+)="([^"]*)")re");
  // The 10 is the length of the word Signature with its space.
  for (auto it = std::sregex_iterator(header.begin() + 10, header.end(), field); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = (*it)[2];
  return out;
}

class OciNodeSigner : public testsupport::ImporterTest {};

TEST_F(OciNodeSigner, SignsTheSameRequestsTheSameWay) {
  if (!std::filesystem::exists(NodeModules() + "/oci-common"))
    GTEST_SKIP() << "oci-common is not installed under " << NodeModules() << " (scripts/test installs it)";
  struct Case {
    const char* key;
    const char* passphrase;
  };
  // Two key formats, each with and without a passphrase, since every form is read differently
  // before signing.
  for (const auto& c : {Case{"sample_pkcs1.pem", ""}, Case{"pkcs8.pem", ""}, Case{"pkcs8_encrypted.pem", oci::Passphrase},
                        Case{"pkcs1_encrypted.pem", oci::Passphrase}}) {
    SCOPED_TRACE(c.key);
    oci::Product p(c.key, c.passphrase);
    p.Route(oci::Core, "/volumes", "[]");
    p.Route(oci::Core, "/volumes/ocid1.volume.oc1..a/b", R"({"id":"x"})");  // the stand-in routes decoded paths
    p.Start();
    auto s = p.Settings();
    auto client = api::ServiceClient::New(
        api::NewConfigurationProvider({s["tenancy_ocid"], s["user_ocid"], s["fingerprint"], s["private_key"],
                                       s["private_key_passphrase"], s["region"]}),
        api::Service::BlockStorage);
    ASSERT_TRUE(client) << client.error().text();
    // The page token holds characters that are escaped in a query. A difference in escaping would
    // change the signed target and so the signature.
    ASSERT_TRUE(client->Get("/volumes", {{"compartmentId", {"ocid1.compartment.oc1..c1"}}, {"limit", {"500"}},
                                         {"page", {"AAA+/=="}}}));
    // The escaped slash has to stay %2F in the request; sent as a plain slash, it would be a
    // different path.
    ASSERT_TRUE(client->Get("/volumes/" + std::string("ocid1.volume.oc1..a%2Fb")));
    auto sent = p.server().Requests();
    // The script's answers are matched to the requests by position, so there must be exactly these
    // two and no repeats.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_THAT(p.Rejected(), ::testing::IsEmpty());

    nlohmann::json in = {{"key", s["private_key"]}, {"passphrase", c.passphrase}, {"tenancy", oci::Tenancy},
                         {"user", oci::User}, {"fingerprint", oci::Fingerprint}, {"requests", nlohmann::json::array()}};
    // The date comes from the request already sent. A new one would give a different signature.
    for (const auto& r : sent) in["requests"].push_back({{"url", p.url() + r.target}, {"date", r.Header("Date")}});
    auto node = testsupport::RunProcess(
        "/usr/bin/env", {"node", std::string(QUENMAR_SOURCE_DIR) + "/tests/support/imports/oracleBackup/node_sign.js"},
        in.dump(), "", {"NODE_PATH=" + NodeModules()}, 60);
    ASSERT_EQ(node.exitCode, 0) << node.err;
    std::istringstream lines(node.out);
    std::string line;
    // The script prints one line of JSON for each request, in the order they were given.
    for (const auto& r : sent) {
      ASSERT_TRUE(std::getline(lines, line));
      auto theirs = nlohmann::json::parse(line);
      EXPECT_EQ(Fields(r.Header("Authorization")), Fields(theirs["authorization"].get<std::string>())) << r.target;
      EXPECT_EQ(r.Header("Host"), theirs["host"].get<std::string>());
      EXPECT_EQ(r.Header("Date"), theirs["date"].get<std::string>());
    }
  }
}

}  // namespace
