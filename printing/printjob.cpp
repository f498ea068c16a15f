#include "printing/printjob.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QPrinter>

namespace {

// The few calls of libcups this needs, resolved at run time: the library comes with Qt's CUPS
// print support, its headers need not be installed, and without it there is no queue to ask.
struct CupsOption
{
    char *name;
    char *value;
};

struct CupsDest
{
    char *name;
    char *instance;
    int isDefault;
    int numOptions;
    CupsOption *options;
};

struct Cups
{
    using GetNamedDest = CupsDest *(*)(void *http, const char *name, const char *instance);
    using FreeDests = void (*)(int count, CupsDest *dests);
    using GetOption = const char *(*)(const char *name, int count, CupsOption *options);
    using LastError = int (*)();
    using LastErrorString = const char *(*)();

    GetNamedDest getNamedDest = nullptr;
    FreeDests freeDests = nullptr;
    GetOption getOption = nullptr;
    LastError lastError = nullptr;
    LastErrorString lastErrorString = nullptr;

    bool loaded() const { return getNamedDest && freeDests && getOption && lastError && lastErrorString; }

    static const Cups &instance()
    {
        static const Cups cups = [] {
            Cups c;
            QLibrary library(QStringLiteral("cups"), 2);
            c.getNamedDest = reinterpret_cast<GetNamedDest>(library.resolve("cupsGetNamedDest"));
            c.freeDests = reinterpret_cast<FreeDests>(library.resolve("cupsFreeDests"));
            c.getOption = reinterpret_cast<GetOption>(library.resolve("cupsGetOption"));
            c.lastError = reinterpret_cast<LastError>(library.resolve("cupsLastError"));
            c.lastErrorString = reinterpret_cast<LastErrorString>(library.resolve("cupsLastErrorString"));
            return c;
        }();
        return cups;
    }
};

// IPP status codes from here on are errors (client-error-bad-request and above).
constexpr int ippFirstError = 0x0400;

// A job for a queue, as opposed to one written to a file.
bool printsToQueue(const QPrinter &printer)
{
    return printer.outputFormat() == QPrinter::NativeFormat && printer.outputFileName().isEmpty()
        && !printer.printerName().isEmpty();
}

QString cupsError(const Cups &cups)
{
    const char *text = cups.lastErrorString();
    return text ? QString::fromUtf8(text) : QString::number(cups.lastError(), 16);
}

// A PDF ends with its cross-reference offset and "%%EOF"; written whole, that offset points at
// the "xref" table inside the file. A write cut short by a full disk leaves neither.
bool pdfWrittenWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const qint64 tailSize = qMin<qint64>(size, 1024);
    if (!file.seek(size - tailSize))
        return false;
    const QByteArray tail = file.read(tailSize).trimmed();
    if (!tail.endsWith("%%EOF"))
        return false;
    const int start = tail.lastIndexOf("startxref");
    if (start < 0)
        return false;
    bool number = false;
    const qint64 xref = tail.mid(start + 9, tail.size() - 5 - start - 9).trimmed().toLongLong(&number);
    if (!number || xref < 0 || xref >= size || !file.seek(xref))
        return false;
    return file.read(4) == "xref";
}

} // namespace

bool printerAcceptsJobs(const QPrinter &printer, QString *reason)
{
    const Cups &cups = Cups::instance();
    if (!printsToQueue(printer) || !cups.loaded())
        return true;
    const QString name = printer.printerName();
    const int slash = name.indexOf(QLatin1Char('/'));
    const QByteArray queue = (slash < 0 ? name : name.left(slash)).toLocal8Bit();
    const QByteArray instance = slash < 0 ? QByteArray() : name.mid(slash + 1).toLocal8Bit();
    CupsDest *dest
        = cups.getNamedDest(nullptr, queue.constData(), instance.isEmpty() ? nullptr : instance.constData());
    if (!dest) {
        *reason = QStringLiteral("Принтер \"%1\" недоступен: %2").arg(name, cupsError(cups));
        return false;
    }
    const char *accepting = cups.getOption("printer-is-accepting-jobs", dest->numOptions, dest->options);
    const bool accepts = !accepting || qstrcmp(accepting, "false") != 0;
    cups.freeDests(1, dest);
    if (!accepts)
        *reason = QStringLiteral("Принтер \"%1\" не принимает задания").arg(name);
    return accepts;
}

bool printJobDelivered(const QPrinter &printer, QString *reason)
{
    if (printsToQueue(printer)) {
        // libcups keeps the status of this thread's last request: the job Qt has just sent.
        const Cups &cups = Cups::instance();
        if (cups.loaded() && cups.lastError() >= ippFirstError) {
            *reason = QStringLiteral("Принтер \"%1\" не принял задание: %2")
                          .arg(printer.printerName(), cupsError(cups));
            return false;
        }
        return true;
    }
    const QString file = printer.outputFileName();
    // Whatever the format asked for, Qt writes a file as PDF.
    if (file.isEmpty() || pdfWrittenWhole(file))
        return true;
    // Only a file of our own making goes; a device named as the output stays.
    if (QFileInfo(file).isFile())
        QFile::remove(file);
    *reason = QStringLiteral("Файл %1 записан не полностью").arg(file);
    return false;
}
