#include "call/plugin.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/error.h"

namespace pgksi::payroll {

EntryPoint LoadPlugin(const std::string& path) {
  // dlopen searches the library path for a bare name; the user named a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw Error(ErrorKind::kFailure,
                "cannot load plug-in '" + path + "': " + (reason ? reason : "unknown error"));
  }
  dlerror();
  void* symbol = dlsym(handle, "PGKSI");
  if (symbol == nullptr) {
    dlclose(handle);
    throw Error(ErrorKind::kFailure, "no entry point PGKSI in plug-in '" + path + "'");
  }
  EntryPoint entry;
  static_assert(sizeof entry == sizeof symbol);
  std::memcpy(&entry, &symbol, sizeof entry);  // POSIX: data and code pointers agree
  return entry;
}

// Beside the program first, as the build leaves it; then in ../lib, as an
// installation puts it (bin/pgksi, lib/libpgksi.so). When neither exists the
// path beside the program is returned, so that the load error names where
// the plug-in was looked for first.
std::string DefaultLibraryPath(const char* file) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  const std::filesystem::path beside = exe.parent_path() / file;
  const std::filesystem::path installed = exe.parent_path().parent_path() / "lib" / file;
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)) {
    return installed.string();
  }
  return beside.string();
}

std::string DefaultPluginPath() { return DefaultLibraryPath("libpgksi.so"); }

}  // namespace pgksi::payroll
