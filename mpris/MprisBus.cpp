// The bus thread: connecting, serving, and announcing the settled state.
#include "MprisBus.h"

#include "MprisWire.h"
#include "media/output/StreamVolume.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quibo
{

const char* const kMprisBusName = "org.mpris.MediaPlayer2.QuiboKeyboardPlayer";
const char* const kMprisObjectPath = "/org/mpris/MediaPlayer2";
const char* const kMprisRootInterface = "org.mpris.MediaPlayer2";
const char* const kMprisPlayerInterface = "org.mpris.MediaPlayer2.Player";

// The eventfd is made here, not in Start: Publish may come from the
// service's looper before the bus thread runs.
MprisBus::MprisBus(Setup setup)
    : fSetup(std::move(setup)), fWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

MprisBus::~MprisBus()
{
	// The thread polls and reads fWakeFd, so it has to be joined before the descriptor is closed.
	Stop();
	if (fWakeFd >= 0)
		close(fWakeFd);
}

status_t MprisBus::Start()
{
	// A second call while the thread exists changes nothing. B_OK means only that the thread was
	// started; whether the bus was reached comes from WaitConnected.
	if (fThread.joinable())
		return B_OK;
	if (fWakeFd < 0)
		return B_NO_MEMORY;
	fThread = std::thread([this] { ThreadMain(); });
	return B_OK;
}

void MprisBus::Stop()
{
	if (fThread.joinable()) {
		{
			// The lock is released before the join, because Serve takes it on its way to seeing
			// fQuit; joining with it held would deadlock. The flag is set before the wake-up, so
			// the round that follows finds it.
			quibo::MutexLock lock(fLock);
			fQuit = true;
		}
		Wake();
		fThread.join();
	}
}

status_t MprisBus::WaitConnected(bigtime_t timeout)
{
	quibo::MutexLock lock(fLock);
	// B_TIMED_OUT doubles as "no result yet": the wait lasts until SetConnectStatus stores
	// something else, and a wait that runs out returns that same value.
	lock.WaitFor(fConnectedCondition, std::chrono::microseconds(timeout),
	             [this]() REQUIRES(fLock) { return fConnectStatus != B_TIMED_OUT; });
	return fConnectStatus;
}

void MprisBus::Publish(const MprisSnapshot& snapshot)
{
	const bigtime_t now = system_time();
	{
		quibo::MutexLock lock(fLock);
		fSnapshot = snapshot;
		if (!fStatusPending)
			fFirstPending = now;
		// Playing is where a burst ends (a file that ends and the next
		// that starts, a change of file): announced at once, or once its
		// picture is known if that comes soon. What comes before it (paused
		// at the end, stopped) waits to be replaced.
		if (snapshot.status != PlayerProtocol::kPlaying)
			fDue = std::min(now + kSettleQuiet, fFirstPending + kSettleLimit);
		else
			fDue = snapshot.artPending ? now + kArtWait : now;
		fStatusPending = true;
		fPublished++;
	}
	Wake();
}

status_t MprisBus::WaitSettled(bigtime_t timeout)
{
	quibo::MutexLock lock(fLock);
	// The count is taken once, so states published during the wait do not prolong it. The
	// comparison is "at least" because one announcement settles a whole burst: fSettled may jump
	// from 2 to 5.
	const uint64 published = fPublished;
	return lock.WaitFor(fSettledCondition, std::chrono::microseconds(timeout),
	                    [&]() REQUIRES(fLock) { return fSettled >= published; })
	               ? B_OK
	               : B_TIMED_OUT;
}

void MprisBus::VolumeChanged()
{
	{
		quibo::MutexLock lock(fLock);
		fVolumePending = true;
	}
	Wake();
}

void MprisBus::Seeked(int64 position)
{
	{
		quibo::MutexLock lock(fLock);
		// Two seeks before the thread wakes leave one signal, with the later position.
		fSeekedPending = true;
		fSeekedPosition = position;
	}
	Wake();
}

void MprisBus::Wake()
{
	// Each write adds 1 to the eventfd's counter and one read clears it, so several wake-ups may
	// cost a single round. The descriptor is non-blocking, so callers never wait here.
	uint64_t one = 1;
	if (write(fWakeFd, &one, sizeof(one)) < 0) {
		// The counter is only full when the thread has a wake-up pending
		// already, which is all a write is for.
	}
}

void MprisBus::SetConnectStatus(status_t status)
{
	quibo::MutexLock lock(fLock);
	fConnectStatus = status;
	fConnectedCondition.notify_all();
}

void MprisBus::ThreadMain()
{
	pthread_setname_np(pthread_self(), "mpris bus");
	status_t status = Connect();
	if (status != B_OK) {
		fRootSlot.reset();
		fPlayerSlot.reset();
		fBus.reset();
	} else {
		// What the player reported before the name was ours goes out now,
		// before anyone is told that the bus is up.
		EmitPending(true);
		sd_bus_flush(fBus.get());
	}
	SetConnectStatus(status);
	Serve();
	StreamVolume::RemoveWatcher(VolumeWatched, this);
	fRootSlot.reset();
	fPlayerSlot.reset();
	fBus.reset();
}

status_t MprisBus::Connect()
{
	sd_bus* bus = nullptr;
	int r = sd_bus_open_user(&bus);
	if (r < 0) {
		fprintf(stderr,
		        "QuiboKeyboardPlayer: no session bus (%s), the desktop media keys "
		        "interface is off\n",
		        strerror(-r));
		return status_from_errno(-r);
	}
	fBus.reset(bus);

	sd_bus_slot* slot = nullptr;
	r = sd_bus_add_object_vtable(bus, &slot, kMprisObjectPath, kMprisRootInterface, RootVTable(),
	                             this);
	if (r >= 0) {
		fRootSlot.reset(slot);
		r = sd_bus_add_object_vtable(bus, &slot, kMprisObjectPath, kMprisPlayerInterface,
		                             PlayerVTable(), this);
	}
	if (r >= 0) {
		fPlayerSlot.reset(slot);
		// Before the name: the first call an activation queued for us may
		// ask for the volume.
		StreamVolume::AddWatcher(VolumeWatched, this);
		r = sd_bus_request_name(bus, kMprisBusName, 0);
	}
	if (r < 0) {
		fprintf(stderr,
		        "QuiboKeyboardPlayer: cannot serve %s on the session bus (%s), the "
		        "desktop media keys interface is off\n",
		        kMprisBusName, strerror(-r));
		return status_from_errno(-r);
	}
	return B_OK;
}

void MprisBus::Serve()
{
	bool connected = fBus != nullptr;
	for (;;) {
		// Each call handles at most one step of work and returns 0 when nothing is left. It has to
		// be drained before poll, because messages already read into memory no longer make the
		// socket readable.
		while (connected) {
			int r = sd_bus_process(fBus.get(), nullptr);
			if (r == 0)
				break;
			if (r < 0) {
				fprintf(stderr,
				        "QuiboKeyboardPlayer: lost the session bus (%s), the desktop "
				        "media keys interface is off\n",
				        strerror(-r));
				// The bus object is kept until ThreadMain releases it; from here on this flag
				// keeps the loop away from it.
				connected = false;
			}
		}
		{
			quibo::MutexLock lock(fLock);
			if (fQuit)
				return;
			if (!connected) {
				// Nobody to tell: what was published is as good as told.
				fStatusPending = fVolumePending = fSeekedPending = false;
				fSettled = fPublished;
				fSettledCondition.notify_all();
			}
		}
		// Called outside the block above because it takes fLock itself.
		if (connected)
			EmitPending(false);

		pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {-1, 0, 0}};
		// -1 sleeps until an event or a wake-up. When a status is pending, its due time limits the
		// sleep; the bus's own deadline below can only shorten it.
		int timeout = connected ? PendingTimeout() : -1;
		if (connected) {
			fds[1].fd = sd_bus_get_fd(fBus.get());
			int events = sd_bus_get_events(fBus.get());
			fds[1].events = short(events > 0 ? events : POLLIN);
			uint64_t until = UINT64_MAX;
			if (sd_bus_get_timeout(fBus.get(), &until) >= 0 && until != UINT64_MAX) {
				// The bus reports an absolute time in microseconds. The rest is rounded up to
				// whole milliseconds: 400 left gives 1399 / 1000 = 1, where rounding down would
				// give 0 and make the loop spin until the deadline.
				bigtime_t left = bigtime_t(until) - system_time();
				int busTimeout = left <= 0 ? 0 : int((left + 999) / 1000);
				if (timeout < 0 || busTimeout < timeout)
					timeout = busTimeout;
			}
		}
		if (poll(fds, connected ? 2 : 1, timeout) < 0 && errno != EINTR)
			return;
		if (fds[0].revents & POLLIN) {
			// The read resets the counter; left unread, it would make every later poll return at
			// once.
			uint64_t count;
			if (read(fWakeFd, &count, sizeof(count)) < 0) {
				// EAGAIN: another read took it; nothing is lost.
			}
		}
	}
}

// Milliseconds until the pending status is due, -1 when none is pending.
int MprisBus::PendingTimeout()
{
	quibo::MutexLock lock(fLock);
	if (!fStatusPending)
		return -1;
	const bigtime_t left = fDue - system_time();
	return left <= 0 ? 0 : int((left + 999) / 1000);
}

void MprisBus::EmitPending(bool settleNow)
{
	bool status = false, volume, seeked;
	int64 seekedPosition;
	MprisSnapshot snapshot;
	uint64 published = 0;
	{
		quibo::MutexLock lock(fLock);
		if (fStatusPending) {
			status = settleNow || system_time() >= fDue;
		}
		if (status) {
			snapshot = fSnapshot;
			published = fPublished;
			fStatusPending = false;
		}
		volume = fVolumePending;
		fVolumePending = false;
		seeked = fSeekedPending;
		seekedPosition = fSeekedPosition;
		fSeekedPending = false;
	}
	if (status) {
		std::vector<const char*> changed = changed_properties(fShown, snapshot);
		fShown = std::move(snapshot);
		if (changed.size() > 1)
			sd_bus_emit_properties_changed_strv(fBus.get(), kMprisObjectPath, kMprisPlayerInterface,
			                                    const_cast<char**>(changed.data()));
		quibo::MutexLock lock(fLock);
		fSettled = published;
		fSettledCondition.notify_all();
	}
	if (volume) {
		sd_bus_emit_properties_changed(fBus.get(), kMprisObjectPath, kMprisPlayerInterface,
		                               "Volume", nullptr);
	}
	if (seeked) {
		KnowPosition(seekedPosition);
		sd_bus_emit_signal(fBus.get(), kMprisObjectPath, kMprisPlayerInterface, "Seeked", "x",
		                   int64_t(seekedPosition));
	}
}

} // namespace quibo
