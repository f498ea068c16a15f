#include "applyupdate.h"

#include "platform/platform.h"

#include <algorithm>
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
// files moved into the backup or back out of it, each added by itself before its move. It is
// written whole under another name, flushed and renamed into place, so it is never seen half
// written; only the last note may be cut short by a power cut, and is then left out.
const char recordHeader[] = "apply_update record 1\n";
const char *const stateNames[] = { "clear", "saving", "replacing" };
const char incompleteMark[] = " incomplete";
const char *const kindNames[] = { "dir", "replaced", "added" };
const char movedAwayName[] = "moved";
const char movedBackName[] = "back";

std::string recordPath()
{
    return launcherDirPath + "/update_temp/update_record";
}

std::string recordLine(const char *keyword, const std::string &relative)
{
    return std::string(keyword) + " " + std::to_string(relative.size()) + ":" + relative + "\n";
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
        return openFailure("wb", path, out.error());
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
    bool word(std::string &result)
    {
        const std::size_t blank = m_text.find(' ', m_at);
        if (blank == std::string::npos || blank == m_at || blank - m_at > 16)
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

bool UpdateRecord::read(std::string &problem)
{
    *this = UpdateRecord();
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
        *this = UpdateRecord();
        return false;
    };
    RecordReader reader(text);
    std::string stateName;
    if (!reader.literal(recordHeader) || !reader.literal("state ") || !reader.line(stateName))
        return damaged("it does not begin as a record does");
    const std::size_t mark = stateName.size() - std::min(stateName.size(), sizeof incompleteMark - 1);
    const bool incomplete = stateName.compare(mark, std::string::npos, incompleteMark) == 0;
    if (incomplete)
        stateName.resize(mark);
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
        std::string keyword, relative;
        if (reader.word(keyword) && (keyword == movedAwayName || keyword == movedBackName)
            && reader.path(relative)) {
            if (!replaced.count(relative))
                return damaged("a note names a file it does not list as replaced");
            (keyword == movedAwayName ? m_movedAway : m_movedBack).insert(relative);
            continue;
        }
        // A note cut short by a power cut ends the record: no line end follows it.
        if (text.find('\n', start) != std::string::npos)
            return damaged("a note is unreadable");
        m_torn = true;
        break;
    }
    m_state = State(state);
    m_incomplete = incomplete;
    m_written = true;
    return true;
}

bool UpdateRecord::write(State state, bool incomplete)
{
    std::string text = recordHeader;
    text += std::string("state ") + stateNames[int(state)] + (incomplete ? incompleteMark : "") + "\n";
    for (const Entry &entry : m_entries)
        text += recordLine(kindNames[int(entry.kind)], entry.relative);
    text += "end " + std::to_string(m_entries.size()) + "\n";
    for (const std::string &relative : m_movedAway)
        text += recordLine(movedAwayName, relative);
    for (const std::string &relative : m_movedBack)
        text += recordLine(movedBackName, relative);

    const std::string path = recordPath(), temporary = path + ".new";
    // Whatever stands at the temporary name, a link included, goes; it is never written through.
    platform::removeFile(temporary);
    Failure failed = writeFlushed(temporary, "xb", text);
    if (!failed && !platform::replaceFile(temporary, path))
        failed = failure("can't replace file", path, platform::lastError());
    if (failed) {
        platform::removeFile(temporary);
        writeLog(failed.line);
        return false;
    }
    m_state = state;
    m_incomplete = incomplete;
    m_written = true;
    m_torn = false;
    if (!platform::syncFolder(folderOf(path))) {
        writeLog(failure("can't write folder", folderOf(path), platform::lastError()).line);
        return false;
    }
    return true;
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
    return write(State::Replacing);
}

bool UpdateRecord::markIncomplete()
{
    // What the saving had reached stays as it was: only what it moved away may go back.
    return write(m_state, true);
}

bool UpdateRecord::prepareForNotes()
{
    return m_state == State::Clear || (m_written && !m_torn) || write(m_state, m_incomplete);
}

bool UpdateRecord::note(const char *keyword, const std::string &relative, std::set<std::string> &noted)
{
    // Added after a cut-off note, a note would stand amid garbage; without the record, alone.
    if (m_torn || !m_written)
        return false;
    const Failure failed = writeFlushed(recordPath(), "ab", recordLine(keyword, relative));
    if (failed) {
        writeLog(failed.line);
        return false;
    }
    noted.insert(relative);
    return true;
}

bool UpdateRecord::noteMovedAway(const std::string &relative)
{
    return note(movedAwayName, relative, m_movedAway);
}

bool UpdateRecord::noteMovedBack(const std::string &relative)
{
    return note(movedBackName, relative, m_movedBack);
}

bool UpdateRecord::finish()
{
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
    *this = UpdateRecord();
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

bool Installation::dropPart(const std::string &part)
{
    if (platform::removeFile(part) || platform::entryType(part) == platform::EntryType::Missing) {
        m_heldParts.erase(part);
        return true;
    }
    m_heldParts.insert(part);
    return false;
}

std::string Installation::freePartBeside(const std::string &target)
{
    for (int number = 0; number < partNames; ++number) {
        const std::string part = partBeside(target, number);
        // One held before is tried again only at the end, not once a file. A removed file that
        // another program still holds may keep its name a while.
        if (platform::entryType(part) == platform::EntryType::Missing
            || (!m_heldParts.count(part) && dropPart(part)
                && platform::entryType(part) == platform::EntryType::Missing))
            return part;
    }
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
    const std::string part = freePartBeside(target);
    if (part.empty())
        return openFailure("wb", target, "every temporary name beside it is held by another program");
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
platform::LinkResult Installation::linkOver(const std::string &from, const std::string &to)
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

// Saves what stands at the installed name under the backup name: by a second name where the file
// system allows, else as a copy. On a file system without second names (FAT) the installed file
// itself moves to the backup, so that neither the copy nor a rollback needs room for it; the
// record notes the move before it happens, and until the saving is marked done only such a file
// goes back.
bool Installation::saveEntry(const Entry &entry)
{
    if (entry.kind == Kind::Dir) {
        const std::string folder = saved(entry.relative);
        platform::createDir(folder);
        m_writtenDisks.add(folder);
        removePartsOf(entry.relative);
        return true;
    }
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
        if (linked == platform::LinkResult::Linked
            || (linked == platform::LinkResult::Unsupported && m_record.noteMovedAway(entry.relative)
                && platform::replaceFile(from, to)))
            return true;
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
    m_writtenDisks.add(target);
    return true;
}

bool Installation::flushWrittenFiles()
{
    // By now other programs have let go of what they held.
    const std::set<std::string> held = m_heldParts;
    for (const std::string &part : held)
        dropPart(part);
    std::string reason;
    if (m_writtenDisks.flush(reason))
        return true;
    writeLog("Error: can't write the files to the disk: " + reason);
    return false;
}

bool Installation::copyDir(const std::string &source, const std::string &target, const std::string &backup)
{
    m_source = source;
    m_target = target;
    m_backup = backup;
    platform::createDir(target);
    platform::createDir(backup);
    std::vector<Entry> entries;
    if (!listUpdate(std::string(), entries) || !flushUpdate(entries) || !m_record.startSaving(entries))
        return false;

    // Everything that will be replaced is saved, and the copies are on the disk, before the first
    // file is replaced: from then on every copy of a listed file is this run's.
    m_writtenDisks.add(target);
    m_writtenDisks.add(backup);
    removePartsOf(std::string());
    if (!forEachEntry(m_record.entries(), [this](const Entry &entry) { return saveEntry(entry); })
        || !flushWrittenFiles() || !m_record.markSaved())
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
// this is the last try, a file that cannot go back yet is left for Later, unlogged.
Installation::Restore Installation::restoreEntry(const std::string &relative, bool firstTry, bool lastTry)
{
    const std::string from = saved(relative), to = installed(relative);
    const platform::EntryType type = platform::entryType(from);
    auto failed = [&](const std::string &reason) {
        writeLog("Error: can't put back file " + to + ": " + reason);
        return Restore::Failed;
    };
    if (type == platform::EntryType::Missing && m_record.movedBack(relative))
        return Restore::Back;
    if (type == platform::EntryType::Missing)
        return failed("its saved copy " + from + " is missing");
    if (type == platform::EntryType::Unreadable)
        return failed("can't read the status of " + from + ": " + platform::lastError());
    if (type != platform::EntryType::File && type != platform::EntryType::Link)
        return failed("its saved copy " + from + " is not a file");

    const platform::EntryType now = platform::entryType(to);
    // Never replaced: nothing to do, and nothing to say.
    if ((now == platform::EntryType::File || now == platform::EntryType::Link)
        && platform::sameFile(from, to))
        return Restore::Back;
    if (firstTry)
        logWalk(relative, false);
    m_writtenDisks.add(folderOf(to));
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
    auto moveBack = [&] { return m_record.noteMovedBack(relative) && platform::replaceFile(from, to); };
    const platform::LinkResult linked = linkOver(from, to);
    if (linked == platform::LinkResult::Linked || (linked == platform::LinkResult::Unsupported && moveBack()))
        return Restore::Back;
    const Failure copied = type == platform::EntryType::Link
        ? copyLink(from, to)
        : copyContent(from, to, Model { from, false, std::string() });
    if (!copied || sameContent(from, to, type))
        return Restore::Back;
    // No room even for a second name (a tmpfs counts names): the saved file itself goes back, and
    // the next install saves it again.
    if (moveBack())
        return Restore::Back;
    if (!lastTry)
        return Restore::Later;
    return failed(copied.reason);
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
        m_writtenDisks.add(folderOf(path));
        if (platform::removeFile(path))
            return true;
        writeLog(failure("can't remove file", path, platform::lastError()).line);
        return false;
    }
    if (undo == UpdateRecord::Undo::PutBackIfMoved && now != platform::EntryType::Missing)
        return true;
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
    if (!flushWrittenFiles())
        back = false;
    writeLog("Update rollback finished");
    // A record that stays has the next run put the files back once more, which changes nothing.
    if (!back) {
        m_record.markIncomplete();
        return false;
    }
    return m_record.finish();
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
    if (logFile && logFile->is_open())
        *logFile << text << std::endl;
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
