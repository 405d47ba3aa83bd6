// MprisBus: the session-bus side of the desktop media-player interface.
// Serves org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at
// /org/mpris/MediaPlayer2 under the name kMprisBusName, through sd-bus.
//
// Owned by MprisService. sd-bus is used on one thread only, the bus
// thread this class starts: it blocks in poll() on the bus socket and an
// eventfd, so it wakes only for bus traffic or for Publish/VolumeChanged/
// Seeked/Stop (callable from any thread). A burst of status reports (a file ends
// and the next starts, Next stops then plays) is announced as its final
// state: a playing one at once (or with its picture, if that comes within
// kArtWait), another once it has lasted kSettleQuiet, and only what changed. Methods become the
// command codes the key filter sends, posted to the application; queries that need the player ask
// it with bounded waits, so a stuck player never stalls the bus, and are answered from the
// interface's own state when it gives no answer in time.
//
// One file per concern: the bus thread (MprisBus.cpp), change diffing (MprisChanges.cpp), the
// interfaces' tables (MprisInterface.cpp), the methods (MprisMethods.cpp), the properties
// (MprisProperties.cpp) and the player queries (MprisPlayerQueries.cpp); what they share is in
// MprisWire.h.
#pragma once

#include "MprisTrack.h"
#include "SdBusPtr.h"
#include "app/Messenger.h"
#include "kernel/Mutex.h"
#include "kernel/OS.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quibo
{

extern const char* const kMprisBusName;
extern const char* const kMprisObjectPath;

class MprisBus
{
public:
	struct Setup {
		BMessenger player;      // kGetStatus, kGetTime, kSeek of PlayerProtocol.h
		BMessenger application; // QuiboCommands.h, B_REFS_RECEIVED, B_QUIT_REQUESTED
	};

	// A report is announced when no other has followed it for this long,
	// and at the latest this long after the first of a burst; one of a
	// file that plays, at once, or when its picture comes within kArtWait.
	static constexpr bigtime_t kSettleQuiet = 25000;
	static constexpr bigtime_t kSettleLimit = 200000;
	// How long a playing state waits for its track's picture.
	static constexpr bigtime_t kArtWait = 15000;

	explicit MprisBus(Setup setup);
	~MprisBus();

	// Starts the bus thread, which connects on its own.
	status_t Start();
	// Ends and joins the bus thread; the name is released.
	void Stop();
	// B_OK once the name is owned, the connection error when there is no
	// bus, B_TIMED_OUT while neither is known.
	status_t WaitConnected(bigtime_t timeout);

	// Any thread: the new state, announced with PropertiesChanged once it
	// has settled.
	void Publish(const MprisSnapshot& snapshot);
	// B_OK once every state published before the call is announced (or
	// dropped for want of a bus), B_TIMED_OUT otherwise.
	status_t WaitSettled(bigtime_t timeout);
	// Any thread: the stream's volume changed; Volume is announced.
	void VolumeChanged();
	// Any thread: the play position was moved to position (microseconds)
	// from outside the bus; the Seeked signal tells it.
	void Seeked(int64 position);

	MprisBus(const MprisBus&) = delete;
	MprisBus& operator=(const MprisBus&) = delete;

private:
	void ThreadMain();
	status_t Connect();
	void Serve();
	void Wake();
	void EmitPending(bool settleNow);
	int PendingTimeout();
	void SetConnectStatus(status_t status);

	// Bus-thread helpers behind the vtables.
	MprisSnapshot Snapshot();
	uint32 PlayerStatus();
	int64 PlayerPosition();
	void PostCommand(uint32 command);
	void SeekTo(int64 position);
	// The position the player told last, or that a seek reached, for the
	// track announced; moved on by the time since while it plays.
	void KnowPosition(int64 position);
	int64 KnownPosition() const;

	static const sd_bus_vtable* RootVTable();
	static const sd_bus_vtable* PlayerVTable();
	static int Command(sd_bus_message* message, void* data, sd_bus_error* error);
	static int Play(sd_bus_message* message, void* data, sd_bus_error* error);
	static int Pause(sd_bus_message* message, void* data, sd_bus_error* error);
	static int Seek(sd_bus_message* message, void* data, sd_bus_error* error);
	static int SetPosition(sd_bus_message* message, void* data, sd_bus_error* error);
	static int OpenUri(sd_bus_message* message, void* data, sd_bus_error* error);
	static int Quit(sd_bus_message* message, void* data, sd_bus_error* error);
	static int GetRootProperty(sd_bus* bus, const char* path, const char* interface,
	                           const char* property, sd_bus_message* reply, void* data,
	                           sd_bus_error* error);
	static int GetPlayerProperty(sd_bus* bus, const char* path, const char* interface,
	                             const char* property, sd_bus_message* reply, void* data,
	                             sd_bus_error* error);
	static int SetRate(sd_bus* bus, const char* path, const char* interface, const char* property,
	                   sd_bus_message* value, void* data, sd_bus_error* error);
	// StreamVolume's watcher.
	static void VolumeWatched(void* data);
	// The modes (MprisModes.cpp): LoopStatus and Shuffle, read and set.
	static int GetModeProperty(sd_bus* bus, const char* path, const char* interface,
	                           const char* property, sd_bus_message* reply, void* data,
	                           sd_bus_error* error);
	static int SetLoopStatus(sd_bus* bus, const char* path, const char* interface,
	                         const char* property, sd_bus_message* value, void* data,
	                         sd_bus_error* error);
	static int SetShuffle(sd_bus* bus, const char* path, const char* interface,
	                      const char* property, sd_bus_message* value, void* data,
	                      sd_bus_error* error);
	static int SetVolume(sd_bus* bus, const char* path, const char* interface, const char* property,
	                     sd_bus_message* value, void* data, sd_bus_error* error);

	Setup fSetup;
	const int fWakeFd;
	std::thread fThread;

	// Bus thread only.
	SdBusPtr fBus;
	SdBusSlotPtr fRootSlot;
	SdBusSlotPtr fPlayerSlot;
	MprisSnapshot fShown; // the announced state, which the properties show
	struct {
		std::string trackId;
		int64 position = 0;
		bigtime_t at = 0;
	} fKnown;

	quibo::Mutex fLock;
	std::condition_variable fConnectedCondition;
	status_t fConnectStatus GUARDED_BY(fLock) = B_TIMED_OUT;
	std::condition_variable fSettledCondition;
	MprisSnapshot fSnapshot GUARDED_BY(fLock); // the latest report, for the methods
	bool fStatusPending GUARDED_BY(fLock) = false;
	bigtime_t fFirstPending GUARDED_BY(fLock) = 0;
	bigtime_t fDue GUARDED_BY(fLock) = 0; // when the pending state is announced
	uint64 fPublished GUARDED_BY(fLock) = 0;
	uint64 fSettled GUARDED_BY(fLock) = 0;
	bool fVolumePending GUARDED_BY(fLock) = false;
	bool fSeekedPending GUARDED_BY(fLock) = false;
	int64 fSeekedPosition GUARDED_BY(fLock) = 0;
	bool fQuit GUARDED_BY(fLock) = false;
};

} // namespace quibo
