#include "applyupdate.h"

#include "platform/platform.h"

#include <iostream>
#include <sstream>
#include <vector>

std::string launcherDirPath;
std::string launcherFileName;
std::string unpackedDirPath;
std::string backupDirPath;
bool isRollback = false;
std::unique_ptr<std::ofstream> logFile;

namespace {

// Failed: the target was opened, so it may now hold part of the data.
enum class CopyResult { Copied, NothingWritten, Failed };

CopyResult copyFileContent(const std::string &source, const std::string &target, bool quiet)
{
    platform::File in;
    if (!in.open(source, "rb")) {
        if (!quiet)
            writeLog("Error: can't open (rb) file " + source);
        return CopyResult::NothingWritten;
    }
    platform::File out;
    if (!out.open(target, "wb")) {
        if (!quiet)
            writeLog("Error: can't open (wb) file " + target);
        in.close();
        return CopyResult::NothingWritten;
    }
    char block[512];
    for (;;) {
        const std::size_t n = in.read(block, sizeof block);
        if (n == 0) {
            // Neither a read error nor data that never left the stream's buffer is a copy.
            const bool complete = !in.hasReadError();
            in.close();
            return out.close() && complete ? CopyResult::Copied : CopyResult::Failed;
        }
        if (out.write(block, n) < n) {
            in.close();
            out.close();
            return CopyResult::Failed;
        }
    }
}

// A file about to be replaced is saved first. When that fails, the copy must stop: the file
// could not be brought back by a rollback. A half-written copy is removed so that no rollback,
// now or after a later run, restores it over the intact file; a copy an earlier run saved stays
// when this one never got to truncate it.
bool saveBeforeReplace(const std::string &targetPath, const std::string &backupPath)
{
    const bool replaces = platform::isFile(targetPath);
    const CopyResult result = copyFileContent(targetPath, backupPath, !replaces);
    if (result == CopyResult::Copied || !replaces)
        return true;
    if (result == CopyResult::Failed)
        platform::removeFile(backupPath);
    return false;
}

} // namespace

void writeLog(const std::string &text)
{
    std::cout << text << std::endl;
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
        const std::string sourcePath = source + "/" + name;
        const std::string targetPath = target + "/" + name;
        const std::string backupPath = backup.empty() ? std::string() : backup + "/" + name;
        bool r;
        if (platform::isDir(sourcePath)) {
            writeLog("-- copy dir: " + name);
            r = copyDir(sourcePath, targetPath, backupPath);
        } else {
            writeLog("-- copy file: " + name);
            r = backup.empty() || saveBeforeReplace(targetPath, backupPath);
            if (r)
                r = copyFile(sourcePath, targetPath, false);
        }
        if (!r && !isRollback) {
            listing.close();
            return false;
        }
    }
    listing.close();
    return true;
}

bool copyFile(const std::string &source, const std::string &target, bool quiet)
{
    return copyFileContent(source, target, quiet) == CopyResult::Copied;
}

bool isUpdateValid()
{
    std::string output;
    // The command line "path --is-valid" hands the launcher the one argument "--is-valid".
    if (!platform::runAndReadOutput(launcherDirPath + "/" + launcherFileName, { "--is-valid" }, output))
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
    std::cout << "start detached app: " << path << std::endl;
    std::vector<std::string> arguments;
    std::istringstream words(argument);
    for (std::string word; words >> word;)
        arguments.push_back(word);
    platform::startDetached(path, arguments);
}
