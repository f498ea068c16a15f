// apply_update: installs an unpacked program update and reports the outcome to the launcher.
#include "applyupdate.h"

#include "platform/platform.h"

#include <string>
#include <vector>

#ifdef _WIN32
// Wide arguments: a folder name that the code page cannot hold still arrives whole.
int wmain(int argc, wchar_t *argv[])
#else
int main(int argc, char *argv[])
#endif
{
    const std::vector<std::string> arguments = platform::arguments(argc, argv);
    platform::setRussianLocale();
    platform::keepRunningWhenConsoleCloses();

    // A value is scanned again as an argument: "--lfn --ldp dir" names the launcher "--ldp" and the
    // folder dir.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--ldp")
            launcherDirPath = arguments[i + 1];
        else if (arguments[i] == "--lfn")
            launcherFileName = arguments[i + 1];
    }

    if (launcherDirPath.empty()) {
        // Without a program folder the log would land in the file system's root; it stays closed.
        writeLog("Error: argument [--ldp] not found");
        return 0;
    }

    // One run at a time on a program folder, taken before the log is touched: a second run would
    // take the first one's backups for leftovers and save the new files over the originals. A run
    // that cannot tell whether another one is at work changes nothing. The lock goes with the
    // process, so a killed run never leaves it held.
    const std::string lockPath = launcherDirPath + "/update_temp/apply_update.lock";
    // What a run by root makes here, the lock as well, stays usable by the folder's owner.
    if (platform::createDir(launcherDirPath + "/update_temp"))
        platform::giveToOwnerOf(launcherDirPath + "/update_temp", launcherDirPath);
    platform::ExclusiveLock lock;
    const platform::LockResult locked = lock.take(lockPath);
    if (locked != platform::LockResult::Taken) {
        platform::writeErrorLine(locked == platform::LockResult::Busy
                ? "Error: another apply_update is installing an update in " + launcherDirPath
                : "Error: can't lock file " + lockPath + ": " + lock.error());
        return exitFolderInUse;
    }

    const std::string logPath = launcherDirPath + "/apply_update_log.txt";
    logFile = std::make_unique<platform::LogFile>();
    if (!logFile->open(logPath))
        writeLog("Warning: can't open the log " + logPath + ": " + logFile->error()
            + "; its lines go to the console only");
    isRollback = false;

    unpackedDirPath = launcherDirPath + "/update_temp/unpacked";
    backupDirPath = launcherDirPath + "/update_temp/backup";
    if (platform::createDir(backupDirPath))
        platform::giveToOwnerOf(backupDirPath, launcherDirPath);

    writeLog("Apply update...");
    Installation installation;
    const bool recordRead = installation.readRecord();
    if (installation.record().mark() == UpdateRecord::Mark::Incomplete)
        writeLog("Warning: the previous rollback could not put back every file");
    else if (installation.record().mark() == UpdateRecord::Mark::Unflushed)
        writeLog("Warning: the previous rollback could not put its files on the disk");
    else if (installation.record().state() != UpdateRecord::State::Clear)
        writeLog("Warning: the previous run was interrupted");
    platform::sleepMs(1000);

    bool success = false;
    int code = 301;
    // What an earlier run left half done is put back first; where that fails, or its record cannot
    // be trusted, nothing is installed over it.
    if (!recordRead || !installation.finishEarlierRun()) {
        writeLog("Error: update not installed");
    } else if (!installation.copyDir(unpackedDirPath, launcherDirPath, backupDirPath)) {
        writeLog("Error: update not installed");
        if (installation.record().state() != UpdateRecord::State::Clear)
            installation.rollbackUpdate();
    } else if (isUpdateValid()) {
        // A record left standing would have the next run undo the update.
        success = installation.keep();
        if (success) {
            writeLog("The update is valid");
        } else {
            writeLog("Error: update not installed");
            installation.rollbackUpdate();
        }
    } else {
        writeLog("Error: Invalid update  (laucnher or application not work)");
        platform::sleepMs(1000);
        installation.rollbackUpdate();
        code = 302;
    }

    writeLog("Finished!");
    logFile.reset();
    // Nothing more is changed; the launcher may start the next run at once.
    lock.release();

    const std::string argument
        = success ? std::string("--apply-success") : "--apply-error " + std::to_string(code);
    startDetachedApp(launcherDirPath + "/" + launcherFileName, argument);
    return 0;
}
