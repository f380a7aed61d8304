/*
 * Checks reply reading, error parsing, endpoint choice and request building on literal input. No
 * AwsClient is created, so nothing is signed or sent. The reply tests feed JSON and XML texts
 * straight to the decoders and name readers, and the request test looks at the built Call. The
 * endpoint test changes variables of the process through Env, which puts the former values back at
 * the end of each block.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "imports/awsBackup/awsBackupV1/api/aws.h"
#include "imports/awsBackup/awsBackupV1/api/backup.h"
#include "imports/awsBackup/awsBackupV1/api/names.h"

namespace awsBackupV1::api {
namespace {

TEST(Replies, BackupTimesAndTypes) {
  // One reply covers several rules: a member name matches despite its case, an unknown member is
  // ignored, and absent ones such as BackupJobId do not fail the decoding. The two dates use the
  // two accepted encodings.
  auto job = utils::json::Decode<BackupJob>(
      R"({"completiondate":1.714557600123E9,"StartBy":"2024-05-01T08:00:00.5Z","BackupSizeInBytes":7,"Unknown":1})");
  ASSERT_TRUE(job) << job.error().text();
  // 1.714557600123E9 is 1714557600.123; the fraction is cut off, as is the half second of StartBy
  // below.
  EXPECT_EQ(job->CompletionDate, 1714557600);
  EXPECT_EQ(job->StartBy, 1714550400);
  EXPECT_EQ(job->BackupSizeInBytes, 7);
  // A value of another type fails the reply rather than reading as zero.
  EXPECT_FALSE(utils::json::Decode<BackupJob>(R"({"BackupSizeInBytes":"7"})"));
  // A boolean is neither a number nor a text, so ReadTime reports a type error.
  EXPECT_FALSE(utils::json::Decode<BackupJob>(R"({"StartBy":true})"));
  // A valid JSON number, but far beyond what int64_t holds; it must fail before the cast.
  EXPECT_FALSE(utils::json::Decode<BackupJob>(R"({"StartBy":1e300})"));
  EXPECT_EQ(QueryTime(1714550400), "2024-05-01T08:00:00Z");
}

TEST(Replies, NamesFromXmlAndJson) {
  // The first instance has just an env tag, so the search must move on to the next reservation.
  // There the tag without a key is passed over before Name gives "web".
  const std::string instances = R"(<DescribeInstancesResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">
    <reservationSet>
      <item><instancesSet><item><tagSet><item><key>env</key><value>prod</value></item></tagSet></item></instancesSet></item>
      <item><instancesSet><item><tagSet><item><value>nokey</value></item><item><key>Name</key><value>web</value></item></tagSet></item></instancesSet></item>
    </reservationSet></DescribeInstancesResponse>)";
  EXPECT_EQ(EC2NameTag(instances, false), "web");
  // The first Name tag has no value and still ends the search; "late" must not be picked up.
  EXPECT_EQ(EC2NameTag(R"(<DescribeVolumesResponse><volumeSet><item><tagSet><item><key>Name</key></item><item><key>Name</key><value>late</value></item></tagSet></item></volumeSet></DescribeVolumesResponse>)", true), "");
  EXPECT_EQ(EC2NameTag(R"(<DescribeVolumesResponse><volumeSet><item><tagSet><item><key>Name</key><value>data</value></item></tagSet></item></volumeSet></DescribeVolumesResponse>)", true), "data");
  EXPECT_EQ(EC2NameTag("not xml <", false), "");

  const std::string rds = R"(<DescribeDBInstancesResponse xmlns="http://rds.amazonaws.com/doc/2014-10-31/"><DescribeDBInstancesResult>
    <DBInstances><DBInstance><DBInstanceIdentifier>orders</DBInstanceIdentifier></DBInstance>
    <DBInstance><DBInstanceIdentifier>second</DBInstanceIdentifier></DBInstance></DBInstances></DescribeDBInstancesResult></DescribeDBInstancesResponse>)";
  // Two instances are listed, and the first child at each step wins.
  EXPECT_EQ(QueryFirst(rds, "DBInstances/DBInstance/DBInstanceIdentifier"), "orders");
  // The result element is there but the list is empty, so the walk stops at DBInstance.
  EXPECT_EQ(QueryFirst(R"(<R><DescribeDBInstancesResult><DBInstances/></DescribeDBInstancesResult></R>)",
                       "DBInstances/DBInstance/DBInstanceIdentifier"), "");
  // The first instance without an identifier is no name (the second is not looked at).
  EXPECT_EQ(QueryFirst(R"(<R><XResult><L><M/><M><N>b</N></M></L></XResult></R>)", "L/M/N"), "");

  EXPECT_EQ(JsonFirst(R"({"FileSystems":[{"Name":"home"},{"Name":"x"}]})", "FileSystems/Name"), "home");
  EXPECT_EQ(JsonFirst(R"({"FileSystems":[]})", "FileSystems/Name"), "");
  EXPECT_EQ(JsonFirst(R"({"clusterInfo":{"clusterName":"events"}})", "clusterInfo/clusterName"), "events");
  // A number in the place of the name is not converted to text.
  EXPECT_EQ(JsonFirst(R"({"Table":{"TableName":7}})", "Table/TableName"), "");
  EXPECT_EQ(JsonFirst("{", "Table/TableName"), "");
}

TEST(Replies, ErrorCodesAndMessages) {
  // The service in s decides how the body is read. The rows cover a code followed by a colon and
  // an address in the header, a __type whose part up to # is dropped, and the XML forms with Error
  // directly under the root or inside Errors. A body that is no service error leaves both fields
  // empty, and a message of 5000 characters is cut to 1024 plus "...".
  struct Case {
    const Service* s;
    std::string body, header, code, message;
  } cases[] = {
      {&Backup, R"({"Code":"AccessDeniedException","Message":"no"})", "", "AccessDeniedException", "no"},
      {&Backup, R"({"message":"slow down"})", "ThrottlingException:http://internal.amazon.com/", "ThrottlingException",
       "slow down"},
      {&DynamoDB, R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"gone"})", "",
       "ResourceNotFoundException", "gone"},
      {&RDS, R"(<ErrorResponse><Error><Type>Sender</Type><Code>DBInstanceNotFound</Code><Message>none</Message></Error></ErrorResponse>)",
       "", "DBInstanceNotFound", "none"},
      {&EC2, R"(<Response><Errors><Error><Code>RequestLimitExceeded</Code><Message>later</Message></Error></Errors></Response>)",
       "", "RequestLimitExceeded", "later"},
      {&RDS, "<html>bad gateway</html>", "", "", ""},
      {&Backup, std::string(R"({"Message":")") + std::string(5000, 'm') + R"("})", "", "", std::string(1024, 'm') + "..."},
  };
  for (const auto& c : cases) {
    // Names the failing row by the start of its body; the cut keeps the 5000-character row out of
    // the output.
    SCOPED_TRACE(c.body.substr(0, 60));
    AwsError e = ParseError(*c.s, c.body, c.header);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
  // Throttling passes with time and is worth another attempt, while a denied request would be
  // denied again.
  EXPECT_TRUE(RetryableCode("ThrottlingException"));
  EXPECT_TRUE(RetryableCode("RequestLimitExceeded"));
  EXPECT_FALSE(RetryableCode("AccessDeniedException"));
}

// Sets or clears one environment variable for the life of the object. The change affects the whole
// process, so tests using it must not run beside threads that read the environment.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    // The value is copied at once because the pointer from getenv may become invalid with the next
    // setenv. saved_ stays empty for a variable that was unset, which differs from one set to "".
    if (const char* v = std::getenv(name)) saved_ = v;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Env() {
    // Restoring an unset variable means removing it again; setting it to "" would leave it
    // defined.
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Endpoints, ServiceVariableThenGeneralThenRegional) {
  {
    // Both variables are cleared so that settings of the machine running the test cannot replace
    // the regional addresses.
    Env a("AWS_ENDPOINT_URL", nullptr), b("AWS_ENDPOINT_URL_ELASTIC_LOAD_BALANCING_V2", nullptr);
    EXPECT_EQ(Endpoint(Backup, "eu-west-1"), "https://backup.eu-west-1.amazonaws.com");
    EXPECT_EQ(Endpoint(EFS, "us-east-1"), "https://elasticfilesystem.us-east-1.amazonaws.com");
    // Neptune shares the host of RDS, and the cn- region below takes the amazonaws.com.cn domain.
    EXPECT_EQ(Endpoint(Neptune, "us-east-1"), "https://rds.us-east-1.amazonaws.com");
    EXPECT_EQ(Endpoint(ELBv2, "cn-north-1"), "https://elasticloadbalancing.cn-north-1.amazonaws.com.cn");
  }
  {
    // Backup falls back to the general address, losing its closing slash, while ELBv2 prefers its
    // own variable over the general one.
    Env a("AWS_ENDPOINT_URL", "https://127.0.0.1:9/"), b("AWS_ENDPOINT_URL_ELASTIC_LOAD_BALANCING_V2", "https://127.0.0.1:8");
    EXPECT_EQ(Endpoint(Backup, "eu-west-1"), "https://127.0.0.1:9");
    EXPECT_EQ(Endpoint(ELBv2, "eu-west-1"), "https://127.0.0.1:8");
  }
}

TEST(Requests, ProtocolShapes) {
  // The value holds a space and a slash to show the form encoding: %20 rather than +, and %2F.
  // Action and Version come ahead of the parameters.
  Call q = QueryCall(ELBv2, "DescribeLoadBalancers", {{"Names.member.1", "a b/c"}});
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(*q.body, "Action=DescribeLoadBalancers&Version=2015-12-01&Names.member.1=a%20b%2Fc");
  EXPECT_EQ(q.contentType, "application/x-www-form-urlencoded; charset=utf-8");
  Call j = JsonCall(DynamoDB, "DescribeTable", R"({"TableName":"t"})");
  // The target joins the service's prefix and the operation with a dot.
  EXPECT_EQ(j.target, "DynamoDB_20120810.DescribeTable");
  EXPECT_EQ(j.contentType, "application/x-amz-json-1.0");
  // A bare + would be read as a space in a form, so it has to become %2B; ~ is unreserved and
  // stays.
  EXPECT_EQ(Encode("a+b=c&d~"), "a%2Bb%3Dc%26d~");
}

}  // namespace
}  // namespace awsBackupV1::api
