#include "applyupdate.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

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
std::unique_ptr<platform::LogFile> logFile;

namespace {

using Entry = UpdateRecord::Entry;
using Kind = UpdateRecord::Kind;
using Failure = Installation::Failure;

// Files are written, and links made, under this name in the folder of their target and then
// renamed over it, so that a run that is killed leaves every entry either old or new. A name of
// its own, not the target's with an ending, fits wherever the target's name fits. Where another
// program holds one left behind, the name with a digit after it is used.
const char partName[] = ".apply_update-part";
const int partNames = 10;

// What apply_update keeps for itself at the top of the program folder; an update may not bring it.
const char *const ownNames[] = { "update_temp", "apply_update_log.txt" };

Failure failure(const std::string &what, const std::string &path, const std::string &reason)
{
    return { "Error: " + what + " " + path + (reason.empty() ? std::string() : ": " + reason), reason };
}

Failure openFailure(const char *mode, const std::string &path, const std::string &reason)
{
    return failure("can't open (" + std::string(mode) + ") file", path, reason);
}

std::string folderOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// The folder of a path below the program folder; empty at its top.
std::string parentOf(const std::string &relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string nameOf(const std::string &relative)
{
    return relative.substr(relative.rfind('/') + 1);
}

std::string join(const std::string &folder, const std::string &name)
{
    return folder.empty() ? name : folder + "/" + name;
}

// The names of a path below the program folder, outermost first; none for its top.
std::vector<std::string> split(const std::string &relative)
{
    std::vector<std::string> parts;
    if (relative.empty())
        return parts;
    std::istringstream names(relative);
    for (std::string name; std::getline(names, name, '/');)
        parts.push_back(name);
    if (relative.back() == '/')
        parts.emplace_back();
    return parts;
}

bool isOwnName(const std::string &name)
{
    for (const char *own : ownNames) {
        if (platform::sameName(name, own))
            return true;
    }
    return false;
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

// What killed runs were writing in the folder goes before anything is written there: it may be
// a saved original under a second name, so it is let go, never written into.
void removeParts(const std::string &folder)
{
    for (int number = 0; number < partNames; ++number)
        platform::removeFile(partBeside(folder + "/", number));
}

// True when the listing of folder reached its end; a folder that cannot be read is not an empty one.
bool listingEnded(const platform::DirListing &listing, const std::string &folder)
{
    if (listing.status() != platform::DirListing::Failed)
        return true;
    writeLog(failure(listing.opened() ? "can't list dir" : "can't open dir", folder, listing.error()).line);
    return false;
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

// Runs step over the entries in order. A failed entry stops the copy; during the rollback it is
// passed over and the rest goes on.
template<class Step> bool forEachEntry(const std::vector<Entry> &entries, Step step)
{
    bool all = true;
    for (const Entry &entry : entries) {
        if (step(entry))
            continue;
        all = false;
        if (!isRollback)
            return false;
    }
    return all;
}

// ---- The record ----

// The record is text: a header, the state, one line per entry with the length of its path before
// the path (so that any byte may stand in a name), the number of entries, and then the notes of
// files moved into the backup or back out of it, each with the stamp of the file that moves and
// added by itself before its move. It is written whole under another name, flushed and renamed
// into place, so it is never seen half written; only the last note may be cut short by a power
// cut, and is then left out.
const char recordHeader[] = "apply_update record 1\n";
const char *const stateNames[] = { "clear", "saving", "replacing" };
const char *const markNames[] = { "", " incomplete", " unflushed" };
const char *const kindNames[] = { "dir", "replaced", "added" };
const char movedAwayName[] = "moved";
const char movedBackName[] = "back";

std::string recordPath()
{
    return launcherDirPath + "/update_temp/update_record";
}

std::string recordLine(
    const char *keyword, const std::string &relative, const std::string &stamp = std::string())
{
    return std::string(keyword) + " " + (stamp.empty() ? std::string() : stamp + " ")
        + std::to_string(relative.size()) + ":" + relative + "\n";
}

// The stamp of a note that an older apply_update wrote without one: it tells nothing.
const char unknownStamp[] = "?";

bool isStamp(const std::string &text)
{
    return text == unknownStamp
        || (!text.empty() && text.size() <= 48
            && text.find_first_not_of("0123456789.-") == std::string::npos);
}

std::string stampNoted(const std::map<std::string, std::string> &notes, const std::string &relative)
{
    const auto found = notes.find(relative);
    return found == notes.end() ? std::string() : found->second;
}

// Whether the file's stamp is the one noted: the same size and time, or times apart by whole
// quarter hours of at most 14 hours, as a volume that keeps local time (FAT) shows them once the
// time zone's offset has changed.
bool stampMatches(const std::string &noted, const std::string &actual)
{
    if (noted == unknownStamp)
        return true;
    const std::size_t a = noted.find('.'), b = actual.find('.');
    if (a == std::string::npos || b == std::string::npos || noted.compare(0, a, actual, 0, b) != 0)
        return false;
    const long long apart
        = std::llabs(std::atoll(noted.c_str() + a + 1) - std::atoll(actual.c_str() + b + 1));
    const long long quarterHour = 15LL * 60 * 1000000;
    return apart == 0 || (apart % quarterHour == 0 && apart <= 56 * quarterHour);
}

// Where word stands among the names, counted from first; the count of names where it is none.
template<std::size_t N> int indexIn(const char *const (&names)[N], const std::string &word, int first = 0)
{
    int index = first;
    while (index < int(N) && word != names[index])
        ++index;
    return index;
}

// Writes text to path opened in mode and puts it on the disk; the failure, if any.
Failure writeFlushed(const std::string &path, const char *mode, const std::string &text)
{
    platform::File out;
    if (!out.open(path, mode))
        return openFailure(mode, path, out.error());
    Failure failed;
    if (out.write(text.data(), text.size()) != text.size() || !out.flush())
        failed = failure("can't write file", path, out.error());
    if (!out.close() && !failed)
        failed = failure("can't write file", path, out.error());
    return failed;
}

// A path the record may name: below the program folder, outside what apply_update keeps there.
// What is wrong with it otherwise; a damaged name is not repeated, it may hold any byte.
std::string pathProblem(const std::string &relative)
{
    if (relative.empty())
        return "has an empty name";
    const std::vector<std::string> parts = split(relative);
    for (const std::string &part : parts) {
        if (!platform::isPlainName(part))
            return "names no path below the program folder";
    }
    if (isOwnName(parts.front()))
        return "names what apply_update keeps for itself";
    return std::string();
}

// Reads the record's text from the front; each call takes one item or fails where it stands.
class RecordReader
{
public:
    explicit RecordReader(const std::string &text)
        : m_text(text)
    { }
    bool atEnd() const { return m_at == m_text.size(); }
    std::size_t at() const { return m_at; }
    void seek(std::size_t at) { m_at = at; }
    bool literal(const std::string &expected)
    {
        if (m_text.compare(m_at, expected.size(), expected) != 0)
            return false;
        m_at += expected.size();
        return true;
    }
    // A short text up to the line end, which is passed.
    bool line(std::string &result)
    {
        const std::size_t end = m_text.find('\n', m_at);
        if (end == std::string::npos || end - m_at > 32)
            return false;
        result = m_text.substr(m_at, end - m_at);
        m_at = end + 1;
        return true;
    }
    // Letters up to a blank, which is passed.
    bool word(std::string &result, std::size_t longest = 16)
    {
        const std::size_t blank = m_text.find(' ', m_at);
        if (blank == std::string::npos || blank == m_at || blank - m_at > longest)
            return false;
        result = m_text.substr(m_at, blank - m_at);
        m_at = blank + 1;
        return true;
    }
    bool number(std::size_t &result)
    {
        std::size_t digits = 0;
        result = 0;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9' && digits < 9) {
            result = result * 10 + std::size_t(m_text[m_at++] - '0');
            ++digits;
        }
        return digits > 0;
    }
    // "length:bytes\n"
    bool path(std::string &result)
    {
        std::size_t length = 0;
        if (!number(length) || !literal(":") || m_text.size() - m_at < length + 1
            || m_text[m_at + length] != '\n')
            return false;
        result = m_text.substr(m_at, length);
        m_at += length + 1;
        return true;
    }

private:
    const std::string &m_text;
    std::size_t m_at = 0;
};

} // namespace

void UpdateRecord::setFolders(const std::string &installed, const std::string &saved)
{
    m_installed = installed;
    m_saved = saved;
}

void UpdateRecord::forget()
{
    const std::string installed = m_installed, saved = m_saved;
    *this = UpdateRecord();
    setFolders(installed, saved);
}

bool UpdateRecord::read(std::string &problem)
{
    forget();
    const std::string path = recordPath();
    const platform::EntryType type = platform::entryType(path);
    if (type == platform::EntryType::Missing)
        return true;
    if (type == platform::EntryType::Unreadable) {
        problem = failure("can't read the status of", path, platform::lastError()).line;
        return false;
    }
    platform::File in;
    if (!in.open(path, "rb")) {
        problem = openFailure("rb", path, in.error()).line;
        return false;
    }
    std::string text;
    char block[1 << 16];
    for (std::size_t n; (n = in.read(block, sizeof block)) > 0;)
        text.append(block, n);
    if (in.hasReadError()) {
        problem = failure("can't read file", path, in.error()).line;
        return false;
    }

    auto damaged = [&](const std::string &what) {
        problem = "Error: the record of the previous run is damaged: " + path + ": " + what;
        forget();
        return false;
    };
    RecordReader reader(text);
    std::string stateName;
    if (!reader.literal(recordHeader) || !reader.literal("state ") || !reader.line(stateName))
        return damaged("it does not begin as a record does");
    int mark = 2;
    for (std::size_t size; mark > 0; --mark) {
        if ((size = std::strlen(markNames[mark])) < stateName.size()
            && stateName.compare(stateName.size() - size, size, markNames[mark]) == 0) {
            stateName.resize(stateName.size() - size);
            break;
        }
    }
    const int state = indexIn(stateNames, stateName, 1);
    if (state == 3)
        return damaged("its state is none that apply_update writes");
    std::set<std::string> replaced;
    for (;;) {
        const std::string number = "entry " + std::to_string(m_entries.size() + 1);
        std::string keyword, relative;
        if (!reader.word(keyword))
            return damaged(number + " is unreadable");
        if (keyword == "end") {
            std::size_t listed = 0;
            if (!reader.number(listed) || !reader.literal("\n"))
                return damaged("its last line is unreadable");
            if (listed != m_entries.size())
                return damaged("it says " + std::to_string(listed) + " entries but holds "
                    + std::to_string(m_entries.size()));
            break;
        }
        const int kind = indexIn(kindNames, keyword);
        if (kind == 3)
            return damaged(number + " is of no kind that apply_update writes");
        if (!reader.path(relative))
            return damaged(number + " is cut short");
        const std::string wrong = pathProblem(relative);
        if (!wrong.empty())
            return damaged(number + " " + wrong);
        m_entries.push_back({ Kind(kind), relative });
        if (Kind(kind) == Kind::Replaced)
            replaced.insert(relative);
    }
    while (!reader.atEnd()) {
        const std::size_t start = reader.at();
        std::string keyword, stamp = unknownStamp, relative;
        const bool known = reader.word(keyword) && (keyword == movedAwayName || keyword == movedBackName);
        const std::size_t afterKeyword = reader.at();
        if (known && !reader.path(relative)) {
            reader.seek(afterKeyword);
            if (!reader.word(stamp, 48) || !isStamp(stamp) || !reader.path(relative))
                relative.clear();
        }
        if (known && !relative.empty()) {
            if (!replaced.count(relative))
                return damaged("a note names a file it does not list as replaced");
            (keyword == movedAwayName ? m_movedAway : m_movedBack)[relative] = stamp;
            continue;
        }
        // A note cut short by a power cut ends the record: no line end follows it.
        if (text.find('\n', start) != std::string::npos)
            return damaged("a note is unreadable");
        m_torn = true;
        break;
    }
    m_state = State(state);
    m_mark = Mark(mark);
    m_written = true;
    return true;
}

bool UpdateRecord::write(State state, Mark mark)
{
    std::string text = recordHeader;
    text += std::string("state ") + stateNames[int(state)] + markNames[int(mark)] + "\n";
    for (const Entry &entry : m_entries)
        text += recordLine(kindNames[int(entry.kind)], entry.relative);
    text += "end " + std::to_string(m_entries.size()) + "\n";
    for (const auto &moved : m_movedAway)
        text += recordLine(movedAwayName, moved.first, moved.second);
    for (const auto &moved : m_movedBack)
        text += recordLine(movedBackName, moved.first, moved.second);

    const std::string path = recordPath(), temporary = path + ".new";
    // Whatever stands at the temporary name, a link included, goes; it is never written through.
    platform::removeFile(temporary);
    Failure failed = writeFlushed(temporary, "xb", text);
    if (!failed)
        platform::giveToOwnerOf(temporary, m_installed);
    if (!failed && !platform::replaceFile(temporary, path))
        failed = failure("can't replace file", path, platform::lastError());
    if (failed) {
        platform::removeFile(temporary);
        writeLog(failed.line);
        return false;
    }
    m_state = state;
    m_mark = mark;
    m_written = true;
    m_torn = false;
    if (!platform::syncFolder(folderOf(path))) {
        writeLog(failure("can't write folder", folderOf(path), platform::lastError()).line);
        return false;
    }
    return true;
}

bool UpdateRecord::flushCovered() const
{
    // Every name the run may have made, renamed or removed lies in one of these folders.
    platform::WrittenDisks disks;
    disks.add(m_installed);
    disks.add(m_saved);
    for (const Entry &entry : m_entries) {
        if (entry.kind == Kind::Dir) {
            disks.add(m_installed + "/" + entry.relative);
            disks.add(m_saved + "/" + entry.relative);
        }
    }
    std::string reason;
    if (disks.flush(reason))
        return true;
    writeLog("Error: can't write the files to the disk: " + reason);
    return false;
}

bool UpdateRecord::startSaving(std::vector<Entry> entries)
{
    m_entries = std::move(entries);
    m_movedAway.clear();
    m_movedBack.clear();
    return write(State::Saving);
}

bool UpdateRecord::markSaved()
{
    return flushCovered() && write(State::Replacing);
}

bool UpdateRecord::markLeft(Mark mark)
{
    // The state stays as it was: a mark only tells the next run why the record is still there.
    return write(m_state, mark);
}

bool UpdateRecord::prepareForNotes()
{
    return m_state == State::Clear || (m_written && !m_torn) || write(m_state, m_mark);
}

bool UpdateRecord::note(const char *keyword, const std::string &relative, const std::string &stamp,
    std::map<std::string, std::string> &noted)
{
    // Added after a cut-off note, a note would stand amid garbage; without the record, alone.
    // A file whose stamp cannot be read is not moved: nothing could tell it again.
    if (m_torn || !m_written || stamp.empty())
        return false;
    const Failure failed = writeFlushed(recordPath(), "ab", recordLine(keyword, relative, stamp));
    if (failed) {
        // Part of the line may stand: what follows it would be taken for garbage.
        m_torn = true;
        writeLog(failed.line);
        return false;
    }
    noted[relative] = stamp;
    return true;
}

bool UpdateRecord::noteMovedAway(const std::string &relative, const std::string &stamp)
{
    return note(movedAwayName, relative, stamp, m_movedAway);
}

bool UpdateRecord::noteMovedBack(const std::string &relative, const std::string &stamp)
{
    return note(movedBackName, relative, stamp, m_movedBack);
}

void UpdateRecord::withdrawMovedAway(const std::string &relative)
{
    m_movedAway.erase(relative);
}

std::string UpdateRecord::movedAway(const std::string &relative) const
{
    return stampNoted(m_movedAway, relative);
}

std::string UpdateRecord::movedBack(const std::string &relative) const
{
    return stampNoted(m_movedBack, relative);
}

bool UpdateRecord::finish()
{
    if (!flushCovered())
        return false;
    const std::string path = recordPath();
    if (!platform::removeFile(path) && platform::entryType(path) != platform::EntryType::Missing) {
        writeLog(failure("can't remove file", path, platform::lastError()).line);
        return false;
    }
    m_written = false;
    // Gone from the disk before the launcher hears of the outcome.
    if (!platform::syncFolder(folderOf(path))) {
        writeLog(failure("can't write folder", folderOf(path), platform::lastError()).line);
        return false;
    }
    forget();
    return true;
}

UpdateRecord::Undo UpdateRecord::undo(const Entry &entry, bool removeAdded) const
{
    if (entry.kind == Kind::Dir || m_state == State::Clear)
        return Undo::Nothing;
    if (m_state == State::Saving)
        return entry.kind == Kind::Replaced && m_movedAway.count(entry.relative) ? Undo::PutBackIfMoved
                                                                                 : Undo::Nothing;
    if (entry.kind == Kind::Replaced)
        return Undo::PutBack;
    return removeAdded ? Undo::Remove : Undo::Nothing;
}

// ---- One run's work on the program folder ----

Installation::Installation()
{
    m_record.setFolders(m_target, m_backup);
}

bool Installation::dropPart(const std::string &part)
{
    if (platform::removeFile(part) || platform::entryType(part) == platform::EntryType::Missing) {
        m_heldParts.erase(part);
        return true;
    }
    m_heldParts.insert(part);
    return false;
}

// A temporary name beside target that nothing stands at; empty, with the problem, where there is
// none.
std::string Installation::freePartBeside(const std::string &target, std::string &problem)
{
    for (int number = 0; number < partNames; ++number) {
        const std::string part = partBeside(target, number);
        // One held before is tried again only at the end, not once a file. A removed file that
        // another program still holds may keep its name a while.
        platform::EntryType type = platform::entryType(part);
        if (type != platform::EntryType::Missing && type != platform::EntryType::Unreadable
            && !m_heldParts.count(part) && dropPart(part))
            type = platform::entryType(part);
        if (type == platform::EntryType::Missing)
            return part;
        if (type == platform::EntryType::Unreadable) {
            problem = "can't read the status of " + part + ": " + platform::lastError();
            return std::string();
        }
    }
    problem = "every temporary name beside it is held by another program";
    return std::string();
}

// Copies the content of source to a file beside target that then replaces it; a failed write
// removes the file it was writing.
Failure Installation::copyContent(const std::string &source, const std::string &target, const Model &model)
{
    platform::File in;
    if (!in.open(source, "rb"))
        return openFailure("rb", source, in.error());
    const platform::EntryType there = platform::entryType(target);
    if (there == platform::EntryType::Dir)
        return openFailure("wb", target, "a folder stands in its place");
    if (there == platform::EntryType::Unreadable)
        return failure("can't read the status of", target, platform::lastError());
    std::string problem;
    const std::string part = freePartBeside(target, problem);
    if (part.empty())
        return openFailure("wb", target, problem);
    platform::File out;
    if (!out.open(part, "xb", model.path, model.modeOnly)) {
        const Failure failed = openFailure("wb", target, out.error());
        dropPart(part);
        return failed;
    }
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
    else if (platform::flushEachFileBeforeMove && !out.flush())
        failed = failure("can't write file", target, out.error());
    if (!out.close() && !failed)
        failed = failure("can't write file", target, out.error());
    if (!failed && !platform::replaceFile(part, target, model.savedAs))
        failed = failure("can't replace file", target, platform::lastError());
    if (failed)
        dropPart(part);
    return failed;
}

// A symbolic link made anew beside target, leading where the one at source leads, then renamed
// over target.
Failure Installation::copyLink(const std::string &source, const std::string &target)
{
    std::string destination;
    if (!platform::readLink(source, destination))
        return openFailure("rb", source, platform::lastError());
    std::string problem;
    const std::string part = freePartBeside(target, problem);
    if (part.empty())
        return failure("can't make link", target, problem);
    if (!platform::makeLink(destination, part))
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
platform::LinkResult Installation::linkOver(const std::string &from, const std::string &to)
{
    // Already one file, as after a rollback: swapping the names would gain nothing, and on Windows
    // take the read-only flag off it.
    const platform::LinkResult direct = platform::linkFile(from, to);
    if (direct == platform::LinkResult::Linked || platform::sameFile(from, to))
        return platform::LinkResult::Linked;
    if (direct == platform::LinkResult::Unsupported)
        return direct;
    std::string problem;
    const std::string part = freePartBeside(to, problem);
    const platform::LinkResult linked
        = part.empty() ? platform::LinkResult::Failed : platform::linkFile(from, part);
    if (linked != platform::LinkResult::Linked)
        return linked;
    const bool replaced = platform::replaceFile(part, to);
    dropPart(part);
    return replaced ? platform::LinkResult::Linked : platform::LinkResult::Failed;
}

void Installation::removePartsOf(const std::string &relative)
{
    removeParts(relative.empty() ? m_target : installed(relative));
    removeParts(relative.empty() ? m_backup : saved(relative));
}

void Installation::logWalk(const std::string &relative, bool isDir)
{
    const std::vector<std::string> folders = split(isDir ? relative : parentOf(relative));
    std::size_t common = 0;
    while (common < m_loggedDirs.size() && common < folders.size() && m_loggedDirs[common] == folders[common])
        ++common;
    m_loggedDirs.resize(common);
    for (std::size_t i = common; i < folders.size(); ++i) {
        writeLog("-- copy dir: " + folders[i]);
        m_loggedDirs.push_back(folders[i]);
    }
    if (!isDir)
        writeLog("-- copy file: " + nameOf(relative));
}

bool Installation::readRecord()
{
    std::string problem;
    if (m_record.read(problem))
        return true;
    writeLog(problem);
    return false;
}

// The update's folders and files in the order of a depth-first walk, each file as one that
// replaces an installed file or link, or is added. Whatever could not be installed whole is refused
// here, before anything changes.
bool Installation::listUpdate(const std::string &relative, std::vector<Entry> &entries)
{
    const std::string folder = relative.empty() ? m_source : m_source + "/" + relative;
    platform::DirListing listing(folder);
    // No update folder at all: nothing to copy. A folder that went while it was listed is a failure.
    if (listing.status() == platform::DirListing::Missing && relative.empty())
        return true;
    if (listing.status() == platform::DirListing::Missing) {
        writeLog(failure("can't open dir", folder, listing.error()).line);
        return false;
    }
    // Two names that Windows takes for one would have the second overwrite the first, and its
    // saved copy too.
    std::map<std::string, std::string> names;
    std::string name;
    while (listing.next(name)) {
        if (name == "." || name == "..")
            continue;
        const std::string path = join(relative, name);
        const std::string source = m_source + "/" + path;
        const auto known = names.emplace(platform::nameKey(name), name);
        if (!known.second) {
            writeLog("Error: the update holds both " + folder + "/" + known.first->second + " and " + source
                + ", which are one name on Windows");
            return false;
        }
        // On Windows a short name or a trailing dot may name them too.
        if (relative.empty()
            && (isOwnName(name)
                || std::any_of(std::begin(ownNames), std::end(ownNames), [&](const char *own) {
                       return platform::sameFile(m_target + "/" + name, m_target + "/" + own);
                   }))) {
            writeLog("Error: the update brings " + source + ", a name apply_update keeps for itself");
            return false;
        }
        const platform::EntryType type = platform::entryType(source);
        if (type == platform::EntryType::Unreadable) {
            writeLog(failure("can't read the status of", source, platform::lastError()).line);
            return false;
        }
        if (isPartName(name)) {
            // The one name that every copy is written through.
            writeLog(
                openFailure("wb", installed(path), "apply_update keeps that name for its temporary files")
                    .line);
            return false;
        }
        if (type == platform::EntryType::Dir) {
            entries.push_back({ Kind::Dir, path });
            if (!listUpdate(path, entries))
                return false;
            continue;
        }
        if (type != platform::EntryType::File) {
            // A link would bring in what lies outside the update, a pipe would block the copy.
            writeLog("Error: not a file or folder " + source);
            return false;
        }
        const platform::EntryType now = platform::entryType(installed(path));
        if (now == platform::EntryType::Unreadable) {
            // Taken for missing, it would be replaced with nothing saved to bring it back.
            writeLog(failure("can't read the status of", installed(path), platform::lastError()).line);
            return false;
        }
        // A folder in the way makes the copy fail when it gets there.
        entries.push_back(
            { now == platform::EntryType::Missing || now == platform::EntryType::Dir ? Kind::Added
                                                                                     : Kind::Replaced,
                path });
    }
    return listingEnded(listing, folder);
}

// A power cut during the run must not leave the next one an update it damaged.
bool Installation::flushUpdate(const std::vector<Entry> &entries)
{
    std::vector<std::string> files;
    for (const Entry &entry : entries) {
        if (entry.kind != Kind::Dir)
            files.push_back(m_source + "/" + entry.relative);
    }
    std::string reason;
    if (platform::flushFiles(m_source, files, reason))
        return true;
    writeLog("Error: can't write the update to the disk: " + reason);
    return false;
}

// A folder of the backup, the program folder's owner's even when root makes it. Without it every
// file below would fail for a reason that is not the real one.
bool Installation::makeBackupFolder(const std::string &folder)
{
    if (!platform::createDir(folder)) {
        writeLog(failure("can't make folder", folder, platform::lastError()).line);
        return false;
    }
    platform::giveToOwnerOf(folder, m_target);
    return true;
}

bool Installation::saveDir(const Entry &entry)
{
    if (!makeBackupFolder(saved(entry.relative)))
        return false;
    removePartsOf(entry.relative);
    return true;
}

bool Installation::removeStaleCopies(std::size_t from)
{
    const std::vector<Entry> &entries = m_record.entries();
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (entries[i].kind != Kind::Replaced)
            continue;
        const std::string stale = saved(entries[i].relative);
        const platform::EntryType type = platform::entryType(stale);
        Failure failed;
        if (type == platform::EntryType::Unreadable)
            failed = failure("can't read the status of", stale, platform::lastError());
        else if ((type == platform::EntryType::File || type == platform::EntryType::Link)
            && !platform::removeFile(stale))
            failed = failure("can't remove file", stale, platform::lastError());
        if (failed) {
            writeLog(failed.line);
            return false;
        }
    }
    return m_record.flushCovered();
}

// Saves what stands at the installed name under the backup name: by a second name where the file
// system allows, else as a copy. On a file system without second names (FAT) the installed file
// itself moves to the backup, so that neither the copy nor a rollback needs room for it; the
// record notes the move, with the file's stamp, before it happens, and until the saving is marked
// done only such a file goes back.
bool Installation::saveEntry(std::size_t index)
{
    const Entry &entry = m_record.entries()[index];
    if (entry.kind != Kind::Replaced)
        return true;
    const std::string from = installed(entry.relative), to = saved(entry.relative);
    const platform::EntryType type = platform::entryType(from);
    Failure failed;
    if (type == platform::EntryType::Unreadable)
        failed = failure("can't read the status of", from, platform::lastError());
    else if (type == platform::EntryType::Missing || type == platform::EntryType::Dir)
        failed = openFailure("rb", from, "it changed after the update was listed");
    if (failed) {
        writeLog(failed.line);
        return false;
    }
    // Only a file or a link is given a second name: a pipe or socket in their place must fail.
    if (type == platform::EntryType::File || type == platform::EntryType::Link) {
        const platform::LinkResult linked = linkOver(from, to);
        if (linked == platform::LinkResult::Linked)
            return true;
        if (linked == platform::LinkResult::Unsupported) {
            if (!m_moving && !removeStaleCopies(index))
                return false;
            m_moving = true;
            if (m_record.noteMovedAway(entry.relative, platform::fileStamp(from))) {
                if (platform::replaceFile(from, to))
                    return true;
                m_record.withdrawMovedAway(entry.relative);
            }
        }
    }
    failed = type == platform::EntryType::Link ? copyLink(from, to)
                                               : copyContent(from, to, Model { from, false, std::string() });
    if (failed)
        writeLog(failed.line);
    return !failed;
}

bool Installation::copyFile(const std::string &source, const std::string &target, const Entry &entry)
{
    // An added file takes the permission bits of the update's, as cp makes a new file; one that
    // replaces a file keeps what an overwrite in place kept of the old one, also where that moved
    // to the backup.
    const platform::EntryType now = platform::entryType(target);
    Model model { source, true, std::string() };
    if (entry.kind == Kind::Replaced) {
        const std::string savedAs = saved(entry.relative);
        model = { now == platform::EntryType::Missing ? savedAs : target, false, savedAs };
    } else if (now != platform::EntryType::Missing && now != platform::EntryType::Dir) {
        writeLog(openFailure("wb", target, "a file appeared there after the update was listed").line);
        return false;
    }
    const Failure failed = copyContent(source, target, model);
    if (failed)
        writeLog(failed.line);
    return !failed;
}

bool Installation::copyEntry(const Entry &entry)
{
    logWalk(entry.relative, entry.kind == Kind::Dir);
    const std::string target = installed(entry.relative);
    if (entry.kind != Kind::Dir)
        return copyFile(m_source + "/" + entry.relative, target, entry);
    if (!platform::createDir(target)) {
        writeLog(failure("can't make folder", target, platform::lastError()).line);
        return false;
    }
    return true;
}

void Installation::dropHeldParts()
{
    // By now other programs have let go of what they held.
    const std::set<std::string> held = m_heldParts;
    for (const std::string &part : held)
        dropPart(part);
}

bool Installation::flushWrittenFiles()
{
    dropHeldParts();
    return m_record.flushCovered();
}

bool Installation::copyDir(const std::string &source, const std::string &target, const std::string &backup)
{
    m_source = source;
    m_target = target;
    m_backup = backup;
    m_record.setFolders(target, backup);
    platform::createDir(target);
    if (!makeBackupFolder(backup))
        return false;
    std::vector<Entry> entries;
    if (!listUpdate(std::string(), entries) || !flushUpdate(entries) || !m_record.startSaving(entries))
        return false;

    // Everything that will be replaced is saved, and the copies are on the disk, before the first
    // file is replaced: from then on every copy of a listed file is this run's. The backup's
    // folders come first, so that a file moved into one never lies in a folder the disk lacks.
    removePartsOf(std::string());
    const std::vector<Entry> &listed = m_record.entries();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].kind == Kind::Dir && !saveDir(listed[i]))
            return false;
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!saveEntry(i))
            return false;
    }
    dropHeldParts();
    if (!m_record.markSaved())
        return false;

    m_loggedDirs.clear();
    const bool copied
        = forEachEntry(m_record.entries(), [this](const Entry &entry) { return copyEntry(entry); });
    // What the copy added stays after a rollback: it must be whole on the disk by then.
    m_addedUnflushed = !flushWrittenFiles();
    return copied && !m_addedUnflushed;
}

bool Installation::keep()
{
    return m_record.finish();
}

// Puts a saved file or link back under its installed name in one step; the saved one stays for a
// later rollback, but where the file system has no second names, or no room for one, it moves back
// itself. Where the backup lies on another file system it is copied beside the target first. A
// file that still is what was saved, because the copy never replaced it, is no failure. Unless
// this is the last try, a file that cannot go back yet is left for Later, unlogged. A file that
// the record noted moving is put back, or counted back, only where it is the file that moved: a
// move that a power cut left half on the disk is named, never taken for done.
Installation::Restore Installation::restoreEntry(const std::string &relative, bool firstTry, bool lastTry)
{
    const std::string from = saved(relative), to = installed(relative);
    const platform::EntryType type = platform::entryType(from);
    auto failed = [&](const std::string &reason) {
        writeLog("Error: can't put back file " + to + ": " + reason);
        return Restore::Failed;
    };
    const std::string movedBack = m_record.movedBack(relative);
    if (type == platform::EntryType::Missing && !movedBack.empty()) {
        if (platform::entryType(to) == platform::EntryType::Unreadable)
            return failed("can't read the status of " + to + ": " + platform::lastError());
        if (stampMatches(movedBack, platform::fileStamp(to)))
            return Restore::Back;
        return failed(
            "its saved copy " + from + " is gone, but the file there is not the one that went back");
    }
    if (type == platform::EntryType::Missing)
        return failed("its saved copy " + from + " is missing");
    if (type == platform::EntryType::Unreadable)
        return failed("can't read the status of " + from + ": " + platform::lastError());
    if (type != platform::EntryType::File && type != platform::EntryType::Link)
        return failed("its saved copy " + from + " is not a file");
    const std::string moved = movedBack.empty() ? m_record.movedAway(relative) : movedBack;
    if (!moved.empty() && !stampMatches(moved, platform::fileStamp(from)))
        return failed("its saved copy " + from + " is not the file this run moved there");

    const platform::EntryType now = platform::entryType(to);
    // Never replaced, or already back: nothing to do, and nothing to say.
    if ((now == platform::EntryType::File || now == platform::EntryType::Link)
        && platform::sameFile(from, to))
        return Restore::Back;
    if (cutInTwo(relative, moved))
        return Restore::Failed;
    if (firstTry)
        logWalk(relative, false);
    if (now == platform::EntryType::Unreadable)
        return failed("can't read the status of " + to + ": " + platform::lastError());
    // What the copy could not have replaced is not the update's: a folder, a pipe or a socket
    // stays.
    if (now == platform::EntryType::Dir
        || (now == platform::EntryType::Other && !sameContent(from, to, type))) {
        writeLog(openFailure("wb", to, "it is not a file").line);
        return Restore::Failed;
    }
    // A Windows link that the copy never replaced.
    if (now == platform::EntryType::Other)
        return Restore::Back;
    // Moving the saved file back loses its name: the record says so first.
    auto moveBack = [&] {
        return m_record.noteMovedBack(relative, platform::fileStamp(from)) && platform::replaceFile(from, to);
    };
    const platform::LinkResult linked = linkOver(from, to);
    if (linked == platform::LinkResult::Linked || (linked == platform::LinkResult::Unsupported && moveBack()))
        return Restore::Back;
    const Failure copyFailed = type == platform::EntryType::Link
        ? copyLink(from, to)
        : copyContent(from, to, Model { from, false, std::string() });
    if (!copyFailed || sameContent(from, to, type))
        return Restore::Back;
    // No room even for a second name (a tmpfs counts names): the saved file itself goes back, and
    // the next install saves it again.
    if (moveBack())
        return Restore::Back;
    if (!lastTry)
        return Restore::Later;
    return failed(copyFailed.reason);
}

// On a file system that keeps no count of a file's names (FAT), a move between two folders cut off
// by a power cut may leave both names on the same data, to look at two files alike; putting either
// one over the other, or removing one, would free the data of both. Such a pair is named.
bool Installation::cutInTwo(const std::string &relative, const std::string &stamp)
{
    const std::string from = saved(relative), to = installed(relative);
    if (stamp.empty() || stamp == unknownStamp || platform::entryType(from) != platform::EntryType::File
        || platform::entryType(to) != platform::EntryType::File || platform::sameFile(from, to)
        || !stampMatches(stamp, platform::fileStamp(from)) || !stampMatches(stamp, platform::fileStamp(to)))
        return false;
    writeLog("Error: can't put back file " + to + ": it and its saved copy " + from
        + " both stand, as a move cut off by a power cut leaves them");
    return true;
}

bool Installation::undoEntry(const Entry &entry, bool removeAdded)
{
    if (entry.kind == Kind::Dir) {
        // What the cut-off run was writing goes, in the backup too.
        removePartsOf(entry.relative);
        return true;
    }
    const std::string path = installed(entry.relative);
    const UpdateRecord::Undo undo = m_record.undo(entry, removeAdded);
    if (undo == UpdateRecord::Undo::Nothing)
        return true;
    const platform::EntryType now = platform::entryType(path);
    if (now == platform::EntryType::Unreadable) {
        writeLog(failure("can't read the status of", path, platform::lastError()).line);
        return false;
    }
    if (undo == UpdateRecord::Undo::Remove) {
        // What the copy could not have written, a folder in the way, stays.
        if (now != platform::EntryType::File && now != platform::EntryType::Link)
            return true;
        // A power cut may have left it without its content.
        writeLog("-- remove file: " + entry.relative);
        if (platform::removeFile(path))
            return true;
        writeLog(failure("can't remove file", path, platform::lastError()).line);
        return false;
    }
    if (undo == UpdateRecord::Undo::PutBackIfMoved && now != platform::EntryType::Missing)
        return !cutInTwo(entry.relative, m_record.movedAway(entry.relative));
    // The first try of each file waits for none held by another program, so that the rest go back
    // meanwhile; those go back at the end of the rollback, waiting for them then.
    const unsigned usualWait = platform::setHeldFileWait(0);
    const Restore restored = restoreEntry(entry.relative, true, false);
    platform::setHeldFileWait(usualWait);
    if (restored == Restore::Later)
        m_heldBack.push_back(entry.relative);
    return restored != Restore::Failed;
}

bool Installation::rollbackUpdate(bool finishing)
{
    writeLog("Update rollback...");
    isRollback = true;
    // A rollback that a later run finishes cannot tell whether what the update added has its
    // content: it goes.
    const bool removeAdded = finishing || m_addedUnflushed;
    m_loggedDirs.clear();
    removePartsOf(std::string());
    bool back = m_record.prepareForNotes();
    back = forEachEntry(m_record.entries(), [&](const Entry &entry) { return undoEntry(entry, removeAdded); })
        && back;
    for (const std::string &relative : m_heldBack) {
        if (restoreEntry(relative, false, true) != Restore::Back)
            back = false;
    }
    m_heldBack.clear();
    // What went back is put on the disk even where not all did: fewer moves for a power cut to cut.
    const bool flushed = flushWrittenFiles();
    writeLog("Update rollback finished");
    // A record that stays has the next run put the files back once more, which changes nothing;
    // its mark tells that run why.
    if (!back || !flushed) {
        m_record.markLeft(back ? UpdateRecord::Mark::Unflushed : UpdateRecord::Mark::Incomplete);
        return false;
    }
    if (m_record.finish())
        return true;
    if (m_record.written())
        m_record.markLeft(UpdateRecord::Mark::Unflushed);
    return false;
}

bool Installation::finishEarlierRun()
{
    if (m_record.state() == UpdateRecord::State::Clear)
        return true;
    const bool back = rollbackUpdate(true);
    isRollback = false;
    return back;
}

void writeLog(const std::string &text)
{
    platform::writeConsoleLine(text);
    // A write that failed once, on a full disk say, does not silence every later line.
    if (logFile && logFile->is_open()) {
        logFile->clear();
        *logFile << text << std::endl;
    }
}

bool isUpdateValid()
{
    std::string output, failure;
    const std::string launcher = launcherDirPath + "/" + launcherFileName;
    // The command line "path --is-valid" hands the launcher the one argument "--is-valid".
    const platform::RunResult result = platform::runAndReadOutput(
        launcher, { "--is-valid" }, output, APPLY_UPDATE_PROBE_TIMEOUT_MS, failure);
    if (result == platform::RunResult::TimedOut)
        writeLog("Error: the launcher did not answer in time");
    if (result == platform::RunResult::NotStarted)
        writeLog("Error: can't start the launcher " + launcher + ": " + failure);
    if (result != platform::RunResult::Finished)
        return false;
    return output.find("update-valid") != std::string::npos;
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
