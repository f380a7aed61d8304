#pragma once
// Process-wide settings (written at start-up only, except GMode) and the state of the connection run in progress.
#include <string>
#include <vector>

namespace variables {

inline std::string CURRENT_VERSION;
inline bool GVersion = false;
inline std::string GMode = "none";
inline std::string GPATH;
inline bool GDebug = false;
inline std::string SigningSecret;
inline std::string GUrl;
inline std::string HubUrl;
inline bool IsHubActive = false;

// One entry of the log stack.
struct Log {
  std::string Date;
  int Severity = 0;
  std::string Message;
};

inline std::vector<Log> LogStack;
inline std::string StartTimeExecution;
inline std::string EndTimeExecution;

// The console's progress spinner while a connection runs; null when none is showing.
class Feedback {
 public:
  virtual ~Feedback() = default;
  virtual void SetText(const std::string& text) = 0;      // an info or warning line was logged
  virtual void LoggedError(const std::string& text) = 0;  // an error line was logged
};
inline Feedback* LoadingFeedback = nullptr;

// Test builds only: a CA file the agent trusts for HTTPS besides the system store. Empty in production.
inline std::string TestCAFile;

}  // namespace variables
