// cli/output_file.h: the file that `export -o PATH` and `run --csv PATH`
// write.
//
// A regular file is written beside itself as PATH.tmp and renamed over
// PATH once complete, so that a failed command leaves no half-written file
// under the name asked for and the old one, if any, stays whole. Anything
// else at PATH is written straight into: a character device (/dev/null, a
// terminal) or a FIFO is no file to replace, and renaming a regular file
// over it would destroy it (as root, the system's null device). A symbolic
// link is followed to the file it names, and that file is the one replaced,
// in its own folder: the link stays a link. A name that leads to an open
// descriptor (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is
// written straight into whatever the descriptor is open on, a pipe as well
// as a file, and a file there is appended to: its opener chose it (`> F`
// emptied it, `>> F` keeps what it held), and replacing it would leave the
// descriptor on a file removed. What went into a device, a FIFO or a
// descriptor before a failure cannot be taken back.
#ifndef PGKSI_CLI_OUTPUT_FILE_H_
#define PGKSI_CLI_OUTPUT_FILE_H_

#include <fstream>
#include <string>
#include <utility>

namespace pgksi::cli {

class OutputFile {
 public:
  // Nothing is opened yet. `what` names the output in messages ("the CSV").
  OutputFile(std::string path, std::string what)
      : path_(std::move(path)), what_(std::move(what)) {}
  // Discards an output never committed.
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the stream that the output goes into: the file itself or its
  // .tmp beside it. Throws payroll::Error naming the file and why when it
  // cannot be opened (a folder, a link that loops, no permission...).
  std::ofstream& Open();

  // The name being written, for messages: TARGET.tmp, or the device,
  // FIFO or descriptor itself.
  const std::string& writing() const { return writing_; }

  // Closes the stream. Throws payroll::Error when what was written could
  // not all be written (the .tmp stays for Discard).
  void Close();

  // For a regular file, renames TARGET.tmp over TARGET; otherwise does
  // nothing. Throws payroll::Error when the rename fails (the .tmp stays
  // until Discard). REQUIRES: Close succeeded.
  void Publish();

  // Closes the stream and removes TARGET.tmp. Never throws.
  void Discard();

 private:
  std::string path_;     // as asked for
  std::string what_;
  std::string target_;   // the file replaced: path_ with its links followed
  std::string writing_;  // target_ + ".tmp", or what is written straight into
  std::ofstream out_;
  bool open_ = false;       // Open succeeded and nothing published or discarded
  bool temporary_ = false;  // writing_ is a .tmp to rename
};

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_OUTPUT_FILE_H_
