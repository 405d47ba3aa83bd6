// StreamVolume: the volume of this process's own sound stream, the slider
// the desktop's mixer shows for the player beside the other programs (the
// sound server's per-stream volume), and its changes from either side. The
// system mixer (the master volume the volume keys move) is another thing:
// MixerControls.h.
//
// 0 to 1, on the server's scale (1 is 100 %). A volume asked for before
// the stream exists is taken by it once it opens; without a sound server
// (SDL, the null sink) it is only kept. The pulse driver sends what is
// asked and reports what the server holds, which may come from another
// program. Thread-safe; watchers are called on the thread that made the
// change (the asker's, or the driver's for the server's), under the
// watcher lock: a watcher may take locks of its own but must not add or
// remove watchers.
#pragma once

#include "kernel/Errors.h"
#include "kernel/SupportDefs.h"

namespace quibo
{

class StreamVolume
{
public:
	using Watcher = void (*)(void* cookie);

	// The volume the server reported last, or asked for since.
	static double Get();
	// B_OK, with the volume clamped to 0..1; B_BAD_VALUE for one that is
	// not a number. Watchers are told.
	static status_t Set(double volume);
	static void AddWatcher(Watcher watcher, void* cookie);
	static void RemoveWatcher(Watcher watcher, void* cookie);

	// The driver's side. wake is called (any thread) when a volume is
	// asked for; nullptr when the driver goes.
	static void SetDriverWake(void (*wake)(void* cookie), void* cookie);
	// A volume asked for and not sent to the server yet.
	static bool TakeRequest(double* volume);
	// The server holds this volume for the stream: watchers are told when
	// it differs from the one known.
	static void Reported(double volume);
};

} // namespace quibo
