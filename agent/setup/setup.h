#pragma once
// Start-up: settings.ini and the local store.
#include <string>

namespace setup {

inline constexpr const char* config = "settings.ini";

// The settings file: settings.ini in GPATH, or in the working folder.
std::string SettingsPath();
// The [HUB] ACTIVE words.
bool ParseActive(const std::string& value);
// Fills GUrl, HubUrl and IsHubActive, or ends the process with exit code 1.
void Setting();
// Makes a missing import.db 0600 and narrows an import.db or storage/ folder that other users can reach.
void PrepareLocalFiles();
// Opens import.db, creates its tables and seeds tools, or ends the process with exit code 1.
void SetupDatabase();

}  // namespace setup
