// A bare Qt window of the size and place of liverec's main window: the yardstick
// for how soon liverec's window is mapped after it is started.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  window.setGeometry(50, 50, 819, 882);
  window.show();
  return QApplication::exec();
}
