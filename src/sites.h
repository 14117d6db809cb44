// What the site commands share with the commands beside them: revoking a record under a site, the
// read half of read-modify-write and the summary printed after a change.
#pragma once

#include <string_view>

#include "json.h"

namespace quarnel {

class App;
class Client;

/// Revokes the record `id` of `collection` ("pins", "links") under the site `slug`, both as typed,
/// and says so; `what` names the id in the UsageError for one that is no path segment ("PIN code").
void revokeUnderSite(App& app, std::string_view slug, std::string_view id, std::string_view collection,
                     std::string_view what);

/// A site record to edit, kept whole: every key the instance sent, numbers as written.
struct SiteRecord {
  OrderedJson record;
  bool exists;
};

/// Reads the record at `path` to edit; a 404 gives a new, empty object that does not exist yet.
/// Throws the client's errors, or Failure when the answer is not a JSON object.
SiteRecord readSite(Client& client, std::string_view path);

/// Prints the five-line summary of the site at `path` (from sitePath), read afresh.
void printSiteSummary(App& app, std::string_view path);

}  // namespace quarnel
