// roff text for the manual page: plain text escaped, and the small part of Markdown that the README's
// sections shared with the page are written in.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

/// `text` escaped for a roff text line: backslashes, hyphens, a leading control character and
/// every non-ASCII character in groff's \[uXXXX] form.
std::string roffEscape(std::string_view text);

/// `text` as the argument of a section heading: in upper case, quoted when it holds a space.
std::string roffHeading(std::string_view text);

/// `markdown` as the body of a manual page section: paragraphs, lists of "- " items, fenced code
/// blocks, "###" headings as subsections, and tables of two columns as tagged paragraphs (the first
/// column in bold, the header row left out). Within text, `code` and **strong** are bold and a link
/// is its text. Throws Failure for a table of another width or a code block that is not closed.
std::string roffFromMarkdown(std::string_view markdown);

}  // namespace quarnel
