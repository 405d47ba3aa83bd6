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

// Whether an argument is written as an option: "-" and more, except a
// negative number ("-5", "-0.5"), which is a value.
bool looks_like_option(const char* argument);

// Writes "NAME: unknown option: OPTION" and the usage to standard error and
// ends the program with status 2.
[[noreturn]] void reject_unknown_option(const char* name, const char* option, const char* usage);

// For a program whose only options are --help and --version: ends it as
// reject_unknown_option does at the first argument before "--" that looks
// like an option.
void reject_options(int argc, char** argv, const char* name, const char* usage);

// The version of the system, as the build names it.
const char* system_version();

} // namespace quibo
