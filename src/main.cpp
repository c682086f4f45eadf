#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Marrowtide for Astro-Physics GTO Series Mounts"));
    w.show();
    return app.exec();
}
