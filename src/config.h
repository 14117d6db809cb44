// The configuration file of stored instances, and the resolution of the connection settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flags.h"
#include "json.h"
#include "platform.h"

namespace quarnel {

/// The reserved prefix of an instance whose context, flags and environment name none.
inline constexpr const char* defaultPrefix = "/_quarnel";

/// The most bytes of an answer that are read where no setting says otherwise.
inline constexpr size_t defaultMaxAnswer = size_t{8} << 20;

/// One stored instance.
struct Context {
  std::string Name;
  std::string URL;
  std::string Token;
  std::string Prefix;
  /// The most answer bytes read from this instance, as QUARNEL_MAX_ANSWER writes it ("32MiB"); empty
  /// for the default.
  std::string MaxAnswer{};

  static const RecordShape<Context>& shape();
};

/// The whole configuration file.
struct Config {
  std::string Current;
  std::vector<Context> Contexts;

  /// The first context whose name equals `name` under case folding, or nullptr.
  Context* find(const std::string& name);
  /// Removes the context named `name` (case-insensitively); the first remaining one becomes current
  /// when the current one goes. Returns whether one was removed.
  bool remove(const std::string& name);

  static const RecordShape<Config>& shape();
};

/// Where the configuration file lives. Throws Failure when there is no home directory.
std::string configPath(const Platform& platform);

/// The configuration and its path; a missing file is an empty configuration. A path that is not a
/// regular file, or a file larger than 1 MiB, is refused. Throws Failure.
struct LoadedConfig {
  Config config;
  std::string path;
};
LoadedConfig loadConfig(const Platform& platform);

/// Replaces the file with `config` through a ".tmp" file made fresh and owner-only, synced, renamed over
/// the file, and the directory synced after. Returns the path. Throws Failure.
std::string saveConfig(const Platform& platform, const Config& config);

/// The file's text for `config`.
std::string encodeConfig(const Config& config);

/// An exclusive lock on the configuration file, held for a read-modify-write.
class ConfigLock {
 public:
  explicit ConfigLock(const Platform& platform);
  ~ConfigLock();
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

 private:
  int fd_ = -1;
};

/// The connection settings of a run and where the URL and the token came from.
struct Resolved {
  std::string URL;
  std::string Token;
  std::string Prefix;
  std::string URLSource;
  std::string TokenSource;
  std::string Context;
  /// The most bytes of an answer that are read (QUARNEL_MAX_ANSWER, else the context's maxAnswer).
  size_t MaxAnswer = defaultMaxAnswer;
};

/// The size `text` writes: a whole number of bytes, or of KiB, MiB or GiB ("32MiB", "512 KiB");
/// nothing for any other text, for zero and for sizes past 4 GiB.
std::optional<size_t> parseByteSize(std::string_view text);

/// `bytes` as parseByteSize reads it back, in the largest unit that writes it whole ("32MiB").
std::string byteSizeText(size_t bytes);

/// Settles URL, token and prefix from flags, environment and the selected context.
/// Throws UsageError for missing or inconsistent settings, Failure for a bad file.
Resolved resolve(const Globals& globals, const Platform& platform);

}  // namespace quarnel
