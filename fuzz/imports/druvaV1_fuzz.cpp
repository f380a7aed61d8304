// Report pages of the Druva importer for each report family, through the page decoders, the family conversions
// and the retention texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/druva/druvaV1/api/endpoints/endpoints.h"
#include "imports/druva/druvaV1/api/endpoints/fileserver/fileserver.h"
#include "imports/druva/druvaV1/api/endpoints/hyperv/hyperv.h"
#include "imports/druva/druvaV1/api/endpoints/nas/nas.h"
#include "imports/druva/druvaV1/api/endpoints/nutanix/nutanix.h"
#include "imports/druva/druvaV1/api/endpoints/oracledtc/oracledtc.h"
#include "imports/druva/druvaV1/processors.h"
#include "variables/variables.h"

using namespace druvaV1::api::endpoints;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // One body is read with the keys of each family in turn, and a page that one family's decoder
  // refuses does not stop the others.
  for (const Family* f : {&fileserver::Keys, &hyperv::Keys, &nas::Keys, &nutanix::Keys, &oracledtc::Keys}) {
    if (auto page = DecodeJobsPage(*f, body)) {
      for (const auto& j : page->Items) {
        auto job = ToJobSession(*f, j);
        (void)druvaV1::isFailure(job.Status);
        (void)druvaV1::convertAssetToJson(job.Asset);
        (void)druvaV1::convertLogsToJson(job, 1714561200);
      }
    }
    if (auto page = DecodeRestoresPage(*f, body))
      for (const auto& r : page->Items) (void)ToRestore(*f, r);
    // Declared inside the loop, so no backupset carries over from the previous family. It keeps
    // the last one converted: of three items, only the third reaches ToPolicy. When the page does
    // not decode or is empty, the policies are converted with a default set.
    druvaV1::api::Backupset set;
    if (auto page = DecodeBackupsetsPage(*f, body))
      for (const auto& b : page->Items) set = ToBackupset(*f, b);
    if (auto page = DecodePoliciesPage(*f, body))
      for (const auto& p : page->Items) {
        // The backupset page has to be read before this point, because the policy is built from
        // both records.
        auto policy = ToPolicy(*f, p, set);
        (void)druvaV1::getRetentionTimestamp("2024-05-01T10:00:00Z", policy);
        for (const auto& t : p.RetentionTexts) (void)ParseRetention(t);
      }
  }
  (void)ParseRetention(body);
  // Entries logged for this input must not pile up under the next one.
  variables::LogStack.clear();
  return 0;
}
