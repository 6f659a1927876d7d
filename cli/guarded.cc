#include <cstdio>

#include "base/error.h"
#include "call/plugin.h"
#include "cli/commands.h"

namespace pgksi::cli {

int Guarded(const char* name, const std::function<int()>& body,
            const std::function<void(const payroll::Error&)>& afterwards) {
  try {
    return body();
  } catch (const payroll::Error& e) {
    std::fprintf(stderr, "pgksi %s: %s\n", name, e.what());
    if (afterwards) afterwards(e);
    return e.refused() ? kExitBadInput : kExitFailure;
  }
}

std::string PluginPath(const char* name, const std::string& given) {
  if (!given.empty()) return given;
  std::string path = payroll::DefaultPluginPath();
  if (path.empty()) {
    std::fprintf(stderr,
                 "pgksi %s: cannot find the folder of pgksi; name the plug-in with --plugin\n",
                 name);
  }
  return path;
}

}  // namespace pgksi::cli
