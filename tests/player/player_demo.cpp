// Shows the player the way the main window does, playing one file:
//   player_demo FILE.flv [SECONDS [PICTURE.png]]
// A window of the main window's size (819 x 882 at 50, 50) with a player area of
// 768 x 632 at (32, 200), the player loaded into it, FILE playing. After SECONDS
// it saves what the screen shows to PICTURE.png (when given) and ends; without
// SECONDS it ends when the window is closed. For tools/screenshot-player.sh.

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "player/player_object.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: player_demo FILE.flv [SECONDS [PICTURE.png]]\n");
    return 2;
  }
  QWidget window;
  window.setGeometry(50, 50, 819, 882);
  window.setWindowTitle("player");
  auto* area = new QWidget(&window);
  area->setGeometry(32, 200, 768, 632);
  window.show();

  liverec::PlayerObject player;
  player.Load(area, area->width(), area->height());
  player.SetUrl(argv[1]);
  int result = 0;
  if (argc > 2) {
    QTimer::singleShot(std::atoi(argv[2]) * 1000, &app, [&] {
      // The whole screen as the display shows it, not the widgets drawn again.
      if (argc > 3 && !QApplication::primaryScreen()->grabWindow(0).save(argv[3])) result = 1;
      QApplication::quit();
    });
  }
  QApplication::exec();
  std::printf("player_demo: %s %s state %d\n", player.PositionText().c_str(),
              player.StreamStatus().c_str(), player.PlayState());
  player.Release();
  return result;
}
