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

std::string DefaultPluginPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (exe.parent_path() / "libpgksi.so").string();
}

}  // namespace pgksi::payroll
