// The options every program of this system answers: --help (-h) and
// --version. Main thread, before anything else runs.
#pragma once

namespace quibo
{

// When an argument before "--" (or before the end) is --help or -h, writes
// the usage to standard output and ends the program with status 0; when it
// is --version, writes "NAME VERSION". Returns otherwise. Arguments after
// "--" are never options: they stay operands (files, for the player).
void answer_help_and_version(int argc, char** argv, const char* name, const char* usage);

// The version of the system, as the build names it.
const char* system_version();

} // namespace quibo
