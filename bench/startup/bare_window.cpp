// The floor for the start-up benchmark: a plain Qt window of the intro's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare-window"));
    window.resize(480, 300);
    window.show();
    return app.exec();
}
