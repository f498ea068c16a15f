#include "applyupdate.h"

#include "platform/platform.h"

#include <set>
#include <sstream>
#include <vector>

// How long the launcher may take to answer the probe. Long enough for a slow machine that is
// busy starting the updated program; a test build shortens it, nothing else can.
#ifndef APPLY_UPDATE_PROBE_TIMEOUT_MS
#define APPLY_UPDATE_PROBE_TIMEOUT_MS (5u * 60u * 1000u)
#endif

std::string launcherDirPath;
std::string launcherFileName;
std::string unpackedDirPath;
std::string backupDirPath;
bool isRollback = false;
std::unique_ptr<std::ofstream> logFile;

namespace {

// A file is written under this name beside its target and then renamed over it, so that a run
// that is killed leaves every file either old or new.
const char partialSuffix[] = ".apply_update-part";

// The backup copies this run has made, and those that an interrupted run made before it: these
// hold the files as they were before that run, and no later copy may replace them.
std::set<std::string> keptBackups;
platform::File backupRecord;
bool rollbackFailed = false;

std::string backupRecordPath()
{
    return launcherDirPath + "/update_temp/backup_in_progress";
}

std::string relativeToBackup(const std::string &backupPath)
{
    return backupPath.substr(backupDirPath.size() + 1);
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Copies the content of source to target. Unless inPlace, the content goes to a file beside the
// target that then replaces it; a failed write removes the file it was writing.
bool copyContent(const std::string &source, const std::string &target, bool quiet, bool inPlace)
{
    // A run killed between saving a file by a link and replacing it leaves the saved copy and the
    // installed file one file: writing it over itself would empty both.
    if (inPlace && platform::sameFile(source, target))
        return true;
    platform::File in;
    if (!in.open(source, "rb")) {
        if (!quiet)
            writeLog("Error: can't open (rb) file " + source);
        return false;
    }
    const std::string written = inPlace ? target : target + partialSuffix;
    // A part that a killed run left may be a saved original under a second name: it is let go,
    // never written into.
    if (!inPlace)
        platform::removeFile(written);
    platform::File out;
    if ((!inPlace && platform::entryType(target) == platform::EntryType::Dir) || !out.open(written, "wb")) {
        if (!quiet)
            writeLog("Error: can't open (wb) file " + target);
        return false;
    }
    const platform::CopyResult copied = platform::copyRest(in, out);
    in.close();
    const bool closed = out.close();
    if (copied != platform::CopyResult::Done || !closed) {
        platform::removeFile(written);
        if (copied != platform::CopyResult::ReadError)
            writeLog("Error: can't write file " + target);
        return false;
    }
    if (!inPlace && !platform::replaceFile(written, target)) {
        platform::removeFile(written);
        writeLog("Error: can't open (wb) file " + target);
        return false;
    }
    return true;
}

// Saves the installed file under a second name in the backup folder: no data is copied, and the
// replacement that follows takes only the installed name away from it. False where that cannot
// be done; nothing of an earlier copy is lost then.
bool linkContent(const std::string &installed, const std::string &backup)
{
    if (platform::entryType(installed) != platform::EntryType::File)
        return false;
    if (platform::linkFile(installed, backup))
        return true;
    // An earlier copy is replaced in one step by a link made beside it.
    const std::string written = backup + partialSuffix;
    // What a killed run left there.
    platform::removeFile(written);
    if (!platform::linkFile(installed, written))
        return false;
    // The link is the installed file itself: nothing of the copy it replaces may pass over to it.
    // Where both names already lead to the installed file, the rename keeps both: the part goes
    // either way.
    const bool renamed = platform::renameFile(written, backup);
    platform::removeFile(written);
    return renamed;
}

// A file about to be replaced is saved first. When that fails, the copy must stop: the file could
// not be brought back by a rollback. A copy kept for an interrupted run is left as it is.
bool saveBeforeReplace(const std::string &targetPath, const std::string &backupPath)
{
    const std::string relative = relativeToBackup(backupPath);
    if (!platform::isFile(targetPath) || keptBackups.count(relative))
        return true;
    if (!linkContent(targetPath, backupPath) && !copyContent(targetPath, backupPath, false, false))
        return false;
    // Recorded before the file is replaced, so that a kill cannot come between.
    const std::string entry = relative + '\0';
    if (backupRecord.write(entry.data(), entry.size()) < entry.size()) {
        writeLog("Error: can't write file " + backupRecordPath());
        return false;
    }
    keptBackups.insert(relative);
    return true;
}

} // namespace

bool startBackupRecord()
{
    const std::string path = backupRecordPath();
    std::string previous;
    platform::File in;
    if (in.open(path, "rb")) {
        writeLog("Warning: the previous run was interrupted");
        char block[4096];
        for (std::size_t n; (n = in.read(block, sizeof block)) > 0;)
            previous.append(block, n);
        in.close();
    }
    // Only complete names count: the last one may have been cut by the kill.
    std::string kept;
    for (std::size_t start = 0, end; (end = previous.find('\0', start)) != std::string::npos;
         start = end + 1) {
        keptBackups.insert(previous.substr(start, end - start));
        kept.append(previous, start, end - start + 1);
    }
    const std::string written = path + partialSuffix;
    platform::File out;
    if (!out.open(written, "wb")) {
        writeLog("Error: can't open (wb) file " + path);
        return false;
    }
    const bool complete = out.write(kept.data(), kept.size()) == kept.size();
    if (!out.close() || !complete || !platform::replaceFile(written, path)) {
        platform::removeFile(written);
        writeLog("Error: can't write file " + path);
        return false;
    }
    if (!backupRecord.open(path, "ab")) {
        writeLog("Error: can't open (wb) file " + path);
        return false;
    }
    return true;
}

void finishBackupRecord()
{
    backupRecord.close();
    // After a rollback that could not bring everything back the copies must stay as they are.
    if (!rollbackFailed)
        platform::removeFile(backupRecordPath());
}

void writeLog(const std::string &text)
{
    platform::writeConsoleLine(text);
    if (logFile && logFile->is_open())
        *logFile << text << std::endl;
}

bool copyDir(const std::string &source, const std::string &target, const std::string &backup)
{
    platform::createDir(target);
    if (!backup.empty())
        platform::createDir(backup);

    platform::DirListing listing(source);
    if (listing.status() == platform::DirListing::Missing)
        return true;
    if (listing.status() == platform::DirListing::Failed) {
        // A folder of the update that cannot be read is not an empty one.
        writeLog("Error: can't open dir " + source);
        return false;
    }

    std::string name;
    while (listing.next(name)) {
        if (name == "." || name == "..")
            continue;
        // What a killed run was writing when it ended is no copy of anything.
        if (isRollback && endsWith(name, partialSuffix))
            continue;
        const std::string sourcePath = source + "/" + name;
        const std::string targetPath = target + "/" + name;
        const std::string backupPath = backup.empty() ? std::string() : backup + "/" + name;
        bool r;
        const platform::EntryType type = platform::entryType(sourcePath);
        if (type == platform::EntryType::Dir) {
            writeLog("-- copy dir: " + name);
            r = copyDir(sourcePath, targetPath, backupPath);
        } else if (type == platform::EntryType::Other) {
            // A link would bring in what lies outside the update, a pipe would block the copy.
            writeLog("Error: not a file or folder " + sourcePath);
            r = false;
        } else {
            writeLog("-- copy file: " + name);
            r = backup.empty() || saveBeforeReplace(targetPath, backupPath);
            if (r)
                r = copyFile(sourcePath, targetPath, false);
        }
        if (!r) {
            if (!isRollback) {
                listing.close();
                return false;
            }
            rollbackFailed = true;
        }
    }
    listing.close();
    return true;
}

bool copyFile(const std::string &source, const std::string &target, bool quiet)
{
    // The rollback has the least free space to work with; its backup copies stay for another try.
    return copyContent(source, target, quiet, isRollback);
}

bool isUpdateValid()
{
    std::string output;
    // The command line "path --is-valid" hands the launcher the one argument "--is-valid".
    const platform::RunResult result = platform::runAndReadOutput(
        launcherDirPath + "/" + launcherFileName, { "--is-valid" }, output, APPLY_UPDATE_PROBE_TIMEOUT_MS);
    if (result == platform::RunResult::TimedOut)
        writeLog("Error: the launcher did not answer in time");
    if (result != platform::RunResult::Finished)
        return false;
    return output.find("update-valid") != std::string::npos;
}

void rollbackUpdate()
{
    writeLog("Update rollback...");
    isRollback = true;
    copyDir(backupDirPath, launcherDirPath, std::string());
    writeLog("Update rollback finished");
}

void startDetachedApp(const std::string &path, const std::string &argument)
{
    platform::writeConsoleLine("start detached app: " + path);
    std::vector<std::string> arguments;
    std::istringstream words(argument);
    for (std::string word; words >> word;)
        arguments.push_back(word);
    platform::startDetached(path, arguments);
}
