// The steps of apply_update: copy the unpacked update over the program folder, probe, roll back.
#pragma once

#include "platform/platform.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern std::string launcherDirPath;
extern std::string launcherFileName;
extern std::string unpackedDirPath;
extern std::string backupDirPath;
extern bool isRollback;
extern std::unique_ptr<platform::LogFile> logFile;

// Exit code of a run that finds another run holding the program folder, or cannot tell.
constexpr int exitFolderInUse = 75;

// What a run changes in the program folder and how far it got, kept in update_temp so that a run
// cut off by a kill or a power cut is undone by the next. It names exactly what its own run saved:
// copies that older runs left in the backup folder are never put back.
class UpdateRecord
{
public:
    enum class State {
        Clear, // no record: the installed files are whole
        Saving, // the run was saving what it replaces; nothing was replaced but what it noted moving away
        Replacing // everything it replaces was saved and on the disk before the first was replaced
    };
    // Why a rollback left the record standing.
    enum class Mark { None, Incomplete, Unflushed };
    enum class Kind { Dir, Replaced, Added };
    // A folder, file or link of the update, below the program folder, in the order of the copy.
    struct Entry
    {
        Kind kind;
        std::string relative;
    };
    // What a rollback does with an entry.
    enum class Undo { Nothing, PutBackIfMoved, PutBack, Remove };

    // The program folder and the backup folder whose entries the record lists.
    void setFolders(const std::string &installed, const std::string &saved);

    // Reads what the last run left. False, with why, when it cannot be read or is damaged; nothing
    // may be changed then.
    bool read(std::string &problem);
    State state() const { return m_state; }
    Mark mark() const { return m_mark; }
    // The record on the disk is this one.
    bool written() const { return m_written; }
    const std::vector<Entry> &entries() const { return m_entries; }

    // Each of these puts the record on the disk before it returns; false, with the reason logged,
    // when it could not. A change of state, and the record's end, first put on the disk every file
    // and folder name the record covers: a record never goes ahead of what it rests on.
    bool startSaving(std::vector<Entry> entries);
    bool markSaved();
    bool markLeft(Mark mark);
    // Notes, before it happens, that an installed file moves into the backup (on a file system
    // without second names), or that its saved file moves back to its place, with the stamp of
    // the file that moves. A note that fails leaves the record torn: no note follows it until the
    // record is written anew.
    bool noteMovedAway(const std::string &relative, const std::string &stamp);
    bool noteMovedBack(const std::string &relative, const std::string &stamp);
    // The file did not move after all: a copy of it is saved instead, whose stamp is another. The
    // note on the disk names a file that is still in its place, and goes when the saving is marked
    // done.
    void withdrawMovedAway(const std::string &relative);
    // Puts the record on the disk anew where it stands no more, or a note was cut short at its
    // end, so that notes may follow.
    bool prepareForNotes();
    // Every file is whole and on the disk: the update is kept, or every saved file is back.
    bool finish();
    // Puts on the disk whatever the run changed below the folders the record covers. False, with
    // the reason logged, when it could not.
    bool flushCovered() const;

    // The rule of what goes back: after the saving, every file it lists, from its own copy; before,
    // only what was moved away. Files the run added go when a later run finishes its rollback.
    Undo undo(const Entry &entry, bool removeAdded) const;
    // The stamp of the file that was noted moving back to its place, or into the backup; empty
    // where none was noted.
    std::string movedBack(const std::string &relative) const;
    std::string movedAway(const std::string &relative) const;

private:
    // Back to no record, for the same folders.
    void forget();
    bool write(State state, Mark mark = Mark::None);
    bool note(const char *keyword, const std::string &relative, const std::string &stamp,
        std::map<std::string, std::string> &noted);

    std::string m_installed;
    std::string m_saved;
    State m_state = State::Clear;
    Mark m_mark = Mark::None;
    std::vector<Entry> m_entries;
    // The notes, each with the stamp of the file that moved.
    std::map<std::string, std::string> m_movedAway;
    std::map<std::string, std::string> m_movedBack;
    // The record on the disk is this one: notes may be added to it.
    bool m_written = false;
    bool m_torn = false;
};

// One run's work on the program folder: its record, and the files other programs held when it
// reached them.
class Installation
{
public:
    Installation();

    // What went wrong with one entry: the line for the log and, apart, the reason.
    struct Failure
    {
        std::string line;
        std::string reason;
        explicit operator bool() const { return !line.empty(); }
    };
    // Whose owner and permissions a new file takes: all of them, or with modeOnly the permission
    // bits alone. Where the file it replaces lives on as savedAs, a flag taken off it goes back
    // there (Windows).
    struct Model
    {
        std::string path;
        bool modeOnly = false;
        std::string savedAs;
    };

    // Reads the record the last run left; false, with the reason logged, when it cannot be trusted.
    bool readRecord();
    const UpdateRecord &record() const { return m_record; }

    // Puts back what an earlier run left half done. True when nothing was left or all is back.
    bool finishEarlierRun();
    // Lists the update, saves every file it replaces, then copies it over the program folder; every
    // file is on the disk when this returns true. Whether anything was changed, record().state()
    // tells.
    bool copyDir(const std::string &source, const std::string &target, const std::string &backup);
    // Drops the record: the update stays. False, with the reason logged, when it cannot.
    bool keep();
    // Puts back every file the record names, from this run's copies. True when all is back and on
    // the disk; the record then goes.
    bool rollbackUpdate(bool finishing = false);

private:
    enum class Restore { Back, Later, Failed };

    bool listUpdate(const std::string &relative, std::vector<UpdateRecord::Entry> &entries);
    bool flushUpdate(const std::vector<UpdateRecord::Entry> &entries);
    // Removes what killed runs were writing in a folder, below the program folder and the backup.
    void removePartsOf(const std::string &relative);
    // Logs an entry as a walk of the folders would: a line for each folder entered on the way.
    void logWalk(const std::string &relative, bool isDir);
    bool makeBackupFolder(const std::string &folder);
    bool saveDir(const UpdateRecord::Entry &entry);
    bool saveEntry(std::size_t index);
    // Before the first file moves into the backup, the copies older runs left at the names this
    // run will use go, and their going is on the disk: a move cut in half then finds no stale copy
    // to take for this run's.
    bool removeStaleCopies(std::size_t from);
    bool copyEntry(const UpdateRecord::Entry &entry);
    bool undoEntry(const UpdateRecord::Entry &entry, bool removeAdded);
    Restore restoreEntry(const std::string &relative, bool firstTry, bool lastTry);
    bool cutInTwo(const std::string &relative, const std::string &stamp);
    bool copyFile(const std::string &source, const std::string &target, const UpdateRecord::Entry &entry);
    void dropHeldParts();
    bool flushWrittenFiles();
    std::string installed(const std::string &relative) const { return m_target + "/" + relative; }
    std::string saved(const std::string &relative) const { return m_backup + "/" + relative; }

    Failure copyContent(const std::string &source, const std::string &target, const Model &model);
    Failure copyLink(const std::string &source, const std::string &target);
    platform::LinkResult linkOver(const std::string &from, const std::string &to);
    std::string freePartBeside(const std::string &target, std::string &problem);
    bool dropPart(const std::string &part);

    std::string m_source = unpackedDirPath;
    std::string m_target = launcherDirPath;
    std::string m_backup = backupDirPath;
    UpdateRecord m_record;
    // The folders the log has entered, outermost first.
    std::vector<std::string> m_loggedDirs;
    // Temporary names that another program held when they were to go; they go when they come free.
    std::set<std::string> m_heldParts;
    // Files another program held when the rollback reached them, tried again at its end.
    std::vector<std::string> m_heldBack;
    // The copy's files could not all be put on the disk: a rollback cannot leave what it added.
    bool m_addedUnflushed = false;
    // The saving has begun to move files into the backup.
    bool m_moving = false;
};

void writeLog(const std::string &text);
bool isUpdateValid();
// The argument is split at blanks, as a command line would split it.
void startDetachedApp(const std::string &path, const std::string &argument);
