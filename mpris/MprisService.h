// MprisService: the desktop media-player interface of the player program,
// so that desktops, their panels and playerctl drive it over the session
// bus as the key filter does with command codes.
//
// A looper of its own, made by the application after the play status
// window and quit (Lock + Quit) before the player. It watches the player
// like the play status window does ('rgcb'), turns each status report into
// the interface's state and hands it to its MprisBus, whose thread serves
// the bus. Without a session bus it says so once on standard error and
// does nothing else. Its handlers run on its own thread; the constructor,
// WaitForBus and Quit on any.
#pragma once

#include "app/Looper.h"
#include "app/Messenger.h"
#include "storage/EntryRef.h"

#include <memory>
#include <string>
#include <vector>

namespace quibo
{
class MprisBus;
struct MprisSnapshot;
} // namespace quibo

class MprisService : public BLooper
{
public:
	// The title the play status window shows for a file.
	using TitleFunction = std::string (*)(entry_ref& ref);
	// The artist as the file's attributes give it ("" when none).
	using ArtistFunction = std::string (*)(const entry_ref& ref);

	struct Setup {
		BMessenger player;
		BMessenger application;
		std::vector<std::string> mimeTypes;
		TitleFunction title = nullptr;   // the leaf name when null
		ArtistFunction artist = nullptr; // the "Audio:Artist" attribute when null
	};

	explicit MprisService(Setup setup);
	~MprisService() override;

	// Starts the looper, registers it with the player and starts the bus.
	thread_id Run() override;
	void Quit() override;

	// For tests and benchmarks: B_OK once the bus name is owned, the error
	// when there is no bus, B_TIMED_OUT while neither is known yet.
	status_t WaitForBus(bigtime_t timeout);

	void MessageReceived(BMessage* message) override;

private:
	void HandleStatus(BMessage* report);

	Setup fSetup;
	std::unique_ptr<quibo::MprisBus> fBus;
	// Looper thread only.
	entry_ref fTrackRef;
	int64 fTrackNumber = 0;
};
