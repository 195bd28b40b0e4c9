#pragma once
// PlayerObject: shows a video file in the main window. Load writes the player
// movie (player/player_movie.h) to a working file of its own, loads it into a
// FlashControl in the player area and deletes the file again. From then on
// commands go into the running movie by setting its variables (SetVariable), and
// queries come out through the control's "CallFunction", whose XML answer is cut
// apart with BetweenMarkers.
//
// Before Load, or when Load could not make the control, every command does
// nothing and every query yields "" (or 0).
//
// A file that is still being recorded plays on as it grows: register it with
// BeginGrowingFile before SetFile and end the registration when the recording
// ends (player/growing_file.h).
//
// Threads: the object belongs to the UI thread, which runs Load and every other
// operation, except that SetUrl and SetFile may be called from any thread while
// the object exists and is not being loaded or released: off the UI thread they
// hand the value to the UI thread (platform/ui.h PostToUiThread) and return at
// once. Copies share the control and copy the movie path.

#include <string>
#include <string_view>

#include "platform/file_name.h"
#include "player/flash_control.h"

class QWidget;

namespace liverec {

class PlayerObject {
 public:
  PlayerObject() = default;  // the FlashControl registers the control class

  // Why no player can play anything on this machine (libmpv could not be
  // opened: the loader's reason), or "" when it can. Opens libmpv when it is not
  // open yet. Any thread.
  static std::string Unavailable();

  // Writes the movie file "Play-<process id>.Swf" into the working-files folder
  // (platform/paths.h WorkingFilesDirectory; never the program's folder, and a
  // name of its own for each running program), replacing a file left there,
  // creates the control in `parent` at (-1, -1) with width + 1 and height + 1
  // (one pixel beyond the area on every side), allows full screen, loads the
  // movie and deletes the movie file. Without a working-files folder no movie is
  // loaded and the player stays empty.
  void Load(QWidget* parent, int width, int height);
  QWidget* ParentWindow() const { return control_.ParentWindow(); }
  void Move(int x, int y, int width, int height) { control_.Move(x, y, width, height); }

  // Commands: the movie variables "playkz" ("play" / "stop"), "flvurl",
  // "playvolume" and "playkj" (decimal texts).
  void Play() const;
  void Stop() const;
  // "flvurl" = the text: a URL, or a code page 936 text naming the file whose
  // name on disk is its UTF-8 form (as the program's texts name files).
  void SetUrl(const std::string& fileOrUrl) const;
  // "flvurl" = `file`, which the player opens by its name on disk, whatever
  // characters it holds; CurrentUrl then answers the file's display text. The
  // way to play a file the program holds as a FileName (a recording).
  void SetFile(const FileName& file) const;
  void SetVolume(int volume) const;
  void Seek(int seconds) const;

  // The part of `text` between the first `left` and the first `right` after it,
  // both found without regard to ASCII letter case; "" when either is missing.
  // The result is returned as it stands (XML escapes are not undone).
  static std::string BetweenMarkers(std::string_view text, std::string_view left,
                                    std::string_view right);

  // Queries of the movie's callbacks.
  int PlayState() const;            // "qbfzt": 0 stopped, 1 playing, 2 paused, 4 not found
  std::string CurrentUrl() const;   // "qurl"
  std::string DurationText() const; // "qbfzsj", M:S
  std::string PositionText() const; // "qbfsj", M:S
  std::string ProgressText() const; // "qbfsjwb", position/duration
  std::string StreamStatus() const; // "flvbfzt", the last stream status code
  // "huanchong": answered with a number element, which a query does not read
  // (it reads string elements only), so this is 0.
  int BufferPercent() const;
  int DurationSeconds() const;  // DurationText as minutes * 60 + seconds, else 0
  int PositionSeconds() const;  // PositionText likewise
  // Play state combined with the stream status: 0 stopped or not started,
  // 1 playing with a full buffer, 2 paused, 3 buffering, 4 stream not found,
  // 5 playing.
  int Status() const;

  // The release operation: releases the control and forgets the movie path.
  void Release();

  const FlashControl& control() const { return control_; }
  // The movie file of the last Load (deleted again by then); empty before.
  const FileName& moviePath() const { return moviePath_; }

 private:
  std::string Query(std::string_view callback) const;

  FlashControl control_;
  FileName moviePath_;
};

}  // namespace liverec
