// A file of sites as code: the document `site export` writes and `site diff` and `site apply` read,
// {"sites": [...]}, each site its slug and its writable fields, nested as the record nests them, in the
// order of the writable-field table. A file is checked whole, by the rules of `site set`, before
// anything is sent; the client secret is never written, and is read as {"fromEnv": "NAME"}.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "platform.h"
#include "schema.h"

namespace quarnel {

/// The most bytes of a sites file that are read.
inline constexpr size_t maxSiteFileSize = size_t{64} << 20;

/// One field of a site in a file: its entry in writableFields() and the value the record takes.
struct FileField {
  const WritableField* field;
  /// The value, null for a secret from the environment.
  OrderedJson value;
  /// The environment variable of a client secret given as {"fromEnv": NAME}; empty otherwise.
  std::string fromEnv;
};

/// One site of a file.
struct FileSite {
  std::string slug;
  /// Its place in the file's list, for messages ("sites[3]").
  size_t index = 0;
  /// Its fields, in the order of writableFields().
  std::vector<FileField> fields;
};

/// Reads the sites file `name`, or standard input for "-", up to maxSiteFileSize. Throws UsageError.
std::string readSiteFileText(const std::string& name, const Platform& platform);

/// The sites of the file text `text`, sorted by slug, once every one is checked: JSON as the program
/// reads it, known field paths only, values of their field's kind, valid slugs, none twice. Throws
/// UsageError naming each problem's place ("sites[3].upstream.port: ...").
std::vector<FileSite> parseSiteFile(std::string_view text, std::string_view name);

/// The place of a site's field in messages: "sites[3]" and the path.
std::string fieldPlace(size_t index, std::string_view path);

/// The value at the dotted `path` of `record`, or null when it or a group on the way is absent.
const OrderedJson* valueAt(const OrderedJson& record, std::string_view path);

/// The site `record` of the instance as a file holds it: "slug", then every writable field the record
/// holds, in table order, nested in its groups. A blank text that `site set` could not write is left
/// out, as are the client secret and what the instance owns. Throws Failure naming the site and field
/// for a value a file cannot hold.
OrderedJson fileSite(const OrderedJson& record);

/// Writes the document {"sites": [...]} of `sites`, each as fileSite made it, indented by two spaces.
/// Throws Failure when the stream fails.
void writeSiteFile(std::ostream& out, const std::vector<OrderedJson>& sites);

}  // namespace quarnel
