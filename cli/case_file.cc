/*
 * Reads a whole case into memory block by block and reports a failed open and a failed read with
 * the same kind of error.
 */
#include "cli/case_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error.h"

namespace pgksi::cli {

std::string ReadCaseFile(const std::string& path) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    throw payroll::Error(payroll::ErrorKind::kBadInput,
                         "cannot read case '" + path + "': " + std::strerror(errno));
  }
  std::string text;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  // Kept before fclose, which may change errno and so the reason given below.
  const int saved = errno;
  if (f != stdin) std::fclose(f);
  if (failed) {
    throw payroll::Error(payroll::ErrorKind::kBadInput,
                         "cannot read case '" + path + "': " + std::strerror(saved));
  }
  return text;
}

}  // namespace pgksi::cli
