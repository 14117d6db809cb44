// The program's version, set once by the build from the project's version.
#pragma once

namespace quarnel {

/// The client version that `version` prints and the manual page carries.
extern const char* const clientVersion;

/// The User-Agent of every request the program makes: "quarnel-cli/" and the client version.
extern const char* const userAgent;

}  // namespace quarnel
