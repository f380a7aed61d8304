#pragma once
// Display names of resources, one lookup per service. A lookup makes one call (two for the database services)
// and gives the first name found; a refused call, an empty result or a missing field gives "".
#include <string>
#include <string_view>

#include "imports/awsBackup/awsBackupV1/api/aws.h"

namespace awsBackupV1::api {

std::string getEC2ResourceName(const std::string& key, const AwsClient& aws);
std::string getEBSResourceName(const std::string& key, const AwsClient& aws);
std::string getEFSResourceName(const std::string& key, const AwsClient& aws);
std::string getRDSResourceName(const std::string& key, const AwsClient& aws);
std::string getDocDBResourceName(const std::string& key, const AwsClient& aws);
std::string getNeptuneResourceName(const std::string& key, const AwsClient& aws);
std::string getMSKResourceName(const std::string& key, const AwsClient& aws);
std::string getLambdaResourceName(const std::string& key, const AwsClient& aws);
std::string getDynamoDBResourceName(const std::string& key, const AwsClient& aws);
std::string getRedshiftResourceName(const std::string& key, const AwsClient& aws);
std::string getElastiCacheResourceName(const std::string& key, const AwsClient& aws);
std::string getELBResourceName(const std::string& key, const AwsClient& aws);

// Reply readers, "" for a reply that does not parse or names nothing.
// EC2: the Value of the first tag keyed "Name" of the items under the set (reservationSet/instancesSet, volumeSet).
std::string EC2NameTag(std::string_view xml, bool volumes);
// Query replies: the text of the first element at the path below <Operation>Result ("DBInstances/DBInstance/
// DBInstanceIdentifier"), taking the first child at every step.
std::string QueryFirst(std::string_view xml, std::string_view path);
// JSON replies: the string at the path of members ("Configuration/FunctionName"; a list takes its first item).
std::string JsonFirst(std::string_view json, std::string_view path);

}  // namespace awsBackupV1::api
