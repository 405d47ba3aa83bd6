// The sanitizers' lists of what they must not report. The thread
// sanitizer's: libraries that
// are not built for it, whose own atomics and futex locks it cannot see, so
// that it would report their internals. libpulse passes its packets between
// its threads that way; the text libraries (fontconfig, glib, Pango,
// HarfBuzz, Cairo, FreeType) likewise, and they are ignored all together so
// that the sanitizer never sees half of a lock.
//
// Included by the kits that use those libraries (one .cpp each); the
// definition is inline, so every program carries it once however many of
// them it links ("used" makes each of them emit it). Only in
// thread-sanitizer builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((used)) inline const char* __tsan_default_suppressions()
{
	return "race:libpulse\n"
	       "called_from_lib:libfontconfig.so\n"
	       "called_from_lib:libglib-2.0.so\n"
	       "called_from_lib:libgobject-2.0.so\n"
	       "called_from_lib:libpango-1.0.so\n"
	       "called_from_lib:libpangoft2-1.0.so\n"
	       "called_from_lib:libpangocairo-1.0.so\n"
	       "called_from_lib:libharfbuzz.so\n"
	       "called_from_lib:libcairo.so\n"
	       "called_from_lib:libfreetype.so\n"
	       "called_from_lib:libpixman-1.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The leak checker's: fontconfig and Pango keep their caches (fonts,
// patterns, font maps) for the life of the process and never free them.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions()
{
	return "leak:libfontconfig.so\n"
	       "leak:libpango-1.0.so\n"
	       "leak:libpangoft2-1.0.so\n"
	       "leak:libpangocairo-1.0.so\n"
	       "leak:libglib-2.0.so\n"
	       "leak:libgobject-2.0.so\n";
}
#endif
