// Backup specifications and copy/verification operations as policies.
#include <algorithm>

#include "imports/dataProtector/dataProtectorV10/processors.h"
#include "utils/codes.h"
#include "utils/convert.h"

namespace dataProtectorV10 {

namespace {

// Turns specifications and operations into pairs of policy name and asset. PoliciesFrom builds the
// name once per specification, collects the assets of its objects through ObjectAssets, and
// appends the operations last. Types are compared without regard to case for specifications, but
// exactly for operations.
std::string PolicyName(const Specification& s) {
  if (utils::ToLowerASCII(s.Type) == "datalist") return utils::ToUpperASCII(s.Name);
  return utils::ToUpperASCII(s.Type + " " + s.Name);
}

// "/DC1/hosts/vm01 (GUID: 4211)" -> "vm01".
std::string HostAsset(const std::string& name) {
  std::string_view n = name;
  // The slash goes first, then the GUID part; a name ending in a slash, such as "/DC1/vm03/",
  // leaves an empty asset.
  if (auto slash = n.rfind('/'); slash != std::string_view::npos) n = n.substr(slash + 1);
  if (auto guid = n.find(" (GUID:"); guid != std::string_view::npos) n = n.substr(0, guid);
  return utils::TrimSpace(n);
}

}  // namespace

std::vector<std::string> ObjectAssets(const Specification& specification, const SpecificationObject& object) {
  if (utils::ToLowerASCII(specification.Type) != "veagent") return {object.Client};
  if (!object.VirtualDataCenter_) return {};
  const auto& dc = *object.VirtualDataCenter_;
  // Without hosts the server itself stands for the object.
  if (dc.VirtualHosts_.Host.empty()) return {dc.VirtualizationServer};
  std::vector<std::string> out;
  for (const auto& h : dc.VirtualHosts_.Host) out.push_back(HostAsset(h.Name));
  return out;
}

std::vector<utils::Policy> PoliciesFrom(const std::vector<Specification>& specifications,
                                        const std::vector<ObjectOperation>& operations) {
  std::vector<utils::Policy> out;
  for (const auto& s : specifications) {
    const std::string name = PolicyName(s);
    // Repeats are dropped within one specification, keeping the first; two specifications of the
    // same name stay separate.
    std::vector<std::string> assets;
    for (const auto& o : s.Objects.Items)
      for (auto& a : ObjectAssets(s, o))
        if (std::find(assets.begin(), assets.end(), a) == assets.end()) assets.push_back(std::move(a));
    // Keeps a specification without assets visible as one policy with an empty asset.
    if (assets.empty()) out.push_back({name, ""});
    for (auto& a : assets) out.push_back({name, std::move(a)});
  }
  for (const auto& op : operations)
    if (op.Type == "copy" || op.Type == "verification") out.push_back({utils::ToUpperASCII(op.Name), ""});
  return out;
}

}  // namespace dataProtectorV10
