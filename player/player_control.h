#pragma once
// Our player control: the movie player that the player area hosts. It is an
// automation object created by its class-id text (kPlayerControlClassId) inside a
// control host window (player/control_host.h), shows its video in a view that
// fills the host, and runs the player movie (player/movie.h) on libmpv
// (player/mpv_player.h).
//
// Automation members (names without regard to letter case):
//  - "Movie" (text, read and write): writing a path loads the movie file there at
//    once; the write fails when the file is no movie or libmpv cannot start.
//  - "AllowFullScreen" (text, read and write).
//  - "setVariable" (write, or call, with a name and a value): sets one of the
//    movie's command variables "flvurl", "playkz", "playvolume", "playkj".
//  - "CallFunction" (call with a request text): calls one of the movie's seven
//    callbacks through an external-interface request and answers its value as
//    "<string>...</string>", "<number>...</number>" or "<undefined/>".
// "setVariable" and "CallFunction" fail until a movie has been loaded. Every
// other member fails, as any automation call on a missing member does.
//
// A path (the movie's, or a file given to "flvurl") names the file whose name on
// disk is the UTF-8 form of the automation string, as it does for every
// automation server. A value with a scheme before "://" is a URL and goes to
// libmpv as the code page 936 text it stands for.
//
// Threads: the control and its view live on the UI thread of a running
// QApplication; the factory creates nothing on any other thread.

#include <string>
#include <string_view>

namespace liverec {

inline constexpr std::string_view kPlayerControlClassId = "{D27CDB6E-AE6D-11cf-96B8-444553540000}";

// Registers the player control in the automation layer under
// kPlayerControlClassId. Idempotent and thread-safe.
void RegisterPlayerControl();

// libmpv's audio output for controls whose movie loads afterwards: empty (the
// default) lets libmpv choose; "null" plays without sound (tests, machines
// without audio). Thread-safe.
void SetPlayerAudioOutput(std::string driver);

}  // namespace liverec
