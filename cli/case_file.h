// cli/case_file.h: the text of a case file named on the command line.
#ifndef PGKSI_CLI_CASE_FILE_H_
#define PGKSI_CLI_CASE_FILE_H_

#include <string>

namespace pgksi::cli {

// The whole file at `path`, or standard input for "-". Throws
// payroll::Error(kBadInput) "cannot read case 'PATH': REASON".
std::string ReadCaseFile(const std::string& path);

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_CASE_FILE_H_
