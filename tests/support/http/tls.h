#pragma once
// A certificate authority made at run time for HTTPS tests on loopback, and server certificates signed by it.
//
//   auto& ca = testsupport::TestCA::Shared();
//   testsupport::TrustTestCA trust;               // the agent's HTTP layer now trusts ca.caFile()
//   testsupport::LoopbackServer srv = testsupport::LoopbackServer::Https(ca.Loopback());
#include <mutex>
#include <string>
#include <vector>

#include "support/support.h"

namespace testsupport {

struct CertFiles {
  std::string certFile;  // PEM certificate
  std::string keyFile;   // PEM private key
};

class TestCA {
 public:
  // One authority per test process (key generation is cheap, but there is no need for more).
  static TestCA& Shared();
  TestCA();

  const std::string& caFile() const { return caFile_; }
  // A server certificate whose subject names are `names` (IP addresses become IP entries, the rest DNS names).
  CertFiles Issue(const std::vector<std::string>& names);
  // For 127.0.0.1 and localhost, made once.
  const CertFiles& Loopback();

 private:
  TempDir dir_;
  std::string caFile_, caKeyFile_;
  CertFiles loopback_;
  std::once_flag loopbackOnce_;
  int issued_ = 0;
};

// Points variables::TestCAFile at the shared authority for the lifetime of the object.
class TrustTestCA {
 public:
  TrustTestCA();
  ~TrustTestCA();
  TrustTestCA(const TrustTestCA&) = delete;
  TrustTestCA& operator=(const TrustTestCA&) = delete;

 private:
  std::string previous_;
};

}  // namespace testsupport
