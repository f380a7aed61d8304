#pragma once
// Shared helpers of the tests: temporary folders, running the real programs.
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder below /tmp, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal or timed out
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Runs a program with the given arguments, standard input from stdinText (closed after), in workDir (when not
// empty), with extra environment entries "K=V"; kills it after timeoutSeconds.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdinText = "", const std::string& workDir = "",
                         const std::vector<std::string>& env = {}, int timeoutSeconds = 60);

// Path of a program built by this build tree (for example "quenmar").
std::string BuiltProgram(const std::string& name);

}  // namespace testsupport
