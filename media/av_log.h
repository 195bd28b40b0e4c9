#pragma once
// libav's own messages go to the program's diagnostic log (platform/log.h,
// component "libav") instead of standard error: errors as warnings, warnings as
// info, the rest as debug. Any thread.

namespace liverec {

// Installs the route once per process; later calls do nothing. Needs AvLibrary
// loaded.
void RouteLibavLog();

}  // namespace liverec
