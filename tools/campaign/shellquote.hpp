// Text for a bash command line or script that stands for exactly one word,
// whatever bytes it holds: what the campaign writes into a batch script or
// hands to GNU parallel never lets a folder name be read as shell syntax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fecampaign {

// One bash word with exactly the bytes of `text`. Printable text is put in
// single quotes ('it'\''s'); text with a control character (a newline, a
// tab, an escape) is written as $'...' with every such byte as \xHH, so that
// the word never spans lines and never writes a control character to a
// terminal or a file.
std::string shell_quote(std::string_view text);

// The words quoted and joined by blanks: a command line for bash.
std::string shell_command(const std::vector<std::string>& words);

}  // namespace fecampaign
