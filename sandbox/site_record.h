// The site record as the sandbox keeps it: its keys in a fixed order with a default for each, the
// type every known key must have, and the rules a record must meet before it is stored.
#pragma once

#include <string>

#include "problem.h"

namespace quarnel::sandbox {

/// Problems with the types of the keys of a record as sent: a text where a flag belongs, a group
/// that is not an object. Keys the sandbox does not know are not looked at.
FieldProblems typeProblems(const json& sent);

/// The record in the stored key order: every known key from `sent` or, when absent or null there,
/// its default; keys the sandbox does not know follow, as sent.
json withDefaults(const json& sent);

/// Problems with the values of a complete record: no hostname, no upstream host, a port out of
/// range, an unknown scheme or locale, a malformed hostname or allowlist entry.
FieldProblems ruleProblems(const json& record);

/// `sent` laid over `fallback` key by key, in the order of `fallback`, recursing into objects: a key
/// absent or null in `sent` takes the fallback; keys `fallback` lacks follow as sent.
json laidOver(const json& sent, const json& fallback);

/// `text` with ASCII letters in lower case.
std::string lowerCase(std::string text);

}  // namespace quarnel::sandbox
