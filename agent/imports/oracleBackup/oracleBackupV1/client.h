#pragma once
// The run's client: the credential source and compartment tree of the tenancy, the policy pairs, and the job
// sessions of the five backup families in their fixed order.
#include <memory>
#include <string>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"
#include "utils/error.h"

namespace oracleBackupV1 {

using api::Config;
using types::jobSessionItem;
using types::PolicyItem;

class Client {
 public:
  virtual ~Client() = default;
  virtual utils::Status Setup() = 0;
  virtual utils::Result<std::vector<PolicyItem>> GetPolicies() = 0;
  virtual utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string& startDate,
                                                                    const std::string& endDate) = 0;
};

class OracleBackupClient : public Client {
 public:
  explicit OracleBackupClient(Config c) : config(std::move(c)) {}
  utils::Status Setup() override;
  utils::Result<std::vector<PolicyItem>> GetPolicies() override;
  utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string& startDate,
                                                            const std::string& endDate) override;

  const std::vector<api::Compartment>& Compartments() const { return *compartments; }
  const std::vector<PolicyItem>& AllPolicies() const { return allPolicies; }

 private:
  utils::Status rootCompartment(const std::string& tenancyOCID, std::vector<api::Compartment>& into);
  utils::Status listAllCompartments(const std::string& tenancyOCID, std::vector<api::Compartment>& into);

  Config config;
  // The run's state: made by Setup and GetPolicies of this run, never carried over from another.
  api::ConfigurationProvider oc;
  std::shared_ptr<const std::vector<api::Compartment>> compartments = std::make_shared<std::vector<api::Compartment>>();
  std::vector<PolicyItem> allPolicies;
};

std::shared_ptr<OracleBackupClient> GetClient(Config config);

}  // namespace oracleBackupV1
