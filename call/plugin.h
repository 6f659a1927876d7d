// call/plugin.h: loading the plug-in library and finding PGKSI.
#ifndef PGKSI_CALL_PLUGIN_H_
#define PGKSI_CALL_PLUGIN_H_

#include <string>

namespace pgksi::payroll {

// The plug-in's one procedure: no arguments, no result.
using EntryPoint = void (*)();

// Loads the shared library at `path` (RTLD_NOW | RTLD_LOCAL) and returns its
// PGKSI. Throws Error(kFailure) "cannot load plug-in '<path>': <reason>" or
// "no entry point PGKSI in plug-in '<path>'". A path without a
// '/' names a file in the current folder; no library path is searched. The
// library stays loaded for the rest of the process.
EntryPoint LoadPlugin(const std::string& path);

// libpgksi.so in the folder of the running executable, where the build puts
// it, or else in ../lib relative to that folder, where an installation puts
// it (bin/pgksi, lib/libpgksi.so). Empty when that folder is unknown.
std::string DefaultPluginPath();

// The library `file` found as DefaultPluginPath finds the plug-in.
std::string DefaultLibraryPath(const char* file);

}  // namespace pgksi::payroll

#endif  // PGKSI_CALL_PLUGIN_H_
