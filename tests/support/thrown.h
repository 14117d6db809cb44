// What a piece of code throws, as one comparable text.
#pragma once

#include <string>

#include "errors.h"

namespace quarnel::testing {

/// The kind and message of the error `action` throws, or "no error".
template <typename Action>
std::string thrown(Action action) {
  try {
    action();
  } catch (const UsageError& e) {
    return std::string("usage error: ") + e.what();
  } catch (const Failure& e) {
    return std::string("failure: ") + e.what();
  }
  return "no error";
}

}  // namespace quarnel::testing
