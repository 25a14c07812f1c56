// The smallest tray program the footprint benchmark compares the application with: a tray icon with
// an icon and a timer that fires once a minute and does nothing else. Links Qt Widgets only.
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QPixmap picture(22, 22);
    picture.fill(QColor(0x2e, 0x7d, 0x32));
    QSystemTrayIcon tray{QIcon(picture)};
    tray.show();
    QTimer minute;
    minute.setInterval(60'000);
    minute.start();
    return application.exec();
}
