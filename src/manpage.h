// The manual page quarnel(1), made at build time from the usage text, so that the page and
// `quarnel help` always list the same commands and flags.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

/// The roff source of quarnel(1) for `usage` (laid out as the usage text is) and `version`: its
/// name line, synopsis, commands, global flags, precedence and exit codes come from `usage`; the
/// description, the check of every site, the terminal, files, environment, shell completion and
/// request tracing are the page's own.
std::string manPage(std::string_view usage, std::string_view version);

/// `text` escaped for a roff text line: backslashes, hyphens, a leading control character and
/// every non-ASCII character in groff's \[uXXXX] form.
std::string roffEscape(std::string_view text);

}  // namespace quarnel
