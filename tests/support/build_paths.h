// Where this build put the programs and files that the tests run or read. Only build_paths.cpp is
// compiled with these paths, so that every other test unit compiles alike in every clone of the
// project and ccache can share its result between them.
#pragma once

namespace quarnel::testing::built {

extern const char* const quarnelBinary;
extern const char* const sandboxBinary;
extern const char* const sandboxSeed;
/// The manual page and completion scripts made at build time.
extern const char* const generatedDir;
/// README.md, whose marked sections the manual page is made from.
extern const char* const readme;

}  // namespace quarnel::testing::built
