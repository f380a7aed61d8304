/*
 * Turns a stored code into its word through two constant tables, one for job results and one for
 * log lines. A code without a row gives "Unknown" instead of an error, so GetStatus has a
 * printable answer for any value.
 */
#include "imports/veeam/veaamV12/enums/codes.h"

#include <array>

#include "utils/codes.h"

namespace veaamV12::enums {

namespace {
// Codes 1 and 4 have no row: 3 gives "Warning", 4 gives "Unknown".
constexpr std::array<utils::CodeWord<uint16_t>, 5> kJobStatus{{{JobStatusSuccess, "Success"},
                                                               {JobStatusFailed, "Failed"},
                                                               {JobStatusWarning, "Warning"},
                                                               {JobStatusInProgress, "InProgress"},
                                                               {JobStatusPending, "Pending"}}};
// These words keep their leading E because they go out as the error_code of the log JSON, for
// example "EFailed".
constexpr std::array<utils::CodeWord<int64_t>, 4> kLogStatus{
    {{ESucceeded, "ESucceeded"}, {EWarning, "EWarning"}, {EFailed, "EFailed"}, {ENone, "ENone"}}};
}  // namespace

std::string JobStatusEnum::GetStatus() const {
  auto w = utils::FindCode(std::span<const utils::CodeWord<uint16_t>>(kJobStatus), value);
  return std::string(w.value_or("Unknown"));
}

std::string JobStatusLogEnum::GetStatus() const {
  auto w = utils::FindCode(std::span<const utils::CodeWord<int64_t>>(kLogStatus), value);
  return std::string(w.value_or("Unknown"));
}

}  // namespace veaamV12::enums
