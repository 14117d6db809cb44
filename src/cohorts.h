// Weekly retention cohorts of a site, which `stats --cohorts` prints.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {

class App;

/// Prints the weekly retention cohorts of the site at `sitePath`, asking for `weeks` week columns.
void statsCohorts(App& app, const std::string& sitePath, int64_t weeks);

}  // namespace quarnel
