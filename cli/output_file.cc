#include "cli/output_file.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/error.h"

namespace pgksi::cli {
namespace {

using payroll::Error;
using payroll::ErrorKind;

// Links followed at most, as the kernel does (ELOOP beyond).
constexpr int kMaxLinks = 40;

// The f_type of the process file system (linux/magic.h), whose links in
// /proc/PID/fd are open descriptors.
constexpr long kProcSuperMagic = 0x9fa0;

// Where `path` leads once its symbolic links are followed.
struct Followed {
  std::string target;       // the name the links end at; may not exist yet
  bool descriptor = false;  // a link of /proc/PID/fd: an open descriptor
};

// True when `link` lives in the process file system: /dev/stdout and
// /dev/fd/N lead there, to /proc/self/fd/N. Such a link names an open
// descriptor, and what it reads ("pipe:[N]", or the path of a file that
// may since have been renamed or removed) is no name to write beside.
bool InProcFileSystem(const std::filesystem::path& link) {
  struct statfs fs;
  return statfs(link.parent_path().c_str(), &fs) == 0 &&
         static_cast<long>(fs.f_type) == kProcSuperMagic;
}

// `path` with its symbolic links followed to the name they end at, which
// may not exist yet (a link to a file still to be written). A relative
// link is read from the link's own folder. Stops at a link to an open
// descriptor.
Followed FollowLinks(const std::string& path) {
  std::filesystem::path at = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {at.string(), false};
    if (InProcFileSystem(at)) return {at.string(), true};
    if (links == kMaxLinks) {
      throw Error(ErrorKind::kFailure,
                  path + ": cannot be written: " + std::strerror(ELOOP));
    }
    char buf[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      throw Error(ErrorKind::kFailure,
                  path + ": the link cannot be read: " + std::strerror(errno));
    }
    const std::filesystem::path to(std::string(buf, static_cast<std::size_t>(n)));
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
}

}  // namespace

std::ofstream& OutputFile::Open() {
  const Followed followed = FollowLinks(path_);
  target_ = followed.target;
  struct stat st;
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    throw Error(ErrorKind::kFailure, path_ + " is a folder: " + what_ + " cannot be written");
  }
  // A descriptor is written into whatever it is open on, and appended to:
  // a file behind it is the one its opener chose (`>` emptied it, `>>`
  // keeps what it holds). A device or a FIFO is written as it is: trunc
  // means nothing to either.
  temporary_ = !followed.descriptor && (!exists || S_ISREG(st.st_mode));
  writing_ = temporary_ ? target_ + ".tmp" : followed.descriptor ? path_ : target_;
  out_.open(writing_, std::ios::binary | (followed.descriptor ? std::ios::app : std::ios::trunc));
  if (!out_) {
    throw Error(ErrorKind::kFailure,
                writing_ + ": cannot be created: " + std::strerror(errno));
  }
  open_ = true;
  return out_;
}

void OutputFile::Close() {
  out_.close();
  if (!out_) {
    throw Error(ErrorKind::kFailure, writing_ + ": " + what_ + " could not be written");
  }
}

void OutputFile::Publish() {
  if (!open_) return;
  if (temporary_ && std::rename(writing_.c_str(), target_.c_str()) != 0) {
    throw Error(ErrorKind::kFailure, writing_ + " could not be renamed to " + target_ + ": " +
                                         std::strerror(errno));
  }
  open_ = false;
}

void OutputFile::Discard() {
  if (!open_) return;
  open_ = false;
  out_.close();
  if (temporary_) std::remove(writing_.c_str());
}

}  // namespace pgksi::cli
