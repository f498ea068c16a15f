/*
 * Starts the program: answers a version request and exits, or else opens the database under a
 * splash screen, applies an update file if one is present and runs the main window.
 */
#include "app/database.h"
#include "app/globals.h"
#include "app/helpers.h"
#include "app/startup.h"
#include "model/orgdata.h"
#include "model/programfolder.h"
#include "register/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSplashScreen>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    for (const QString &arg : QCoreApplication::arguments()) {
        const QString lower = arg.toLower();
        if (lower == QLatin1String("--v")) {
            std::fputs(tavrilVersion, stdout);
            std::fputs("\n", stdout);
            std::fflush(stdout);
            return 0;
        }
        // "--after-update" is accepted and changes nothing; anything else is ignored.
    }

    // Relative paths then resolve against the program's folder, wherever it was started from.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    loadBaseStyle();

    QSplashScreen splash;
    splash.setPixmap(QPixmap(QStringLiteral(":/splash.png")));
    splash.show();
    QElapsedTimer timer;
    timer.start();

    dataBase.openDataBase();

    const QString updatePath = appPath(QStringLiteral("dbUpdate.bin"));
    if (QFile::exists(updatePath)) {
        QFile updateFile(updatePath);
        runDatabaseUpdate(updateFile);
    }

    // The splash stays for about two seconds in all: if opening and updating took 1200 ms, the
    // loop waits another 800, and a remainder of 50 ms or less is skipped.
    const qint64 wait = timer.isValid() ? 2000 - timer.elapsed() : 2000;
    if (!timer.isValid() || wait > 50) {
        // A nested event loop, unlike a sleep, keeps the splash repainting.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(wait), &loop, &QEventLoop::quit);
        loop.exec();
    }
    splash.hide();

    loadOrgData();

    MainWindow window;
    window.show();
    return app.exec();
}
