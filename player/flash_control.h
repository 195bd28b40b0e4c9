#pragma once
// FlashControl: puts one player control into a child window of the main window and
// gives typed access to the control's members. The host window creates the
// control from the class-id text kPlayerControlClassId (player/control_host.h);
// every member wrapper is a single late-bound automation call on the control
// (script/automation_object.h), so a wrapper on a control that does not exist, or
// that lacks the member, yields the empty value of its type (0, false, "").
//
// The wrappers are driven by a table: each member of the control is a constant in
// namespace `flash` that carries its name, how it is reached (read only, read and
// write, or called) and its types; FlashControl::Get, Set and Call take such a
// constant:
//
//   control.Set(flash::AllowFullScreen, std::string("true"));
//   const std::string answer = control.Call(flash::CallFunction, request);
//   const int frames = control.Get(flash::TotalFrames);
//
// Copies share the control (a new reference) and copy the window members.
//
// Threads: UI thread only.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/file_name.h"
#include "script/automation_object.h"

class QWidget;

namespace liverec {

// A window that may be destroyed by its owner: reads as null from then on.
// Copies refer to the same window. This header stays free of Qt, so that the
// shell's globals can hold the player without Qt's keywords in every source.
class WindowRef {
 public:
  WindowRef() = default;
  explicit WindowRef(QWidget* window);
  QWidget* get() const;

 private:
  struct Guard;
  std::shared_ptr<const Guard> guard_;  // immutable once made
};

namespace flash {

enum class Access { kRead, kReadWrite, kCall };

// One member of the control: read with Args (for kRead and kReadWrite), written
// with a value of type R (kReadWrite), or called with Args and returning R (kCall).
template <Access A, typename R, typename... Args>
struct Member {
  std::string_view name;
};

template <typename T>
using ReadOnly = Member<Access::kRead, T>;
template <typename T>
using ReadWrite = Member<Access::kReadWrite, T>;
template <typename R, typename... Args>
using Method = Member<Access::kCall, R, Args...>;

using Text = std::string;  // code page 936

// The members, in the order of the class's operations. "setVariable" written with
// a name and a value is FlashControl::SetVariable; the control object itself is
// reached through Control, AttachControl and ReleaseControl.
inline constexpr Member<Access::kRead, Text, Text> GetSetVariable{"setVariable"};
inline constexpr ReadOnly<int> ReadyState{"ReadyState"};
inline constexpr ReadOnly<int> TotalFrames{"TotalFrames"};
inline constexpr ReadWrite<bool> Playing{"Playing"};
inline constexpr ReadWrite<int> Quality{"Quality"};
inline constexpr ReadWrite<int> ScaleMode{"ScaleMode"};
inline constexpr ReadWrite<int> AlignMode{"AlignMode"};
inline constexpr ReadWrite<int> BackgroundColor{"BackgroundColor"};
inline constexpr ReadWrite<bool> Loop{"Loop"};
inline constexpr ReadWrite<Text> Movie{"Movie"};
inline constexpr ReadWrite<int> FrameNum{"FrameNum"};
inline constexpr Method<int> CurrentFrame{"CurrentFrame"};
inline constexpr Method<bool> IsPlaying{"IsPlaying"};
inline constexpr Method<int> PercentLoaded{"PercentLoaded"};
inline constexpr Method<bool, int> FrameLoaded{"FrameLoaded"};
inline constexpr Method<int> FlashVersion{"FlashVersion"};
inline constexpr ReadWrite<Text> WMode{"WMode"};
inline constexpr ReadWrite<Text> SAlign{"SAlign"};
inline constexpr ReadWrite<bool> Menu{"Menu"};
inline constexpr ReadWrite<Text> Base{"Base"};
inline constexpr ReadWrite<Text> Scale{"Scale"};
inline constexpr ReadWrite<bool> DeviceFont{"DeviceFont"};
inline constexpr ReadWrite<bool> EmbedMovie{"EmbedMovie"};
inline constexpr ReadWrite<Text> BGColor{"BGColor"};
inline constexpr ReadWrite<Text> Quality2{"Quality2"};
inline constexpr Method<int, Text> TCurrentFrame{"TCurrentFrame"};
inline constexpr Method<Text, Text> TCurrentLabel{"TCurrentLabel"};
inline constexpr Method<Text, Text> GetVariable{"GetVariable"};
inline constexpr Method<Text, Text, int> TGetProperty{"TGetProperty"};
inline constexpr Method<double, Text, int> TGetPropertyNum{"TGetPropertyNum"};
inline constexpr Method<double, Text, int> TGetPropertyAsNumber{"TGetPropertyAsNumber"};
inline constexpr ReadWrite<Text> SWRemote{"SWRemote"};
inline constexpr ReadWrite<Text> FlashVars{"FlashVars"};
inline constexpr ReadWrite<Text> AllowScriptAccess{"AllowScriptAccess"};
inline constexpr ReadWrite<Text> MovieData{"MovieData"};
inline constexpr ReadWrite<int> InlineData{"InlineData"};
inline constexpr ReadWrite<bool> SeamlessTabbing{"SeamlessTabbing"};
inline constexpr ReadWrite<bool> Profile{"Profile"};
inline constexpr ReadWrite<Text> ProfileAddress{"ProfileAddress"};
inline constexpr ReadWrite<int> ProfilePort{"ProfilePort"};
inline constexpr Method<Text, Text> CallFunction{"CallFunction"};
inline constexpr ReadWrite<Text> AllowNetworking{"AllowNetworking"};
inline constexpr ReadWrite<Text> AllowFullScreen{"AllowFullScreen"};

}  // namespace flash

class FlashControl {
 public:
  // Registers the player control's class id (RegisterPlayerControl), so that
  // Create can make the control.
  FlashControl();

  // Makes the host window, a native child of the effective parent (`parent`, or
  // when that is null the parent of an earlier Create) at (x, y) with the given
  // size, and takes its control. False when there is no parent or no control was
  // obtained. Does not change Left/Top/Width/Height.
  bool Create(QWidget* parent, int x, int y, int width, int height);
  QWidget* ParentWindow() const { return parent_.get(); }
  // Stores the position and size, then moves the host window there.
  void Move(int x, int y, int width, int height);
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Sets a variable of the running movie: a write of "setVariable" with the two
  // texts. The player's command channel.
  void SetVariable(const std::string& name, const std::string& value) const;
  // The same with a file as the value: the control gets the file's name whole
  // (FileNameVariant), where a code page 936 text would lose what 936 cannot spell.
  void SetVariable(const std::string& name, const FileName& file) const;

  template <flash::Access A, typename R, typename... Args>
    requires(A != flash::Access::kCall)
  R Get(const flash::Member<A, R, Args...>& member, const Args&... args) const {
    return ValueAs<R>(control_.ReadVariant(member.name, {AutomationArg(args)...}));
  }
  // False when the write failed.
  template <typename T>
  bool Set(const flash::Member<flash::Access::kReadWrite, T>& member, const T& value) const {
    return control_.Write(member.name, {AutomationArg(value)});
  }
  // Writes a text member that names a file ("Movie"), with the file's name whole.
  bool Set(const flash::Member<flash::Access::kReadWrite, flash::Text>& member,
           const FileName& file) const {
    return control_.Write(member.name, {FileNameVariant(file)});
  }

  template <typename R, typename... Args>
  R Call(const flash::Member<flash::Access::kCall, R, Args...>& member, const Args&... args) const {
    return ValueAs<R>(control_.CallVariant(member.name, {AutomationArg(args)...}));
  }

  // The control object: a new reference; replacing it; releasing it.
  AutomationObject Control() const { return control_; }
  void AttachControl(const AutomationObject& control) { control_ = control; }
  void ReleaseControl() { control_.Clear(); }

 private:
  // A file's name as automation strings name files: UTF-16 whose UTF-8 form is the
  // name on disk, so that the control opens exactly that file.
  static Variant FileNameVariant(const FileName& file);
  template <typename R>
  static R ValueAs(const Variant& value) {
    if constexpr (std::is_same_v<R, flash::Text>) {
      return VariantText(value);
    } else if constexpr (std::is_same_v<R, bool>) {
      return value.ToBool();
    } else if constexpr (std::is_same_v<R, double>) {
      return value.ToNumber();
    } else {
      static_assert(std::is_same_v<R, int>);
      // Numbers are read as numbers and truncated; what no int can hold is 0.
      const double number = std::trunc(value.ToNumber());
      const bool fits = number >= std::numeric_limits<int>::min() &&
                        number <= std::numeric_limits<int>::max();
      return fits ? static_cast<int>(number) : 0;
    }
  }
  AutomationObject control_;
  WindowRef host_;    // the host window made by Create; owned by its parent
  WindowRef parent_;  // the window that contains the host window
  int left_ = 0;              // the position and size last given to Move
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace liverec
