// Helpers of the chart tests: pages rendered and read back by headless
// Chromium, as a person's browser shows them, and SVG checked by xmllint.
#ifndef PGKSI_TESTS_UNIT_SCHEDULE_BROWSER_H_
#define PGKSI_TESTS_UNIT_SCHEDULE_BROWSER_H_

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace pgksi::payroll::testing {

// The full path of `program` in PATH, or "" when it is not installed.
inline std::string FindProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0) return candidate;
    start = end + 1;
  }
  return "";
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs headless Chromium on the page `html` with `what` ("--dump-dom" or
// "--screenshot=FILE"), standard output to `out`, in a throwaway profile
// under `scratch`, for at most 90 seconds. The exit status of the shell.
inline int Chromium(const std::string& chromium, const std::string& scratch,
                    const std::string& what, const std::string& html, const std::string& out) {
  static int profile = 0;
  const std::string command =
      "timeout 90 " + Quote(chromium) +
      " --headless=new --no-sandbox --disable-gpu --no-first-run --hide-scrollbars"
      " --window-size=1100,1400 --user-data-dir=" +
      Quote(scratch + "/chromium-profile-" + std::to_string(++profile)) + " " + what +
      " " + Quote("file://" + html) + " > " + Quote(out) + " 2> " + Quote(out + ".err");
  return std::system(command.c_str());
}

inline long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// How many times `needle` occurs in `text`.
inline int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace pgksi::payroll::testing

#endif  // PGKSI_TESTS_UNIT_SCHEDULE_BROWSER_H_
