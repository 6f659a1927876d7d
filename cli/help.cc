#include "cli/help.h"

#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace pgksi::cli {
namespace {

// Column of the option and command names, before their descriptions.
constexpr std::size_t kNameColumn = 30;

// The words of `text` in lines of at most `width` characters (a longer word
// stands alone), the first line indented by `first` spaces, the others by
// `hanging`.
std::string Fill(std::string_view text, std::size_t width, std::size_t first, std::size_t hanging) {
  std::string out(first, ' ');
  std::size_t used = first;
  bool line_has_word = false;
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (word.empty()) continue;
    if (line_has_word && used + 1 + word.size() > width) {
      out += '\n';
      out.append(hanging, ' ');
      used = hanging;
      line_has_word = false;
    }
    if (line_has_word) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
    line_has_word = true;
  }
  return out;
}

std::size_t Indent(std::string_view line) {
  const std::size_t lead = line.find_first_not_of(' ');
  return lead == std::string_view::npos ? line.size() : lead;
}

}  // namespace

std::string Wrap(std::string_view text, std::size_t width) {
  std::string out;
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.size() <= width) {
      out += line;  // a line that fits is kept as written, its spacing too
    } else {
      out += Fill(line.substr(Indent(line)), width, Indent(line), Indent(line));
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    text = text.substr(end + 1);
  }
  return out;
}

std::string Reflow(std::string_view text, std::size_t width) {
  struct Block {
    std::string words;
    std::size_t indent = 0;
    std::size_t hanging = 0;
    bool item = false;      // an indented entry, "  2  refused..."
    bool has_more = false;  // continuation lines were joined to it
  };
  std::vector<Block> blocks;
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const std::size_t lead = Indent(line);
    const std::string_view words = line.substr(lead);
    Block* last = blocks.empty() ? nullptr : &blocks.back();
    const bool continues_item = last && last->item && lead >= 4 && !words.empty();
    // A heading ("Exit codes:") stands on its own line, as does what follows it.
    const bool continues_paragraph = last && !last->item && lead == 0 && !words.empty() &&
                                     !words.ends_with(':') && !last->words.empty() &&
                                     !last->words.ends_with(':');
    if (continues_item || continues_paragraph) {
      if (continues_item && !last->has_more) last->hanging = lead;
      last->has_more = true;
      last->words += ' ';
      last->words += words;
    } else {
      blocks.push_back({std::string(words), lead, lead, lead > 0, false});
    }
    if (end == std::string_view::npos) break;
    text = text.substr(end + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += '\n';
    if (blocks[i].words.empty()) continue;
    const std::string line = std::string(blocks[i].indent, ' ') + blocks[i].words;
    // An entry's head is its indent and first words up to a run of spaces:
    // "  2  " of an exit code. Without continuation lines, the entry hangs
    // after it.
    std::size_t hanging = blocks[i].hanging;
    std::size_t head = blocks[i].indent;
    if (blocks[i].item) {
      const std::size_t gap = line.find("  ", blocks[i].indent);
      if (gap != std::string::npos) head = gap + Indent(std::string_view(line).substr(gap));
      if (!blocks[i].has_more && head > 0) hanging = head;
    }
    if (line.size() <= width) {
      out += line;
    } else {
      // Fill collapses runs of spaces: the entry's head ("  2  ") is kept
      // as written, the rest filled after it.
      std::string filled = Fill(std::string_view(line).substr(head), width, head, hanging);
      filled.replace(0, head, line, 0, head);
      out += filled;
    }
  }
  return out;
}

HelpFormatter::HelpFormatter() {
  column_width(kNameColumn);
  label("SUBCOMMAND", "COMMAND");
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  const std::string& footer = app->get_footer();
  return footer.empty() ? std::string() : Reflow(footer, kHelpWidth) + "\n";
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
  // pgksi itself: its commands come first, their options after them.
  if (app->get_parent() == nullptr) return "Usage: " + name + " COMMAND [OPTIONS]\n";
  return CLI::Formatter::make_usage(app, std::move(name));
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const std::string& description = app->get_description();
  return description.empty() ? std::string() : Wrap(description, kHelpWidth) + "\n";
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
  // CLI11 indents each line break of a description to the column.
  return Wrap(option->get_description(), kHelpWidth - kNameColumn);
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
  std::string summary = sub->get_description();
  const std::size_t cut = summary.find_first_of(":;");
  if (cut != std::string::npos) summary.resize(cut);
  std::ostringstream out;
  CLI::detail::format_help(out, sub->get_display_name(true),
                           Wrap(summary, kHelpWidth - kNameColumn), kNameColumn);
  return out.str();
}

std::string ExitCodeTable() {
  std::string out = "Exit codes (every command; its --help says which it uses and when):\n";
  for (const ExitCodeMeaning& e : kExitCodes) {
    // "  130  meaning", the meaning's lines aligned after the codes.
    constexpr std::size_t kMeaningColumn = 7;
    std::string line = "  " + std::to_string(e.code);
    line.append(kMeaningColumn - line.size(), ' ');
    line += Wrap(e.meaning, kHelpWidth - kMeaningColumn);
    for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 1)) {
      line.insert(at + 1, kMeaningColumn, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace pgksi::cli
