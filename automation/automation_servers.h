#pragma once
// Private to platform/: the built-in automation servers and the small helpers
// their Invoke implementations share. Callers outside platform/ reach the
// servers only through CreateServer(progId).

#include <string_view>

#include "automation/automation.h"

namespace liverec {

// Factories of the built-in servers (one source file each).
DispatchPtr CreateRegExpServer();            // "VBScript.RegExp"
DispatchPtr CreateScriptControlServer();     // "MSScriptControl.ScriptControl", "ScriptControl"
DispatchPtr CreateAdodbStreamServer();       // "Adodb.Stream"
DispatchPtr CreateFileSystemServer();        // "scripting.FileSystemObject"

// True when `member` equals the ASCII name `name` without regard to letter case.
bool MemberIs(std::u16string_view member, std::string_view name);

// Stores `value` in `*result` when the caller asked for a result; returns true
// so that an Invoke branch can end with `return Answer(result, value);`.
bool Answer(Variant* result, Variant value);

}  // namespace liverec
