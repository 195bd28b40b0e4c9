/*
 * Holds the fixed table of Qt's own command-line options and finds the one an argument names.
 * FindToolkitOption drops one or two leading dashes, then compares the rest with each name in
 * table order. An exact match means any value follows as the next argument. For an option that
 * allows it, NAME=VALUE matches with the value reported as included. The table is a constexpr
 * array, so ToolkitOptions hands out a span over storage that lasts the whole run.
 */
#include "cli/toolkit_options.h"

#include <array>

namespace liverec {
namespace {

using Value = ToolkitOption::Value;

constexpr std::array kToolkitOptions = {
    ToolkitOption{"platform", Value::kNextArgument, "NAME[:OPTIONS]",
                  "the window system's plugin: xcb, wayland, offscreen, ..."},
    ToolkitOption{"platformpluginpath", Value::kNextArgument, "DIR", "a folder of platform plugins"},
    ToolkitOption{"platformtheme", Value::kNextArgument, "NAME", "the platform theme"},
    ToolkitOption{"plugin", Value::kNextArgument, "NAME", "an extra input plugin to load"},
    ToolkitOption{"style", Value::kNextOrAfterEquals, "NAME", "the widget style, also -style=NAME"},
    ToolkitOption{"stylesheet", Value::kNextOrAfterEquals, "FILE",
                  "a Qt style sheet for the window, also -stylesheet=FILE"},
    ToolkitOption{"qwindowgeometry", Value::kNextArgument, "GEOMETRY",
                  "the window's size and place, e.g. 819x882+50+50"},
    ToolkitOption{"geometry", Value::kNextArgument, "GEOMETRY", "the same, on X11"},
    ToolkitOption{"qwindowicon", Value::kNextArgument, "FILE", "the window's icon"},
    ToolkitOption{"qwindowtitle", Value::kNextArgument, "TITLE", "the window's title"},
    ToolkitOption{"display", Value::kNextArgument, "DISPLAY", "the X display, instead of $DISPLAY"},
    ToolkitOption{"session", Value::kNextArgument, "ID", "the X11 session to restore"},
    ToolkitOption{"reverse", Value::kNone, "", "lay the window out from right to left"},
    ToolkitOption{"widgetcount", Value::kNone, "", "count the widgets left at the end"},
};

}  // namespace

std::span<const ToolkitOption> ToolkitOptions() { return kToolkitOptions; }

const ToolkitOption* FindToolkitOption(std::string_view argument, bool* valueIncluded) {
  // Both "--style" and "-style" name style, while an argument with no dash, such as a link, gets
  // nullptr before any comparison.
  if (argument.starts_with("--")) {
    argument.remove_prefix(2);
  } else if (argument.starts_with("-")) {
    argument.remove_prefix(1);
  } else {
    return nullptr;
  }
  for (const ToolkitOption& option : kToolkitOptions) {
    if (argument == option.name) {
      *valueIncluded = false;
      return &option;
    }
    // The size test needs at least one byte after '=', so "-style=" matches nothing.
    // "-style=fusion" has "style", then '=' at index 5, then the value. "-stylesheet=x" fails the
    // '=' test for style and matches stylesheet instead.
    if (option.value == Value::kNextOrAfterEquals && argument.size() > option.name.size() + 1 &&
        argument.starts_with(option.name) && argument[option.name.size()] == '=') {
      *valueIncluded = true;
      return &option;
    }
  }
  // On no match, *valueIncluded keeps whatever the caller put there.
  return nullptr;
}

}  // namespace liverec
