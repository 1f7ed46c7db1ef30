#ifndef QUORVANE_PLATFORM_PATHS_H_
#define QUORVANE_PLATFORM_PATHS_H_

#include <string>

namespace Quorvane {
namespace platform {

// The two fixed roots of the system. When the environment variable
// QUORVANE_ROOT is set (tests, local runs) both are relocated below it:
// "/quorvane/etc/" becomes "$QUORVANE_ROOT/quorvane/etc/" and
// "/Quorvane/var/" becomes "$QUORVANE_ROOT/Quorvane/var/". This is the only
// place that reads QUORVANE_ROOT. Both results end with "/". Thread-safe.
std::string configRoot();  // "/quorvane/etc/"
std::string varRoot();     // "/Quorvane/var/"

// The folder QUORVANE_ROOT relocates both roots below, as an absolute path
// (a relative one is taken from the current directory) without a trailing
// "/"; "" when the roots are not relocated. For handing the relocation on
// to a process that starts elsewhere.
std::string relocationRoot();

// The log file of a program that is handed its log path as an argument
// (a launcher hands "<var root>log/<log name>", the fallback path without
// extension): that path with ".log", as every other process's log has it;
// a path that already ends in ".log" is kept.
std::string logFileOfArgument(const std::string& path);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_PATHS_H_
