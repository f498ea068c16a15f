// The steps of apply_update: copy the unpacked update over the program folder, probe, roll back.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern std::string launcherDirPath;
extern std::string launcherFileName;
extern std::string unpackedDirPath;
extern std::string backupDirPath;
extern bool isRollback;
extern std::unique_ptr<std::ofstream> logFile;

// Exit code of a run that finds another run holding the program folder, or cannot tell.
constexpr int exitFolderInUse = 75;

// Where the program folder stands between runs, kept in update_temp so that a run cut off by a
// kill or a power cut is finished by the next: while a record stands, the installed files may be a
// mix of old and new, and the next run puts saved files back before it installs anything.
class UpdateRecord
{
public:
    enum class State {
        Clear, // no record: the installed files are whole
        Installing, // an install was under way: the files it replaced go back
        RollingBack // a rollback was under way: every saved file goes back
    };
    // A file or link that an install replaces or adds: where it lives below the program folder,
    // and the identity of the installed one before; one that has another identity since was
    // replaced. An added file has none.
    struct Change
    {
        std::string relative;
        std::string identity;
    };

    // Reads what the last run left.
    void read();
    State state() const { return m_state; }
    // The last rollback ended with files it could not put back.
    bool incomplete() const { return m_incomplete; }
    // What the install that was under way was to change.
    const std::vector<Change> &changes() const { return m_changes; }

    // Lists what the install changes, on the disk before the first file is saved or replaced.
    // False, with the reason logged, when the record cannot be made; nothing has changed then.
    bool startInstall(const std::vector<Change> &changes);
    // Notes, on the disk, that the installed file moved to the backup, before the new one takes
    // its place.
    bool noteMoved(const std::string &relative);
    // The identity of a change that notes such a move.
    static const char movedMark[];
    // From here a run that ends early is finished by putting every saved file back.
    void startRollback();
    // Every file is whole and on the disk: the update is confirmed, or every saved file is back.
    // False, with the reason logged, when the record cannot be dropped.
    bool finish();
    // Some saved file could not go back; the record stays, and the next run tries again.
    void keepIncomplete();

private:
    State m_state = State::Clear;
    bool m_incomplete = false;
    std::vector<Change> m_changes;
};

extern UpdateRecord updateRecord;

void writeLog(const std::string &text);
// Puts back what an earlier run left half done: the files an install had replaced, or every saved
// file for a rollback. True when nothing was left or all is back.
bool finishEarlierRun();
// Checks the update, lists what it replaces and records that before anything changes. False,
// with the reason logged, when nothing may be installed.
bool startInstall();
void writeLog(const std::string &text);
// False, with the reason logged, when the update brings a name that apply_update keeps for
// itself at the top of the program folder.
bool isUpdateAcceptable();
bool copyDir(const std::string &source, const std::string &target, const std::string &backup);
// The file replaced at target may live on as savedAs, a second name of it, or have moved there.
bool copyFile(const std::string &source, const std::string &target,
    const std::string &savedAs = std::string(), bool movedAway = false);
// Every file written so far is put on the disk; false, with the reason logged, when that fails.
bool flushWrittenFiles();
bool isUpdateValid();
// True when every saved file is back and on the disk; the record then goes.
bool rollbackUpdate();
// The argument is split at blanks, as a command line would split it.
void startDetachedApp(const std::string &path, const std::string &argument);
