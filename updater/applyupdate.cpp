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
// its own, not the target's with an ending, fits wherever the target's name fits. Where another
// program holds one left behind, the name with a digit after it is used.
const char partName[] = ".apply_update-part";
const int partNames = 10;

// What apply_update keeps for itself at the top of the program folder; an update may not bring it.
const char *const ownNames[] = { "update_temp", "apply_update_log.txt" };

// Some saved file could not be put back by the rollback under way.
bool rollbackFailed = false;

// The file systems this run has written to, flushed before anything is reported.
platform::WrittenDisks writtenDisks;

// What went wrong with one entry: the line for the log and, apart, the reason.
struct Failure
{
    std::string line;
    std::string reason;
    explicit operator bool() const { return !line.empty(); }
};

Failure failure(const std::string &what, const std::string &path, const std::string &reason)
{
    return { "Error: " + what + " " + path + (reason.empty() ? std::string() : ": " + reason), reason };
}

// A file that cannot be opened keeps the log line it always had; the reason is kept apart, for a
// rollback to tell.
Failure openFailure(const char *mode, const std::string &path, const std::string &reason)
{
    return { "Error: can't open (" + std::string(mode) + ") file " + path, reason };
}

std::string folderOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

std::string partBeside(const std::string &path, int number = 0)
{
    return folderOf(path) + "/" + partName + (number ? std::to_string(number) : std::string());
}

bool isPartName(const std::string &name)
{
    const std::size_t length = sizeof partName - 1;
    return platform::sameName(name.substr(0, length), partName)
        && (name.size() == length
            || (name.size() == length + 1 && name[length] >= '1' && name[length] <= '9'));
}

// Parts that another program held when they were to go; they go when they come free.
std::set<std::string> heldParts;

bool dropPart(const std::string &part)
{
    if (platform::removeFile(part) || platform::entryType(part) == platform::EntryType::Missing) {
        heldParts.erase(part);
        return true;
    }
    heldParts.insert(part);
    return false;
}

// A part name beside target that is free, or that a leftover could be removed from; empty when
// every one is held.
std::string freePartBeside(const std::string &target)
{
    for (int number = 0; number < partNames; ++number) {
        const std::string part = partBeside(target, number);
        // One held before is tried again only at the end, not once a file. A removed file that
        // another program still holds may keep its name a while.
        if (platform::entryType(part) == platform::EntryType::Missing
            || (!heldParts.count(part) && dropPart(part)
                && platform::entryType(part) == platform::EntryType::Missing))
            return part;
    }
    return std::string();
}

// What killed runs were writing in the folder goes before anything is written there: it may be
// a saved original under a second name, so it is let go, never written into.
void removeParts(const std::string &folder)
{
    for (int number = 0; number < partNames; ++number)
        platform::removeFile(partBeside(folder + "/", number));
}

// Copies the content of source to a file beside target that then replaces it; a failed write
// removes the file it was writing. The new file takes over the owner, group and permissions of
// model, or with modeOnly only its permission bits. A durable copy is on the disk, with its name,
// when this returns. The replaced file may live on as savedAs.
Failure copyContent(const std::string &source, const std::string &target, const std::string &model,
    bool modeOnly, bool durable, const std::string &savedAs = std::string())
{
    platform::File in;
    if (!in.open(source, "rb"))
        return openFailure("rb", source, in.error());
    if (platform::entryType(target) == platform::EntryType::Dir)
        return openFailure("wb", target, "a folder stands in its place");
    const std::string part = freePartBeside(target);
    platform::File out;
    if (part.empty())
        return openFailure("wb", target, "every temporary name beside it is held by another program");
    if (!out.open(part, "xb", model, modeOnly))
        return openFailure("wb", target, out.error());
    const long long size = in.size();
    const platform::CopyResult copied = platform::copyRest(in, out);
    Failure failed;
    if (copied == platform::CopyResult::ReadError)
        failed = failure("can't read file", source, in.error());
    else if (copied == platform::CopyResult::WriteError)
        failed = failure("can't write file", target, out.error());
    else if (out.size() != size)
        // A file system that ends a copy early says nothing of it.
        failed = failure("can't read file", source,
            "the copy has " + std::to_string(out.size()) + " of its " + std::to_string(size) + " bytes");
    else if ((durable || platform::flushEachFileBeforeMove) && !out.flush())
        failed = failure("can't write file", target, out.error());
    if (!out.close() && !failed)
        failed = failure("can't write file", target, out.error());
    if (!failed && !platform::replaceFile(part, target, savedAs))
        failed = failure("can't replace file", target, platform::lastError());
    if (failed) {
        dropPart(part);
        return failed;
    }
    if (durable && !platform::syncFolder(folderOf(target)))
        return failure("can't write file", target, platform::lastError());
    return {};
}

// A symbolic link made anew beside target, leading where the one at source leads, then renamed
// over target.
Failure copyLink(const std::string &source, const std::string &target)
{
    std::string destination;
    if (!platform::readLink(source, destination))
        return openFailure("rb", source, platform::lastError());
    const std::string part = freePartBeside(target);
    if (part.empty() || !platform::makeLink(destination, part))
        return failure("can't make link", target, platform::lastError());
    if (!platform::replaceFile(part, target)) {
        const Failure failed = failure("can't replace file", target, platform::lastError());
        dropPart(part);
        return failed;
    }
    return {};
}

// Gives the file or link at from the further name to, in place of what is there, in one step:
// no data is copied and no space is needed. Not Linked where that cannot be done; nothing at to is
// lost then.
platform::LinkResult linkOver(const std::string &from, const std::string &to)
{
    // Already one file, as after a rollback: swapping the names would gain nothing, and on Windows
    // take the read-only flag off it.
    const platform::LinkResult direct = platform::linkFile(from, to);
    if (direct == platform::LinkResult::Linked || platform::sameFile(from, to))
        return platform::LinkResult::Linked;
    if (direct == platform::LinkResult::Unsupported)
        return direct;
    const std::string part = freePartBeside(to);
    const platform::LinkResult linked
        = part.empty() ? platform::LinkResult::Failed : platform::linkFile(from, part);
    if (linked != platform::LinkResult::Linked)
        return linked;
    const bool replaced = platform::replaceFile(part, to);
    dropPart(part);
    return replaced ? platform::LinkResult::Linked : platform::LinkResult::Failed;
}

// Saves what stands at the installed name under the backup name: by a second name where the
// file system allows, else as a copy that is on the disk before the installed file is replaced;
// a link stays a link. A second name needs no flush of its own: file systems that journal their
// folders write it before the rename that later replaces the installed name. On a file system
// without second names (FAT) the installed file itself moves to the backup (moved), so that
// neither the copy nor a rollback needs room for it; a run cut off before the new file takes its
// place is finished by the next from its record.
Failure saveEntry(
    const std::string &installed, const std::string &backup, platform::EntryType type, bool &moved)
{
    moved = false;
    // Only a file or a link is given a second name: a pipe or socket in their place must fail.
    if (type == platform::EntryType::File || type == platform::EntryType::Link) {
        const platform::LinkResult linked = linkOver(installed, backup);
        if (linked == platform::LinkResult::Linked)
            return {};
        if (linked == platform::LinkResult::Unsupported && platform::replaceFile(installed, backup)) {
            // Such a file system may give the new file the number of the one that moved away: the
            // record, not the number, tells the next run that this one was replaced.
            const std::string relative = backup.substr(backupDirPath.size() + 1);
            if (updateRecord.noteMoved(relative)) {
                moved = true;
                return {};
            }
            const Failure failed = failure("can't write file",
                launcherDirPath + "/update_temp/backup_in_progress", platform::lastError());
            platform::replaceFile(backup, installed);
            return failed;
        }
    }
    if (type == platform::EntryType::Link) {
        Failure failed = copyLink(installed, backup);
        if (!failed && !platform::syncFolder(folderOf(backup)))
            failed = failure("can't write file", backup, platform::lastError());
        return failed;
    }
    return copyContent(installed, backup, installed, false, true);
}

// The same bytes, or the same link, under both names.
bool sameContent(const std::string &first, const std::string &second, platform::EntryType type)
{
    if (type == platform::EntryType::Link) {
        std::string a, b;
        return platform::entryType(second) == type && platform::readLink(first, a)
            && platform::readLink(second, b) && a == b;
    }
    platform::File a, b;
    if (!a.open(first, "rb") || !b.open(second, "rb") || a.size() != b.size())
        return false;
    std::string blockA(1 << 16, '\0'), blockB(1 << 16, '\0');
    for (;;) {
        const std::size_t n = a.read(&blockA[0], blockA.size());
        if (b.read(&blockB[0], n) != n || blockA.compare(0, n, blockB, 0, n) != 0)
            return false;
        if (n == 0)
            return !a.hasReadError() && !b.hasReadError();
    }
}

// What became of a saved file that was to go back.
enum class Restore { Back, Later, Failed };

// Puts a saved file or link back under its installed name in one step; the saved one stays for a
// later rollback, but on a file system without second names, where it moves back itself. Where
// the backup lies on another file system it is copied beside the target first. A file that cannot
// be put back but still is what was saved, because the copy never replaced it, is no failure.
// Unless this is the last try, a file that cannot go back yet is left for Later, unlogged.
Restore restoreEntry(
    const std::string &saved, const std::string &installed, platform::EntryType type, bool lastTry)
{
    // What the copy could not have replaced is not the update's: a folder, a pipe or a socket
    // stays.
    const platform::EntryType now = platform::entryType(installed);
    if (now == platform::EntryType::Dir
        || (now == platform::EntryType::Other && !sameContent(saved, installed, type))) {
        writeLog("Error: can't open (wb) file " + installed);
        return Restore::Failed;
    }
    // A Windows link that the copy never replaced.
    if (now == platform::EntryType::Other)
        return Restore::Back;
    const platform::LinkResult linked
        = now == platform::EntryType::Unreadable ? platform::LinkResult::Failed : linkOver(saved, installed);
    if (linked == platform::LinkResult::Linked
        || (linked == platform::LinkResult::Unsupported && platform::replaceFile(saved, installed)))
        return Restore::Back;
    const Failure failed = now == platform::EntryType::Unreadable
        ? failure("can't read the status of", installed, platform::lastError())
        : type == platform::EntryType::Link ? copyLink(saved, installed)
                                            : copyContent(saved, installed, saved, false, false);
    if (!failed || sameContent(saved, installed, type))
        return Restore::Back;
    // No room even for a second name (a tmpfs counts names): the saved file itself goes back, and
    // the next install saves it again.
    if (now != platform::EntryType::Unreadable && platform::replaceFile(saved, installed))
        return Restore::Back;
    if (!lastTry)
        return Restore::Later;
    writeLog("Error: can't put back file " + installed + ": " + failed.reason);
    return Restore::Failed;
}

// Files another program held when the rollback reached them, tried again at its end.
struct HeldBack
{
    std::string saved;
    std::string installed;
    platform::EntryType type;
};
std::vector<HeldBack> heldBack;

// The first try of each file waits for none held by another program, so that the rest go back
// meanwhile; those go back at the end of the rollback, waiting for them then.
void restoreOrPutOff(const std::string &saved, const std::string &installed, platform::EntryType type)
{
    const unsigned usualWait = platform::setHeldFileWait(0);
    const Restore restored = restoreEntry(saved, installed, type, false);
    platform::setHeldFileWait(usualWait);
    if (restored == Restore::Later)
        heldBack.push_back({ saved, installed, type });
    else if (restored == Restore::Failed)
        rollbackFailed = true;
}

void restoreHeldBack()
{
    for (const HeldBack &entry : heldBack) {
        if (restoreEntry(entry.saved, entry.installed, entry.type, true) != Restore::Back)
            rollbackFailed = true;
    }
    heldBack.clear();
}

// A file or link about to be replaced is saved first. When that fails, the copy must stop: the
// file could not be brought back by a rollback.
bool saveBeforeReplace(const std::string &targetPath, const std::string &backupPath, bool &moved)
{
    moved = false;
    const platform::EntryType type = platform::entryType(targetPath);
    if (type == platform::EntryType::Unreadable) {
        // Taken for missing, it would be replaced with nothing saved to bring it back.
        writeLog(failure("can't read the status of", targetPath, platform::lastError()).line);
        return false;
    }
    if (type == platform::EntryType::Missing || type == platform::EntryType::Dir)
        return true;
    const Failure failed = saveEntry(targetPath, backupPath, type, moved);
    if (failed)
        writeLog(failed.line);
    return !failed;
}

// True when the listing of folder reached its end; a folder that cannot be read is not an empty one.
bool listingEnded(const platform::DirListing &listing, const std::string &folder)
{
    if (listing.status() != platform::DirListing::Failed)
        return true;
    writeLog(failure(listing.opened() ? "can't list dir" : "can't open dir", folder, listing.error()).line);
    return false;
}

// One entry of a listing: a folder copied whole, a file saved and replaced, or put back.
bool copyEntry(
    const std::string &source, const std::string &target, const std::string &backup, const std::string &name)
{
    const std::string sourcePath = source + "/" + name;
    const std::string targetPath = target + "/" + name;
    const platform::EntryType type = platform::entryType(sourcePath);
    if (type == platform::EntryType::Unreadable) {
        writeLog(failure("can't read the status of", sourcePath, platform::lastError()).line);
        return false;
    }
    if (isPartName(name)) {
        // What a killed run was writing when it ended is no copy of anything and goes; an update
        // cannot bring the one name that every copy is written through.
        if (isRollback) {
            platform::removeFile(sourcePath);
            return true;
        }
        writeLog("Error: can't open (wb) file " + targetPath);
        return false;
    }
    if (type == platform::EntryType::Dir) {
        writeLog("-- copy dir: " + name);
        return copyDir(sourcePath, targetPath, backup.empty() ? std::string() : backup + "/" + name);
    }
    if (type == platform::EntryType::Other || (type == platform::EntryType::Link && !isRollback)) {
        // A link would bring in what lies outside the update, a pipe would block the copy. A saved
        // link is what was installed.
        writeLog("Error: not a file or folder " + sourcePath);
        return false;
    }
    writeLog("-- copy file: " + name);
    if (isRollback) {
        restoreOrPutOff(sourcePath, targetPath, type);
        return true;
    }
    const std::string backupPath = backup.empty() ? std::string() : backup + "/" + name;
    bool moved = false;
    return (backup.empty() || saveBeforeReplace(targetPath, backupPath, moved))
        && copyFile(sourcePath, targetPath, backupPath, moved);
}

const char *const recordNames[] = { "backup_in_progress", "rollback_in_progress", "rollback_incomplete" };
enum RecordName { installRecord, rollbackRecord, incompleteMark };

std::string recordPath(RecordName name)
{
    return launcherDirPath + "/update_temp/" + recordNames[name];
}

// Writes content to a record file ("wb" anew, "ab" added) and flushes it; the failure, if any.
Failure writeRecordFile(RecordName name, const char *mode, const std::string &content)
{
    const std::string path = recordPath(name);
    platform::File out;
    if (!out.open(path, mode))
        return openFailure("wb", path, out.error());
    if (out.write(content.data(), content.size()) != content.size() || !out.flush() || !out.close())
        return failure("can't write file", path, out.error());
    return {};
}

} // namespace

void UpdateRecord::read()
{
    // A record whose status cannot be read may stand: saved files go back all the same.
    auto stands = [](RecordName name) {
        return platform::entryType(recordPath(name)) != platform::EntryType::Missing;
    };
    m_incomplete = stands(incompleteMark);
    m_changes.clear();
    m_state = stands(rollbackRecord) ? State::RollingBack
        : stands(installRecord)      ? State::Installing
        : m_incomplete               ? State::RollingBack
                                     : State::Clear;
    if (m_state != State::Installing)
        return;
    std::string content;
    platform::File in;
    char block[4096];
    if (in.open(recordPath(installRecord), "rb")) {
        for (std::size_t n; (n = in.read(block, sizeof block)) > 0;)
            content.append(block, n);
    }
    if (!in.hasReadError() && in.error().empty()) {
        // Entries are "identity<TAB>relative path", each ended by a zero byte; one cut short by a
        // kill while the record was written is left out, as nothing was replaced yet then. An
        // earlier version listed the paths of its copies alone: those go back in any case.
        for (std::size_t start = 0, end; (end = content.find('\0', start)) != std::string::npos;
             start = end + 1) {
            const std::string entry = content.substr(start, end - start);
            const std::size_t tab = entry.find('\t');
            m_changes.push_back(tab == std::string::npos
                    ? Change { entry, "?" }
                    : Change { entry.substr(tab + 1), entry.substr(0, tab) });
        }
        return;
    }
    // Without the list, every saved file goes back.
    writeLog(failure("can't read file", recordPath(installRecord), in.error()).line);
    m_state = State::RollingBack;
}

bool UpdateRecord::startInstall(const std::vector<Change> &changes)
{
    std::string content;
    for (const Change &entry : changes)
        content += entry.identity + '\t' + entry.relative + '\0';
    const std::string record = recordPath(installRecord);
    Failure failed = writeRecordFile(installRecord, "wb", content);
    if (!failed && !platform::syncFolder(folderOf(record)))
        failed = failure("can't write file", record, platform::lastError());
    if (failed) {
        platform::removeFile(record);
        writeLog(failed.line);
        return false;
    }
    m_state = State::Installing;
    m_changes = changes;
    return true;
}

void UpdateRecord::startRollback()
{
    // A rename needs no free space.
    const std::string record = recordPath(rollbackRecord);
    if (!platform::replaceFile(recordPath(installRecord), record)
        && platform::entryType(record) == platform::EntryType::Missing) {
        const Failure failed = writeRecordFile(rollbackRecord, "wb", std::string());
        if (failed)
            writeLog(failed.line);
    }
    m_state = State::RollingBack;
}

bool UpdateRecord::finish()
{
    bool removed = true;
    for (const RecordName name : { incompleteMark, installRecord, rollbackRecord }) {
        if (platform::removeFile(recordPath(name)))
            continue;
        const std::string reason = platform::lastError();
        if (platform::entryType(recordPath(name)) != platform::EntryType::Missing) {
            writeLog(failure("can't remove file", recordPath(name), reason).line);
            removed = false;
        }
    }
    // Gone from the disk before the launcher hears of the outcome.
    const std::string folder = folderOf(recordPath(installRecord));
    if (removed && !platform::syncFolder(folder)) {
        writeLog(failure("can't write folder", folder, platform::lastError()).line);
        removed = false;
    }
    if (removed)
        *this = UpdateRecord();
    return removed;
}

const char UpdateRecord::movedMark[] = "moved";

bool UpdateRecord::noteMoved(const std::string &relative)
{
    return !writeRecordFile(installRecord, "ab", std::string(movedMark) + '\t' + relative + '\0');
}

void UpdateRecord::keepIncomplete()
{
    const Failure failed = writeRecordFile(incompleteMark, "wb", std::string());
    if (failed)
        writeLog(failed.line);
    platform::syncFolder(folderOf(recordPath(incompleteMark)));
    m_incomplete = true;
}

UpdateRecord updateRecord;

void writeLog(const std::string &text)
{
    platform::writeConsoleLine(text);
    if (logFile && logFile->is_open())
        *logFile << text << std::endl;
}

bool isUpdateAcceptable()
{
    platform::DirListing listing(unpackedDirPath);
    for (std::string entry; listing.next(entry);) {
        for (const char *name : ownNames) {
            // On Windows a short name or a trailing dot may name it too.
            if (platform::sameName(entry, name)
                || platform::sameFile(launcherDirPath + "/" + entry, launcherDirPath + "/" + name)) {
                writeLog("Error: the update brings " + unpackedDirPath + "/" + entry
                    + ", a name apply_update keeps for itself");
                return false;
            }
        }
    }
    // A listing that fails is the copy's to report.
    return true;
}

bool copyDir(const std::string &source, const std::string &target, const std::string &backup)
{
    platform::createDir(target);
    writtenDisks.add(target);
    if (!backup.empty()) {
        platform::createDir(backup);
        writtenDisks.add(backup);
    }
    // What a killed run was writing here goes before anything is written through that name: it may
    // be a saved original under a second name, so it is let go, never written into, and it goes
    // also where no file of this folder is copied again.
    removeParts(target);
    if (!backup.empty())
        removeParts(backup);

    platform::DirListing listing(source);
    if (listing.status() == platform::DirListing::Missing)
        return true;
    std::string name;
    while (listing.next(name)) {
        if (name == "." || name == ".." || copyEntry(source, target, backup, name))
            continue;
        if (!isRollback)
            return false;
        rollbackFailed = true;
    }
    return listingEnded(listing, source);
}

bool copyFile(
    const std::string &source, const std::string &target, const std::string &savedAs, bool movedAway)
{
    // The new file keeps what an overwrite in place kept of the old one; an added file takes the
    // permission bits of the update's.
    const bool added = !movedAway && platform::entryType(target) == platform::EntryType::Missing;
    const std::string model = movedAway ? savedAs : added ? source : target;
    const Failure failed = copyContent(source, target, model, added, false, savedAs);
    if (failed)
        writeLog(failed.line);
    return !failed;
}

bool flushWrittenFiles()
{
    // By now other programs have let go of what they held.
    const std::set<std::string> held = heldParts;
    for (const std::string &part : held)
        dropPart(part);
    std::string reason;
    if (writtenDisks.flush(reason))
        return true;
    writeLog("Error: can't write the files to the disk: " + reason);
    return false;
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

namespace {

void beginRollback()
{
    writeLog("Update rollback...");
    isRollback = true;
    rollbackFailed = false;
}

// Flushes what a rollback put back and settles the record: gone when every file is back.
bool endRollback()
{
    restoreHeldBack();
    if (!flushWrittenFiles())
        rollbackFailed = true;
    writeLog("Update rollback finished");
    if (rollbackFailed)
        updateRecord.keepIncomplete();
    // A record that stays has the next run put the files back once more, which changes nothing.
    return !rollbackFailed && updateRecord.finish();
}

// Puts back the files that an install cut off halfway had replaced, and removes those it added,
// which a power cut may have left without their content; files it never reached stay, whatever an
// earlier run saved of them.
bool restoreReplaced()
{
    beginRollback();
    std::set<std::string> moved;
    for (const UpdateRecord::Change &entry : updateRecord.changes()) {
        if (entry.identity == UpdateRecord::movedMark)
            moved.insert(entry.relative);
    }
    for (const UpdateRecord::Change &entry : updateRecord.changes()) {
        const std::string installed = launcherDirPath + "/" + entry.relative;
        const std::string saved = backupDirPath + "/" + entry.relative;
        // Every file is saved before it is replaced: one with no copy was never reached.
        if (entry.identity == UpdateRecord::movedMark
            || (platform::fileIdentity(installed) == entry.identity && !moved.count(entry.relative))
            || (!entry.identity.empty() && platform::entryType(saved) == platform::EntryType::Missing))
            continue;
        writtenDisks.add(folderOf(installed));
        // What the cut-off run was writing beside it goes first, as in a walk of the folder.
        removeParts(folderOf(installed));
        if (entry.identity.empty()) {
            writeLog("-- remove file: " + entry.relative);
            if (!platform::removeFile(installed)) {
                writeLog(failure("can't remove file", installed, platform::lastError()).line);
                rollbackFailed = true;
            }
            continue;
        }
        writeLog("-- copy file: " + entry.relative);
        restoreOrPutOff(saved, installed, platform::entryType(saved));
    }
    return endRollback();
}

// The files and links that the update's files below source replace, each with the identity of
// the installed one now, and those it adds.
bool listChanges(
    const std::string &source, const std::string &relative, std::vector<UpdateRecord::Change> &changes)
{
    platform::DirListing listing(source);
    std::string name;
    while (listing.next(name)) {
        if (name == "." || name == "..")
            continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        if (platform::entryType(source + "/" + name) == platform::EntryType::Dir) {
            if (!listChanges(source + "/" + name, path, changes))
                return false;
            continue;
        }
        const std::string installed = launcherDirPath + "/" + path;
        const platform::EntryType type = platform::entryType(installed);
        if (type == platform::EntryType::Unreadable) {
            writeLog(failure("can't read the status of", installed, platform::lastError()).line);
            return false;
        }
        if (type == platform::EntryType::Missing)
            changes.push_back({ path, std::string() });
        else if (type != platform::EntryType::Dir)
            changes.push_back({ path, platform::fileIdentity(installed) });
    }
    return listingEnded(listing, source);
}

} // namespace

bool rollbackUpdate()
{
    // From here the record says that saved files are being put back: a run that follows a kill
    // or a power cut finishes that first.
    updateRecord.startRollback();
    beginRollback();
    if (!copyDir(backupDirPath, launcherDirPath, std::string()))
        rollbackFailed = true;
    return endRollback();
}

bool finishEarlierRun()
{
    const UpdateRecord::State left = updateRecord.state();
    if (left == UpdateRecord::State::Clear)
        return true;
    const bool back = left == UpdateRecord::State::Installing ? restoreReplaced() : rollbackUpdate();
    isRollback = false;
    return back;
}

bool startInstall()
{
    std::vector<UpdateRecord::Change> changes;
    return isUpdateAcceptable() && listChanges(unpackedDirPath, std::string(), changes)
        && updateRecord.startInstall(changes);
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
