// MprisService: the desktop media-player interface of the player program,
// so that desktops, their panels and playerctl drive it over the session
// bus as the key filter does with command codes.
//
// A looper of its own, made by the application after the play status
// window and quit (Lock + Quit) before the player. It watches the player
// like the play status window does (PlayerProtocol.h), turns each status
// report into the interface's state (the report says what the file says of
// its track: the looper reads no file) and hands it to its MprisBus, whose
// thread serves the bus. The track's picture is found by its CoverFinder's
// thread (MprisCover.h), which posts it back; it is announced then. The application tells it what
// its playlist allows (SetPlayList), which the Can* properties show. Without a session bus it says
// so once on standard error and does nothing else. Its handlers run on its own thread; the
// constructor, WaitForBus and Quit on any.
#pragma once

#include "MprisTrack.h"
#include "app/Looper.h"
#include "app/Messenger.h"
#include "storage/EntryRef.h"

#include <memory>
#include <string>
#include <vector>

namespace quibo
{
class CoverFinder;
class MprisBus;
} // namespace quibo

class MprisService : public BLooper
{
public:
	struct Setup {
		BMessenger player;
		BMessenger application;
	};

	// What the playlist allows from the current file.
	struct PlayListState {
		bool empty = true;
		bool hasNext = false;     // false on the last file, when that is known
		bool hasPrevious = false; // false on the first file
		// The modes: QuiboCommands' kRepeatField values, and shuffle.
		int32 repeat = 0;
		bool shuffle = false;
	};

	explicit MprisService(Setup setup);
	~MprisService() override;

	// Starts the looper, registers it with the player and starts the bus.
	thread_id Run() override;
	void Quit() override;

	// For tests and benchmarks: B_OK once the bus name is owned, the error
	// when there is no bus, B_TIMED_OUT while neither is known yet.
	status_t WaitForBus(bigtime_t timeout);
	// For tests and benchmarks: B_OK once everything that reached the
	// looper before the call has settled and been announced.
	status_t WaitForSettled(bigtime_t timeout);
	// For tests: how many times a folder was read for its cover.
	int32 CoverFolderReads() const;

	// Any thread: the playlist changed (or may have); announced when the
	// Can* properties change.
	void SetPlayList(const PlayListState& state);
	// Any thread: the play position moved by a command other than the
	// desktop's own (a seek key): the Seeked signal tells the desktop.
	void Seeked(int64 position);

	void MessageReceived(BMessage* message) override;

private:
	void HandleStatus(BMessage* report);
	void HandlePlayList(BMessage* message);
	void HandleCover(BMessage* message);
	void Publish();

	Setup fSetup;
	std::unique_ptr<quibo::MprisBus> fBus;
	std::unique_ptr<quibo::CoverFinder> fCovers;
	// Looper thread only.
	entry_ref fTrackRef;
	int64 fTrackNumber = 0;
	std::string fArtUrl;        // fTrackRef's picture, once found
	bool fArtPending = false;   // until the finder has answered for it
	quibo::MprisSnapshot fLast; // the player's last report, with the playlist
};
