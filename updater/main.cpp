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

    // Without a program folder the log would land in the file system's root; it stays closed.
    if (!launcherDirPath.empty())
        logFile = platform::openLog(launcherDirPath + "/apply_update_log.txt");
    isRollback = false;

    if (launcherDirPath.empty()) {
        writeLog("Error: argument [--ldp] not found");
        logFile.reset();
        return 0;
    }

    unpackedDirPath = launcherDirPath + "/update_temp/unpacked";
    backupDirPath = launcherDirPath + "/update_temp/backup";
    platform::createDir(backupDirPath);

    writeLog("Apply update...");
    const bool recording = startBackupRecord();
    platform::sleepMs(1000);

    bool success = false;
    int code = 0;
    if (recording && copyDir(unpackedDirPath, launcherDirPath, backupDirPath)) {
        if (isUpdateValid()) {
            writeLog("The update is valid");
            success = true;
        } else {
            writeLog("Error: Invalid update  (laucnher or application not work)");
            platform::sleepMs(1000);
            rollbackUpdate();
            code = 302;
        }
    } else {
        writeLog("Error: update not installed");
        rollbackUpdate();
        code = 301;
    }
    finishBackupRecord();

    writeLog("Finished!");
    logFile.reset();

    const std::string argument
        = success ? std::string("--apply-success") : "--apply-error " + std::to_string(code);
    startDetachedApp(launcherDirPath + "/" + launcherFileName, argument);
    return 0;
}
