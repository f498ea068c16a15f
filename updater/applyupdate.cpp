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

// Files are written, and links made, under this name in the folder of their target and then
// renamed over it, so that a run that is killed leaves every entry either old or new. A name of
// its own, not the target's with an ending, fits wherever the target's name fits.
const char partName[] = ".apply_update-part";

// The backup copies this run has made, and those that an interrupted run made before it: these
// hold the files as they were before that run, and no later copy may replace them.
std::set<std::string> keptBackups;
platform::File backupRecord;
// A run was killed, or could not finish, while it put saved files back; that comes first.
bool rollbackPending = false;
bool rollbackFailed = false;

std::string backupRecordPath()
{
    return launcherDirPath + "/update_temp/backup_in_progress";
}

// The record under this name says that saved files are being put back.
std::string rollbackRecordPath()
{
    return launcherDirPath + "/update_temp/rollback_in_progress";
}

std::string partBeside(const std::string &path)
{
    return path.substr(0, path.rfind('/') + 1) + partName;
}

std::string relativeToBackup(const std::string &backupPath)
{
    return backupPath.substr(backupDirPath.size() + 1);
}

// Copies the content of source to a file beside target that then replaces it; a failed write
// removes the file it was writing. The new file takes over the owner, group and permissions of
// model. The replaced file may live on as savedAs.
bool copyContent(const std::string &source, const std::string &target, bool quiet, const std::string &model,
    const std::string &savedAs = std::string())
{
    platform::File in;
    if (!in.open(source, "rb")) {
        if (!quiet)
            writeLog("Error: can't open (rb) file " + source);
        return false;
    }
    const std::string part = partBeside(target);
    platform::File out;
    if (platform::entryType(target) == platform::EntryType::Dir || !out.open(part, "xb", model)) {
        if (!quiet)
            writeLog("Error: can't open (wb) file " + target);
        return false;
    }
    const platform::CopyResult copied = platform::copyRest(in, out);
    in.close();
    const bool closed = out.close();
    if (copied != platform::CopyResult::Done || !closed) {
        platform::removeFile(part);
        if (copied != platform::CopyResult::ReadError)
            writeLog("Error: can't write file " + target);
        return false;
    }
    if (!platform::replaceFile(part, target, savedAs)) {
        platform::removeFile(part);
        writeLog("Error: can't open (wb) file " + target);
        return false;
    }
    return true;
}

// A symbolic link made anew beside target, leading where the one at source leads, then renamed
// over target.
bool copyLink(const std::string &source, const std::string &target)
{
    std::string destination;
    if (!platform::readLink(source, destination)) {
        writeLog("Error: can't open (rb) file " + source);
        return false;
    }
    const std::string part = partBeside(target);
    if (!platform::makeLink(destination, part) || !platform::replaceFile(part, target)) {
        platform::removeFile(part);
        writeLog("Error: can't open (wb) file " + target);
        return false;
    }
    return true;
}

// Gives the file or link at from the further name to, in place of what is there, in one step:
// no data is copied and no space is needed. False where that cannot be done; nothing at to is
// lost then.
bool linkOver(const std::string &from, const std::string &to)
{
    // Already one file, as after a rollback: swapping the names would gain nothing, and on Windows
    // take the read-only flag off it.
    if (platform::linkFile(from, to) || platform::sameFile(from, to))
        return true;
    const std::string part = partBeside(to);
    if (!platform::linkFile(from, part))
        return false;
    const bool replaced = platform::replaceFile(part, to);
    platform::removeFile(part);
    return replaced;
}

// Saves what stands at the installed name under the backup name: by a second name where the
// file system allows, else as a copy; a link stays a link.
bool saveEntry(const std::string &installed, const std::string &backup, platform::EntryType type)
{
    if ((type == platform::EntryType::File || type == platform::EntryType::Link)
        && linkOver(installed, backup))
        return true;
    if (type == platform::EntryType::Link)
        return copyLink(installed, backup);
    return copyContent(installed, backup, false, installed);
}

// Puts a saved file or link back under its installed name in one step; the saved one stays for a
// later rollback. Where the backup lies on another file system it is copied beside the target
// first.
bool restoreEntry(const std::string &saved, const std::string &installed, platform::EntryType type)
{
    // What the copy could not have replaced is not the update's: a folder, a pipe or a socket
    // stays.
    const platform::EntryType now = platform::entryType(installed);
    if (now == platform::EntryType::Dir || now == platform::EntryType::Other) {
        writeLog("Error: can't open (wb) file " + installed);
        return false;
    }
    if (linkOver(saved, installed))
        return true;
    if (type == platform::EntryType::Link)
        return copyLink(saved, installed);
    return copyContent(saved, installed, false, saved);
}

// A file or link about to be replaced is saved first. When that fails, the copy must stop: the
// file could not be brought back by a rollback. A copy kept for an interrupted run is left as it
// is.
bool saveBeforeReplace(const std::string &targetPath, const std::string &backupPath)
{
    const std::string relative = relativeToBackup(backupPath);
    const platform::EntryType type = platform::entryType(targetPath);
    if (type == platform::EntryType::Missing || type == platform::EntryType::Dir
        || keptBackups.count(relative))
        return true;
    if (!saveEntry(targetPath, backupPath, type))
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

enum class Record { Missing, Read, Unreadable };

// Adds the complete names of a record that an earlier run left to keptBackups and to kept.
Record readRecord(const std::string &path, std::string &kept)
{
    if (platform::entryType(path) == platform::EntryType::Missing)
        return Record::Missing;
    std::string previous;
    platform::File in;
    if (!in.open(path, "rb")) {
        writeLog("Error: can't open (rb) file " + path);
        return Record::Unreadable;
    }
    char block[4096];
    for (std::size_t n; (n = in.read(block, sizeof block)) > 0;)
        previous.append(block, n);
    if (in.hasReadError()) {
        writeLog("Error: can't open (rb) file " + path);
        return Record::Unreadable;
    }
    // Only complete names count: the last one may have been cut by the kill.
    for (std::size_t start = 0, end; (end = previous.find('\0', start)) != std::string::npos;
         start = end + 1) {
        if (keptBackups.insert(previous.substr(start, end - start)).second)
            kept.append(previous, start, end - start + 1);
    }
    return Record::Read;
}

// Puts every file saved in the backup folder back, those of earlier runs too.
void restoreBackups()
{
    writeLog("Update rollback...");
    isRollback = true;
    copyDir(backupDirPath, launcherDirPath, std::string());
    writeLog("Update rollback finished");
}

} // namespace

bool startBackupRecord()
{
    std::string kept;
    const Record copying = readRecord(backupRecordPath(), kept);
    const Record restoring = readRecord(rollbackRecordPath(), kept);
    // A rollback record that cannot be read still says that one must be finished.
    rollbackPending = restoring != Record::Missing;
    if (copying != Record::Missing || rollbackPending)
        writeLog("Warning: the previous run was interrupted");
    if (copying == Record::Unreadable || restoring == Record::Unreadable)
        return false;
    const std::string path = backupRecordPath();
    const std::string part = partBeside(path);
    platform::removeFile(part);
    platform::File out;
    if (!out.open(part, "xb")) {
        writeLog("Error: can't open (wb) file " + path);
        return false;
    }
    const bool complete = out.write(kept.data(), kept.size()) == kept.size();
    if (!out.close() || !complete || !platform::replaceFile(part, path)) {
        platform::removeFile(part);
        writeLog("Error: can't write file " + path);
        return false;
    }
    if (!backupRecord.open(path, "ab")) {
        writeLog("Error: can't open (wb) file " + path);
        return false;
    }
    return true;
}

bool finishInterruptedRollback()
{
    if (!rollbackPending)
        return true;
    restoreBackups();
    if (rollbackFailed)
        return false;
    isRollback = false;
    // Its copies stay listed in this run's record.
    platform::removeFile(rollbackRecordPath());
    rollbackPending = false;
    return true;
}

void finishBackupRecord()
{
    backupRecord.close();
    // After a rollback that could not bring everything back the copies must stay as they are, and
    // the next run finishes it.
    if (rollbackFailed)
        return;
    platform::removeFile(rollbackRecordPath());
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
    // What a killed run was writing here goes before anything is written through that name: it may
    // be a saved original under a second name, so it is let go, never written into, and it goes
    // also where no file of this folder is copied again.
    platform::removeFile(target + "/" + partName);
    if (!backup.empty())
        platform::removeFile(backup + "/" + partName);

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
        const std::string sourcePath = source + "/" + name;
        const std::string targetPath = target + "/" + name;
        const std::string backupPath = backup.empty() ? std::string() : backup + "/" + name;
        bool r;
        const platform::EntryType type = platform::entryType(sourcePath);
        if (name == partName) {
            // What a killed run was writing when it ended is no copy of anything and goes; an
            // update cannot bring the one name that every copy is written through.
            if (isRollback) {
                platform::removeFile(sourcePath);
                continue;
            }
            writeLog("Error: can't open (wb) file " + targetPath);
            r = false;
        } else if (type == platform::EntryType::Dir) {
            writeLog("-- copy dir: " + name);
            r = copyDir(sourcePath, targetPath, backupPath);
        } else if (type == platform::EntryType::Other || (type == platform::EntryType::Link && !isRollback)) {
            // A link would bring in what lies outside the update, a pipe would block the copy. A
            // saved link is what was installed.
            writeLog("Error: not a file or folder " + sourcePath);
            r = false;
        } else if (isRollback) {
            writeLog("-- copy file: " + name);
            r = restoreEntry(sourcePath, targetPath, type);
        } else {
            writeLog("-- copy file: " + name);
            r = backup.empty() || saveBeforeReplace(targetPath, backupPath);
            if (r)
                r = copyFile(sourcePath, targetPath, false, backupPath);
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

bool copyFile(const std::string &source, const std::string &target, bool quiet, const std::string &savedAs)
{
    // The new file keeps what an overwrite in place kept of the old one.
    return copyContent(source, target, quiet, target, savedAs);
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
    // From here the record says that saved files are being put back: a run that follows a kill
    // finishes that first.
    backupRecord.close();
    if (!platform::replaceFile(backupRecordPath(), rollbackRecordPath()))
        writeLog("Error: can't write file " + rollbackRecordPath());
    restoreBackups();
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
