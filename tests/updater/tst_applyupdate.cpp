// Runs the apply_update binary named by APPLY_UPDATE against throw-away program folders.
#include "../support/powercutdisk.h"
#include "../support/smalldisk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Records every start ($0 and each argument on a line, then "=") in calls.txt beside the
// program folder and answers the probe with probe_stdout.txt and probe_stderr.txt.
const char launcherScript[] = R"(#!/bin/sh
root=$(dirname -- "$0")/..
{ printf '%s\n' "$0" "$@"; echo =; } >> "$root/calls.txt"
if [ "$1" = "--is-valid" ]; then
  [ -f "$root/probe_stdout.txt" ] && cat "$root/probe_stdout.txt"
  [ -f "$root/probe_stderr.txt" ] && cat "$root/probe_stderr.txt" >&2
fi
exit 0
)";

// A launcher started detached notes its call only once it runs, which on a loaded machine, and
// under Wine above all, can take seconds.
const int launchWaitMs = 60000;

const QString logInvalid = QStringLiteral("Error: Invalid update  (laucnher or application not work)");

// The binary under test is a Windows program run by Wine, with a launcher program in place of
// the launcher script.
bool underWine()
{
    return !qEnvironmentVariableIsEmpty("APPLY_UPDATE_WINE");
}

const char needsPosix[] = "needs a POSIX launcher script, file or limit that a Windows program does not have";

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed) ^ (i >> 7));
    return bytes;
}

QString lastLine(const QStringList &lines)
{
    return lines.value(lines.size() - 1);
}

// Starts the binary without arguments (it then only reports the missing folder); the error of
// the start, 0 when it could be executed.
int startError(const QString &binaryPath)
{
    const QByteArray path = QFile::encodeName(binaryPath);
    char *argv[] = { const_cast<char *>(path.constData()), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return error;
}

QStringList lines(const QByteArray &text)
{
    QStringList result = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    // A Windows program ends its lines with CR LF.
    if (underWine()) {
        for (QString &line : result) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        }
    }
    return result;
}

// The files of a folder in the order the program under test lists them, which is the order of
// the copy.
QStringList listingOrder(const QString &dirPath)
{
    QStringList order;
    QDirIterator it(dirPath, QDir::Files);
    while (it.hasNext()) {
        it.next();
        order << it.fileName();
    }
    // Wine sorts what it lists.
    if (underWine())
        order.sort();
    return order;
}

// Makes a file that no one can open for reading or writing, not even root.
bool makeSocketFile(const QString &filePath)
{
    const QByteArray native = QFile::encodeName(filePath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || std::size_t(native.size()) >= sizeof address.sun_path) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// True while the process exists and is not a zombie.
bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(") ");
    return end > 0 && text.mid(end + 2, 1) != "Z";
}

// The processes, but this one, whose command line holds every one of the texts.
QList<pid_t> processesNaming(const QStringList &texts)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLongLong(&number));
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!number || pid == ::getpid() || !processAlive(pid) || !file.open(QIODevice::ReadOnly))
            continue;
        const QString commandLine = QString::fromUtf8(file.readAll());
        if (std::all_of(texts.cbegin(), texts.cend(),
                [&](const QString &text) { return commandLine.contains(text); }))
            found << pid;
    }
    return found;
}

// Ends every process whose command line holds the text; how many there were.
int killProcessesNaming(const QString &text)
{
    int killed = 0;
    for (const pid_t pid : processesNaming({ text }))
        killed += ::kill(pid, SIGKILL) == 0;
    return killed;
}

// The program folder as Wine's Windows programs see it.
QString windowsPath(const QString &path)
{
    return "Z:" + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Ends the process that a launcher noted in a file, when it still runs.
class ProcessFromFile
{
public:
    explicit ProcessFromFile(const QString &filePath)
        : m_filePath(filePath)
    { }
    ~ProcessFromFile()
    {
        const qint64 id = pid();
        if (processAlive(id))
            ::kill(pid_t(id), SIGKILL);
    }
    qint64 pid() const
    {
        QFile file(m_filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

private:
    QString m_filePath;
};

struct Run
{
    bool finished = false;
    int exitCode = -1;
    qint64 elapsedMs = 0;
    QStringList console;
    QStringList errors;
};

// A temporary program folder with an update_temp/unpacked tree and a recording launcher.
class ProgramFolder
{
public:
    explicit ProgramFolder(const QString &folderName = QStringLiteral("program"),
        const QString &launcherFileName
        = underWine() ? QStringLiteral("launcher.exe") : QStringLiteral("launcher.sh"))
        : m_root(QDir::tempPath() + QStringLiteral("/apply_update_test-XXXXXX"))
        , root(m_root.path())
        , path(root + QLatin1Char('/') + folderName)
        , launcherName(launcherFileName)
    {
        m_ok = m_root.isValid() && QDir().mkpath(path + QStringLiteral("/update_temp/unpacked"));
        placeLauncher();
        setProbeOutput("update-valid\n");
    }

    QString launcherPath() const { return path + QLatin1Char('/') + launcherName; }
    QString unpacked() const { return path + QStringLiteral("/update_temp/unpacked"); }
    QString backup() const { return path + QStringLiteral("/update_temp/backup"); }
    // What a run left for the next to finish; gone after a run that ended whole.
    QString record() const { return path + QStringLiteral("/update_temp/update_record"); }
    // False when any step of the setup failed.
    bool ready() const { return m_ok; }

    void writeFile(const QString &filePath, const QByteArray &content)
    {
        QFile file(filePath);
        m_ok = m_ok && QDir().mkpath(QFileInfo(filePath).path()) && file.open(QIODevice::WriteOnly)
            && file.write(content) == content.size();
    }
    void writeInstalled(const QString &relative, const QByteArray &content)
    {
        writeFile(path + QLatin1Char('/') + relative, content);
    }
    void writeUpdate(const QString &relative, const QByteArray &content)
    {
        writeFile(unpacked() + QLatin1Char('/') + relative, content);
    }
    void makeDir(const QString &dirPath) { m_ok = m_ok && QDir().mkpath(dirPath); }
    // The recording launcher, anew; a disk mounted on the program folder hides the first one.
    void placeLauncher()
    {
        if (underWine()) {
            QFile::remove(launcherPath());
            m_ok = m_ok && QFile::copy(qEnvironmentVariable("APPLY_UPDATE_LAUNCHER"), launcherPath());
        } else {
            setLauncherScript(launcherScript);
        }
    }
    void setLauncherScript(const QByteArray &script)
    {
        writeFile(launcherPath(), script);
        m_ok = m_ok
            && QFile::setPermissions(launcherPath(), QFile::permissions(launcherPath()) | QFile::ExeOwner);
    }
    void setProbeOutput(const QByteArray &out, const QByteArray &err = QByteArray())
    {
        QFile::remove(root + QStringLiteral("/probe_stdout.txt"));
        QFile::remove(root + QStringLiteral("/probe_stderr.txt"));
        if (!out.isEmpty())
            writeFile(root + QStringLiteral("/probe_stdout.txt"), out);
        if (!err.isEmpty())
            writeFile(root + QStringLiteral("/probe_stderr.txt"), err);
    }

    // The files of the installation: everything but the update folders and the log.
    QMap<QString, QByteArray> installedFiles() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString relative = QDir(path).relativeFilePath(it.next());
            if (relative.startsWith(QLatin1String("update_temp/"))
                || relative == QLatin1String("apply_update_log.txt"))
                continue;
            QFile file(it.filePath());
            files.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
        }
        return files;
    }

    QByteArray read(const QString &filePath) const
    {
        QFile file(filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QStringList log() const
    {
        QFile file(path + QStringLiteral("/apply_update_log.txt"));
        return file.open(QIODevice::ReadOnly) ? lines(file.readAll()) : QStringList { "<no log>" };
    }

    // Every start of a launcher recorded so far, each as $0 followed by the arguments.
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        QStringList current;
        for (const QString &line : lines(read(root + QStringLiteral("/calls.txt")))) {
            if (line == QLatin1String("=")) {
                result.append(current);
                current.clear();
            } else {
                current.append(line);
            }
        }
        return result;
    }
    QStringList probeCall() const { return { launcherPath(), QStringLiteral("--is-valid") }; }
    QStringList restartCall(const QStringList &arguments) const
    {
        return QStringList { launcherPath() } + arguments;
    }

    QStringList defaultArguments() const
    {
        return { QStringLiteral("--ldp"), path, QStringLiteral("--lfn"), launcherName };
    }

    // Starts apply_update in the temporary root; a shell line, where given, runs it as "$0" "$@"
    // (after setting limits, or with its output piped elsewhere).
    void start(QProcess &process, const QStringList &arguments, const QString &shellLine = QString()) const
    {
        process.setWorkingDirectory(root);
        if (underWine())
            process.start(qEnvironmentVariable("APPLY_UPDATE_WINE"), QStringList { binary } + arguments);
        else if (shellLine.isEmpty())
            process.start(binary, arguments);
        else
            process.start(QStringLiteral("/bin/sh"), QStringList { "-c", shellLine, binary } + arguments);
    }
    Run run(const QStringList &arguments, const QString &shellLine = QString()) const
    {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        start(process, arguments, shellLine);
        Run result;
        result.finished = process.waitForFinished(60000);
        result.elapsedMs = timer.elapsed();
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.console = lines(process.readAllStandardOutput());
        result.errors = lines(process.readAllStandardError());
        return result;
    }
    Run run() const { return run(defaultArguments()); }
    // A copy of the binary in the temporary root, which nobody may run wherever the build lies.
    bool useBinaryNobodyMayRun()
    {
        const QString copy = root + QStringLiteral("/apply_update");
        if (!QFile::copy(binary, copy) || !QFile::setPermissions(copy, QFile::permissions(binary)))
            return false;
        binary = copy;
        return true;
    }

private:
    QTemporaryDir m_root;
    bool m_ok = false;

public:
    const QString root;
    const QString path;
    const QString launcherName;
    QString binary = qEnvironmentVariable("APPLY_UPDATE");
};

// What the program sees of an entry: where a link leads, or a file's content with its owner and
// permissions. Under Wine only whether the file is read-only counts.
QString describeEntry(const QString &entryPath)
{
    const QByteArray native = QFile::encodeName(entryPath);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(native.constData(), target, sizeof target);
        return "link to " + QString::fromUtf8(target, int(std::max<ssize_t>(n, 0)));
    }
    QFile file(entryPath);
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    if (underWine())
        return QStringLiteral("file %1 %2").arg((st.st_mode & 0222) ? "writable" : "read-only", digest);
    return QStringLiteral("file %1 %2:%3 %4")
        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
        .arg(st.st_uid)
        .arg(st.st_gid)
        .arg(digest);
}

// The user and group that a test runs apply_update as when root would pass every check.
uid_t nobodyUid()
{
    const passwd *user = ::getpwnam("nobody");
    return user ? user->pw_uid : uid_t(65534);
}
gid_t nogroupGid()
{
    const group *found = ::getgrnam("nogroup");
    return found ? found->gr_gid : gid_t(65534);
}

// Gives the tree to nobody, links included.
bool giveToNobody(const QString &dirPath)
{
    bool ok = ::lchown(QFile::encodeName(dirPath).constData(), nobodyUid(), nogroupGid()) == 0;
    QDirIterator it(dirPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), nobodyUid(), nogroupGid()) == 0 && ok;
    return ok;
}

// How the system under test words a full disk (Wine as its own runtime does).
QString noSpaceReason()
{
    return underWine() ? QStringLiteral("Disk full") : QString::fromLocal8Bit(std::strerror(ENOSPC));
}

// A run whose console is a pipe of one page that the test reads line by line, so that the run
// waits at its next line while the test does not read: it can be held at any file of the copy.
class HeldRun
{
public:
    explicit HeldRun(const ProgramFolder &p)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        QList<QByteArray> arguments { QFile::encodeName(p.binary) };
        if (underWine())
            arguments.prepend(QFile::encodeName(qEnvironmentVariable("APPLY_UPDATE_WINE")));
        for (const QString &argument : p.defaultArguments())
            arguments << QFile::encodeName(argument);
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(p.root).constData());
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_console = fds[0];
    }
    ~HeldRun()
    {
        if (m_pid > 0)
            end(SIGKILL);
        if (m_console >= 0)
            ::close(m_console);
    }
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Reads console lines until count of them began "-- copy file: "; how many did.
    int readCopyLines(int count)
    {
        int copied = 0;
        QByteArray line;
        char c;
        while (copied < count && ::read(m_console, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            m_lines << QString::fromUtf8(line);
            copied += line.startsWith("-- copy file: ");
            line.clear();
        }
        return copied;
    }
    // Reads the rest of the console and waits for the end; the exit code, -1 after a signal.
    int finish()
    {
        char block[4096];
        QByteArray rest;
        for (ssize_t n; (n = ::read(m_console, block, sizeof block)) > 0;)
            rest.append(block, int(n));
        m_lines << lines(rest);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void end(int signal)
    {
        ::kill(m_pid, signal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }
    const QStringList &console() const { return m_lines; }

private:
    pid_t m_pid = 0;
    int m_console = -1;
    QStringList m_lines;
};

QStringList rollbackLog(const QStringList &copied, const QStringList &restored, const QString &verdict)
{
    QStringList log { QStringLiteral("Apply update...") };
    log << copied << verdict << QStringLiteral("Update rollback...") << restored
        << QStringLiteral("Update rollback finished") << QStringLiteral("Finished!");
    return log;
}

// The probe never answers, and the build with a probe time-out of seconds gives up on it. A
// ProcessFromFile on child.pid in the root ends what the launcher left behind.
void hangProbe(ProgramFolder &p)
{
    p.binary = qEnvironmentVariable("APPLY_UPDATE_QUICK_PROBE");
    p.setProbeOutput(QByteArray());
    if (underWine()) {
        p.writeFile(p.root + "/probe_hang.txt", "");
    } else {
        p.setLauncherScript(QByteArray(launcherScript)
                                .replace("exit 0\n",
                                    "[ \"$1\" = --is-valid ] && { sleep 3600 2>/dev/null & echo $! > "
                                    "\"$root/child.pid\"; wait; }\nexit 0\n"));
    }
}

// Runs apply_update, after the shell commands before, until the new app.bin of the update's top
// folder is to take its place, and kills it there (strace knows a rename by its first path);
// whether it was so killed.
bool killAsAppBinIsReplaced(const ProgramFolder &p, const QString &before = QString())
{
    const Run killed = p.run(p.defaultArguments(),
        QStringLiteral("%1exec strace -qq -o /dev/null -P '%2/.apply_update-part' -e trace=rename "
                       "-e inject=rename:signal=KILL:when=1 \"$0\" \"$@\"")
            .arg(before, p.path));
    return killed.finished && killed.exitCode == -1;
}

} // namespace

class TestApplyUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void logOfARun_data();
    void logOfARun();
    void backupHoldsReplacedFilesOnly();
    void replacedFileIsItsOwnBackup();
    void probe_data();
    void probe();
    void secondOfThreeFilesCannotBeWritten();
    void arguments_data();
    void arguments();
    void secondUpdateFails_data();
    void secondUpdateFails();
    void secondRunWhileTheFirstRuns();
    void firstRunKilledDuringItsProbe();
    void lockFileThatCannotBeOpened();
    void rollbackPassesFailuresOver();
    void launcherPathIsNeverInterpreted_data();
    void launcherPathIsNeverInterpreted();
    void restartRunsDetached();
    void consoleThatGoesAwayStopsNothing();
    void writeFaultsRollBack_data();
    void writeFaultsRollBack();
    void runAfterAKilledRunKeepsTheOriginals();
    void killedAtAnyStep_data();
    void killedAtAnyStep();
    void fullDisk_data();
    void fullDisk();
    void rollbackOnANearlyFullDisk_data();
    void rollbackOnANearlyFullDisk();
    void rollbackKilledWhileRestoringALargeFile();
    void replacedEntriesKeepWhatTheyWere_data();
    void replacedEntriesKeepWhatTheyWere();
    void probeThatDoesNotEnd_data();
    void probeThatDoesNotEnd();
    void entriesThatAreNoFileOrFolder_data();
    void entriesThatAreNoFileOrFolder();
    void awkwardNames_data();
    void awkwardNames();
    void powerCut_data();
    void powerCut();
    void failingCalls_data();
    void failingCalls();
    void linesAfterAFailedWrite();
    void stopSignalsStopNothing_data();
    void stopSignalsStopNothing();
    void updateBringingOwnNamesIsRefused_data();
    void updateBringingOwnNamesIsRefused();
    void addedFilesTakeTheUpdatesPermissions_data();
    void addedFilesTakeTheUpdatesPermissions();
    void fileTheCopyCouldNotReplace();
    void folderLockedDuringTheProbe();
    void fullDiskAfterAKilledRun_data();
    void fullDiskAfterAKilledRun();
    void damagedRecord_data();
    void damagedRecord();
    void flushedBeforeEachStepThatNeedsIt_data();
    void flushedBeforeEachStepThatNeedsIt();
    void filesHeldForAMoment_data();
    void filesHeldForAMoment();
    void longPaths_data();
    void longPaths();
    void letterCaseAfterAKilledRun();
    void volumeWithoutHardLinks_data();
    void volumeWithoutHardLinks();
    void fileGoneBeforeItIsSaved();
    void launcherStartedWithoutAHandleList();
    void launcherThatCannotStart_data();
    void launcherThatCannotStart();
    void heldWhenOpened_data();
    void heldWhenOpened();
    void namesThatWindowsTakesForOne();
    void runByRootLeavesTheFolderToItsOwner();
    void noLinkRedirectsAWriteOrARead_data();
    void noLinkRedirectsAWriteOrARead();
    void noJournal_data();
    void noJournal();
};

void TestApplyUpdate::initTestCase()
{
    const QFileInfo binary(qEnvironmentVariable("APPLY_UPDATE"));
    if (underWine()) {
        QVERIFY2(binary.isFile(), "APPLY_UPDATE must name the apply_update.exe under test");
        QVERIFY2(QFileInfo(qEnvironmentVariable("APPLY_UPDATE_WINE")).isExecutable(),
            "APPLY_UPDATE_WINE must name Wine's loader");
        QVERIFY2(QFileInfo(qEnvironmentVariable("APPLY_UPDATE_LAUNCHER")).isFile(),
            "APPLY_UPDATE_LAUNCHER must name the test launcher .exe");
        return;
    }
    QVERIFY2(binary.isFile() && binary.isExecutable(),
        "APPLY_UPDATE must name the apply_update binary under test");
    // A 64-bit kernel built without 32-bit support refuses the i386 build; nothing else may skip.
    const int error = startError(binary.filePath());
    if (error == ENOEXEC)
        QSKIP("this kernel cannot execute the apply_update binary under test (Exec format error)");
    QVERIFY2(
        error == 0, qPrintable("cannot start the binary: " + QString::fromLocal8Bit(std::strerror(error))));
}

void TestApplyUpdate::logOfARun_data()
{
    QTest::addColumn<bool>("withUnpacked");
    QTest::addColumn<QStringList>("copyLines");

    QTest::newRow("one sub-folder holding one file")
        << true << QStringList { "-- copy dir: docs", "-- copy file: readme.txt" };
    QTest::newRow("empty unpacked folder") << true << QStringList();
    QTest::newRow("no unpacked folder") << false << QStringList();
}

void TestApplyUpdate::logOfARun()
{
    QFETCH(bool, withUnpacked);
    QFETCH(QStringList, copyLines);

    ProgramFolder p;
    if (!copyLines.isEmpty())
        p.writeUpdate(QStringLiteral("docs/readme.txt"), "new text\n");
    QVERIFY(p.ready());
    if (!withUnpacked)
        QVERIFY(QDir(p.unpacked()).removeRecursively());

    const Run run = p.run();
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.elapsedMs >= 1000);

    const QStringList expected
        = QStringList { "Apply update..." } + copyLines + QStringList { "The update is valid", "Finished!" };
    QCOMPARE(p.log(), expected);
    QCOMPARE(run.console, expected + QStringList { "start detached app: " + p.launcherPath() });
    if (!copyLines.isEmpty())
        QCOMPARE(p.read(p.path + "/docs/readme.txt"), QByteArray("new text\n"));

    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls(), (QList<QStringList> { p.probeCall(), p.restartCall({ "--apply-success" }) }));
    // Windows hands a program its command line whole: only the path is in quotes.
    if (underWine()) {
        const QString quoted = '"' + p.launcherPath() + '"';
        QCOMPARE(lines(p.read(p.root + "/command_lines.txt")),
            (QStringList { quoted + " --is-valid", quoted + " --apply-success" }));
    }
}

void TestApplyUpdate::backupHoldsReplacedFilesOnly()
{
    ProgramFolder p;
    // Sizes around the copy's 512-byte block, binary content with zero bytes.
    const QByteArray oldBig = pattern(5000, 1), newBig = pattern(7777, 2);
    const QByteArray oldBlock = pattern(512, 3), newBlock = pattern(1024, 4);
    p.writeInstalled("big.bin", oldBig);
    p.writeInstalled("lib/block.bin", oldBlock);
    p.writeInstalled("lib/empty.bin", "was not empty");
    p.writeInstalled("kept.txt", "not in the update");
    p.writeUpdate("big.bin", newBig);
    p.writeUpdate("lib/block.bin", newBlock);
    p.writeUpdate("lib/empty.bin", QByteArray());
    p.writeUpdate("lib/added.bin", "added");
    p.writeUpdate("plugins/new/added.bin", "added too");
    QVERIFY(p.ready());

    const Run run = p.run();
    QVERIFY(run.finished);
    QCOMPARE(lastLine(p.log()), QStringLiteral("Finished!"));

    QCOMPARE(p.read(p.backup() + "/big.bin"), oldBig);
    QCOMPARE(p.read(p.backup() + "/lib/block.bin"), oldBlock);
    QCOMPARE(p.read(p.backup() + "/lib/empty.bin"), QByteArray("was not empty"));
    QVERIFY(!QFileInfo::exists(p.backup() + "/lib/added.bin"));
    QVERIFY(!QFileInfo::exists(p.backup() + "/kept.txt"));
    // The walk creates the backup's folders, also where nothing is saved in them.
    QVERIFY(QFileInfo(p.backup() + "/plugins/new").isDir());
    QVERIFY(!QFileInfo::exists(p.backup() + "/plugins/new/added.bin"));

    const QMap<QString, QByteArray> installed = p.installedFiles();
    QCOMPARE(installed.value("big.bin"), newBig);
    QCOMPARE(installed.value("lib/block.bin"), newBlock);
    QCOMPARE(installed.value("lib/empty.bin"), QByteArray());
    QCOMPARE(installed.value("lib/added.bin"), QByteArray("added"));
    QCOMPARE(installed.value("plugins/new/added.bin"), QByteArray("added too"));
    QCOMPARE(installed.value("kept.txt"), QByteArray("not in the update"));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
}

void TestApplyUpdate::replacedFileIsItsOwnBackup()
{
    ProgramFolder p;
    p.writeInstalled("tool", "installed tool");
    p.writeUpdate("tool", "updated tool");
    // What an earlier run saved gives way, and nothing of it passes to the installed file.
    p.writeFile(p.backup() + "/tool", "saved by an earlier run");
    QVERIFY(p.ready());
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(p.path + "/tool", executable));
    QVERIFY(QFile::setPermissions(p.backup() + "/tool", QFile::ReadOwner | QFile::WriteOwner));
    struct stat installed;
    QCOMPARE(::stat(QFile::encodeName(p.path + "/tool").constData(), &installed), 0);
    QCOMPARE(installed.st_mode & 07777, mode_t(0755));

    const Run run = p.run();
    QVERIFY(run.finished);
    QCOMPARE(p.log(),
        (QStringList { "Apply update...", "-- copy file: tool", "The update is valid", "Finished!" }));
    QCOMPARE(p.read(p.path + "/tool"), QByteArray("updated tool"));
    QCOMPARE(p.read(p.backup() + "/tool"), QByteArray("installed tool"));
    // The saved file is the replaced one itself, not a copy of it.
    struct stat saved;
    QCOMPARE(::stat(QFile::encodeName(p.backup() + "/tool").constData(), &saved), 0);
    QCOMPARE(saved.st_ino, installed.st_ino);
    QCOMPARE(saved.st_nlink, nlink_t(1));
    QCOMPARE(QDir(p.backup()).entryList(QDir::Files | QDir::Hidden), QStringList { "tool" });
    // Windows has no such permissions.
    struct stat updated;
    QCOMPARE(::stat(QFile::encodeName(p.path + "/tool").constData(), &updated), 0);
    if (!underWine())
        QCOMPARE(updated.st_mode & 07777, mode_t(0755));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
}

void TestApplyUpdate::probe_data()
{
    QTest::addColumn<QByteArray>("standardOutput");
    QTest::addColumn<QByteArray>("standardError");
    QTest::addColumn<bool>("valid");

    // The answer runs across the 49th character of its line and comes amid other lines.
    QTest::newRow("inside a longer output") << QByteArray(
        "checking the installation of version 1.1.1 ... update-valid, ok\n"
        "bye\n") << QByteArray() << true;
    QTest::newRow("no output") << QByteArray() << QByteArray() << false;
    QTest::newRow("only on standard error") << QByteArray() << QByteArray("update-valid\n") << false;
    QTest::newRow("other words") << QByteArray("update-invalid\nUPDATE-VALID\n") << QByteArray() << false;
}

void TestApplyUpdate::probe()
{
    QFETCH(QByteArray, standardOutput);
    QFETCH(QByteArray, standardError);
    QFETCH(bool, valid);

    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 5));
    p.writeUpdate("app.bin", pattern(2000, 6));
    p.writeUpdate("added.bin", "added");
    p.setProbeOutput(standardOutput, standardError);
    QVERIFY(p.ready());
    QStringList copied;
    for (const QString &name : listingOrder(p.unpacked()))
        copied << "-- copy file: " + name;
    QMap<QString, QByteArray> expected = p.installedFiles();

    const Run run = p.run();
    QVERIFY(run.finished);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls().first(), p.probeCall());
    // A rollback brings back what was saved; a file the update added stays.
    expected.insert("added.bin", "added");
    if (valid) {
        QCOMPARE(p.log(),
            (QStringList { "Apply update..." } + copied
                + QStringList { "The update is valid", "Finished!" }));
        expected.insert("app.bin", pattern(2000, 6));
        QCOMPARE(p.installedFiles(), expected);
        QCOMPARE(p.calls().last(), p.restartCall({ "--apply-success" }));
    } else {
        QCOMPARE(p.log(), rollbackLog(copied, { "-- copy file: app.bin" }, logInvalid));
        QCOMPARE(p.installedFiles(), expected);
        QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "302" }));
        QVERIFY(run.elapsedMs >= 2000);
    }
}

void TestApplyUpdate::secondOfThreeFilesCannotBeWritten()
{
    ProgramFolder p;
    for (const char *name : { "a.dll", "b.dll", "c.dll" })
        p.writeUpdate(name, QByteArray("new ") + name);
    QVERIFY(p.ready());
    const QStringList order = listingOrder(p.unpacked());
    QCOMPARE(order.size(), 3);
    p.writeInstalled(order[0], "old first");
    p.writeInstalled(order[2], "old third");
    // Root may write any file, but no one can open a folder as a file.
    p.writeInstalled(order[1] + "/inside.txt", "a folder in the way");
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();
    struct stat third;
    QCOMPARE(::stat(QFile::encodeName(p.path + "/" + order[2]).constData(), &third), 0);

    const Run run = p.run();
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(p.log(),
        rollbackLog(
            { "-- copy file: " + order[0], "-- copy file: " + order[1],
                "Error: can't open (wb) file " + p.path + "/" + order[1] + ": a folder stands in its place" },
            { "-- copy file: " + order[0] }, "Error: update not installed"));
    QCOMPARE(p.installedFiles(), before);
    // The third is the very file it was: saved before the copy began, never replaced.
    struct stat thirdAfter;
    QCOMPARE(::stat(QFile::encodeName(p.path + "/" + order[2]).constData(), &thirdAfter), 0);
    QCOMPARE(thirdAfter.st_ino, third.st_ino);

    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
    QCOMPARE(p.calls(), QList<QStringList> { p.restartCall({ "--apply-error", "301" }) });
}

void TestApplyUpdate::arguments_data()
{
    QTest::addColumn<QStringList>("arguments"); // %P program folder, %D decoy, %L launcher
    QTest::addColumn<QString>("outcome");

    QTest::newRow("second --ldp wins")
        << QStringList { "--ldp", "%D", "--lfn", "%L", "--ldp", "%P" } << "installed";
    QTest::newRow("capitals are other arguments")
        << QStringList { "--ldp", "%P", "--LDP", "%D", "--lfn", "%L", "--Lfn", "x" } << "installed";
    QTest::newRow("a value is scanned again")
        << QStringList { "--ldp", "--ldp", "%P", "--lfn", "%L" } << "installed";
    QTest::newRow("only capitals") << QStringList { "--LDP", "%P", "--lfn", "%L" } << "no folder";
    QTest::newRow("--ldp as the last argument") << QStringList { "--lfn", "%L", "--ldp" } << "no folder";
    QTest::newRow("longer option") << QStringList { "--ldpx", "%P", "--lfn", "%L" } << "no folder";
    QTest::newRow("no arguments") << QStringList() << "no folder";
    QTest::newRow("missing --lfn") << QStringList { "--ldp", "%P" } << "no launcher";
}

void TestApplyUpdate::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, outcome);

    ProgramFolder p;
    p.writeInstalled("app.bin", "old");
    p.writeUpdate("app.bin", "new");
    // A second program folder that must stay untouched.
    const QString decoy = p.root + "/decoy";
    p.writeFile(decoy + "/update_temp/unpacked/app.bin", "decoy update");
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();
    for (QString &argument : arguments) {
        argument.replace("%P", p.path).replace("%D", decoy).replace("%L", p.launcherName);
    }

    const Run run = p.run(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFileInfo::exists(decoy + "/app.bin"));
    QVERIFY(!QFileInfo::exists(decoy + "/apply_update_log.txt"));

    if (outcome == "installed") {
        QCOMPARE(p.read(p.path + "/app.bin"), QByteArray("new"));
        QCOMPARE(lastLine(run.console), "start detached app: " + p.launcherPath());
        QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
        QCOMPARE(p.calls(), (QList<QStringList> { p.probeCall(), p.restartCall({ "--apply-success" }) }));
    } else if (outcome == "no folder") {
        QCOMPARE(run.console, QStringList { "Error: argument [--ldp] not found" });
        QCOMPARE(p.installedFiles(), before);
        QVERIFY(!QFileInfo::exists(p.path + "/apply_update_log.txt"));
        QVERIFY(!QFileInfo::exists(p.backup()));
        QTest::qWait(300);
        QCOMPARE(p.calls(), QList<QStringList>());
    } else {
        // The program folder with "/" names no program: the probe fails, nothing restarts.
        const QStringList log = p.log();
        const QString cannotStart = "Error: can't start the launcher " + p.path + "/: ";
        QVERIFY2(log.value(2).startsWith(cannotStart) && log.value(2).size() > cannotStart.size(),
            qPrintable(log.join('\n')));
        QStringList expected
            = rollbackLog({ "-- copy file: app.bin" }, { "-- copy file: app.bin" }, logInvalid);
        expected.insert(2, log.value(2));
        QCOMPARE(log, expected);
        QCOMPARE(p.installedFiles(), before);
        QCOMPARE(lastLine(run.console), "start detached app: " + p.path + "/");
        QTest::qWait(300);
        QCOMPARE(p.calls(), QList<QStringList>());
    }
}

void TestApplyUpdate::secondUpdateFails_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("the probe fails") << "probe";
    // A folder stands where its last file goes.
    QTest::newRow("the copy fails") << "copy";
    QTest::newRow("killed mid-copy, then the probe fails") << "killed";
    // File numbers tell nothing then: the file is as the first update left it.
    QTest::newRow("killed, then an unreached file rewritten under a new number") << "rewritten";
    QTest::newRow("links refused, killed between the two moves") << "moves";
}

// The first update replaces every file and is confirmed; the second replaces all but lib/b.so and
// fails. Its rollback puts back what it saved, and nothing the first run saved: the program is
// the first update's again, whole.
void TestApplyUpdate::secondUpdateFails()
{
    QFETCH(QString, how);
    const bool killed = how == "killed" || how == "rewritten";
    if (underWine() && (killed || how == "moves"))
        QSKIP(needsPosix);

    ProgramFolder p;
    QMap<QString, QByteArray> second;
    auto name = [](int i) {
        return QStringLiteral("dir%1/file-%2.bin").arg(i % 4).arg(i, 3, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < 400; ++i) {
        p.writeInstalled(name(i), pattern(700 + i, char(i)));
        p.writeUpdate(name(i), pattern(600 + i, char(i + 1)));
        second.insert(name(i), pattern(500 + i, char(i + 2)));
    }
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("lib/b.so", pattern(4000, 2));
    p.writeUpdate("app.bin", pattern(3100, 3));
    p.writeUpdate("lib/b.so", pattern(4100, 4));
    second.insert("app.bin", pattern(3200, 5));
    QVERIFY(p.ready());
    QVERIFY(p.run().finished);
    QVERIFY2(p.log().contains("The update is valid"), qPrintable(p.log().join('\n')));
    const QMap<QString, QByteArray> first = p.installedFiles();
    QCOMPARE(first.value("lib/b.so"), pattern(4100, 4));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);

    QVERIFY(QDir(p.unpacked()).removeRecursively());
    for (auto it = second.cbegin(); it != second.cend(); ++it)
        p.writeUpdate(it.key(), it.value());
    p.setProbeOutput(QByteArray());
    QStringList outcome { "--apply-error", "302" };
    QMap<QString, QByteArray> expected = first;
    if (how == "copy") {
        // The last file of the copy: the top folder's last entry, as the walk goes.
        const QStringList top
            = QDir(p.unpacked()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
        QVERIFY(!top.isEmpty());
        QString last = top.last();
        while (QFileInfo(p.unpacked() + "/" + last).isDir()) {
            const QStringList inside = QDir(p.unpacked() + "/" + last).entryList(QDir::Files, QDir::Unsorted);
            QVERIFY(!inside.isEmpty());
            last += "/" + inside.last();
        }
        if (underWine())
            last = QStringLiteral("dir3/file-399.bin");
        QVERIFY(QFile::remove(p.path + "/" + last));
        p.writeInstalled(last + "/inside.txt", "in the way");
        expected.remove(last);
        expected.insert(last + "/inside.txt", "in the way");
        outcome = QStringList { "--apply-error", "301" };
    }
    QVERIFY(p.ready());

    if (killed) {
        HeldRun held(p);
        QVERIFY(held.started());
        QCOMPARE(held.readCopyLines(150), 150);
        held.end(SIGKILL);
        QVERIFY(QFileInfo::exists(p.record()));
        QString unreached;
        for (auto it = second.cbegin(); it != second.cend() && unreached.isEmpty(); ++it) {
            if (p.read(p.path + "/" + it.key()) == first.value(it.key()))
                unreached = it.key();
        }
        QVERIFY(!unreached.isEmpty());
        if (how == "rewritten") {
            const QString file = p.path + "/" + unreached;
            p.writeFile(file + ".new", first.value(unreached));
            QVERIFY(p.ready());
            QCOMPARE(
                ::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()),
                0);
        }
    } else if (how == "moves") {
        // The installed app.bin has moved into the backup when the run is killed, before the new one
        // takes its name.
        const Run cut = p.run(p.defaultArguments(),
            QStringLiteral("exec strace -qq -o /dev/null -P '%1/app.bin' -P '%1/.apply_update-part' "
                           "-e trace=rename,link,linkat -e inject=link,linkat:error=EOPNOTSUPP "
                           "-e inject=rename:signal=KILL:when=2 \"$0\" \"$@\"")
                .arg(p.path));
        QVERIFY(cut.finished);
        QCOMPARE(cut.exitCode, -1);
        QVERIFY(!QFileInfo::exists(p.path + "/app.bin"));
        QCOMPARE(p.read(p.backup() + "/app.bin"), first.value("app.bin"));
    }

    const Run run = p.run();
    QVERIFY(run.finished);
    const QStringList log = p.log();
    QVERIFY2(lastLine(log) == "Finished!" && !log.contains("The update is valid")
            && !log.join('\n').contains("can't put back"),
        qPrintable(log.join('\n')));
    if (killed || how == "moves")
        QCOMPARE(log.value(1), QStringLiteral("Warning: the previous run was interrupted"));
    const QMap<QString, QByteArray> now = p.installedFiles();
    QCOMPARE(now.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(now.value(it.key()) == it.value(), qPrintable(it.key()));
    // The first run's copies stay where they were.
    QCOMPARE(p.read(p.backup() + "/lib/b.so"), pattern(4000, 2));
    QVERIFY(!QFileInfo::exists(p.record()));
    QTRY_VERIFY_WITH_TIMEOUT(
        !p.calls().isEmpty() && p.calls().last() == p.restartCall(outcome), launchWaitMs);
}

namespace {

// Thirty files of lib/, each replaced by the update.
void writeThirtyFiles(ProgramFolder &p)
{
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("lib/file-%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        p.writeInstalled(name, pattern(3000 + i, char(i)));
        p.writeUpdate(name, pattern(2000 + i, char(i + 1)));
    }
}

// A refused run changes no file, leaves the log alone and starts no launcher.
void checkRefused(const Run &refused, const QString &reason)
{
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 75);
    QCOMPARE(refused.console, QStringList());
    QVERIFY2(refused.errors.size() == 1 && refused.errors.first().startsWith(reason),
        qPrintable(refused.errors.join('\n')));
}

// The probe answers at once again, in the build that waits for it as long as it should.
void answerAtOnce(ProgramFolder &p)
{
    if (underWine())
        QFile::remove(p.root + "/probe_hang.txt");
    else
        p.setLauncherScript(launcherScript);
    p.binary = qEnvironmentVariable("APPLY_UPDATE");
}

} // namespace

// The program is started twice and each copy launches the update: the second is refused while the
// first holds the folder, whose probe never answers.
void TestApplyUpdate::secondRunWhileTheFirstRuns()
{
    ProgramFolder p;
    writeThirtyFiles(p);
    hangProbe(p);
    QVERIFY(p.ready());
    const ProcessFromFile child(p.root + "/child.pid");
    const QMap<QString, QByteArray> before = p.installedFiles();
    // Copied, and put back, in the order of the listing.
    QStringList copied { "-- copy dir: lib" };
    for (const QString &file : listingOrder(p.unpacked() + "/lib"))
        copied << "-- copy file: " + file;

    QProcess first;
    p.start(first, p.defaultArguments());
    // The lock is taken before the log is opened.
    QTRY_VERIFY_WITH_TIMEOUT(p.log().value(0) == "Apply update...", launchWaitMs);
    QTest::qWait(300);
    checkRefused(p.run(), "Error: another apply_update is installing an update in " + p.path);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(first.state(), QProcess::Running);

    QVERIFY(first.waitForFinished(60000));
    // The first run's log, whole and alone.
    QCOMPARE(p.log(),
        rollbackLog(
            copied + QStringList { "Error: the launcher did not answer in time" }, copied, logInvalid));
    QCOMPARE(p.installedFiles(), before);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QTest::qWait(1000);
    QCOMPARE(p.calls(), (QList<QStringList> { p.probeCall(), p.restartCall({ "--apply-error", "302" }) }));

    // Once the first has ended, a run goes ahead.
    answerAtOnce(p);
    p.setProbeOutput("update-valid\n");
    QVERIFY(p.ready());
    const Run third = p.run();
    QVERIFY(third.finished);
    QCOMPARE(third.exitCode, 0);
    QCOMPARE(lastLine(p.log()), QStringLiteral("Finished!"));
    QCOMPARE(p.read(p.path + "/lib/file-29.bin"), pattern(2029, 30));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 4, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-success" }));
}

// The lock goes with the process: the next run finds the folder free and the first run's record.
void TestApplyUpdate::firstRunKilledDuringItsProbe()
{
    ProgramFolder p;
    writeThirtyFiles(p);
    hangProbe(p);
    QVERIFY(p.ready());
    const ProcessFromFile child(p.root + "/child.pid");
    const QMap<QString, QByteArray> before = p.installedFiles();

    QProcess first;
    p.start(first, p.defaultArguments());
    QTRY_VERIFY_WITH_TIMEOUT(p.calls().contains(p.probeCall()), launchWaitMs);
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    answerAtOnce(p);
    QVERIFY(p.ready());
    const Run next = p.run();
    QVERIFY(next.finished);
    QCOMPARE(next.exitCode, 0);
    const QStringList log = p.log();
    QCOMPARE(log.mid(0, 2), (QStringList { "Apply update...", "Warning: the previous run was interrupted" }));
    QVERIFY2(log.contains(logInvalid), qPrintable(log.join('\n')));
    QCOMPARE(lastLine(log), QStringLiteral("Finished!"));
    QMap<QString, QByteArray> expected = before;
    if (!underWine())
        expected.insert(p.launcherName, launcherScript);
    QCOMPARE(p.installedFiles(), expected);
    QTRY_VERIFY_WITH_TIMEOUT(p.calls().last() == p.restartCall({ "--apply-error", "302" }), launchWaitMs);
}

// A run that cannot tell whether another one is at work is refused like a second one.
void TestApplyUpdate::lockFileThatCannotBeOpened()
{
    ProgramFolder p;
    writeThirtyFiles(p);
    const QString lockPath = p.path + "/update_temp/apply_update.lock";
    p.makeDir(lockPath);
    p.writeFile(p.path + "/apply_update_log.txt", "the log of an earlier run\n");
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();
    checkRefused(p.run(), "Error: can't lock file " + lockPath + ": ");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(p.log(), QStringList { "the log of an earlier run" });
    QCOMPARE(p.installedFiles(), before);
    QVERIFY(!QFileInfo::exists(p.backup()));
    QTest::qWait(1000);
    QCOMPARE(p.calls(), QList<QStringList>());
}

// While the launcher is asked, something else puts a folder where the first file was: the rollback
// says so, puts the others back and leaves its record for another try.
void TestApplyUpdate::rollbackPassesFailuresOver()
{
    ProgramFolder p;
    for (const char *name : { "a.bin", "b.bin", "c.bin" }) {
        p.writeInstalled(name, QByteArray("installed ") + name);
        p.writeUpdate(name, QByteArray("new ") + name);
    }
    QVERIFY(p.ready());
    const QStringList order = listingOrder(p.unpacked());
    QCOMPARE(order.size(), 3);
    const ProcessFromFile child(p.root + "/child.pid");
    hangProbe(p);
    QVERIFY(p.ready());
    QMap<QString, QByteArray> expected = p.installedFiles();
    expected.remove(order[0]);
    expected.insert(order[0] + "/inside.txt", "in the way");

    QProcess run;
    p.start(run, p.defaultArguments());
    QTRY_VERIFY_WITH_TIMEOUT(p.calls().contains(p.probeCall()), launchWaitMs);
    QVERIFY(QFile::remove(p.path + "/" + order[0]));
    p.writeInstalled(order[0] + "/inside.txt", "in the way");
    QVERIFY(p.ready());
    QVERIFY(run.waitForFinished(60000));

    QStringList copied;
    for (const QString &name : order)
        copied << "-- copy file: " + name;
    QCOMPARE(p.log(),
        rollbackLog(copied + QStringList { "Error: the launcher did not answer in time" },
            { "-- copy file: " + order[0],
                "Error: can't open (wb) file " + p.path + "/" + order[0] + ": it is not a file",
                "-- copy file: " + order[1], "-- copy file: " + order[2] },
            logInvalid));
    QCOMPARE(p.installedFiles(), expected);
    QVERIFY(QFileInfo::exists(p.record()));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "302" }));
}

void TestApplyUpdate::launcherPathIsNeverInterpreted_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("launcherName");

    // Each would run "touch" or another program if it reached a shell.
    QTest::newRow("program folder")
        << R"(my app "x" $(touch injected1) ; touch injected2 ' `touch injected3`)"
        << "launcher.sh";
    QTest::newRow("launcher name")
        << "my app"
        << R"(run "me" $(touch injected1);touch injected2 & 'x' `touch injected3`)";
}

void TestApplyUpdate::launcherPathIsNeverInterpreted()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(QString, folderName);
    QFETCH(QString, launcherName);

    ProgramFolder p(folderName, launcherName);
    p.writeInstalled("app.bin", "old");
    p.writeUpdate("app.bin", "new");
    // What a split at the first blank would run.
    p.writeFile(p.root + "/my", "#!/bin/sh\necho update-valid\ntouch \"$(dirname \"$0\")/decoy-ran\"\n");
    p.writeFile(p.path + "/run", "#!/bin/sh\necho update-valid\ntouch \"$(dirname \"$0\")/decoy-ran\"\n");
    QVERIFY(p.ready());
    QVERIFY(QFile::setPermissions(p.root + "/my", QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(p.path + "/run", QFile::ReadOwner | QFile::ExeOwner));

    const Run run = p.run();
    QVERIFY(run.finished);
    QCOMPARE(p.read(p.path + "/app.bin"), QByteArray("new"));
    QCOMPARE(lastLine(run.console), "start detached app: " + p.launcherPath());
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls(), (QList<QStringList> { p.probeCall(), p.restartCall({ "--apply-success" }) }));
    for (const QString &dir : { p.root, p.path }) {
        const QStringList stray = QDir(dir).entryList({ "injected*", "decoy-ran" }, QDir::Files);
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join(", ")));
    }
}

void TestApplyUpdate::restartRunsDetached()
{
    if (underWine())
        QSKIP(needsPosix);
    ProgramFolder p;
    // On restart: note the session, outlive apply_update, then note the end.
    p.setLauncherScript(R"(#!/bin/sh
root=$(dirname -- "$0")/..
if [ "$1" = "--is-valid" ]; then echo update-valid; exit 0; fi
read -r stat < /proc/$$/stat
set -- ${stat##*) }
echo "session $4" >> "$root/restart.txt"
sleep 2
echo done >> "$root/restart.txt"
)");
    QVERIFY(p.ready());

    const Run run = p.run();
    QVERIFY(run.finished);
    // Had apply_update waited for the launcher, "done" would be written already.
    QVERIFY(!p.read(p.root + "/restart.txt").contains("done"));

    QTRY_VERIFY_WITH_TIMEOUT(p.read(p.root + "/restart.txt").contains("done"), 10000);
    const QStringList record = lines(p.read(p.root + "/restart.txt"));
    QCOMPARE(record.size(), 2);
    QVERIFY(record[0].startsWith("session "));
    const qint64 session = record[0].mid(8).toLongLong();
    QVERIFY(session > 0);
    QVERIFY(session != qint64(getsid(0)));
}

void TestApplyUpdate::consoleThatGoesAwayStopsNothing()
{
    if (underWine())
        QSKIP(needsPosix);
    ProgramFolder p;
    // The launcher also notes the signals it was started ignoring ("SigIgn:" and a hex mask).
    p.setLauncherScript(
        QByteArray(launcherScript)
            .replace("exit 0\n", "grep SigIgn /proc/$$/status >> \"$root/signals.txt\"\nexit 0\n"));
    p.writeInstalled("app.bin", "old");
    p.writeUpdate("app.bin", "new");
    QVERIFY(p.ready());

    // Its console is a pipe whose reader is gone by the time the copy begins.
    const Run run = p.run(p.defaultArguments(), QStringLiteral("\"$0\" \"$@\" | :"));
    QVERIFY(run.finished);
    QCOMPARE(p.log(),
        (QStringList { "Apply update...", "-- copy file: app.bin", "The update is valid", "Finished!" }));
    QCOMPARE(p.read(p.path + "/app.bin"), QByteArray("new"));
    QTRY_COMPARE_WITH_TIMEOUT(lines(p.read(p.root + "/signals.txt")).size(), 2, 5000);
    QCOMPARE(p.calls(), (QList<QStringList> { p.probeCall(), p.restartCall({ "--apply-success" }) }));
    // Both starts of the launcher get the usual ending on a closed pipe, and on the signals that
    // apply_update itself ignores.
    for (const QString &mask : lines(p.read(p.root + "/signals.txt"))) {
        QVERIFY2(mask.startsWith("SigIgn:"), qPrintable(mask));
        for (const int signal : { SIGPIPE, SIGINT, SIGHUP, SIGQUIT, SIGTERM })
            QCOMPARE(mask.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (signal - 1)), 0ull);
    }
}

void TestApplyUpdate::writeFaultsRollBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QString>("logLine"); // a line that starts so, with %P for the folder

    // Each of these must stop the copy and restore the installation (code 301).
    QTest::newRow("backup copy cannot be created")
        << "backup is a folder" << QString() << "Error: can't open (wb) file %P/update_temp/backup/app.bin";
    QTest::newRow("update file cannot be read") << "unreadable update" << QString() << QString();
    QTest::newRow("installed file cannot be read")
        << "unreadable installed" << QString() << "Error: can't open (rb) file %P/app.bin";
    QTest::newRow("update folder cannot be listed") << "deep update"
                                                    << "ulimit -n 12"
                                                    << "Error: can't open dir %P/update_temp/unpacked/d/";
    // dash counts the file-size limit in 512-byte blocks: 128 is 64 KiB.
    QTest::newRow("short write") << "big update"
                                 << "ulimit -f 128" << QString();
    QTest::newRow("write crosses the limit partway") << "update just over limit"
                                                     << "ulimit -f 128" << QString();
    QTest::newRow("backup copy cut short") << "big installed"
                                           << "ulimit -f 128" << QString();
}

void TestApplyUpdate::writeFaultsRollBack()
{
    QFETCH(QString, fault);
    QFETCH(QString, limits);
    QFETCH(QString, logLine);
    if (underWine() && fault != "backup is a folder")
        QSKIP(needsPosix);

    const int limit = 64 * 1024;
    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 7));
    p.writeInstalled("lib/other.bin", pattern(100, 8));
    p.writeUpdate("lib/other.bin", pattern(200, 9));
    if (fault == "backup is a folder") {
        p.writeUpdate("app.bin", pattern(1000, 10));
        p.makeDir(p.backup() + "/app.bin");
    } else if (fault == "unreadable update") {
        // Reading the start of a process's own memory fails with an I/O error, even for root.
        QVERIFY(QFile::link("/proc/self/mem", p.unpacked() + "/app.bin"));
    } else if (fault == "unreadable installed") {
        p.writeUpdate("app.bin", pattern(1000, 10));
        p.writeFile(p.backup() + "/app.bin", "saved by an earlier run");
        QVERIFY(QFile::remove(p.path + "/app.bin"));
        QVERIFY(makeSocketFile(p.path + "/app.bin"));
    } else if (fault == "deep update") {
        p.writeUpdate(QString("d/").repeated(30) + "app.bin", pattern(1000, 10));
    } else if (fault == "big update") {
        p.writeUpdate("app.bin", pattern(4 * limit, 10));
    } else if (fault == "update just over limit") {
        // The copy gets up to the limit; only its last 100 bytes fail.
        p.writeUpdate("app.bin", pattern(limit + 100, 10));
    } else if (fault == "big installed") {
        p.writeInstalled("app.bin", pattern(4 * limit, 11));
        p.writeUpdate("app.bin", pattern(1000, 10));
    }
    QVERIFY(p.ready());
    // A file is saved by a link where it can be; on a file system of its own the backup folder
    // must still get a copy, and that copy is what is cut short.
    std::unique_ptr<SmallDisk> backupDisk;
    if (fault == "big installed") {
        if (::geteuid() != 0)
            QSKIP("mounting a file system needs root");
        backupDisk = std::make_unique<SmallDisk>(p.backup(), "4m");
        QVERIFY(backupDisk->mounted());
    }
    const QMap<QString, QByteArray> before = p.installedFiles();

    // An ignored SIGXFSZ turns writes past the size limit into errors instead of a kill.
    const Run run = p.run(
        p.defaultArguments(), limits.isEmpty() ? QString() : limits + "; trap '' XFSZ; exec \"$0\" \"$@\"");
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QStringList log = p.log();
    QVERIFY2(log.contains("Error: update not installed"), qPrintable(log.join('\n')));
    QCOMPARE(lastLine(log), QStringLiteral("Finished!"));
    if (!logLine.isEmpty()) {
        logLine.replace("%P", p.path);
        QVERIFY2(std::any_of(
                     log.cbegin(), log.cend(), [&](const QString &line) { return line.startsWith(logLine); }),
            qPrintable(log.join('\n')));
    }
    QCOMPARE(p.installedFiles(), before);
    // No half-written copy is left for a later rollback to restore.
    if (fault == "big installed")
        QVERIFY(!QFileInfo::exists(p.backup() + "/app.bin"));
    // A copy that an earlier run saved is all that can still bring the file back.
    if (fault == "unreadable installed")
        QCOMPARE(p.read(p.backup() + "/app.bin"), QByteArray("saved by an earlier run"));

    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
    QCOMPARE(p.calls(), QList<QStringList> { p.restartCall({ "--apply-error", "301" }) });
}

void TestApplyUpdate::runAfterAKilledRunKeepsTheOriginals()
{
    ProgramFolder p;
    const int fileCount = 500;
    auto name = [](int i) {
        return QStringLiteral("lib/installed-file-number-%1.bin").arg(i, 3, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < fileCount; ++i) {
        p.writeInstalled(name(i), pattern(3000 + i, char(i)));
        p.writeUpdate(name(i), pattern(2000 + 7 * i, char(i + 1)));
    }
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();

    // Held in the middle of the copy when it is killed.
    HeldRun held(p);
    QVERIFY(held.started());
    QCOMPARE(held.readCopyLines(200), 200);
    held.end(SIGKILL);

    // Every file is either old or new, and the copy stopped part of the way. A kill while a file
    // was being written leaves its part beside it, which the next run writes over.
    QMap<QString, QByteArray> interrupted = p.installedFiles();
    QStringList parts;
    for (const QString &key : interrupted.keys()) {
        if (key.endsWith(QLatin1String(".apply_update-part")))
            parts << key;
    }
    QVERIFY2(parts.size() <= 1, qPrintable(parts.join(' ')));
    for (const QString &part : parts)
        interrupted.remove(part);
    QCOMPARE(interrupted.keys(), before.keys());
    int replaced = 0;
    for (int i = 0; i < fileCount; ++i) {
        const QByteArray content = interrupted.value(name(i));
        QVERIFY2(content == before.value(name(i)) || content == pattern(2000 + 7 * i, char(i + 1)),
            qPrintable(name(i)));
        replaced += content != before.value(name(i));
    }
    QVERIFY2(replaced >= 150 && replaced < fileCount, qPrintable(QString::number(replaced)));

    // Tried again, the update installs and then fails its probe: everything must come back.
    p.setProbeOutput(QByteArray());
    const Run run = p.run();
    QVERIFY(run.finished);
    const QStringList log = p.log();
    QCOMPARE(log.mid(0, 2), (QStringList { "Apply update...", "Warning: the previous run was interrupted" }));
    QVERIFY2(log.contains(logInvalid), qPrintable(log.join('\n')));
    QCOMPARE(lastLine(log), QStringLiteral("Finished!"));
    const QMap<QString, QByteArray> now = p.installedFiles();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(now.value(it.key()) == it.value(), qPrintable(it.key() + "\n" + log.join('\n')));
    QCOMPARE(now.keys(), before.keys());
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "302" }));

    // The record of that run is gone with it: a later failed run restores the same originals.
    const Run again = p.run();
    QVERIFY(again.finished);
    QVERIFY(!p.log().contains("Warning: the previous run was interrupted"));
    QCOMPARE(p.installedFiles(), before);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 4, launchWaitMs);
}

void TestApplyUpdate::killedAtAnyStep_data()
{
    QTest::addColumn<bool>("killedRunValid"); // whether the probe of the run that is killed confirms
    QTest::addColumn<bool>("updateStays"); // whether the next run finds the update again
    QTest::addColumn<bool>("backupElsewhere"); // whether the backup folder is a file system of its own
    QTest::addColumn<bool>("rollbackLeft"); // whether the run starts on a rollback an earlier run left

    // The kills reach past the confirmation, and the next run saves again what it replaces.
    QTest::newRow("confirmed run, the same update again") << true << true << false << false;
    // The kills reach into the rollback; the next run has nothing to copy, so the backup alone
    // must bring every file back, and it must finish an interrupted rollback although its own
    // probe would not ask for one.
    QTest::newRow("rolled back run, no update left") << false << false << false << false;
    // Saving and putting back copy instead of linking.
    QTest::newRow("rolled back run, backup on another file system") << false << false << true << false;
    // The kills reach into the run that finishes that rollback before it installs.
    QTest::newRow("confirmed run that finishes a rollback") << true << true << false << true;
}

// Every system call by which apply_update changes a file or folder is, in turn, the one before
// which it is killed; then a run whose probe fails must bring back every original.
void TestApplyUpdate::killedAtAnyStep()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(bool, killedRunValid);
    QFETCH(bool, updateStays);
    QFETCH(bool, backupElsewhere);
    QFETCH(bool, rollbackLeft);
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to stop apply_update");
    if (backupElsewhere && ::geteuid() != 0)
        QSKIP("mounting a file system needs root");
    const QString changingCalls = QStringLiteral(
        "write,open,openat,creat,link,linkat,symlink,symlinkat,rename,renameat,renameat2,unlink,unlinkat,"
        "mkdir,mkdirat,copy_file_range,truncate,ftruncate,fchmod,fchown");

    // Three files replaced, one of them a link, and one added; where the update stays, one has a
    // copy an earlier run saved.
    const QMap<QString, QByteArray> update { { "app.bin", pattern(2000, 3) },
        { "lib/data.bin", pattern(70000, 4) }, { "lib/added.bin", pattern(100, 5) },
        { "lib/libx.so", pattern(900, 6) } };
    // The folders go after the file systems mounted in them.
    ProgramFolder counted;
    std::vector<std::unique_ptr<ProgramFolder>> folders;
    std::vector<std::unique_ptr<SmallDisk>> disks;
    auto prepare = [&](ProgramFolder &p) {
        if (backupElsewhere) {
            disks.push_back(std::make_unique<SmallDisk>(p.backup(), "4m"));
            QVERIFY(disks.back()->mounted());
        }
        p.writeInstalled("app.bin", pattern(3000, 1));
        p.writeInstalled("lib/data.bin", pattern(50000, 2));
        p.writeInstalled("lib/libx.so.1", pattern(700, 7));
        QVERIFY(QFile::link("libx.so.1", p.path + "/lib/libx.so"));
        // Never put back: the run saves its own copy over it.
        if (updateStays)
            p.writeFile(p.backup() + "/lib/data.bin", "saved by an earlier run");
        for (auto it = update.cbegin(); it != update.cend(); ++it)
            p.writeUpdate(it.key(), it.value());
        if (!killedRunValid)
            p.setProbeOutput(QByteArray());
    };
    // What a run killed as its rollback began leaves: the originals saved under second names, the
    // update in their place, and the record that says so. It is killed as it tries to give the
    // saved app.bin its old name back.
    auto startLeavingRollback = [&](ProgramFolder &p, QProcess &process) {
        p.setProbeOutput(QByteArray());
        p.start(process, p.defaultArguments(),
            QStringLiteral("exec strace -qq -o /dev/null -P '%1/update_temp/backup/app.bin' -e trace=linkat "
                           "-e inject=linkat:signal=KILL:when=2 \"$0\" \"$@\"")
                .arg(p.path));
    };
    auto leftRollback = [&](ProgramFolder &p, QProcess &process) {
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitStatus() == QProcess::CrashExit && p.log().contains("Update rollback..."),
            qPrintable(p.log().join('\n')));
        QVERIFY(QFileInfo::exists(p.record()));
        p.setProbeOutput(killedRunValid ? QByteArray("update-valid\n") : QByteArray());
    };
    auto installedFiles = [](const ProgramFolder &p) {
        QMap<QString, QByteArray> files = p.installedFiles();
        for (const QString &key : files.keys()) {
            if (key.endsWith(QLatin1String(".apply_update-part")))
                files.remove(key);
        }
        return files;
    };

    // The calls of an undisturbed run, and how often each is made.
    prepare(counted);
    QVERIFY(counted.ready());
    const QMap<QString, QByteArray> before = installedFiles(counted);
    if (rollbackLeft) {
        QProcess leaving;
        startLeavingRollback(counted, leaving);
        leftRollback(counted, leaving);
    }
    const QString traceFile = counted.root + "/trace.txt";
    QVERIFY(counted
                .run(counted.defaultArguments(),
                    QStringLiteral("exec strace -qq -o '%1' -e trace=%2 \"$0\" \"$@\"")
                        .arg(traceFile, changingCalls))
                .finished);
    QCOMPARE(lastLine(counted.log()), QStringLiteral("Finished!"));
    QStringList steps;
    QMap<QString, int> made;
    const QStringList changing = changingCalls.split(QLatin1Char(','));
    for (const QString &line : lines(counted.read(traceFile))) {
        const QString call = line.left(line.indexOf(QLatin1Char('(')));
        if (call.isEmpty() || !changing.contains(call))
            continue;
        ++made[call];
        // Loading libraries and locales, and the console, change nothing of the program folder; a
        // copy between two open files, or a change of the owner or mode of one, names no path.
        if (line.contains(counted.path) || call == "copy_file_range" || call == "fchmod" || call == "fchown"
            || (call == "write" && !line.startsWith("write(1,")))
            steps << QStringLiteral("%1:when=%2").arg(call).arg(made[call]);
    }
    QVERIFY2(steps.size() > 20, qPrintable(steps.join(' ')));

    // One program folder per step, all killed at once; each first left with a rollback where the
    // row asks for one, all at once too.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < steps.size(); ++i) {
        folders.push_back(std::make_unique<ProgramFolder>());
        prepare(*folders.back());
        processes.push_back(std::make_unique<QProcess>());
        if (rollbackLeft)
            startLeavingRollback(*folders.back(), *processes.back());
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        ProgramFolder &p = *folders[i];
        if (rollbackLeft)
            leftRollback(p, *processes[i]);
        QVERIFY(p.ready());
        const QString step = steps[int(i)];
        p.start(*processes[i], p.defaultArguments(),
            QStringLiteral("exec strace -qq -o /dev/null -e trace=%1 -e inject=%2:signal=KILL \"$0\" \"$@\"")
                .arg(step.section(':', 0, 0), step));
    }
    // Waits for every run before any check, whose event processing would take ends away.
    auto waitForAll = [&] {
        for (const std::unique_ptr<QProcess> &process : processes) {
            if (process->state() != QProcess::NotRunning)
                process->waitForFinished(120000);
        }
    };
    waitForAll();
    // A run killed after its update was confirmed and its record of copies removed has installed
    // the update: what the next run saves and brings back is the update.
    std::vector<bool> installedUpdate;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const ProgramFolder &p = *folders[i];
        const QByteArray name = steps[int(i)].toUtf8();
        const char *step = name.constData();
        QVERIFY2(processes[i]->state() == QProcess::NotRunning, step);
        QVERIFY2(processes[i]->exitStatus() == QProcess::CrashExit, step);
        bool updated = !QFileInfo::exists(p.record());
        for (auto it = update.cbegin(); it != update.cend(); ++it)
            updated = updated && p.read(p.path + "/" + it.key()) == it.value();
        installedUpdate.push_back(updated);
        // Every file is whole at every moment, in the rollback too: as installed or as updated.
        const QMap<QString, QByteArray> now = installedFiles(p);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(
                now.value(it.key()) == it.value() || now.value(it.key()) == update.value(it.key()), step);
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            QVERIFY2(before.contains(it.key()) || update.value(it.key()) == it.value(), step);
    }

    for (std::size_t i = 0; i < folders.size(); ++i) {
        ProgramFolder &p = *folders[i];
        if (!updateStays)
            QVERIFY(QDir(p.unpacked()).removeRecursively());
        p.setProbeOutput(QByteArray());
        QVERIFY(p.ready());
        p.start(*processes[i], p.defaultArguments());
    }
    waitForAll();
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const ProgramFolder &p = *folders[i];
        const QString step = steps[int(i)];
        QVERIFY2(processes[i]->state() == QProcess::NotRunning, qPrintable(step));
        const QStringList log = p.log();
        const QString context = step + '\n' + log.join('\n');
        QVERIFY2(
            lastLine(log) == "Finished!" && !log.join('\n').contains("Error: can't"), qPrintable(context));
        // Every original is back; a file that the update added may stay.
        const QMap<QString, QByteArray> now = installedFiles(p);
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const QByteArray expected = installedUpdate[i] && updateStays && update.contains(it.key())
                ? update.value(it.key())
                : it.value();
            QVERIFY2(now.value(it.key()) == expected, qPrintable(context + "\n" + it.key()));
        }
        // The link is a link again, unless the confirmed update replaced it for good.
        const QFileInfo link(p.path + "/lib/libx.so");
        QVERIFY2(link.isSymLink() != (installedUpdate[i] && updateStays), qPrintable(context));
        if (link.isSymLink())
            QCOMPARE(QFile::symLinkTarget(link.filePath()), p.path + "/lib/libx.so.1");
        // Nothing that the killed run was writing stays behind, in the backup folder neither.
        QDirIterator parts(p.path, { ".apply_update-part" }, QDir::AllEntries | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        QVERIFY2(!parts.hasNext(), qPrintable(context + "\n" + (parts.hasNext() ? parts.next() : QString())));
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            QVERIFY2(before.contains(it.key()) || update.value(it.key()) == it.value(), qPrintable(context));
        QTRY_VERIFY_WITH_TIMEOUT(
            !p.calls().isEmpty() && p.calls().last() == p.restartCall({ "--apply-error", "302" }),
            launchWaitMs);
    }
}

void TestApplyUpdate::fullDisk_data()
{
    QTest::addColumn<bool>("updateFillsTheDisk");

    // The second file of the update does not fit: its part must go, or the rollback has no room.
    QTest::newRow("the update does not fit") << true;
    // The launcher fills the disk, and the backup lies on another file system, so that the rollback
    // must copy: it cannot, says so, and keeps the installed file and its saved copy whole.
    QTest::newRow("no room left for the rollback") << false;
}

void TestApplyUpdate::fullDisk()
{
    QFETCH(bool, updateFillsTheDisk);
    if (underWine() && !updateFillsTheDisk)
        QSKIP(needsPosix);
    if (::geteuid() != 0)
        QSKIP("mounting a small disk needs root");

    ProgramFolder p;
    p.writeUpdate("lib/one.bin", pattern(100 * 1024, 1));
    p.writeUpdate("lib/two.bin", pattern(100 * 1024, 2));
    QVERIFY(p.ready());
    const QStringList order = listingOrder(p.unpacked() + "/lib");
    QCOMPARE(order.size(), 2);
    // The first file listed replaces a larger one, the second is added.
    const QString first = "lib/" + order[0], second = "lib/" + order[1];
    if (updateFillsTheDisk) {
        p.writeUpdate(second, pattern(480 * 1024, 3));
    } else {
        QVERIFY(QFile::remove(p.unpacked() + "/" + second));
        p.setLauncherScript(QByteArray(launcherScript)
                                .replace("exit 0\n",
                                    "[ \"$1\" = --is-valid ] && head -c 1048576 /dev/zero > \"$(dirname -- "
                                    "\"$0\")/lib/filler\" 2>/dev/null\nexit 0\n"));
    }
    const SmallDisk disk(p.path + "/lib", "512k");
    QVERIFY(disk.mounted());
    p.writeInstalled(first, pattern(300 * 1024, 4));
    p.writeInstalled("lib/kept.bin", pattern(50 * 1024, 5));
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();

    const Run run = p.run();
    QVERIFY(run.finished);
    QStringList log = p.log();
    const QString writeError = "Error: can't write file " + p.path + "/";
    if (updateFillsTheDisk) {
        QCOMPARE(log,
            rollbackLog({ "-- copy dir: lib", "-- copy file: " + order[0], "-- copy file: " + order[1],
                            writeError + second + ": " + noSpaceReason() },
                { "-- copy dir: lib", "-- copy file: " + order[0] }, "Error: update not installed"));
        QCOMPARE(p.installedFiles(), before);
        QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
        QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "301" }));
        return;
    }
    QCOMPARE(log,
        rollbackLog({ "-- copy dir: lib", "-- copy file: " + order[0] },
            { "-- copy dir: lib", "-- copy file: " + order[0],
                "Error: can't put back file " + p.path + "/" + first + ": " + noSpaceReason() },
            logInvalid));
    // Nothing half-written stays behind: the installed file is the update's, whole, and the saved
    // copy is whole for another try, which the record asks for.
    QCOMPARE(p.read(p.path + "/" + first), p.read(p.unpacked() + "/" + first));
    QVERIFY(!QFileInfo::exists(p.path + "/lib/.apply_update-part"));
    QCOMPARE(p.read(p.backup() + "/" + first), before.value(first));
    QVERIFY(QFileInfo::exists(p.record()));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);

    // With room again, a run finishes that rollback before anything else, even one whose probe
    // confirms and that brings no update.
    QVERIFY(QFile::remove(p.path + "/lib/filler"));
    QVERIFY(QDir(p.unpacked()).removeRecursively());
    p.setLauncherScript(launcherScript);
    p.setProbeOutput("update-valid\n");
    QVERIFY(p.ready());
    QVERIFY(p.run().finished);
    log = p.log();
    // No run was interrupted: the last one ended with a file it could not put back.
    QCOMPARE(log,
        (QStringList { "Apply update...", "Warning: the previous rollback could not put back every file",
            "Update rollback...", "-- copy dir: lib", "-- copy file: " + order[0], "Update rollback finished",
            "The update is valid", "Finished!" }));
    QMap<QString, QByteArray> expected = before;
    expected.insert(p.launcherName, launcherScript);
    QCOMPARE(p.installedFiles(), expected);
    QVERIFY(!QFileInfo::exists(p.record()));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 4, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-success" }));
}

void TestApplyUpdate::rollbackOnANearlyFullDisk_data()
{
    QTest::addColumn<int>("freeMb"); // left on the program folder's disk before the run
    QTest::addColumn<bool>("valid");

    // A 9 MB file is replaced by a 2 MB one and saved as a second name of itself: the rollback
    // needs no room at all. Below 3 MB the update itself does not fit.
    for (const int freeMb : { 0, 1, 3, 4, 8, 14 })
        QTest::newRow(qPrintable(QStringLiteral("%1 MB free, probe fails").arg(freeMb))) << freeMb << false;
    for (const int freeMb : { 1, 4, 14 })
        QTest::newRow(qPrintable(QStringLiteral("%1 MB free, probe confirms").arg(freeMb))) << freeMb << true;
}

void TestApplyUpdate::rollbackOnANearlyFullDisk()
{
    QFETCH(int, freeMb);
    QFETCH(bool, valid);
    if (underWine())
        QSKIP(needsPosix);
    if (::geteuid() != 0)
        QSKIP("mounting a small disk needs root");

    const qint64 mb = 1024 * 1024;
    ProgramFolder p;
    const SmallDisk disk(p.path, "32m");
    QVERIFY(disk.mounted());
    p.setLauncherScript(launcherScript);
    p.makeDir(p.unpacked());
    p.writeInstalled("lib/big.bin", pattern(int(9 * mb), 1));
    p.writeInstalled("kept.txt", "kept");
    p.writeUpdate("lib/big.bin", pattern(int(2 * mb), 2));
    if (!valid)
        p.setProbeOutput(QByteArray());
    struct statvfs disk0;
    QCOMPARE(::statvfs(QFile::encodeName(p.path).constData(), &disk0), 0);
    const qint64 filler = qint64(disk0.f_bavail) * qint64(disk0.f_frsize) - freeMb * mb;
    QVERIFY(filler >= 0);
    p.writeInstalled("filler.bin", QByteArray(int(filler), 'f'));
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();

    const Run run = p.run();
    QVERIFY(run.finished);
    // The log may find no room; the console has every line.
    QCOMPARE(run.console.value(run.console.size() - 2), QStringLiteral("Finished!"));
    const bool fits = freeMb >= 3;
    QMap<QString, QByteArray> expected = before;
    if (valid && fits)
        expected.insert("lib/big.bin", pattern(int(2 * mb), 2));
    QCOMPARE(p.installedFiles(), expected);
    QVERIFY(!QFileInfo::exists(p.path + "/lib/.apply_update-part"));
    if (fits)
        QVERIFY2(run.console.contains(valid ? QStringLiteral("The update is valid") : logInvalid),
            qPrintable(run.console.join('\n')));
    const QStringList outcome = valid && fits ? QStringList { "--apply-success" }
        : fits                                ? QStringList { "--apply-error", "302" }
                                              : QStringList { "--apply-error", "301" };
    QTRY_VERIFY_WITH_TIMEOUT(
        !p.calls().isEmpty() && p.calls().last() == p.restartCall(outcome), launchWaitMs);
}

// A 300 MB file is saved in a backup folder on a file system of its own, so that putting it back
// is a copy that takes a while. The rollback is killed halfway through it; the next run confirms
// an update without that file and must still finish the rollback first.
void TestApplyUpdate::rollbackKilledWhileRestoringALargeFile()
{
    if (underWine())
        QSKIP(needsPosix);
    if (::geteuid() != 0)
        QSKIP("mounting a file system needs root");
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to stop apply_update");

    const QByteArray big = pattern(300 * 1024 * 1024, 1);
    ProgramFolder p;
    const SmallDisk backupDisk(p.backup(), "320m");
    QVERIFY(backupDisk.mounted());
    p.writeInstalled("data/big.bin", big);
    p.writeInstalled("app.bin", pattern(3000, 2));
    p.writeUpdate("data/big.bin", "small");
    p.writeUpdate("app.bin", pattern(2000, 3));
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());

    // The 150th write of the 300 that putting the large file back makes.
    const Run killed = p.run(p.defaultArguments(),
        QStringLiteral("exec strace -qq -o /dev/null -P '%1/data/.apply_update-part' -e trace=write "
                       "-e inject=write:signal=KILL:when=150 \"$0\" \"$@\"")
            .arg(p.path));
    QVERIFY(killed.finished);
    QVERIFY2(killed.console.contains("Update rollback...") && !killed.console.contains("Finished!"),
        qPrintable(killed.console.join('\n')));
    const qint64 written = QFileInfo(p.path + "/data/.apply_update-part").size();
    QVERIFY2(written > 0 && written < big.size(), qPrintable(QString::number(written)));
    // Whole at the moment of the kill: not yet put back.
    QCOMPARE(p.read(p.path + "/data/big.bin"), QByteArray("small"));

    QVERIFY(QDir(p.unpacked() + "/data").removeRecursively());
    p.setProbeOutput("update-valid\n");
    QVERIFY(p.ready());
    const Run next = p.run();
    QVERIFY(next.finished);
    const QStringList log = p.log();
    QCOMPARE(log.mid(0, 3),
        (QStringList {
            "Apply update...", "Warning: the previous run was interrupted", "Update rollback..." }));
    const int finished = int(log.indexOf("Update rollback finished"));
    QVERIFY2(finished > 0
            && log.mid(finished + 1)
                == (QStringList { "-- copy file: app.bin", "The update is valid", "Finished!" }),
        qPrintable(log.join('\n')));
    QVERIFY(p.read(p.path + "/data/big.bin") == big);
    QCOMPARE(p.read(p.path + "/app.bin"), pattern(2000, 3));
    QVERIFY(!QFileInfo::exists(p.path + "/data/.apply_update-part"));
    QVERIFY(!QFileInfo::exists(p.record()));
    QTRY_VERIFY_WITH_TIMEOUT(
        !p.calls().isEmpty() && p.calls().last() == p.restartCall({ "--apply-success" }), launchWaitMs);
}

void TestApplyUpdate::replacedEntriesKeepWhatTheyWere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("backupElsewhere"); // whether the backup folder is a file system of its own

    for (const bool elsewhere : { false, true }) {
        const char *where = elsewhere ? ", backup on another file system" : "";
        // Run by that user, who may replace the file but not write into it.
        QTest::newRow(qPrintable(QStringLiteral("read-only file%1").arg(where))) << "read-only" << elsewhere;
        // Run by root over a file of nobody's that only its owner and group may read.
        QTest::newRow(qPrintable(QStringLiteral("another user's file%1").arg(where))) << "owner" << elsewhere;
        // The update brings a file in place of a symbolic link.
        QTest::newRow(qPrintable(QStringLiteral("symbolic link%1").arg(where))) << "link" << elsewhere;
    }
    // Run by a user of the file's group, who may not give the new file to its owner but keeps the
    // group, and whose copy takes no more than the file's permissions.
    QTest::newRow("root's file of the user's group") << "group" << false;
}

// A replaced entry keeps its owner, group and permissions, a read-only one included, and a link
// comes back as the same link.
void TestApplyUpdate::replacedEntriesKeepWhatTheyWere()
{
    QFETCH(QString, kind);
    QFETCH(bool, backupElsewhere);
    if (underWine() && (kind != "read-only" || backupElsewhere))
        QSKIP(needsPosix);
    if (!underWine() && ::geteuid() != 0)
        QSKIP("changing owners and mounting a file system need root");

    ProgramFolder p;
    std::unique_ptr<SmallDisk> backupDisk;
    if (backupElsewhere) {
        backupDisk = std::make_unique<SmallDisk>(p.backup(), "4m");
        QVERIFY(backupDisk->mounted());
    }
    const QString name = kind == "link" ? "lib/libx.so"
        : kind == "owner"               ? "secret.cfg"
        : kind == "group"               ? "shared.cfg"
                                        : "app.bin";
    const QString entry = p.path + "/" + name;
    QByteArray native = QFile::encodeName(entry);
    if (kind == "link") {
        p.writeInstalled("lib/libx.so.1", pattern(3000, 1));
        QVERIFY(QFile::link("libx.so.1", entry));
    } else {
        p.writeInstalled(name, pattern(3000, 1));
    }
    p.writeInstalled("kept.txt", "kept");
    p.writeUpdate(name, pattern(2000, 2));
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    const bool asNobody = (kind == "read-only" || kind == "group") && !underWine();
    const group *users = ::getgrnam("users");
    if (kind == "group" && !users)
        QSKIP("needs the group users");
    if (kind == "read-only")
        QCOMPARE(::chmod(native.constData(), 0444), 0);
    if (kind == "owner") {
        QCOMPARE(::chown(native.constData(), nobodyUid(), nogroupGid()), 0);
        QCOMPARE(::chmod(native.constData(), 0640), 0);
    }
    QString shellLine;
    if (asNobody) {
        QVERIFY(p.useBinaryNobodyMayRun());
        QVERIFY(giveToNobody(p.root));
        shellLine = QStringLiteral("exec setpriv --reuid=nobody --regid=nogroup %1 \"$0\" \"$@\"")
                        .arg(kind == "group" ? "--groups=users" : "--clear-groups");
    }
    if (kind == "group") {
        QCOMPARE(::chown(native.constData(), 0, users->gr_gid), 0);
        QCOMPARE(::chmod(native.constData(), 0664), 0);
    }
    const QString original = describeEntry(entry);
    const QMap<QString, QByteArray> before = p.installedFiles();
    auto noErrors = [](const QStringList &log) {
        return std::none_of(
            log.cbegin(), log.cend(), [](const QString &line) { return line.startsWith("Error: can't"); });
    };

    // The probe fails: the entry comes back as it was.
    Run run = p.run(p.defaultArguments(), shellLine);
    QVERIFY(run.finished);
    QStringList log = p.log();
    QVERIFY2(log.contains(logInvalid) && noErrors(log), qPrintable(log.join('\n')));
    QCOMPARE(describeEntry(entry), original);
    QCOMPARE(p.installedFiles(), before);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);

    // It confirms: the new file stands in its place, with the owner and permissions of the old.
    p.setProbeOutput("update-valid\n");
    QVERIFY(p.ready());
    run = p.run(p.defaultArguments(), shellLine);
    QVERIFY(run.finished);
    log = p.log();
    QVERIFY2(log.contains("The update is valid") && noErrors(log), qPrintable(log.join('\n')));
    QCOMPARE(p.read(entry), pattern(2000, 2));
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(pattern(2000, 2), QCryptographicHash::Sha1).toHex());
    if (kind == "link")
        QVERIFY(!QFileInfo(entry).isSymLink());
    else if (kind == "group")
        QCOMPARE(describeEntry(entry),
            QStringLiteral("file 0664 %1:%2 %3").arg(nobodyUid()).arg(users->gr_gid).arg(digest));
    else
        QCOMPARE(describeEntry(entry), original.left(original.lastIndexOf(' ') + 1) + digest);
    QCOMPARE(describeEntry(p.backup() + "/" + name), original);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 4, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-success" }));
}

void TestApplyUpdate::probeThatDoesNotEnd_data()
{
    QTest::addColumn<QByteArray>("probe"); // what the launcher runs for --is-valid
    QTest::addColumn<bool>("timesOut");

    QTest::newRow("answers, then never ends")
        << QByteArray("echo update-valid; sleep 3600 2>/dev/null & echo $! > \"$root/child.pid\"; wait")
        << true;
    QTest::newRow("closes its output and goes on") << QByteArray(
        "echo update-valid; exec >&-; sleep 3600 2>/dev/null & echo $! > \"$root/child.pid\"; wait")
                                                   << true;
    QTest::newRow("ends, leaving a child that holds its output")
        << QByteArray("echo update-valid; sleep 3600 2>/dev/null & echo $! > \"$root/child.pid\"") << false;
}

void TestApplyUpdate::probeThatDoesNotEnd()
{
    QFETCH(QByteArray, probe);
    QFETCH(bool, timesOut);

    // The launcher program for Wine answers and then never ends; it starts no child.
    const bool windowsLauncher = underWine();
    if (windowsLauncher && QByteArray(QTest::currentDataTag()) != "answers, then never ends")
        QSKIP(needsPosix);

    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeUpdate("app.bin", pattern(2000, 2));
    if (windowsLauncher) {
        p.setProbeOutput("update-valid\n");
        p.writeFile(p.root + "/probe_hang.txt", "");
        p.writeFile(p.root + "/probe_child.txt", "");
    } else {
        p.setLauncherScript(
            QByteArray(launcherScript)
                .replace("exit 0\n", "[ \"$1\" = --is-valid ] && { " + probe + "; }\nexit 0\n"));
        p.setProbeOutput(QByteArray());
    }
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();
    const ProcessFromFile child(p.root + "/child.pid");

    // The build under test waits for minutes; the one with a probe time-out of seconds stands
    // in for it where the time-out is the point.
    const QString quick = qEnvironmentVariable("APPLY_UPDATE_QUICK_PROBE");
    QVERIFY2(
        QFileInfo(quick).isFile(), "APPLY_UPDATE_QUICK_PROBE must name a build with a short probe time-out");
    if (timesOut)
        p.binary = quick;
    const Run run = p.run();
    QVERIFY(run.finished);
    if (!windowsLauncher)
        QTRY_VERIFY_WITH_TIMEOUT(child.pid() > 0, 5000);

    if (timesOut) {
        QCOMPARE(p.log(),
            rollbackLog({ "-- copy file: app.bin", "Error: the launcher did not answer in time" },
                { "-- copy file: app.bin" }, logInvalid));
        QCOMPARE(p.installedFiles(), before);
        QVERIFY(run.elapsedMs >= 4000 + 2000);
        // The launcher is ended, and with it what it started.
        if (!windowsLauncher)
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(child.pid()), 5000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(processesNaming({ QDir(p.root).dirName(), "--hang" }).isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
        QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "302" }));
    } else {
        QCOMPARE(p.log(),
            (QStringList { "Apply update...", "-- copy file: app.bin", "The update is valid", "Finished!" }));
        QVERIFY2(run.elapsedMs < 30000, qPrintable(QString::number(run.elapsedMs)));
        QVERIFY(processAlive(child.pid()));
        QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
        QCOMPARE(p.calls().last(), p.restartCall({ "--apply-success" }));
    }
}

void TestApplyUpdate::entriesThatAreNoFileOrFolder_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("link to a file outside") << "file link";
    QTest::newRow("link to a folder outside") << "folder link";
    QTest::newRow("link to the program folder") << "program link";
    QTest::newRow("link to the update's own folder") << "update link";
    QTest::newRow("named pipe") << "fifo";
}

void TestApplyUpdate::entriesThatAreNoFileOrFolder()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(QString, kind);

    ProgramFolder p;
    const QString outside = p.root + "/outside";
    p.writeFile(outside + "/secret.txt", "not part of the update");
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("sub/data.bin", pattern(3000, 2));
    p.writeUpdate("app.bin", pattern(2000, 3));
    p.writeUpdate("sub/data.bin", pattern(2000, 4));
    QVERIFY(p.ready());
    const QString entry = p.unpacked() + "/sub/entry";
    if (kind == "file link")
        QVERIFY(QFile::link(outside + "/secret.txt", entry));
    else if (kind == "folder link")
        QVERIFY(QFile::link(outside, entry));
    else if (kind == "program link")
        QVERIFY(QFile::link(p.path, entry));
    else if (kind == "update link")
        QVERIFY(QFile::link(p.unpacked(), entry));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0644), 0);
    const QMap<QString, QByteArray> before = p.installedFiles();

    const Run run = p.run();
    QVERIFY(run.finished);
    const QStringList log = p.log();
    QVERIFY2(log.contains("Error: not a file or folder " + entry), qPrintable(log.join('\n')));
    QVERIFY2(log.contains("Error: update not installed"), qPrintable(log.join('\n')));
    QCOMPARE(lastLine(log), QStringLiteral("Finished!"));
    QCOMPARE(p.installedFiles(), before);
    // Nothing of the entry, nor what it points to, came into the program folder or the backup.
    QVERIFY(!QFileInfo::exists(p.path + "/sub/entry"));
    QVERIFY(!QFileInfo::exists(p.backup() + "/sub/entry"));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
    QCOMPARE(p.calls(), QList<QStringList> { p.restartCall({ "--apply-error", "301" }) });
}

void TestApplyUpdate::awkwardNames_data()
{
    QTest::addColumn<QString>("name"); // of the program folder, a file and a folder of the update

    QTest::newRow("spaces") << "my program folder";
    QTest::newRow("Cyrillic letters") << QString::fromUtf8("Программа Тавриль");
    // None of these is in the Russian code page.
    QTest::newRow("outside the Russian code page") << QString::fromUtf8("Δοκιμή ü 中文");
    // Each means something to the Windows command processor.
    QTest::newRow("percent signs") << "%PATH% folder";
    QTest::newRow("ampersand and caret") << "a & b ^ c";
    // With ".bin" the longest name a file may have: no name the copy writes through may be longer.
    QTest::newRow("longest name") << QStringLiteral("long name ").repeated(26).left(251);
}

void TestApplyUpdate::awkwardNames()
{
    QFETCH(QString, name);
    // Beyond the length of a Windows path.
    if (underWine() && name.size() > 200)
        QSKIP(needsPosix);

    ProgramFolder p(name);
    p.writeInstalled(name + ".bin", pattern(3000, 1));
    p.writeInstalled("kept.txt", "kept");
    p.writeUpdate(name + ".bin", pattern(2000, 2));
    p.writeUpdate(name + "/" + name + ".txt", "added");
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    QMap<QString, QByteArray> expected = p.installedFiles();
    expected.insert(name + "/" + name + ".txt", "added");

    // The probe fails first: the replaced file comes back from its copy, the added one stays.
    Run run = p.run();
    QVERIFY(run.finished);
    const QStringList log = p.log();
    QVERIFY2(log.contains("-- copy file: " + name + ".bin") && log.contains("-- copy dir: " + name)
            && log.contains("-- copy file: " + name + ".txt") && log.contains(logInvalid),
        qPrintable(log.join('\n')));
    QCOMPARE(p.read(p.backup() + "/" + name + ".bin"), pattern(3000, 1));
    QCOMPARE(p.installedFiles(), expected);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls(), (QList<QStringList> { p.probeCall(), p.restartCall({ "--apply-error", "302" }) }));

    // Then it answers: the update stays.
    p.setProbeOutput("update-valid\n");
    QVERIFY(p.ready());
    run = p.run();
    QVERIFY(run.finished);
    expected.insert(name + ".bin", pattern(2000, 2));
    QCOMPARE(p.installedFiles(), expected);
    QCOMPARE(lastLine(run.console), "start detached app: " + p.launcherPath());
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 4, launchWaitMs);
    QCOMPARE(p.calls().mid(2), (QList<QStringList> { p.probeCall(), p.restartCall({ "--apply-success" }) }));
}

// A tree of many files, each replacing an installed one: enough console lines to hold a run at
// any of them.
QMap<QString, QByteArray> writeManyFiles(ProgramFolder &p, int count)
{
    QMap<QString, QByteArray> update;
    for (int i = 0; i < count; ++i) {
        const QString name
            = QStringLiteral("dir%1/file-number-%2.bin").arg(i % 3).arg(i, 3, 10, QLatin1Char('0'));
        p.writeInstalled(name, pattern(1000 + 37 * i, char(i)));
        update.insert(name, pattern(900 + 41 * i, char(i + 1)));
        p.writeUpdate(name, update.value(name));
    }
    return update;
}

void TestApplyUpdate::powerCut_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("nextValid"); // whether the probe of the run after the cut confirms

    for (const char *moment : { "after a successful run", "during the probe", "halfway through the copy" }) {
        for (const bool valid : { true, false }) {
            QTest::newRow(
                qPrintable(QStringLiteral("%1, next probe %2").arg(moment, valid ? "confirms" : "fails")))
                << moment << valid;
        }
    }
    // The copy fails at its last file; the power goes halfway through putting the others back.
    QTest::newRow("during the rollback of a failed copy, next probe fails") << "during the rollback" << false;
}

// The power goes 3 s after the moment, when the journal (written every second) holds the renames
// but no file content has been written out by the kernel; then the machine restarts and the next
// run must leave every file whole, and every original back after a failed probe.
void TestApplyUpdate::powerCut()
{
    QFETCH(QString, moment);
    QFETCH(bool, nextValid);

    ProgramFolder p;
    PowerCutDisk disk(p.root + "/disk.img", p.path, "96m");
    if (!disk.mounted())
        QSKIP(qPrintable("no power cut can be made here: " + disk.failure()));
    const bool duringProbe = moment == "during the probe";
    // A launcher that notes its id and never answers; the one for Wine is ended by its name.
    if (duringProbe && !underWine()) {
        p.setLauncherScript(QByteArray(launcherScript)
                                .replace("exit 0\n",
                                    "[ \"$1\" = --is-valid ] && { echo $$ > \"$root/probe.pid\"; "
                                    "exec sleep 3600; }\nexit 0\n"));
    } else {
        p.placeLauncher();
    }
    if (duringProbe && underWine())
        p.writeFile(p.root + "/probe_hang.txt", "");
    p.makeDir(p.unpacked());
    QMap<QString, QByteArray> update = writeManyFiles(p, 300);
    // Larger files too, from 64 KB to 4 MB, and one the update adds.
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("big/file%1.bin").arg(i);
        p.writeInstalled(name, pattern(64 * 1024 << (2 * i), char(i)));
        update.insert(name, pattern(48 * 1024 << (2 * i), char(i + 7)));
        p.writeUpdate(name, update.value(name));
    }
    update.insert("big/added.bin", pattern(200 * 1024, 9));
    p.writeUpdate("big/added.bin", update.value("big/added.bin"));
    QVERIFY(p.ready());
    ::sync();
    auto withoutLauncher = [&](QMap<QString, QByteArray> files) {
        files.remove(p.launcherName);
        return files;
    };
    const QMap<QString, QByteArray> before = withoutLauncher(p.installedFiles());
    QMap<QString, QByteArray> updated = before;
    for (auto it = update.cbegin(); it != update.cend(); ++it)
        updated.insert(it.key(), it.value());

    if (moment == "after a successful run") {
        const Run run = p.run();
        QVERIFY(run.finished);
        QVERIFY2(p.log().contains("The update is valid"), qPrintable(p.log().join('\n')));
        QTest::qWait(3000);
        QVERIFY(disk.cut());
    } else if (duringProbe) {
        QProcess first;
        p.start(first, p.defaultArguments());
        QTRY_VERIFY_WITH_TIMEOUT(p.calls().contains(p.probeCall()), launchWaitMs);
        QTest::qWait(3000);
        QVERIFY(disk.cut());
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        if (underWine()) {
            QVERIFY(killProcessesNaming(QDir(p.root).dirName()) > 0);
        } else {
            const pid_t probe = pid_t(p.read(p.root + "/probe.pid").trimmed().toLongLong());
            QVERIFY(probe > 0);
            ::kill(-probe, SIGKILL);
            ::kill(probe, SIGKILL);
        }
    } else if (moment == "during the rollback") {
        // A file of the update's top folder that the walk meets last, with a folder in its place.
        QString last;
        for (int i = 0; last.isEmpty() && i < 100; ++i) {
            const QString name = QStringLiteral("zz-%1.bin").arg(i);
            p.writeUpdate(name, "in vain");
            // Wine lists in the order of the names.
            if (underWine()
                || QDir(p.unpacked())
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)
                        .last()
                    == name)
                last = name;
            else
                QVERIFY(QFile::remove(p.unpacked() + "/" + name));
        }
        QVERIFY(!last.isEmpty());
        p.makeDir(p.path + "/" + last);
        QVERIFY(p.ready());
        const int copied = update.size() + 1;
        HeldRun held(p);
        QVERIFY(held.started());
        QCOMPARE(held.readCopyLines(copied + 150), copied + 150);
        QVERIFY(held.console().join('\n').contains("Update rollback..."));
        QTest::qWait(3000);
        QVERIFY(disk.cut());
        held.end(SIGKILL);
        QVERIFY(disk.remount());
        QVERIFY(QDir(p.path + "/" + last).removeRecursively());
        QVERIFY(QFile::remove(p.unpacked() + "/" + last));
    } else {
        HeldRun held(p);
        QVERIFY(held.started());
        QCOMPARE(held.readCopyLines(150), 150);
        QTest::qWait(3000);
        QVERIFY(disk.cut());
        held.end(SIGKILL);
    }
    if (moment != "during the rollback")
        QVERIFY(disk.remount());

    if (moment == "after a successful run") {
        // Reported as a success: every installed file is the update's, whole.
        QCOMPARE(withoutLauncher(p.installedFiles()), updated);
    } else {
        QVERIFY(QFileInfo::exists(p.record()));
    }

    if (!underWine())
        p.setLauncherScript(launcherScript);
    QFile::remove(p.root + "/probe_hang.txt");
    p.setProbeOutput(nextValid ? QByteArray("update-valid\n") : QByteArray());
    QVERIFY(p.ready());
    const Run next = p.run();
    QVERIFY(next.finished);
    const QStringList log = p.log();
    QVERIFY2(
        lastLine(log) == "Finished!" && !log.join('\n').contains("Error: can't"), qPrintable(log.join('\n')));
    // After a successful run the update is what a failed probe brings back.
    QMap<QString, QByteArray> expected = nextValid || moment == "after a successful run" ? updated : before;
    // A file that the update added stays after a rollback.
    expected.insert("big/added.bin", update.value("big/added.bin"));
    const QMap<QString, QByteArray> now = withoutLauncher(p.installedFiles());
    QCOMPARE(now.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(now.value(it.key()) == it.value(), qPrintable(it.key()));
    QTRY_VERIFY_WITH_TIMEOUT(!p.calls().isEmpty()
            && p.calls().last()
                == p.restartCall(
                    nextValid ? QStringList { "--apply-success" } : QStringList { "--apply-error", "302" }),
        launchWaitMs);
}

void TestApplyUpdate::failingCalls_data()
{
    QTest::addColumn<QString>("traced"); // the path, below the program folder, whose calls fail
    QTest::addColumn<QString>("inject"); // which calls fail, as strace's -e inject takes them
    QTest::addColumn<QString>("logLine"); // %P for the program folder
    QTest::addColumn<QString>("setup"); // what else the row needs before the run
    QTest::addColumn<bool>("valid"); // whether the probe confirms
    QTest::addColumn<bool>("recordStays"); // whether the run leaves its record for the next

    const QString status = "Error: can't read the status of %P/app.bin: Input/output error";
    QTest::newRow("status of an installed file") << "app.bin"
                                                 << "%%stat:error=EIO" << status << "" << true << false;
    // The first two are the look at what the update replaces and its saving, before anything
    // changes.
    QTest::newRow("status of an installed file, during the copy")
        << "app.bin"
        << "%%stat:error=EIO:when=3+" << status << "" << true << false;
    QTest::newRow("listing of the update")
        << "update_temp/unpacked"
        << "getdents64:error=EIO:when=1"
        << "Error: can't list dir %P/update_temp/unpacked: Input/output error"
        << "" << true << false;
    QTest::newRow("listing of an update folder")
        << "update_temp/unpacked/lib"
        << "getdents64:error=EIO"
        << "Error: can't list dir %P/update_temp/unpacked/lib: Input/output error"
        << "" << true << false;
    QTest::newRow("read of an update file")
        << "update_temp/unpacked/lib/data.bin"
        << "read,copy_file_range:error=EIO"
        << "Error: can't read file %P/update_temp/unpacked/lib/data.bin: Input/output error"
        << "" << true << false;
    QTest::newRow("copy that ends early")
        << "update_temp/unpacked/lib/data.bin"
        << "copy_file_range:retval=0"
        << "Error: can't read file %P/update_temp/unpacked/lib/data.bin: the copy has 0 of its 70000 bytes"
        << "" << true << false;
    // Without it the files below would fail for a reason that is not the real one.
    QTest::newRow("folder of the backup")
        << "update_temp/backup/lib"
        << "mkdir:error=ENOSPC"
        << "Error: can't make folder %P/update_temp/backup/lib: No space left on device"
        << "" << true << false;
    QTest::newRow("status of a temporary name")
        << ".apply_update-part"
        << "%%stat:error=EIO"
        << "Error: can't open (wb) file %P/app.bin: can't read the status of %P/.apply_update-part: "
           "Input/output error"
        << "" << true << false;
    QTest::newRow("folder the update brings") << "empty"
                                              << "mkdir:error=EIO"
                                              << "Error: can't make folder %P/empty: Input/output error"
                                              << "" << true << false;
    QTest::newRow("permissions of a new file")
        << ".apply_update-part"
        << "fchmod:error=EIO"
        << "Error: can't open (wb) file %P/app.bin: can't give it the permissions of the file it replaces: "
           "Input/output error"
        << "umask 077" << true << false;
    QTest::newRow("owner of a new file")
        << ".apply_update-part"
        << "fchown:error=EIO"
        << "Error: can't open (wb) file %P/app.bin: can't give it the owner of the file it replaces: "
           "Input/output error"
        << "owned by nobody" << true << false;
    // A record that may stand must not be taken for none: the update was confirmed, or not.
    QTest::newRow("status of the record")
        << "update_temp/update_record"
        << "%%stat:error=EIO"
        << "Error: can't read the status of %P/update_temp/update_record: Input/output error"
        << "" << true << false;
    // An interrupted run had saved app.bin but never replaced it; an older copy lay in the backup.
    QTest::newRow("status of an unreached file, finishing an interrupted run")
        << "app.bin"
        << "%%stat:error=EIO" << status << "killed first" << false << true;
    // The saving fails at a folder in the backup's way, and so does the flush of its rollback: the
    // next run must still put back only what was moved away, not an older run's copy of app.bin.
    QTest::newRow("flush of a rollback while saving")
        << ""
        << "syncfs:error=EIO"
        << "Error: can't write the files to the disk: the file system of %P: Input/output error"
        << "backup folder in the way" << false << true;
    QTest::newRow("status of a saved copy in a rollback")
        << "update_temp/backup/app.bin"
        << "%%stat:error=EIO"
        << "Error: can't put back file %P/app.bin: can't read the status of %P/update_temp/backup/app.bin: "
           "Input/output error"
        << "" << false << true;
    QTest::newRow("saved copy taken for missing in a rollback")
        << "update_temp/backup/app.bin"
        << "%%stat:error=ENOENT"
        << "Error: can't put back file %P/app.bin: its saved copy %P/update_temp/backup/app.bin is missing"
        << "" << false << true;
}

// A call that fails is never taken for an absent file, the end of a listing or a job done: the
// update is not installed, or the rollback is finished by the next run.
void TestApplyUpdate::failingCalls()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(QString, traced);
    QFETCH(QString, inject);
    QFETCH(QString, logLine);
    QFETCH(QString, setup);
    QFETCH(bool, valid);
    QFETCH(bool, recordStays);
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to make calls fail");

    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("lib/data.bin", pattern(50000, 2));
    p.writeInstalled("lib/other.bin", pattern(100, 3));
    p.writeUpdate("app.bin", pattern(2000, 4));
    p.writeUpdate("lib/data.bin", pattern(70000, 5));
    p.writeUpdate("lib/other.bin", pattern(200, 6));
    p.makeDir(p.unpacked() + "/empty");
    if (!valid)
        p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    if (setup == "owned by nobody")
        QCOMPARE(::chown(QFile::encodeName(p.path + "/app.bin").constData(), nobodyUid(), nogroupGid()), 0);
    const QMap<QString, QByteArray> before = p.installedFiles();
    logLine.replace("%P", p.path);
    if (setup == "backup folder in the way") {
        p.writeFile(p.backup() + "/app.bin", "saved by an earlier run");
        p.makeDir(p.backup() + "/lib/data.bin");
        QVERIFY(p.ready());
    }
    if (setup == "killed first") {
        p.writeFile(p.backup() + "/app.bin", "saved by an earlier run");
        QVERIFY(p.ready());
        QVERIFY(killAsAppBinIsReplaced(p));
        QCOMPARE(p.read(p.path + "/app.bin"), before.value("app.bin"));
    }

    const Run run = p.run(p.defaultArguments(),
        QStringLiteral("%1exec strace -qq -o /dev/null -P '%2' -e inject=%3 \"$0\" \"$@\"")
            .arg(setup == "umask 077" ? "umask 077; " : "", traced.isEmpty() ? p.path : p.path + "/" + traced,
                inject));
    QVERIFY(run.finished);
    QStringList log = p.log();
    QVERIFY2(log.contains(logLine), qPrintable(log.join('\n')));
    QVERIFY2(!log.contains("The update is valid"), qPrintable(log.join('\n')));
    QCOMPARE(lastLine(log), QStringLiteral("Finished!"));
    const bool copyFailed = valid || setup == "killed first" || setup == "backup folder in the way";
    const QStringList failed { "--apply-error", copyFailed ? "301" : "302" };
    QTRY_VERIFY_WITH_TIMEOUT(!p.calls().isEmpty() && p.calls().last() == p.restartCall(failed), launchWaitMs);
    if (!recordStays) {
        QVERIFY2(log.contains("Error: update not installed"), qPrintable(log.join('\n')));
        QCOMPARE(p.installedFiles(), before);
        QVERIFY(!QFileInfo::exists(p.record()));
        return;
    }
    // The rollback could not do its job: its record stays for the next run, which puts every file
    // back before anything else.
    QVERIFY(QFileInfo::exists(p.record()));
    if (setup == "backup folder in the way")
        QVERIFY(QDir(p.backup() + "/lib/data.bin").removeRecursively());
    const int callsBefore = p.calls().size();
    QVERIFY(p.run().finished);
    log = p.log();
    // Every file went back where only the flush failed.
    const QString warning = logLine.startsWith("Error: can't write the files to the disk")
        ? "Warning: the previous rollback could not put its files on the disk"
        : "Warning: the previous rollback could not put back every file";
    QCOMPARE(log.mid(0, 3), (QStringList { "Apply update...", warning, "Update rollback..." }));
    QVERIFY2(!log.join('\n').contains("Error: can't"), qPrintable(log.join('\n')));
    QCOMPARE(p.installedFiles(), before);
    QVERIFY(!QFileInfo::exists(p.record()));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), callsBefore + 2, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "302" }));
}

// A write to the log, and one to the console, fails as on a full disk: every later line is still
// written, the rollback's and the last one included.
void TestApplyUpdate::linesAfterAFailedWrite()
{
    if (underWine())
        QSKIP(needsPosix);
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to make writes fail");

    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeUpdate("app.bin", pattern(2000, 2));
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    const QString console = p.root + "/console.txt";
    // The first line reaches the console but not the log; the second reaches neither.
    const Run run = p.run(p.defaultArguments(),
        QStringLiteral("exec strace -qq -o /dev/null -P '%1/apply_update_log.txt' -P '%2' -e trace=write "
                       "-e inject=write:error=ENOSPC:when=2..3 \"$0\" \"$@\" > '%2'")
            .arg(p.path, console));
    QVERIFY(run.finished);
    const QStringList expected
        = rollbackLog({ "-- copy file: app.bin" }, { "-- copy file: app.bin" }, logInvalid);
    QCOMPARE(p.log(), expected.mid(1));
    QCOMPARE(lines(p.read(console)),
        QStringList { expected.first() } + expected.mid(2)
            + QStringList { "start detached app: " + p.launcherPath() });
    QVERIFY(p.read(p.path + "/app.bin") == pattern(3000, 1));
}

void TestApplyUpdate::stopSignalsStopNothing_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("terminal closed") << int(SIGHUP);
    QTest::newRow("Ctrl+\\\\") << int(SIGQUIT);
    QTest::newRow("asked to end") << int(SIGTERM);
}

// The signal comes halfway through the copy; the run goes on to its end.
void TestApplyUpdate::stopSignalsStopNothing()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(int, signal);

    ProgramFolder p;
    const QMap<QString, QByteArray> update = writeManyFiles(p, 300);
    QVERIFY(p.ready());
    QMap<QString, QByteArray> expected = p.installedFiles();
    for (auto it = update.cbegin(); it != update.cend(); ++it)
        expected.insert(it.key(), it.value());

    HeldRun held(p);
    QVERIFY(held.started());
    QCOMPARE(held.readCopyLines(100), 100);
    QCOMPARE(::kill(held.pid(), signal), 0);
    QCOMPARE(held.finish(), 0);
    QCOMPARE(lastLine(p.log()), QStringLiteral("Finished!"));
    QVERIFY(p.log().contains("The update is valid"));
    QCOMPARE(p.installedFiles(), expected);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-success" }));
}

void TestApplyUpdate::updateBringingOwnNamesIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("relative"); // a file the update brings below that name

    QTest::newRow("update_temp") << "update_temp"
                                 << "update_temp/backup/app.bin";
    QTest::newRow("the log") << "apply_update_log.txt"
                             << "apply_update_log.txt";
}

void TestApplyUpdate::updateBringingOwnNamesIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, relative);

    ProgramFolder p;
    p.writeInstalled("app.bin", "installed");
    p.writeFile(p.backup() + "/app.bin", "saved by an earlier run");
    p.writeUpdate("app.bin", "new");
    p.writeUpdate(relative, "not the update's to write");
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();

    QVERIFY(p.run().finished);
    QCOMPARE(p.log(),
        (QStringList { "Apply update...",
            "Error: the update brings " + p.unpacked() + "/" + name
                + ", a name apply_update keeps for itself",
            "Error: update not installed", "Finished!" }));
    QCOMPARE(p.installedFiles(), before);
    QCOMPARE(p.read(p.backup() + "/app.bin"), QByteArray("saved by an earlier run"));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "301" }));
}

void TestApplyUpdate::addedFilesTakeTheUpdatesPermissions_data()
{
    QTest::addColumn<int>("mode"); // of the update's file
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expected");

    QTest::newRow("program") << 0755 << 022 << 0755;
    QTest::newRow("script under a stricter umask") << 0755 << 027 << 0750;
    QTest::newRow("plain file") << 0644 << 022 << 0644;
    QTest::newRow("read-only file") << 0444 << 022 << 0444;
}

// As cp makes a new file; a file that replaces one keeps the installed file's permissions.
void TestApplyUpdate::addedFilesTakeTheUpdatesPermissions()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(int, mode);
    QFETCH(int, umask);
    QFETCH(int, expected);

    ProgramFolder p;
    p.writeUpdate("bin/tool", "#!/bin/sh\necho tool\n");
    QVERIFY(p.ready());
    QCOMPARE(::chmod(QFile::encodeName(p.unpacked() + "/bin/tool").constData(), mode_t(mode)), 0);

    const Run run = p.run(p.defaultArguments(),
        QStringLiteral("umask %1; exec \"$0\" \"$@\"").arg(umask, 3, 8, QLatin1Char('0')));
    QVERIFY(run.finished);
    QVERIFY(p.log().contains("The update is valid"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(p.path + "/bin/tool").constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), expected);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
}

namespace {

const char runAsNobody[] = "exec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$0\" \"$@\"";

// A program folder of nobody's, with app.bin and sys/x.bin each replaced by the update, that
// nobody's runs update.
void prepareSysFolderOfNobodys(ProgramFolder &p)
{
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("sys/x.bin", pattern(3000, 2));
    p.writeUpdate("app.bin", pattern(2000, 3));
    p.writeUpdate("sys/x.bin", pattern(2000, 4));
    QVERIFY(p.useBinaryNobodyMayRun());
    QVERIFY(p.ready());
    QVERIFY(giveToNobody(p.root));
}

} // namespace

// The folder of a file is root's: the copy saves the file but cannot replace it, and the rollback
// finds it as it was. Nothing to put back and no failure: the record goes.
void TestApplyUpdate::fileTheCopyCouldNotReplace()
{
    if (underWine())
        QSKIP(needsPosix);
    if (::geteuid() != 0)
        QSKIP("changing owners needs root");

    ProgramFolder p;
    prepareSysFolderOfNobodys(p);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(::chown(QFile::encodeName(p.path + "/sys").constData(), 0, 0), 0);
    QCOMPARE(::chown(QFile::encodeName(p.path + "/sys/x.bin").constData(), 0, 0), 0);
    const QMap<QString, QByteArray> before = p.installedFiles();
    const QString installed = p.path + "/sys/x.bin";

    QVERIFY(p.run(p.defaultArguments(), runAsNobody).finished);
    QStringList log = p.log();
    const QString context = log.join('\n');
    QCOMPARE(lastLine(log), QStringLiteral("Finished!"));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
    QVERIFY2(log.contains("Error: can't open (wb) file " + installed + ": "
                 + QString::fromLocal8Bit(std::strerror(EACCES))),
        qPrintable(context));
    QVERIFY2(
        log.contains("Update rollback finished") && !context.contains("can't put back"), qPrintable(context));
    QCOMPARE(p.installedFiles(), before);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "301" }));
    // A later update without that file installs, and hears of no earlier trouble.
    QVERIFY(QDir(p.unpacked() + "/sys").removeRecursively());
    QVERIFY(p.run(p.defaultArguments(), runAsNobody).finished);
    log = p.log();
    QCOMPARE(log,
        (QStringList { "Apply update...", "-- copy file: app.bin", "The update is valid", "Finished!" }));
    QCOMPARE(p.read(p.path + "/app.bin"), pattern(2000, 3));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 3, launchWaitMs);
}

// The launcher takes the right to write into the folder away after the file was replaced: the
// rollback names the file it cannot put back, and the next run, with the right back, puts it back
// first and says why.
void TestApplyUpdate::folderLockedDuringTheProbe()
{
    if (underWine())
        QSKIP(needsPosix);
    if (::geteuid() != 0)
        QSKIP("changing owners needs root");

    ProgramFolder p;
    p.setLauncherScript(
        QByteArray(launcherScript)
            .replace(
                "exit 0\n", "[ \"$1\" = --is-valid ] && chmod 555 \"$(dirname -- \"$0\")/sys\"\nexit 0\n"));
    p.setProbeOutput(QByteArray());
    prepareSysFolderOfNobodys(p);
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QByteArray> before = p.installedFiles();
    const QString installed = p.path + "/sys/x.bin";

    QVERIFY(p.run(p.defaultArguments(), runAsNobody).finished);
    QStringList log = p.log();
    QCOMPARE(lastLine(log), QStringLiteral("Finished!"));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QVERIFY2(log.contains("Error: can't put back file " + installed + ": "
                 + QString::fromLocal8Bit(std::strerror(EACCES))),
        qPrintable(log.join('\n')));
    QCOMPARE(p.read(installed), pattern(2000, 4));
    QCOMPARE(p.read(p.backup() + "/sys/x.bin"), pattern(3000, 2));
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "302" }));

    // Once the folder may be written again, the next run puts the file back first and says why.
    QCOMPARE(::chmod(QFile::encodeName(p.path + "/sys").constData(), 0755), 0);
    p.setLauncherScript(launcherScript);
    QVERIFY(p.ready());
    QVERIFY(giveToNobody(p.path + "/" + p.launcherName));
    QVERIFY(p.run(p.defaultArguments(), runAsNobody).finished);
    log = p.log();
    QCOMPARE(log.mid(0, 3),
        (QStringList { "Apply update...", "Warning: the previous rollback could not put back every file",
            "Update rollback..." }));
    QVERIFY2(!log.join('\n').contains("Error: can't"), qPrintable(log.join('\n')));
    QMap<QString, QByteArray> expected = before;
    expected.insert(p.launcherName, launcherScript);
    QCOMPARE(p.installedFiles(), expected);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 4, launchWaitMs);
}

void TestApplyUpdate::fullDiskAfterAKilledRun_data()
{
    QTest::addColumn<QString>("full"); // what the disk has no more of

    QTest::newRow("no space") << "space";
    QTest::newRow("no inodes") << "inodes";
}

// A run is killed halfway through the copy and the disk then fills up: the next run puts the killed
// run's files back, which needs no room. Whether its own install then finds room depends on what
// putting back freed; its probe fails, so either way the originals stand at its end.
void TestApplyUpdate::fullDiskAfterAKilledRun()
{
    if (underWine())
        QSKIP(needsPosix);
    if (::geteuid() != 0)
        QSKIP("mounting a small disk needs root");
    QFETCH(QString, full);

    ProgramFolder p;
    const SmallDisk disk(p.path, "16m,nr_inodes=2000");
    QVERIFY(disk.mounted());
    p.setLauncherScript(launcherScript);
    p.makeDir(p.unpacked());
    writeManyFiles(p, 300);
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();
    {
        HeldRun held(p);
        QVERIFY(held.started());
        QCOMPARE(held.readCopyLines(100), 100);
        held.end(SIGKILL);
    }
    QVERIFY(p.installedFiles() != before);
    if (full == "space") {
        QFile filler(p.path + "/filler.bin");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) { }
    } else {
        for (int i = 0; QFile(p.path + QStringLiteral("/f%1").arg(i)).open(QIODevice::WriteOnly); ++i) { }
    }

    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    const Run run = p.run();
    QVERIFY(run.finished);
    // The log may find no room; the console has every line.
    const QString context = run.console.join('\n');
    QCOMPARE(run.console.mid(0, 3),
        (QStringList {
            "Apply update...", "Warning: the previous run was interrupted", "Update rollback..." }));
    QVERIFY2(run.console.contains("Update rollback finished") && !context.contains("can't put back"),
        qPrintable(context));
    QVERIFY2(!run.console.contains("The update is valid"), qPrintable(context));
    QMap<QString, QByteArray> now = p.installedFiles();
    for (const QString &key : now.keys()) {
        if (key == "filler.bin" || QRegularExpression("^f[0-9]+$").match(key).hasMatch())
            now.remove(key);
    }
    QCOMPARE(now, before);
    const QStringList outcome = run.console.contains(logInvalid) ? QStringList { "--apply-error", "302" }
                                                                 : QStringList { "--apply-error", "301" };
    QTRY_VERIFY_WITH_TIMEOUT(
        !p.calls().isEmpty() && p.calls().last() == p.restartCall(outcome), launchWaitMs);
}

void TestApplyUpdate::damagedRecord_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("trusted"); // whether the record is still acted on

    QTest::newRow("zeros at the end") << "zeros at the end" << false;
    QTest::newRow("zeros in the middle") << "zeros in the middle" << false;
    QTest::newRow("an empty name") << "empty name" << false;
    QTest::newRow("an absolute name") << "absolute name" << false;
    QTest::newRow("a name that climbs out") << "climbing name" << false;
    // What a power cut leaves where a note was being added: the note is left out.
    QTest::newRow("zeros after the last line") << "zeros after" << true;
    // An older apply_update noted its moves without the moving file's stamp.
    QTest::newRow("a note without a stamp") << "note without a stamp" << true;
}

// The record of a run killed mid-copy is damaged by hand, or as a power cut would damage it. A
// record that cannot be trusted changes nothing and says why.
void TestApplyUpdate::damagedRecord()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(QString, damage);
    QFETCH(bool, trusted);
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to stop apply_update");

    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("lib/data.bin", pattern(5000, 2));
    p.writeUpdate("app.bin", pattern(2000, 3));
    p.writeUpdate("lib/data.bin", pattern(6000, 4));
    p.writeFile(p.root + "/outside.bin", "outside");
    QVERIFY(p.ready());
    QVERIFY(killAsAppBinIsReplaced(p));
    const QMap<QString, QByteArray> left = p.installedFiles();

    QByteArray record = p.read(p.record());
    QVERIFY(record.contains(":app.bin\n"));
    const QByteArray zeros(6, '\0');
    auto rename = [&](const QByteArray &to) {
        const QByteArray from = QByteArray::number(int(strlen("app.bin"))) + ":app.bin\n";
        record.replace(from, QByteArray::number(to.size()) + ":" + to + "\n");
    };
    if (damage == "zeros at the end")
        record.replace(record.size() - zeros.size(), zeros.size(), zeros);
    else if (damage == "zeros in the middle")
        record.replace(record.size() / 2, zeros.size(), zeros);
    else if (damage == "empty name")
        rename(QByteArray());
    else if (damage == "absolute name")
        rename(QFile::encodeName(p.root + "/outside.bin"));
    else if (damage == "climbing name")
        rename("../outside.bin");
    else if (damage == "zeros after")
        record.append(QByteArray(512, '\0'));
    else
        record.append("moved 7:app.bin\n");
    p.writeFile(p.record(), record);
    QVERIFY(p.ready());

    const Run run = p.run();
    QVERIFY(run.finished);
    const QStringList log = p.log();
    QCOMPARE(p.read(p.root + "/outside.bin"), QByteArray("outside"));
    if (trusted) {
        QVERIFY2(log.mid(0, 3)
                    == (QStringList { "Apply update...", "Warning: the previous run was interrupted",
                        "Update rollback..." })
                && log.contains("The update is valid") && !log.join('\n').contains("Error"),
            qPrintable(log.join('\n')));
        QCOMPARE(p.read(p.path + "/app.bin"), pattern(2000, 3));
        QVERIFY(!QFileInfo::exists(p.record()));
        QTRY_VERIFY_WITH_TIMEOUT(
            !p.calls().isEmpty() && p.calls().last() == p.restartCall({ "--apply-success" }), launchWaitMs);
        return;
    }
    QVERIFY2(log.size() == 4
            && log[1].startsWith("Error: the record of the previous run is damaged: " + p.record() + ": "),
        qPrintable(log.join('\n')));
    QCOMPARE(log.mid(2), (QStringList { "Error: update not installed", "Finished!" }));
    // Nothing changed: not the files, not the record.
    QCOMPARE(p.installedFiles(), left);
    QCOMPARE(p.read(p.record()), record);
    QTRY_VERIFY_WITH_TIMEOUT(
        !p.calls().isEmpty() && p.calls().last() == p.restartCall({ "--apply-error", "301" }), launchWaitMs);
}

void TestApplyUpdate::flushedBeforeEachStepThatNeedsIt_data()
{
    QTest::addColumn<bool>("linksRefused");
    // "files left" or "none left": the traced run is a later one that finishes a killed rollback,
    // and that is what the rollback left to do. "first note fails": its write fails as on a full
    // disk, and may have left part of a line.
    QTest::addColumn<QString>("variant");

    QTest::newRow("saved by second names") << false << "";
    // The originals move into the backup and back.
    QTest::newRow("links refused") << true << "";
    QTest::newRow("links refused, the first note fails") << true << "first note fails";
    QTest::newRow("rollback finished by a later run, files left") << true << "files left";
    // Everything is back, but the killed run never flushed it.
    QTest::newRow("rollback finished by a later run, none left") << false << "none left";
}

// A traced run, whose probe fails, is held against what a file system that keeps no order of its
// own (ext2, FAT) could lose at a power cut: a change of a folder's entries is on the disk only once
// that folder, or its whole file system, was flushed after it; file content only after a flush of
// the file or its file system. Each step that a later run's rollback relies on must find what it
// rests on flushed. A run that finishes a killed rollback knows nothing of what the killed one
// flushed.
void TestApplyUpdate::flushedBeforeEachStepThatNeedsIt()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(bool, linksRefused);
    QFETCH(QString, variant);
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to trace apply_update");
    const QString finishing = variant.endsWith(" left") ? variant : QString();

    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("lib/data.bin", pattern(50000, 2));
    p.writeUpdate("app.bin", pattern(2000, 3));
    p.writeUpdate("lib/data.bin", pattern(70000, 4));
    // A finishing run would remove an added file, and flush its folder for that alone.
    if (finishing != "none left")
        p.writeUpdate("lib/added.bin", pattern(100, 5));
    // Older runs' copies at the names this run saves to.
    QSet<QString> staleCopies { p.backup() + "/app.bin", p.backup() + "/lib/data.bin" };
    for (const QString &stale : staleCopies)
        p.writeFile(stale, "saved by an earlier run");
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    QMap<QString, QByteArray> expected = p.installedFiles();
    QString faults = linksRefused ? "-e inject=link,linkat:error=EOPNOTSUPP" : "";
    if (!finishing.isEmpty()) {
        // Killed as the second saved file is to move back (the ninth rename, after the record's two
        // states, two moves away and three copies), or as it drops its record.
        const QString kill = finishing == "files left"
            ? QStringLiteral("-e inject=rename:signal=KILL:when=9")
            : QStringLiteral("-P '%1' -e inject=unlink:signal=KILL:when=1").arg(p.record());
        const Run killed = p.run(p.defaultArguments(),
            QStringLiteral("exec strace -qq -o /dev/null %1 %2 \"$0\" \"$@\"").arg(faults, kill));
        QVERIFY(killed.finished && killed.exitCode == -1);
        QVERIFY(QFileInfo::exists(p.record()));
        QMap<QString, QByteArray> now = p.installedFiles();
        now.remove("lib/added.bin");
        QCOMPARE(now == expected, finishing == "none left");
        staleCopies.clear();
        // The traced run finishes the rollback, then refuses its own update.
        QVERIFY(QFile::link("/nowhere", p.unpacked() + "/refused.link"));
    } else {
        expected.insert("lib/added.bin", pattern(100, 5));
    }
    // The fifth write: after the console's first line, the log's (its text and its line end), and
    // the record.
    if (variant == "first note fails")
        faults += " -e inject=write:error=ENOSPC:when=5";
    const QString traceFile = p.root + "/trace.txt";
    const Run run = p.run(p.defaultArguments(),
        QStringLiteral("exec strace -qq -y -s 64 -o '%1' -e trace=write,copy_file_range,rename,link,linkat,"
                       "unlink,mkdir,fsync,fdatasync,syncfs %2 \"$0\" \"$@\"")
            .arg(traceFile, faults));
    QVERIFY(run.finished);
    QCOMPARE(lastLine(p.log()), QStringLiteral("Finished!"));
    QCOMPARE(p.installedFiles(), expected);
    QVERIFY(!QFileInfo::exists(p.record()));

    const QString updateTemp = p.path + "/update_temp";
    const QString record = p.record(), backup = p.backup();
    auto parentOf = [](const QString &path) { return path.left(path.lastIndexOf(QLatin1Char('/'))); };
    // What belongs to the installation: the program folder's files and the backup, not the record,
    // the lock or the log.
    auto isProgramEntry = [&](const QString &path) {
        return path.startsWith(p.path + "/") && parentOf(path) != updateTemp
            && !path.startsWith(p.unpacked() + "/") && path != p.path + "/apply_update_log.txt";
    };
    auto isInstalled = [&](const QString &path) {
        return path.startsWith(p.path + "/") && !path.startsWith(updateTemp + "/")
            && path != p.path + "/apply_update_log.txt";
    };
    const QRegularExpression callPattern(QStringLiteral("^(\\w+)\\((.*)\\) += (-?\\d+)"));
    // A quoted path, which strace may cut short.
    const QRegularExpression stringPattern(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\"?"));
    const QRegularExpression fdPattern(QStringLiteral("\\d+<([^>]*)>"));

    // Entries made, renamed or removed since their folder was last flushed.
    QSet<QString> pending, saved;
    // What a finishing run finds was changed, unflushed, by the killed one.
    bool updateOnDisk = !finishing.isEmpty(), stateOnDisk = true, dataOnDisk = finishing.isEmpty(),
         temporaryOnDisk = true, noteOnDisk = true;
    // A note failed, and the record was not written anew since.
    bool rollingBack = false, torn = false;
    int notes = 0, movedBack = 0, movedAway = 0, replaced = 0, savedCount = 0, recordDropped = 0,
        failedNotes = 0;
    QStringList violations;
    for (const QString &line : lines(p.read(traceFile))) {
        const QRegularExpressionMatch call = callPattern.match(line);
        if (!call.hasMatch())
            continue;
        const QString name = call.captured(1), arguments = call.captured(2);
        // Part of a failed note may stand: a note after it would follow a half line.
        if (name == "write" && fdPattern.match(arguments).captured(1) == record) {
            if (torn)
                violations << "a note added after one that failed: " + line;
            if (call.captured(3).toLongLong() < 0) {
                torn = true;
                ++failedNotes;
            }
        }
        if (call.captured(3).toLongLong() < 0)
            continue;
        QStringList paths;
        for (auto it = stringPattern.globalMatch(arguments); it.hasNext();)
            paths << it.next().captured(1);
        const QString fd = fdPattern.match(arguments).captured(1);
        if (name == "syncfs") {
            pending.clear();
            updateOnDisk = stateOnDisk = dataOnDisk = noteOnDisk = true;
            continue;
        }
        if (name == "fsync" || name == "fdatasync") {
            for (const QString &entry : QSet<QString>(pending)) {
                if (parentOf(entry) == fd)
                    pending.remove(entry);
            }
            if (fd == updateTemp)
                stateOnDisk = true;
            if (fd == record)
                noteOnDisk = true;
            if (fd == record + ".new")
                temporaryOnDisk = true;
            if (isProgramEntry(fd))
                dataOnDisk = dataOnDisk && name == "fsync";
            continue;
        }
        if (name == "write" || name == "copy_file_range") {
            // copy_file_range writes to its second descriptor.
            QRegularExpressionMatchIterator fds = fdPattern.globalMatch(arguments);
            if (name == "copy_file_range" && fds.hasNext())
                fds.next();
            const QString written = name == "write" || !fds.hasNext() ? fd : fds.next().captured(1);
            if (line.startsWith("write(1<") && arguments.contains("Update rollback..."))
                rollingBack = true;
            if (written == record) {
                noteOnDisk = false;
                ++notes;
            }
            if (written == record + ".new")
                temporaryOnDisk = false;
            if (isProgramEntry(written))
                dataOnDisk = false;
            continue;
        }
        if (paths.isEmpty())
            continue;
        const QString from = paths.first(), to = paths.last();
        const bool changesProgram = isProgramEntry(from) || isProgramEntry(to);
        if (changesProgram && !updateOnDisk)
            violations << "before the update was on the disk: " + line;
        if (changesProgram && !stateOnDisk)
            violations << "before the record's new state was on the disk: " + line;
        if (name == "rename" && to == record) {
            torn = false;
            if (!temporaryOnDisk)
                violations << "the record renamed before its content was on the disk: " + line;
            stateOnDisk = false;
        }
        if (((name == "rename" && to == record) || (name == "unlink" && from == record))
            && (!dataOnDisk || std::any_of(pending.cbegin(), pending.cend(), isProgramEntry)))
            violations << "the record changed before the files were on the disk: " + line;
        recordDropped += name == "unlink" && from == record;
        const QString savedAs = backup + to.mid(p.path.size());
        if (name == "rename" && isInstalled(to) && !rollingBack && saved.contains(savedAs)) {
            ++replaced;
            if (pending.contains(savedAs) || pending.contains(to))
                violations << "replaced before its saved copy was on the disk: " + line;
        }
        // A move either way is noted in the record, and the note is on the disk, before it is made.
        if (name == "rename"
            && ((from.startsWith(backup + "/") && isInstalled(to))
                || (isInstalled(from) && to.startsWith(backup + "/")))) {
            if (!noteOnDisk || notes <= movedBack + movedAway)
                violations << "moved before the record noted it: " + line;
            // A move cut in half must find no older copy at its name, nor one whose removal, or
            // whose folder, the disk may lack.
            if (to.startsWith(backup + "/")
                && (staleCopies.contains(to) || pending.contains(to) || pending.contains(parentOf(to))))
                violations << "moved where the disk may still hold an older copy: " + line;
            ++(to.startsWith(backup + "/") ? movedAway : movedBack);
        }
        if (name == "unlink")
            staleCopies.remove(from);
        if (to.startsWith(backup + "/") && (name == "rename" || name == "linkat" || name == "link")) {
            saved << to;
            ++savedCount;
        }
        pending << to;
        if (name == "rename")
            pending << from;
    }
    QVERIFY2(violations.isEmpty(), qPrintable(violations.join('\n')));
    // The checks had something to check.
    const bool checked = variant == "first note fails" ? failedNotes == 1 && movedBack >= 2
        : finishing.isEmpty()
        ? savedCount >= 2 && replaced >= 2 && (!linksRefused || (movedBack >= 2 && movedAway >= 2))
        : recordDropped == 1 && (finishing == "none left" || movedBack >= 1);
    QVERIFY2(checked,
        qPrintable(QStringLiteral("%1 saved, %2 replaced, %3 moved back, record dropped %4 times")
                       .arg(savedCount)
                       .arg(replaced)
                       .arg(movedBack)
                       .arg(recordDropped)));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
}

// Every part a run was writing through that is still there.
QStringList leftoverParts(const QString &dirPath)
{
    QStringList parts;
    QDirIterator it(dirPath, { ".apply_update-part*" }, QDir::Files | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        parts << it.next();
    return parts;
}

void TestApplyUpdate::filesHeldForAMoment_data()
{
    QTest::addColumn<bool>("valid");

    QTest::newRow("probe confirms") << true;
    QTest::newRow("probe fails") << false;
}

// Another program holds every new file of the program folder for 100 ms, as a virus scanner does:
// every move and removal meets it at least once.
void TestApplyUpdate::filesHeldForAMoment()
{
    if (!underWine())
        QSKIP("only Windows refuses to move or remove a file that another program holds");
    QFETCH(bool, valid);

    ProgramFolder p;
    QMap<QString, QByteArray> update = writeManyFiles(p, 24);
    update.insert("dir0/added.bin", pattern(5000, 7));
    p.writeUpdate("dir0/added.bin", update.value("dir0/added.bin"));
    if (!valid)
        p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();

    QProcess holder;
    holder.start(qEnvironmentVariable("APPLY_UPDATE_WINE"),
        { qEnvironmentVariable("APPLY_UPDATE_HOLDER"), windowsPath(p.path) });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(p.root + "/holder_ready.txt"), launchWaitMs);
    const Run run = p.run();
    p.writeFile(p.root + "/holder_stop.txt", "");
    QVERIFY(holder.waitForFinished(30000));
    QVERIFY(run.finished);

    const QStringList log = p.log();
    QVERIFY2(
        !log.join('\n').contains("Error: can't") && lastLine(log) == "Finished!", qPrintable(log.join('\n')));
    QMap<QString, QByteArray> expected = before;
    for (auto it = update.cbegin(); it != update.cend(); ++it) {
        if (valid || !before.contains(it.key()))
            expected.insert(it.key(), it.value());
    }
    const QMap<QString, QByteArray> now = p.installedFiles();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(now.value(it.key()) == it.value(), qPrintable(it.key() + "\n" + log.join('\n')));
    QCOMPARE(now.keys(), expected.keys());
    QCOMPARE(leftoverParts(p.path), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls().last(),
        p.restartCall(valid ? QStringList { "--apply-success" } : QStringList { "--apply-error", "302" }));
}

void TestApplyUpdate::longPaths_data()
{
    QTest::addColumn<QString>("folderName"); // of the program folder
    QTest::addColumn<QString>("subFolder"); // of the update

    // How long the program folder's Windows path is before its own name: "Z:", the temporary
    // folder and "\apply_update_test-XXXXXX\".
    const int rootLength = 2 + QDir::tempPath().size() + 26;
    // Its files lie deeper than 260 characters, in the update and in the program folder.
    QTest::newRow("update folder deeper than 260 characters") << "program" << QString(230, QLatin1Char('s'));
    // update_temp alone passes 260 characters.
    QTest::newRow("program folder of 241 characters") << QString(241 - rootLength, QLatin1Char('p')) << "lib";
}

void TestApplyUpdate::longPaths()
{
    QFETCH(QString, folderName);
    QFETCH(QString, subFolder);

    ProgramFolder p(folderName);
    p.writeInstalled(subFolder + "/app.bin", pattern(3000, 1));
    p.writeInstalled("top.bin", pattern(3000, 2));
    p.writeUpdate(subFolder + "/app.bin", pattern(2000, 3));
    p.writeUpdate(subFolder + "/added.bin", "added");
    p.writeUpdate("top.bin", pattern(2000, 4));
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    QMap<QString, QByteArray> expected = p.installedFiles();
    expected.insert(subFolder + "/added.bin", "added");

    // The probe fails: every file is back, the added one stays.
    QVERIFY(p.run().finished);
    QStringList log = p.log();
    QVERIFY2(log.contains(logInvalid) && !log.join('\n').contains("Error: can't")
            && log.contains("-- copy file: app.bin"),
        qPrintable(log.join('\n')));
    QCOMPARE(p.installedFiles(), expected);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);

    // It confirms: the update stands.
    p.setProbeOutput("update-valid\n");
    QVERIFY(p.ready());
    QVERIFY(p.run().finished);
    log = p.log();
    QVERIFY2(
        log.contains("The update is valid") && !log.join('\n').contains("Error"), qPrintable(log.join('\n')));
    expected.insert(subFolder + "/app.bin", pattern(2000, 3));
    expected.insert("top.bin", pattern(2000, 4));
    QCOMPARE(p.installedFiles(), expected);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 4, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-success" }));
}

// A run is killed during its probe; the next update spells a file's name in other letters.
void TestApplyUpdate::letterCaseAfterAKilledRun()
{
    if (!underWine())
        QSKIP("letter case tells names apart on Linux");

    ProgramFolder p;
    p.writeInstalled("Lib.dll", pattern(3000, 1));
    p.writeInstalled("app.bin", pattern(3000, 2));
    p.writeUpdate("Lib.dll", pattern(2000, 3));
    p.writeUpdate("app.bin", pattern(2000, 4));
    p.writeFile(p.root + "/probe_hang.txt", "");
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();

    QProcess first;
    p.start(first, p.defaultArguments());
    QTRY_VERIFY_WITH_TIMEOUT(p.calls().contains(p.probeCall()), launchWaitMs);
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(killProcessesNaming(QDir(p.root).dirName()) > 0);
    QCOMPARE(p.read(p.path + "/Lib.dll"), pattern(2000, 3));

    QVERIFY(QFile::rename(p.unpacked() + "/Lib.dll", p.unpacked() + "/lib.dll"));
    QVERIFY(QFile::remove(p.root + "/probe_hang.txt"));
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    QVERIFY(p.run().finished);
    const QStringList log = p.log();
    QCOMPARE(log.mid(0, 2), (QStringList { "Apply update...", "Warning: the previous run was interrupted" }));
    QVERIFY2(
        log.contains(logInvalid) && !log.join('\n').contains("Error: can't"), qPrintable(log.join('\n')));
    // One file under either spelling, the original.
    const QStringList names = QDir(p.path).entryList({ "lib.dll" }, QDir::Files);
    QCOMPARE(names.size(), 1);
    QMap<QString, QByteArray> now = p.installedFiles();
    now.insert("Lib.dll", now.take(names.first()));
    QCOMPARE(now, before);
    QTRY_VERIFY_WITH_TIMEOUT(p.calls().last() == p.restartCall({ "--apply-error", "302" }), launchWaitMs);
}

void TestApplyUpdate::volumeWithoutHardLinks_data()
{
    QTest::addColumn<QString>("volume"); // "fat": a FAT image; "refused": links refused by strace
    QTest::addColumn<bool>("valid");
    // "killed": between the move of the original and that of the new file, and then the times the
    // record noted shifted by an hour (as a change of time zone shows them on FAT) or by a second;
    // "move fails": the first move into the backup, so that a copy is saved in its place.
    QTest::addColumn<QString>("fault");

    QTest::newRow("FAT, probe confirms") << "fat" << true << "";
    QTest::newRow("FAT, probe fails") << "fat" << false << "";
    QTest::newRow("links refused, probe confirms") << "refused" << true << "";
    QTest::newRow("links refused, probe fails") << "refused" << false << "";
    QTest::newRow("links refused, killed between the two moves") << "refused" << false << "killed";
    QTest::newRow("links refused, killed, noted an hour apart") << "refused" << false << "killed, an hour";
    QTest::newRow("links refused, killed, noted a second apart") << "refused" << false << "killed, a second";
    QTest::newRow("links refused, the first move fails") << "refused" << false << "move fails";
}

// Where a file system has no second names, the original moves into the backup folder and back:
// neither the copy nor the rollback needs room for it.
void TestApplyUpdate::volumeWithoutHardLinks()
{
    QFETCH(QString, volume);
    QFETCH(bool, valid);
    QFETCH(QString, fault);
    const bool killed = fault.startsWith("killed");
    if (volume == "refused" && underWine())
        QSKIP(needsPosix);

    ProgramFolder p;
    std::unique_ptr<PowerCutDisk> fat;
    if (volume == "fat") {
        if (::geteuid() != 0)
            QSKIP("mounting a FAT image needs root");
        fat = std::make_unique<PowerCutDisk>(p.root + "/fat.img", p.path, "64m", "vfat");
        if (!fat->mounted())
            QSKIP(qPrintable("no FAT file system can be mounted here: " + fat->failure()));
        p.placeLauncher();
        p.makeDir(p.unpacked());
    }
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("lib/data.bin", pattern(50000, 2));
    p.writeUpdate("app.bin", pattern(2000, 3));
    p.writeUpdate("lib/data.bin", pattern(70000, 4));
    p.writeUpdate("lib/added.bin", "added");
    if (!valid)
        p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();
    struct stat original;
    QCOMPARE(::stat(QFile::encodeName(p.path + "/app.bin").constData(), &original), 0);
    QString shellLine;
    if (volume == "refused") {
        shellLine = QStringLiteral(
            "exec strace -qq -o /dev/null -e inject=link,linkat:error=EOPNOTSUPP %1 \"$0\" \"$@\"")
                        .arg(killed               ? "-e inject=rename:signal=KILL:when=5"
                                : fault.isEmpty() ? ""
                                                  // The second rename: the first is the record's.
                                                  : "-e inject=rename:error=EBUSY:when=2");
    }

    const Run run = p.run(p.defaultArguments(), shellLine);
    QVERIFY(run.finished);
    QMap<QString, QByteArray> expected = before;
    expected.insert("lib/added.bin", "added");
    if (killed) {
        // Killed at the fifth rename: after the record, both originals moving away and the record
        // again, as the first new file was to take its place. The originals are in the backup and
        // no new file in their place; the next run finishes from the record.
        QCOMPARE(run.exitCode, -1);
        QVERIFY(!QFileInfo::exists(p.path + "/app.bin") && !QFileInfo::exists(p.path + "/lib/data.bin"));
        const qint64 shift = fault.endsWith("hour") ? Q_INT64_C(3600000000)
            : fault.endsWith("second")              ? 1000000
                                                    : 0;
        if (shift) {
            QString record = QString::fromUtf8(p.read(p.record()));
            const QRegularExpression stamp(
                QStringLiteral("^(moved \\d+\\.)(-?\\d+) "), QRegularExpression::MultilineOption);
            int shifted = 0;
            for (auto it = stamp.globalMatch(record); it.hasNext(); ++shifted) {
                const QRegularExpressionMatch match = it.next();
                record.replace(match.capturedStart(2), match.capturedLength(2),
                    QString::number(match.captured(2).toLongLong() + shift));
            }
            QCOMPARE(shifted, 2);
            p.writeFile(p.record(), record.toUtf8());
        }
        p.setProbeOutput(QByteArray());
        QVERIFY(p.run().finished);
        const QStringList log = p.log();
        if (shift == 1000000) {
            // Not the files that moved: named, and nothing is put back in their place.
            QVERIFY2(log.contains("Error: can't put back file " + p.path + "/app.bin: its saved copy "
                         + p.backup() + "/app.bin is not the file this run moved there"),
                qPrintable(log.join('\n')));
            QVERIFY(QFileInfo::exists(p.record()) && !QFileInfo::exists(p.path + "/app.bin"));
            QTRY_VERIFY_WITH_TIMEOUT(
                !p.calls().isEmpty() && p.calls().last() == p.restartCall({ "--apply-error", "301" }),
                launchWaitMs);
            return;
        }
        QCOMPARE(
            log.mid(0, 2), (QStringList { "Apply update...", "Warning: the previous run was interrupted" }));
        QVERIFY2(
            log.contains(logInvalid) && !log.join('\n').contains("Error: can't"), qPrintable(log.join('\n')));
        QCOMPARE(p.installedFiles(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(p.calls().last() == p.restartCall({ "--apply-error", "302" }), launchWaitMs);
        return;
    }
    const QStringList log = p.log();
    QVERIFY2(
        !log.join('\n').contains("Error: can't") && lastLine(log) == "Finished!", qPrintable(log.join('\n')));
    if (valid) {
        expected.insert("app.bin", pattern(2000, 3));
        expected.insert("lib/data.bin", pattern(70000, 4));
        // The originals themselves lie in the backup.
        QCOMPARE(p.read(p.backup() + "/app.bin"), pattern(3000, 1));
        struct stat saved;
        QCOMPARE(::stat(QFile::encodeName(p.backup() + "/app.bin").constData(), &saved), 0);
        QCOMPARE(saved.st_ino, original.st_ino);
        QCOMPARE(saved.st_nlink, nlink_t(1));
        QCOMPARE(p.read(p.backup() + "/lib/data.bin"), pattern(50000, 2));
    }
    QCOMPARE(p.installedFiles(), expected);
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls().last(),
        p.restartCall(valid ? QStringList { "--apply-success" } : QStringList { "--apply-error", "302" }));
}

// An installed file that the update replaces goes away after the update was listed, before it was
// saved: the run stops, and its rollback puts nothing there, least of all an older run's copy.
void TestApplyUpdate::fileGoneBeforeItIsSaved()
{
    if (underWine())
        QSKIP(needsPosix);
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to hold a call back");
    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("lib/data.bin", pattern(5000, 2));
    p.writeUpdate("app.bin", pattern(2000, 3));
    p.writeUpdate("lib/data.bin", pattern(6000, 4));
    p.writeFile(p.backup() + "/app.bin", "saved by an earlier run");
    QVERIFY(p.ready());
    QMap<QString, QByteArray> expected = p.installedFiles();
    expected.remove("app.bin");

    // The record of the saving is held back on its way into place.
    QProcess process;
    p.start(process, p.defaultArguments(),
        QStringLiteral("exec strace -qq -o /dev/null -P '%1' -e trace=rename -e "
                       "inject=rename:delay_enter=2000000:when=1 "
                       "\"$0\" \"$@\"")
            .arg(p.record() + ".new"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(p.record() + ".new"), launchWaitMs);
    QVERIFY(QFile::remove(p.path + "/app.bin"));
    QVERIFY(process.waitForFinished(60000));
    const QStringList log = p.log();
    QVERIFY2(log.contains(
                 "Error: can't open (rb) file " + p.path + "/app.bin: it changed after the update was listed")
            && log.contains("Update rollback finished") && lastLine(log) == "Finished!",
        qPrintable(log.join('\n')));
    QCOMPARE(p.installedFiles(), expected);
    QVERIFY(!QFileInfo::exists(p.record()));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "301" }));
}

// The build with a short probe time-out is refused the list of handles to pass on, as Windows 7
// refuses console handles in it: the launcher starts all the same and its answer is read.
void TestApplyUpdate::launcherStartedWithoutAHandleList()
{
    if (!underWine())
        QSKIP("only Windows passes handles on by a list");
    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeUpdate("app.bin", pattern(2000, 2));
    p.binary = qEnvironmentVariable("APPLY_UPDATE_QUICK_PROBE");
    QVERIFY(p.ready());

    const Run run = p.run();
    QVERIFY(run.finished);
    QCOMPARE(p.log(),
        (QStringList { "Apply update...", "-- copy file: app.bin", "The update is valid", "Finished!" }));
    QCOMPARE(p.read(p.path + "/app.bin"), pattern(2000, 2));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
    QCOMPARE(p.calls(), (QList<QStringList> { p.probeCall(), p.restartCall({ "--apply-success" }) }));
}

void TestApplyUpdate::launcherThatCannotStart_data()
{
    QTest::addColumn<QString>("why");

    QTest::newRow("not executable") << "not executable";
    // Windows starts no program by a path of 260 characters or more.
    QTest::newRow("path over the limit") << "long path";
}

// The log says which launcher could not be started and why, then the update is rolled back.
void TestApplyUpdate::launcherThatCannotStart()
{
    QFETCH(QString, why);
    if (underWine() != (why == "long path"))
        QSKIP("the other system's case");

    ProgramFolder p(QStringLiteral("program"),
        why == "long path" ? QString(QString(250, QLatin1Char('l')) + ".exe")
                           : QStringLiteral("launcher.sh"));
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeUpdate("app.bin", pattern(2000, 2));
    QVERIFY(p.ready());
    if (why == "not executable")
        QVERIFY(QFile::setPermissions(p.launcherPath(), QFile::ReadOwner | QFile::WriteOwner));
    const QMap<QString, QByteArray> before = p.installedFiles();

    const Run run = p.run();
    QVERIFY(run.finished);
    const QStringList log = p.log();
    const QString line = "Error: can't start the launcher " + p.launcherPath() + ": ";
    QVERIFY2(log.value(2).startsWith(line) && log.value(2).size() > line.size(), qPrintable(log.join('\n')));
    QCOMPARE(log.mid(3, 2), (QStringList { logInvalid, "Update rollback..." }));
    QCOMPARE(lastLine(log), QStringLiteral("Finished!"));
    QCOMPARE(p.installedFiles(), before);
    QTest::qWait(500);
    QCOMPARE(p.calls(), QList<QStringList>());
}

void TestApplyUpdate::heldWhenOpened_data()
{
    QTest::addColumn<QString>("held"); // below the program folder
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<int>("before"); // how long the run then waits before it ends, at least

    // Both are opened before the run's wait of a second.
    QTest::newRow("lock file") << "update_temp/apply_update.lock" << 1500 << 1000;
    QTest::newRow("log") << "apply_update_log.txt" << 1500 << 1000;
    QTest::newRow("update file") << "update_temp/unpacked/app.bin" << 2800 << 0;
}

// Another program (a scanner, an indexer) holds a file without letting anyone read it when the run
// starts; the run waits for it, and the update is installed.
void TestApplyUpdate::heldWhenOpened()
{
    if (!underWine())
        QSKIP("only Windows lets a program hold a file against reading");
    QFETCH(QString, held);
    QFETCH(int, milliseconds);
    QFETCH(int, before);

    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeUpdate("app.bin", pattern(2000, 2));
    QVERIFY(p.ready());
    QProcess holder;
    holder.start(qEnvironmentVariable("APPLY_UPDATE_WINE"),
        { qEnvironmentVariable("APPLY_UPDATE_HOLDER"), "--hold", windowsPath(p.path + "/" + held),
            QString::number(milliseconds), windowsPath(p.root + "/held.txt") });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(p.root + "/held.txt"), launchWaitMs);

    QElapsedTimer clock;
    clock.start();
    const Run run = p.run();
    QVERIFY(holder.waitForFinished(30000));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // The run waited for the file: it could not have ended sooner.
    QVERIFY2(clock.elapsed() >= milliseconds + before - 300, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(p.log(),
        (QStringList { "Apply update...", "-- copy file: app.bin", "The update is valid", "Finished!" }));
    QCOMPARE(p.read(p.path + "/app.bin"), pattern(2000, 2));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
}

// Unpacked on a folder that tells letter case apart, an update may hold two such names; on Windows
// the second would take the place of the first and of its saved copy.
void TestApplyUpdate::namesThatWindowsTakesForOne()
{
    if (!underWine())
        QSKIP("letter case tells names apart on Linux");
    ProgramFolder p;
    p.writeInstalled("lib/Lib.dll", pattern(3000, 1));
    p.writeUpdate("lib/Lib.dll", pattern(2000, 2));
    p.writeUpdate("lib/lib.dll", pattern(2000, 3));
    QVERIFY(p.ready());
    const QMap<QString, QByteArray> before = p.installedFiles();

    QVERIFY(p.run().finished);
    const QStringList log = p.log();
    const QString lib = p.unpacked() + "/lib/";
    QVERIFY2(log.size() == 4
            && (log[1]
                    == "Error: the update holds both " + lib + "Lib.dll and " + lib
                        + "lib.dll, which are one name on Windows"
                || log[1]
                    == "Error: the update holds both " + lib + "lib.dll and " + lib
                        + "Lib.dll, which are one name on Windows"),
        qPrintable(log.join('\n')));
    QCOMPARE(log.mid(2), (QStringList { "Error: update not installed", "Finished!" }));
    QCOMPARE(p.installedFiles(), before);
    QVERIFY(!QFileInfo::exists(p.record()));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "301" }));
}

// Root runs an update under umask 077 in a program folder of nobody's and is killed halfway. What
// it made in update_temp is nobody's: nobody's next run takes the lock, finishes the rollback from
// root's record and backup, and installs.
void TestApplyUpdate::runByRootLeavesTheFolderToItsOwner()
{
    if (underWine())
        QSKIP(needsPosix);
    if (::geteuid() != 0)
        QSKIP("changing owners needs root");
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to stop apply_update");

    ProgramFolder p;
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeInstalled("lib/data.bin", pattern(500, 2));
    p.writeUpdate("app.bin", pattern(2000, 3));
    p.writeUpdate("lib/data.bin", pattern(600, 4));
    QVERIFY(p.useBinaryNobodyMayRun());
    QVERIFY(p.ready());
    QVERIFY(giveToNobody(p.root));
    QVERIFY(killAsAppBinIsReplaced(p, "umask 077; "));
    for (const QString made : { "", "/backup", "/backup/lib", "/update_record", "/apply_update.lock" }) {
        struct stat st;
        const QString path = p.path + "/update_temp" + made;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY2(st.st_uid == nobodyUid() && st.st_gid == nogroupGid(), qPrintable(path));
    }

    const Run run = p.run(p.defaultArguments(),
        QStringLiteral("exec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$0\" \"$@\""));
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0 && run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    const QStringList log = p.log();
    QVERIFY2(log.contains("Warning: the previous run was interrupted") && log.contains("The update is valid")
            && !log.join('\n').contains("Error"),
        qPrintable(log.join('\n')));
    QCOMPARE(p.read(p.path + "/app.bin"), pattern(2000, 3));
    QCOMPARE(p.read(p.path + "/lib/data.bin"), pattern(600, 4));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
}

void TestApplyUpdate::noLinkRedirectsAWriteOrARead_data()
{
    QTest::addColumn<QString>("link");

    QTest::newRow("the log is a link to an outside file") << "log";
    // Between the walk and the open, as a strace delay holds the open back.
    QTest::newRow("an update file swapped for a link to a root-only file") << "update file";
}

void TestApplyUpdate::noLinkRedirectsAWriteOrARead()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(QString, link);
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to hold a call back");

    ProgramFolder p;
    const QByteArray secret = "root's alone\n";
    p.writeFile(p.root + "/secret.txt", secret);
    p.writeInstalled("app.bin", pattern(3000, 1));
    p.writeUpdate("app.bin", pattern(2000, 2));
    QVERIFY(p.ready());
    QVERIFY(QFile::setPermissions(p.root + "/secret.txt", QFile::ReadOwner));
    const QMap<QString, QByteArray> before = p.installedFiles();
    auto holdsTheSecret = [&](const QString &dirPath) {
        QDirIterator it(dirPath, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (p.read(it.next()).contains(secret))
                return true;
        }
        return false;
    };

    if (link == "log") {
        QVERIFY(QFile::link(p.root + "/secret.txt", p.path + "/apply_update_log.txt"));
        const Run run = p.run();
        QVERIFY(run.finished);
        QCOMPARE(p.read(p.root + "/secret.txt"), secret);
        QVERIFY(!QFileInfo(p.path + "/apply_update_log.txt").isSymLink());
        QCOMPARE(p.log(),
            (QStringList { "Apply update...", "-- copy file: app.bin", "The update is valid", "Finished!" }));
        QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 2, launchWaitMs);
        return;
    }
    QProcess process;
    p.start(process, p.defaultArguments(),
        QStringLiteral(
            "exec strace -qq -o /dev/null -P '%1' -e trace=openat -e inject=openat:delay_enter=2000000 "
            "\"$0\" \"$@\"")
            .arg(p.unpacked() + "/app.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(p.log().contains("-- copy file: app.bin"), launchWaitMs);
    QVERIFY(QFile::remove(p.unpacked() + "/app.bin"));
    QVERIFY(QFile::link(p.root + "/secret.txt", p.unpacked() + "/app.bin"));
    QVERIFY(process.waitForFinished(60000));
    const QStringList log = p.log();
    QVERIFY2(log.contains("Error: can't open (rb) file " + p.unpacked()
                 + "/app.bin: " + QString::fromLocal8Bit(std::strerror(ELOOP))),
        qPrintable(log.join('\n')));
    QCOMPARE(p.installedFiles(), before);
    QVERIFY(!holdsTheSecret(p.backup()));
    QTRY_COMPARE_WITH_TIMEOUT(p.calls().size(), 1, launchWaitMs);
    QCOMPARE(p.calls().last(), p.restartCall({ "--apply-error", "301" }));
}

namespace {

// Puts the folder's own entries on the disk, and nothing else: an fsync of the folder.
bool syncFolder(const QString &dirPath)
{
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY);
    const bool done = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

} // namespace

void TestApplyUpdate::noJournal_data()
{
    // strace's options that kill the first run; %P limits what they count, and the links they
    // refuse, to the calls that touch the record or a name of a replaced file.
    QTest::addColumn<QString>("killed");
    QTest::addColumn<bool>("linksRefused"); // on every run, so that files move into the backup and back
    QTest::addColumn<bool>("olderCopies"); // an older run's copy (v0) of each file lies in the backup
    // A run after the killed one finishes its rollback, then refuses an update that brings a link.
    QTest::addColumn<bool>("runBetween");
    QTest::addColumn<QString>("flushed"); // the one folder flushed before the cut ("." the program folder)
    // The version of each file in the order of the copy, and of its saved copy, once the first run
    // is killed: v0 an older run's copy, v1 the installed file, v2 the update's, "-" none.
    QTest::addColumn<QString>("atKill");
    QTest::addColumn<bool>("lossMayBeNamed"); // a file that is not back may be named by an Error line

    // Killed at the rollback's last flush (those of the update, the saving and the copy came
    // before): every file is back, in memory.
    QTest::newRow("rollback finished by a later run, every file already back")
        << "-e inject=syncfs:signal=KILL:when=4" << false << false << true << ""
        << "v1 v1 v1 v1 v1 / v1 v1 v1 v1 v1" << false;
    // Killed as it opens the record to note the second move away: the first file's move into the
    // backup is the last change it made, and the older copies went before it.
    QTest::newRow("saving's move cut, program folder flushed")
        << "%P -e inject=openat:signal=KILL:when=2" << true << true << false << "."
        << "- v1 v1 v1 v1 / v1 - - - -" << true;
    // Killed as it opens the record to note the second move back, after five notes of moves away:
    // the first file's move back is the last change it made.
    QTest::newRow("rollback's move back cut, backup folder flushed")
        << "%P -e inject=openat:signal=KILL:when=7" << true << false << false << "update_temp/backup"
        << "v1 v2 v2 v2 v2 / - v1 v1 v1 v1" << true;
}

// Without a journal a folder's entries reach the disk when that folder is flushed, each folder by
// itself: a move between two folders may arrive half, and what no flush covered not at all. The
// power goes at a kill, the disk holding what it held then (a copy of its image), and the machine
// restarts from that copy as e2fsck mends it. The next run must bring every replaced file back
// (v1), or name the one it cannot, keep the record and tell the launcher of the failure.
void TestApplyUpdate::noJournal()
{
    if (underWine())
        QSKIP(needsPosix);
    QFETCH(QString, killed);
    QFETCH(bool, linksRefused);
    QFETCH(bool, olderCopies);
    QFETCH(bool, runBetween);
    QFETCH(QString, flushed);
    QFETCH(QString, atKill);
    QFETCH(bool, lossMayBeNamed);
    QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(), "strace is needed to kill a run at a call");

    ProgramFolder p;
    PowerCutDisk disk(p.root + "/disk.img", p.path, "32m", "ext4-nojournal");
    if (!disk.mounted())
        QSKIP(qPrintable("no power cut can be made here: " + disk.failure()));
    p.placeLauncher();
    p.makeDir(p.unpacked());
    // Each version of a file has a size of its own: v0, v1, v2.
    QMap<QString, QList<QByteArray>> versions;
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("file%1.bin").arg(i);
        versions.insert(name,
            { pattern(1000 + 100 * i, char(i)), pattern(3000 + 100 * i, char(i + 10)),
                pattern(5000 + 100 * i, char(i + 20)) });
        p.writeInstalled(name, versions[name][1]);
        p.writeUpdate(name, versions[name][2]);
        if (olderCopies)
            p.writeFile(p.backup() + "/" + name, versions[name][0]);
    }
    p.setProbeOutput(QByteArray());
    QVERIFY(p.ready());
    QVERIFY(disk.flush());
    const QStringList order = listingOrder(p.unpacked());
    auto versionsIn = [&](const QString &dirPath) {
        QStringList found;
        for (const QString &name : order) {
            const int version = versions.value(name).indexOf(p.read(dirPath + "/" + name));
            found << (!QFileInfo::exists(dirPath + "/" + name) ? QStringLiteral("-")
                    : version < 0                              ? QStringLiteral("?")
                                                               : "v" + QString::number(version));
        }
        return found.join(' ');
    };
    QString traced = "-P '" + p.record() + "'";
    for (const QString &name : order)
        traced += QStringLiteral(" -P '%1/%2' -P '%3/%2'").arg(p.path, name, p.backup());
    auto strace = [&](const QString &options) {
        return QStringLiteral("exec strace -qq -o /dev/null %1 %2 \"$0\" \"$@\"")
            .arg(linksRefused ? "-e inject=link,linkat:error=EOPNOTSUPP" : "", options);
    };

    const Run first = p.run(p.defaultArguments(), strace(killed.replace("%P", traced)));
    QVERIFY(first.finished);
    QCOMPARE(first.exitCode, -1);
    QVERIFY(QFileInfo::exists(p.record()));
    QCOMPARE(versionsIn(p.path) + " / " + versionsIn(p.backup()), atKill);
    int ended = 0;
    if (runBetween) {
        // The update brings what its listing refuses: the run ends as soon as the rollback is done.
        QVERIFY(QFile::link("anywhere", p.unpacked() + "/some.link"));
        const Run between = p.run();
        QVERIFY(between.finished);
        QVERIFY2(between.console.contains("Update rollback finished")
                && between.console.contains("Error: not a file or folder " + p.unpacked() + "/some.link"),
            qPrintable(between.console.join('\n')));
        ++ended;
    }
    // The power goes now, long before the kernel would write out what waits in memory.
    if (!flushed.isEmpty())
        QVERIFY(syncFolder(p.path + "/" + flushed));
    QVERIFY(disk.snapshot(p.root + "/copy.img"));
    QVERIFY2(disk.restartFrom(p.root + "/copy.img"), qPrintable(disk.failure()));
    if (runBetween) {
        QFile::remove(p.unpacked() + "/some.link");
        QVERIFY(!QFileInfo(p.unpacked() + "/some.link").isSymLink());
    }

    const Run last = p.run(p.defaultArguments(), linksRefused ? strace(QString()) : QString());
    QVERIFY(last.finished);
    ++ended;
    const QStringList log = p.log();
    QVERIFY2(lastLine(log) == "Finished!", qPrintable(log.join('\n')));
    const QString now = versionsIn(p.path);
    const QStringList found = now.split(' ');
    for (int i = 0; i < order.size(); ++i) {
        if (found[i] == "v1")
            continue;
        const QString path = p.path + "/" + order[i];
        const bool named = std::any_of(log.cbegin(), log.cend(),
            [&](const QString &line) { return line.startsWith("Error: ") && line.contains(path); });
        QVERIFY2(lossMayBeNamed && named && QFileInfo::exists(p.record()),
            qPrintable(QStringLiteral("%1 is %2, not the original v1, %3; in the order of the copy the "
                                      "files are %4 (v0 an older run's copy, v2 the update's)\n%5")
                           .arg(order[i], found[i],
                               !lossMayBeNamed ? "and every file must be back"
                                   : !named    ? "and no Error line names it"
                                               : "and the record is gone",
                               now, log.join('\n'))));
    }
    auto restarts = [&] {
        QList<QStringList> calls;
        for (const QStringList &call : p.calls()) {
            if (call.value(1).startsWith("--apply-"))
                calls << call;
        }
        return calls;
    };
    QTRY_COMPARE_WITH_TIMEOUT(restarts().size(), ended, launchWaitMs);
    QCOMPARE(restarts().last().value(1), QStringLiteral("--apply-error"));
}

QTEST_GUILESS_MAIN(TestApplyUpdate)
#include "tst_applyupdate.moc"
