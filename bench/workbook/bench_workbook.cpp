// Writing 10,000 rows x 12 texts into a styled template and saving: the
// workbook layer against openpyxl (the same template, the same texts) and
// libxlsxwriter (the same texts into a new workbook), all in this run. Then
// the time and peak memory of opening small files that inflate to as much as
// the layer takes, and of filling them as an export template, each in a
// process of its own.

#include "model/workbook.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rows = 10000;
constexpr int columns = 12;
constexpr int firstRow = 3; // below the template's title and header rows

QString text(int row, int column)
{
    return QStringLiteral("%1-%2 Иванов Иван").arg(row).arg(column);
}

// Wall clock and processor time of one run, in seconds.
struct Time
{
    double wall = 0;
    double cpu = 0;
};

template<class F> Time measure(F &&run)
{
    const auto start = Clock::now();
    const std::clock_t cpu = std::clock();
    run();
    return { std::chrono::duration<double>(Clock::now() - start).count(),
        double(std::clock() - cpu) / CLOCKS_PER_SEC };
}

Time median(std::vector<Time> v)
{
    Time m;
    std::sort(v.begin(), v.end(), [](const Time &a, const Time &b) { return a.wall < b.wall; });
    m.wall = v[v.size() / 2].wall;
    std::sort(v.begin(), v.end(), [](const Time &a, const Time &b) { return a.cpu < b.cpu; });
    m.cpu = v[v.size() / 2].cpu;
    return m;
}

const QString python = QStringLiteral("/usr/bin/python3");
const QString script = QStringLiteral(TAVRIL_BENCH_SCRIPT);

// Runs a contender that prints the wall-clock and processor seconds its work
// took, start-up excluded.
Time runTimed(const QString &program, const QStringList &args, bool *ok)
{
    QProcess p;
    p.start(program, args);
    *ok = p.waitForFinished(600000) && p.exitCode() == 0;
    if (!*ok)
        std::fprintf(stderr, "%s\n", p.readAllStandardError().constData());
    const QStringList figures = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '));
    return figures.size() == 2 ? Time { figures[0].toDouble(), figures[1].toDouble() } : Time();
}

} // namespace

// The child's side: opens a file, reads a cell, and with an output path
// fills it as the export would; prints seconds and peak memory in MB.
int openOne(const QString &file, const QString &out)
{
    Workbook book(file);
    book.read(CellReference(QStringLiteral("A1")));
    const bool loaded = book.isLoaded();
    if (!out.isEmpty()) {
        for (int r = firstRow; r < firstRow + rows; ++r)
            for (int c = 1; c <= columns; ++c)
                book.write(CellReference(r, c), text(r, c));
        if (!book.saveAs(out))
            return 1;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d %ld\n", loaded, usage.ru_maxrss / 1024);
    return 0;
}

void hostileInputs(const QString &self, const QTemporaryDir &dir)
{
    QProcess make;
    make.start(python, { script, QStringLiteral("hostile"), dir.path() });
    if (!make.waitForFinished(600000) || make.exitCode() != 0)
        return;
    std::printf("\nsmall files that inflate far (limit: 512 MB and 15 s each), in a process of their own:\n");
    for (const char *name : { "cells", "strings", "text", "too_many_cells", "too_much_text" }) {
        const QString file = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".xlsx"));
        for (const bool fill : { false, true }) {
            QProcess child;
            const auto start = Clock::now();
            child.start(self,
                { QStringLiteral("--open"), file,
                    fill ? dir.filePath(QStringLiteral("filled.xlsx")) : QString() });
            const bool ok = child.waitForFinished(600000) && child.exitCode() == 0;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const QStringList figures
                = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char(' '));
            std::printf("  %-15s %7.1f KB %-15s %s  %5.1f s  %4d MB\n", name, QFileInfo(file).size() / 1024.0,
                fill ? "as a template" : "opened",
                !ok                            ? "failed "
                    : figures.value(0).toInt() ? "read   "
                                               : "refused",
                seconds, figures.value(1).toInt());
        }
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--open")
        return openOne(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QTemporaryDir dir;
    const QString templatePath = dir.filePath(QStringLiteral("template.xlsx"));
    bool ok = false;
    QProcess make;
    make.start(python, { script, QStringLiteral("template"), templatePath });
    ok = make.waitForFinished(600000) && make.exitCode() == 0;
    if (!ok)
        return 1;

    // The texts are made before the clock runs, for every contender alike.
    std::vector<QString> texts;
    texts.reserve(rows * columns);
    for (int r = firstRow; r < firstRow + rows; ++r)
        for (int c = 1; c <= columns; ++c)
            texts.push_back(text(r, c));

    std::vector<Time> ours, xlsxwriter, openpyxl;
    for (int round = 0; round < 5; ++round) {
        const QString out = dir.filePath(QStringLiteral("ours.xlsx"));
        ours.push_back(measure([&] {
            Workbook book(templatePath);
            size_t i = 0;
            for (int r = firstRow; r < firstRow + rows; ++r)
                for (int c = 1; c <= columns; ++c)
                    book.write(CellReference(r, c), texts[i++]);
            if (!book.saveAs(out))
                std::fprintf(stderr, "save failed: %s\n", qPrintable(book.errorString())), std::exit(1);
        }));
        xlsxwriter.push_back(runTimed(QStringLiteral(TAVRIL_BENCH_XLSXWRITER),
            { dir.filePath(QStringLiteral("xlsxwriter.xlsx")), QString::number(rows),
                QString::number(columns), QString::number(firstRow) },
            &ok));
        if (!ok)
            return 1;
        if (round < 3) {
            openpyxl.push_back(runTimed(python,
                { script, QStringLiteral("fill"), templatePath, dir.filePath(QStringLiteral("openpyxl.xlsx")),
                    QString::number(rows), QString::number(columns) },
                &ok));
            if (!ok)
                return 1;
        }
    }
    // What we saved must read back.
    const Workbook check(dir.filePath(QStringLiteral("ours.xlsx")));
    if (check.read(CellReference(firstRow + rows - 1, columns)).toString() != texts.back()) {
        std::fprintf(stderr, "the saved workbook does not hold the texts\n");
        return 1;
    }

    const Time o = median(ours), x = median(xlsxwriter), p = median(openpyxl);
    std::printf("%d rows x %d texts, median of rounds: wall clock / processor time\n", rows, columns);
    std::printf("  workbook layer, styled template: %7.1f / %7.1f ms\n", o.wall * 1e3, o.cpu * 1e3);
    std::printf(
        "  openpyxl, same template:         %7.1f / %7.1f ms   %.1fx / %.1fx our time (target >= 3)\n",
        p.wall * 1e3, p.cpu * 1e3, p.wall / o.wall, p.cpu / o.cpu);
    std::printf("  libxlsxwriter, new workbook:     %7.1f / %7.1f ms   ours takes %.2fx / %.2fx its time "
                "(target <= 2)\n",
        x.wall * 1e3, x.cpu * 1e3, o.wall / x.wall, o.cpu / x.cpu);
    hostileInputs(QCoreApplication::applicationFilePath(), dir);
    return 0;
}
