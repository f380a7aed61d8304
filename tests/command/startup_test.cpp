// The real quenmar process: start-up, settings.ini, local store, help, version and modes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/support.h"

using testsupport::RunProcess;

namespace {
// Starts the agent as a child process in a fresh folder for each test and judges it by exit code,
// printed text and the files it leaves. The settings file is read before the store is created, so
// the tests write it first unless its absence or a defect in it is the subject. Where the store
// matters, the tests open import.db directly with SQLite once the process has ended.
std::string Agent() { return testsupport::BuiltProgram("quenmar"); }

// Returns the first column of each row as text. A statement that does not prepare gives an empty
// vector, just like a query without rows; finalizing the null statement is then a no-op.
std::vector<std::string> Column(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> out;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}
}  // namespace

TEST(Startup, VersionCreatesStoreAndKeepsToolIds) {
  testsupport::TempDir dir;
  dir.write("settings.ini", "[GLOBAL]\nURL=https://127.0.0.1:1\n");
  auto r = RunProcess(Agent(), {"--version", "--path=" + dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "1.5.20\n");
  EXPECT_EQ(r.err, "");
  std::string db = dir.file("import.db");
  // AUTOINCREMENT makes SQLite add its own sqlite_sequence table, which the name filter keeps out
  // of the list.
  EXPECT_EQ(Column(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"clumio_running_tasks", "data_protector_running_sessions", "running_jobs",
                                      "tool_settings", "tools"}));
  auto tools = Column(db, "SELECT id || ':' || name FROM tools ORDER BY id");
  ASSERT_EQ(tools.size(), 16u);
  // SQLite keeps the text of a CREATE TABLE statement, so this compares the wording as well as the
  // columns: even a change of spacing inside the brackets fails here.
  EXPECT_EQ(Column(db, "SELECT sql FROM sqlite_master WHERE name='running_jobs'")[0],
            "CREATE TABLE running_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, connection_id VARCHAR(255) NOT NULL, "
            "type TINYINT NOT NULL, data TEXT NOT NULL, UNIQUE (connection_id, type, data))");
  // The second run also covers the other flag spelling, one dash with the value as a separate
  // argument. It finds the store already filled and must neither add tools again nor renumber
  // them.
  auto again = RunProcess(Agent(), {"-version", "-path", dir.path()});
  EXPECT_EQ(again.out, "1.5.20\n");
  EXPECT_EQ(Column(db, "SELECT id || ':' || name FROM tools ORDER BY id"), tools);
}

TEST(Startup, ExistingTablesAreUsedUnchanged) {
  testsupport::TempDir dir;
  dir.write("settings.ini", "");
  sqlite3* h = nullptr;
  sqlite3_open(dir.file("import.db").c_str(), &h);
  // The extra column marks this table as one the agent did not create. It allows null, so inserts
  // that leave it out still work, and the 16 tools must land in this table.
  sqlite3_exec(h, "CREATE TABLE tools (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, extra TEXT)", nullptr,
               nullptr, nullptr);
  sqlite3_close(h);
  auto r = RunProcess(Agent(), {"--version", "--path=" + dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Column(dir.file("import.db"), "SELECT count(*) FROM tools")[0], "16");
}

TEST(Startup, MissingOrBrokenSettings) {
  testsupport::TempDir dir;
  auto r = RunProcess(Agent(), {"--version", "--path=" + dir.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "setting file not found in the path:  " + dir.file("settings.ini") + "\nPress enter to exit...");
  // A missing settings file stops the start before the store is created, so a wrong path leaves no
  // stray database behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("import.db")));

  dir.write("settings.ini", "[GLOBAL\nURL=x\n");
  // The newline answers the "Press enter to exit..." prompt.
  auto broken = RunProcess(Agent(), {"--version", "--path=" + dir.path()}, "\n");
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.out.rfind("Error opening setting file: ", 0), 0u) << broken.out;
  EXPECT_NE(broken.out.find("Press enter to exit..."), std::string::npos);
  EXPECT_EQ(broken.out.find('\n'), std::string::npos);  // the prompt follows on the same line
}

TEST(Startup, SettingsThatAreNotAReadableFileOrHaveOverlongLines) {
  testsupport::TempDir dir;
  const std::string path = dir.file("settings.ini");
  // Each case puts something unusable at the settings path and names the exact error. In the
  // long-line case the third line is 4 + 1048576 bytes, just above 1 MiB; in the last case the
  // third line has no equals sign.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;  // the text after "Error opening setting file: "
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(path); }, path + ": not a regular file"},
      {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, path + ": not a regular file"},
      {"a line over 1 MiB", [&] { dir.write("settings.ini", "; ok\n[GLOBAL]\nURL=" + std::string(1 << 20, 'u')); },
       path + ": line 3 too long"},
      {"a key without a value", [&] { dir.write("settings.ini", "[GLOBAL]\nURL=x\n  rest of the url\n"); },
       path + ": malformed line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a folder or a FIFO at this path, which the next case could
    // not simply write over.
    std::filesystem::remove_all(path);
    c.make();
    // Opening a FIFO for reading blocks until a writer appears, and none does here. The time limit
    // turns such a hang into a failed check on timedOut.
    auto r = RunProcess(Agent(), {"--version", "--path=" + dir.path()}, "\n", "", {}, 20);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error opening setting file: " + c.want + "Press enter to exit...");
  }
  // Long lines below the limit are read whole: a 300-byte comment and URL do not stop the agent.
  std::filesystem::remove_all(path);
  dir.write("settings.ini", "; " + std::string(298, 'c') + "\n[GLOBAL]\nURL=https://127.0.0.1:1/" +
                                std::string(300, 'p') + "\n");
  auto ok = RunProcess(Agent(), {"--version", "--path=" + dir.path()});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "1.5.20\n");
}

TEST(Startup, SettingsLookedUpInWorkingFolderWithoutPath) {
  testsupport::TempDir dir;
  dir.write("settings.ini", "");
  // Without a path flag the working folder, given as the last argument here, serves for both the
  // settings file and the store. An empty settings file is enough to start.
  auto r = RunProcess(Agent(), {"--version"}, "", dir.path());
  EXPECT_EQ(r.out, "1.5.20\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("import.db")));
}

TEST(Startup, HelpModesAndRejectedFlags) {
  testsupport::TempDir dir;
  dir.write("settings.ini", "");
  std::string path = "--path=" + dir.path();

  // Help wins over the version flag: the output holds the help heading and no version number.
  auto help = RunProcess(Agent(), {"-h", "--version", path});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, "Help:\n");
  EXPECT_NE(help.err.find("  -version\n    \tShow version\n\nUsage:\n\nContinuously import all data as it becomes "
                          "available:\n./corvenal_import --mode=increment\n\n"),
            std::string::npos)
      << help.err;

  // Mode names match exactly, including case, so "Increment" is as unknown as "once". An unknown
  // mode ends quietly with exit code 0, unlike an unknown flag, which ends with 2.
  for (const char* mode : {"--mode=full", "--mode=once", "--mode=Increment"}) {
    auto r = RunProcess(Agent(), {mode, path});
    EXPECT_EQ(r.exitCode, 0) << mode;
    EXPECT_EQ(r.out + r.err, "") << mode;
  }

  auto bad = RunProcess(Agent(), {"--nosuch", path});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -nosuch"), std::string::npos);
  auto helpFlag = RunProcess(Agent(), {"--help", path});
  EXPECT_EQ(helpFlag.exitCode, 0);
  EXPECT_NE(helpFlag.err.find("-mode string"), std::string::npos);
}

TEST(Startup, IncrementWithNoConnections) {
  testsupport::TempDir dir;
  dir.write("settings.ini", "[GLOBAL]\nURL=https://127.0.0.1:1\n");
  // The new store holds no connections, so the pass prints its start and end lines with nothing
  // between them, and succeeds although the URL points at a port where no server was started.
  auto r = RunProcess(Agent(), {"--mode=increment", "--path=" + dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Operation increment started\nOperation increment completed\n");
}
