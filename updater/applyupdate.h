// The steps of apply_update: copy the unpacked update over the program folder, probe, roll back.
#pragma once

#include <fstream>
#include <memory>
#include <string>

extern std::string launcherDirPath;
extern std::string launcherFileName;
extern std::string unpackedDirPath;
extern std::string backupDirPath;
extern bool isRollback;
extern std::unique_ptr<std::ofstream> logFile;

// Exit code of a run that finds another run holding the program folder, or cannot tell.
constexpr int exitFolderInUse = 75;

// The record of the backup copies a run makes, kept while it runs: a run that finds one left by an
// interrupted run never replaces the copies it lists. False when the record cannot be written.
bool startBackupRecord();
// A rollback that an earlier run began and did not finish is finished before anything is
// installed. False when some saved file could not be put back; its record stays then.
bool finishInterruptedRollback();
// Removes the record, unless a rollback could not bring every file back.
void finishBackupRecord();

void writeLog(const std::string &text);
bool copyDir(const std::string &source, const std::string &target, const std::string &backup);
// The file replaced at target may live on as savedAs, a second name of it.
bool copyFile(const std::string &source, const std::string &target, bool quiet,
    const std::string &savedAs = std::string());
bool isUpdateValid();
void rollbackUpdate();
// The argument is split at blanks, as a command line would split it.
void startDetachedApp(const std::string &path, const std::string &argument);
