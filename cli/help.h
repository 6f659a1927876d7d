// cli/help.h: how pgksi's help reads: wrapped to 80 columns, usage lines
// that say "pgksi COMMAND", and the one table of exit codes.
#ifndef PGKSI_CLI_HELP_H_
#define PGKSI_CLI_HELP_H_

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace pgksi::cli {

// The width that every line of help keeps within.
inline constexpr std::size_t kHelpWidth = 80;

// `text` broken at spaces into lines of at most `width` characters (a word
// longer than that stands alone); the line breaks it has are kept, and a
// line that fits is kept as written.
std::string Wrap(std::string_view text, std::size_t width);

// `text`, a footer written with line breaks of its own, filled again to
// `width`: a line without indent continues the paragraph before it (unless
// that one ends with ':' or the line is empty); an indented line is an
// entry, and a line indented by 4 or more after it continues the entry,
// aligned as that line was.
std::string Reflow(std::string_view text, std::size_t width);

// CLI11's formatter with the descriptions wrapped: a command's to 80
// columns, an option's within its column; the list of commands shows each
// command's description up to its first ':' or ';'.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  std::string make_description(const CLI::App* app) const override;
  std::string make_option_desc(const CLI::Option* option) const override;
  std::string make_subcommand(const CLI::App* sub) const override;
  std::string make_footer(const CLI::App* app) const override;
  std::string make_usage(const CLI::App* app, std::string name) const override;
};

// The exit codes of every command, one a line, for `pgksi help` and the
// main --help.
std::string ExitCodeTable();

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_HELP_H_
