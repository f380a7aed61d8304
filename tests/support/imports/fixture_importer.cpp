/*
 * Plays a backup tool's importer from connection settings: each call is recorded, then the
 * settings decide whether it fails, warns, returns without sending or hands fixture records to the
 * send callback, whose status becomes the result. FixtureJson builds the same three keys that
 * Execute reads, so a key renamed on one side must be renamed on the other.
 */
#include "support/imports/fixture_importer.h"

#include "support/support.h"
#include "utils/logs.h"

namespace testsupport {

using utils::json::Read;

utils::Status FixtureImporter::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                       const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                                       const imports::SendDataToServer& send) {
  calls.push_back({startDate, endDate, loc.Name()});
  utils::MakeLog("Processing job sessions...", "info");
  // Checked ahead of the warning, so with both settings present only the failure comes out.
  if (auto fail = params.Result.Setting("fail"); !fail.empty()) return utils::Fail(utils::WrapErr(utils::Error(fail)));
  if (auto w = params.Result.Setting("warning"); !w.empty()) utils::AddLog(w, "warning");
  if (params.Result.Setting("skip_send") == "true") return utils::Ok();
  // Stays empty when no fixture_file is set; send still runs then, with three empty lists.
  FixtureRecords r;
  if (auto file = params.Result.Setting("fixture_file"); !file.empty()) {
    auto j = utils::json::Parse(ReadFile(file));
    if (!j) return utils::Fail(utils::WrapErr(j.error()));
    if (auto st = utils::json::All({Read(*j, "job_sessions", r.jobSessions), Read(*j, "policies", r.policies),
                                    Read(*j, "restores", r.restores)});
        !st)
      return utils::Fail(utils::WrapErr(st.error()));
  }
  return send(r.jobSessions, r.policies, r.restores);
}

std::shared_ptr<FixtureImporter> RegisterFixtureImporter() {
  auto f = std::make_shared<FixtureImporter>();
  imports::RegisterForTests(FixtureToolName, FixtureToolVersion, f);
  return f;
}

std::string FixtureJson(const FixtureRecords& r) {
  utils::json::OrderedJson j{{"job_sessions", r.jobSessions}, {"policies", r.policies}, {"restores", r.restores}};
  return utils::json::Compact(j);
}

}  // namespace testsupport
