// The floor the program's own process benchmarks are read against: a Qt Widgets application
// with nothing of ours. "loop" runs the bare event loop until SIGTERM; "tray" does the same with
// one tray icon and one label on screen; "quit" creates the application and quits at once.

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int quitPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char* argv[])
{
    const bool tray = argc > 1 && std::strcmp(argv[1], "tray") == 0;
    const bool loop = tray || (argc > 1 && std::strcmp(argv[1], "loop") == 0);
    QApplication app(argc, argv);
    if (!loop) {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return QApplication::exec();
    }
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return 1;
    }
    struct sigaction action { };
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    QLabel label(QStringLiteral("Tarnwhistle"));
    QPixmap icon(24, 19);
    icon.fill(Qt::gray);
    QSystemTrayIcon trayIcon{QIcon(icon)};
    if (tray) {
        label.show();
        trayIcon.show();
    }
    QSocketNotifier notifier(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::fprintf(stderr, "Started\n");
    return QApplication::exec();
}
