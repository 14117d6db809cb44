// The manual page quarnel(1), made at build time from the command declarations and from the README's
// sections marked for it, so that the page, `quarnel help` and the README tell one story.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "roff.h"

namespace quarnel {

struct Command;

/// The roff source of quarnel(1) for `version`: its commands, their flags and the global flags come
/// from `commands` and globalFlags(); its description and its sections of prose from the pieces of
/// `readme` (README.md) that lines `<!-- man: HEADING -->` and `<!-- /man -->` enclose, converted from
/// Markdown. Throws Failure when `readme` lacks a piece the page needs, marks one twice, or marks one
/// the page does not know.
std::string manPage(std::span<const Command* const> commands, std::string_view version, std::string_view readme);

}  // namespace quarnel
