// Shows the main window with its player playing one file:
//   player_demo FILE.flv [SECONDS [PICTURE.png]]
// The program's own window (the player loaded into 外形框1 right after it shows,
// as at start-up), then FILE handed to the player as a recording task hands its file.
// After SECONDS it saves what the screen shows to PICTURE.png (when given) and
// ends; without SECONDS it ends when the window is closed. For
// tools/screenshot-player.sh.

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "shell/globals.h"
#include "window/main_window.h"
#include "window/window_globals.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: player_demo FILE.flv [SECONDS [PICTURE.png]]\n");
    return 2;
  }
  liverec::MainWindow window;
  window.show();
  window.LoadPlayer();
  liverec::Player.SetFile(liverec::FileName(argv[1]));

  int result = 0;
  if (argc > 2) {
    QTimer::singleShot(std::atoi(argv[2]) * 1000, &app, [&] {
      // The whole screen as the display shows it, not the widgets drawn again.
      if (argc > 3 && !QApplication::primaryScreen()->grabWindow(0).save(argv[3])) result = 1;
      QApplication::quit();
    });
  }
  QApplication::exec();
  std::printf("player_demo: %s %s state %d\n", liverec::Player.PositionText().c_str(),
              liverec::Player.StreamStatus().c_str(), liverec::Player.PlayState());
  liverec::Player.Release();
  return result;
}
