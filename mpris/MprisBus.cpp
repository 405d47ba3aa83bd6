#include "MprisBus.h"

#include "MprisDesktopEntry.h"
#include "PlayerProtocol.h"
#include "QuiboCommands.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "media/TimeStretch.h"
#include "media/output/StreamVolume.h"
#include "storage/Entry.h"
#include "storage/RefForPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quibo
{

const char* const kMprisBusName = "org.mpris.MediaPlayer2.QuiboKeyboardPlayer";
const char* const kMprisObjectPath = "/org/mpris/MediaPlayer2";

namespace
{

const char* const kRootInterface = "org.mpris.MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Bounded waits on the player: a looper that answers in microseconds
// normally, and must never hold the bus thread for long.
const bigtime_t kPlayerTimeout = 1000000;

struct CommandName {
	const char* member;
	uint32 command;
};

const CommandName kCommands[] = {
        {"PlayPause", QuiboCommands::kPlay},
        {"Stop", QuiboCommands::kStop},
        {"Next", QuiboCommands::kNext},
        {"Previous", QuiboCommands::kPrevious},
};

MprisBus* Self(void* data)
{
	return static_cast<MprisBus*>(data);
}

int AppendStringArray(sd_bus_message* reply, const std::vector<std::string>& values)
{
	int r = sd_bus_message_open_container(reply, 'a', "s");
	for (size_t i = 0; r >= 0 && i < values.size(); i++)
		r = sd_bus_message_append(reply, "s", values[i].c_str());
	return r < 0 ? r : sd_bus_message_close_container(reply);
}

// One "{sv}" entry of a dictionary whose value is a plain basic type.
template <typename T>
int AppendEntry(sd_bus_message* reply, const char* key, const char* type, T value)
{
	int r = sd_bus_message_open_container(reply, 'e', "sv");
	if (r >= 0)
		r = sd_bus_message_append(reply, "s", key);
	if (r >= 0)
		r = sd_bus_message_open_container(reply, 'v', type);
	if (r >= 0)
		r = sd_bus_message_append(reply, type, value);
	if (r >= 0)
		r = sd_bus_message_close_container(reply);
	return r < 0 ? r : sd_bus_message_close_container(reply);
}

int AppendMetadata(sd_bus_message* reply, const MprisSnapshot& snapshot)
{
	int r = sd_bus_message_open_container(reply, 'a', "{sv}");
	if (r >= 0)
		r = AppendEntry(reply, "mpris:trackid", "o", snapshot.trackId.c_str());
	if (snapshot.hasTrack) {
		if (r >= 0)
			r = AppendEntry(reply, "mpris:length", "x", int64_t(snapshot.length));
		if (r >= 0)
			r = AppendEntry(reply, "xesam:title", "s", snapshot.title.c_str());
		if (r >= 0)
			r = AppendEntry(reply, "xesam:url", "s", snapshot.url.c_str());
		if (r >= 0 && !snapshot.album.empty())
			r = AppendEntry(reply, "xesam:album", "s", snapshot.album.c_str());
		if (r >= 0 && !snapshot.artUrl.empty())
			r = AppendEntry(reply, "mpris:artUrl", "s", snapshot.artUrl.c_str());
		if (r >= 0 && !snapshot.artists.empty()) {
			r = sd_bus_message_open_container(reply, 'e', "sv");
			if (r >= 0)
				r = sd_bus_message_append(reply, "s", "xesam:artist");
			if (r >= 0)
				r = sd_bus_message_open_container(reply, 'v', "as");
			if (r >= 0)
				r = AppendStringArray(reply, snapshot.artists);
			if (r >= 0)
				r = sd_bus_message_close_container(reply);
			if (r >= 0)
				r = sd_bus_message_close_container(reply);
		}
	}
	return r < 0 ? r : sd_bus_message_close_container(reply);
}

bool CanSeek(const MprisSnapshot& snapshot)
{
	return snapshot.hasTrack && snapshot.status != PlayerProtocol::kEmpty;
}

bool SameMetadata(const MprisSnapshot& a, const MprisSnapshot& b)
{
	return a.trackId == b.trackId && a.hasTrack == b.hasTrack && a.length == b.length &&
	       a.title == b.title && a.artists == b.artists && a.url == b.url && a.album == b.album &&
	       a.artUrl == b.artUrl;
}

// The properties whose values differ between two states, null-terminated.
std::vector<const char*> ChangedProperties(const MprisSnapshot& was, const MprisSnapshot& is)
{
	std::vector<const char*> names;
	if (strcmp(mpris_playback_status(was.status), mpris_playback_status(is.status)) != 0)
		names.push_back("PlaybackStatus");
	if (!SameMetadata(was, is))
		names.push_back("Metadata");
	if (CanSeek(was) != CanSeek(is))
		names.push_back("CanSeek");
	const struct {
		const char* name;
		bool was, is;
	} flags[] = {
	        {"CanPlay", was.canPlay, is.canPlay},
	        {"CanPause", was.canPause, is.canPause},
	        {"CanGoNext", was.canGoNext, is.canGoNext},
	        {"CanGoPrevious", was.canGoPrevious, is.canGoPrevious},
	        {"Shuffle", was.shuffle, is.shuffle},
	};
	for (const auto& flag : flags) {
		if (flag.was != flag.is)
			names.push_back(flag.name);
	}
	if (was.rate != is.rate)
		names.push_back("Rate");
	if (was.repeat != is.repeat)
		names.push_back("LoopStatus");
	names.push_back(nullptr);
	return names;
}

const std::vector<std::string>& DesktopMimeTypes()
{
	static const std::vector<std::string> types(std::begin(kDesktopMimeTypes),
	                                            std::end(kDesktopMimeTypes));
	return types;
}

// The ref of an existing file (links followed), or false.
bool RefForPath(const std::string& path, entry_ref* ref)
{
	if (quibo::ref_for_path(path.c_str(), ref, true) != B_OK)
		return false;
	BEntry entry(ref);
	return entry.Exists() && entry.IsFile();
}

} // namespace

// The eventfd is made here, not in Start: Publish may come from the
// service's looper before the bus thread runs.
MprisBus::MprisBus(Setup setup)
    : fSetup(std::move(setup)), fWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

MprisBus::~MprisBus()
{
	Stop();
	if (fWakeFd >= 0)
		close(fWakeFd);
}

status_t MprisBus::Start()
{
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
		fLastPending = now;
		fStatusPending = true;
		fPublished++;
	}
	Wake();
}

status_t MprisBus::WaitSettled(bigtime_t timeout)
{
	quibo::MutexLock lock(fLock);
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
		fSeekedPending = true;
		fSeekedPosition = position;
	}
	Wake();
}

void MprisBus::Wake()
{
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
	r = sd_bus_add_object_vtable(bus, &slot, kMprisObjectPath, kRootInterface, RootVTable(), this);
	if (r >= 0) {
		fRootSlot.reset(slot);
		r = sd_bus_add_object_vtable(bus, &slot, kMprisObjectPath, kPlayerInterface, PlayerVTable(),
		                             this);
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
		while (connected) {
			int r = sd_bus_process(fBus.get(), nullptr);
			if (r == 0)
				break;
			if (r < 0) {
				fprintf(stderr,
				        "QuiboKeyboardPlayer: lost the session bus (%s), the desktop "
				        "media keys interface is off\n",
				        strerror(-r));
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
		if (connected)
			EmitPending(false);

		pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {-1, 0, 0}};
		int timeout = connected ? PendingTimeout() : -1;
		if (connected) {
			fds[1].fd = sd_bus_get_fd(fBus.get());
			int events = sd_bus_get_events(fBus.get());
			fds[1].events = short(events > 0 ? events : POLLIN);
			uint64_t until = UINT64_MAX;
			if (sd_bus_get_timeout(fBus.get(), &until) >= 0 && until != UINT64_MAX) {
				bigtime_t left = bigtime_t(until) - system_time();
				int busTimeout = left <= 0 ? 0 : int((left + 999) / 1000);
				if (timeout < 0 || busTimeout < timeout)
					timeout = busTimeout;
			}
		}
		if (poll(fds, connected ? 2 : 1, timeout) < 0 && errno != EINTR)
			return;
		if (fds[0].revents & POLLIN) {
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
	const bigtime_t due = std::min(fLastPending + kSettleQuiet, fFirstPending + kSettleLimit);
	const bigtime_t left = due - system_time();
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
			const bigtime_t due =
			        std::min(fLastPending + kSettleQuiet, fFirstPending + kSettleLimit);
			status = settleNow || system_time() >= due;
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
		std::vector<const char*> changed = ChangedProperties(fShown, snapshot);
		fShown = std::move(snapshot);
		if (changed.size() > 1)
			sd_bus_emit_properties_changed_strv(fBus.get(), kMprisObjectPath, kPlayerInterface,
			                                    const_cast<char**>(changed.data()));
		quibo::MutexLock lock(fLock);
		fSettled = published;
		fSettledCondition.notify_all();
	}
	if (volume) {
		sd_bus_emit_properties_changed(fBus.get(), kMprisObjectPath, kPlayerInterface, "Volume",
		                               nullptr);
	}
	if (seeked) {
		sd_bus_emit_signal(fBus.get(), kMprisObjectPath, kPlayerInterface, "Seeked", "x",
		                   int64_t(seekedPosition));
	}
}

MprisSnapshot MprisBus::Snapshot()
{
	quibo::MutexLock lock(fLock);
	return fSnapshot;
}

uint32 MprisBus::PlayerStatus()
{
	BMessage query(PlayerProtocol::kGetStatus);
	BMessage reply;
	if (fSetup.player.SendMessage(&query, &reply, kPlayerTimeout, kPlayerTimeout) != B_OK)
		return Snapshot().status;
	return reply.what;
}

int64 MprisBus::PlayerPosition()
{
	BMessage query(PlayerProtocol::kGetTime);
	BMessage reply;
	int64 time = 0;
	if (fSetup.player.SendMessage(&query, &reply, kPlayerTimeout, kPlayerTimeout) != B_OK ||
	    reply.what != 0 || reply.FindInt64(PlayerProtocol::kTimeField, &time) != B_OK)
		return 0;
	return time;
}

void MprisBus::PostCommand(uint32 command)
{
	BMessage message(command);
	fSetup.application.SendMessage(&message, static_cast<BHandler*>(nullptr), kPlayerTimeout);
}

void MprisBus::SeekTo(int64 position)
{
	BMessage request(PlayerProtocol::kSeek);
	request.AddInt64(PlayerProtocol::kTimeField, position);
	request.AddBool(PlayerProtocol::kSloppyField, true);
	BMessage reply;
	int64 reached = 0;
	if (fSetup.player.SendMessage(&request, &reply, kPlayerTimeout, kPlayerTimeout) != B_OK ||
	    reply.what != 0 || reply.FindInt64(PlayerProtocol::kTimeField, &reached) != B_OK)
		return;
	sd_bus_emit_signal(fBus.get(), kMprisObjectPath, kPlayerInterface, "Seeked", "x",
	                   int64_t(reached));
}

int MprisBus::Command(sd_bus_message* message, void* data, sd_bus_error*)
{
	const char* member = sd_bus_message_get_member(message);
	for (const CommandName& entry : kCommands) {
		if (member != nullptr && strcmp(member, entry.member) == 0)
			Self(data)->PostCommand(entry.command);
	}
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::Play(sd_bus_message* message, void* data, sd_bus_error*)
{
	if (Self(data)->PlayerStatus() != PlayerProtocol::kPlaying)
		Self(data)->PostCommand(QuiboCommands::kPlay);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::Pause(sd_bus_message* message, void* data, sd_bus_error*)
{
	Self(data)->PostCommand(QuiboCommands::kPause);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::Seek(sd_bus_message* message, void* data, sd_bus_error*)
{
	int64_t offset = 0;
	int r = sd_bus_message_read(message, "x", &offset);
	if (r < 0)
		return r;
	MprisBus* self = Self(data);
	MprisSnapshot snapshot = self->Snapshot();
	if (snapshot.hasTrack && snapshot.status != PlayerProtocol::kEmpty) {
		int64 position = self->PlayerPosition();
		// Saturating: a hostile offset must not overflow.
		int64 target = offset > 0 && position > INT64_MAX - offset   ? INT64_MAX
		               : offset < 0 && position < INT64_MIN - offset ? 0
		                                                             : position + offset;
		if (target < 0)
			target = 0;
		if (target >= snapshot.length)
			self->PostCommand(QuiboCommands::kNext);
		else
			self->SeekTo(target);
	}
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::SetPosition(sd_bus_message* message, void* data, sd_bus_error*)
{
	const char* track = nullptr;
	int64_t position = 0;
	int r = sd_bus_message_read(message, "ox", &track, &position);
	if (r < 0)
		return r;
	MprisBus* self = Self(data);
	MprisSnapshot snapshot = self->Snapshot();
	if (snapshot.hasTrack && snapshot.status != PlayerProtocol::kEmpty &&
	    snapshot.trackId == track && position >= 0 && position < snapshot.length)
		self->SeekTo(position);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::OpenUri(sd_bus_message* message, void* data, sd_bus_error* error)
{
	const char* uri = nullptr;
	int r = sd_bus_message_read(message, "s", &uri);
	if (r < 0)
		return r;
	std::string path;
	entry_ref ref;
	if (!path_for_file_uri(uri, &path))
		return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "not a local file URI: %s", uri);
	if (!RefForPath(path, &ref))
		return sd_bus_error_setf(error, SD_BUS_ERROR_FILE_NOT_FOUND, "no such file: %s",
		                         path.c_str());
	BMessage refs(B_REFS_RECEIVED);
	refs.AddRef("refs", &ref);
	Self(data)->fSetup.application.SendMessage(&refs, static_cast<BHandler*>(nullptr),
	                                           kPlayerTimeout);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::Quit(sd_bus_message* message, void* data, sd_bus_error*)
{
	Self(data)->PostCommand(B_QUIT_REQUESTED);
	return sd_bus_reply_method_return(message, "");
}

int MprisBus::GetRootProperty(sd_bus*, const char*, const char*, const char* property,
                              sd_bus_message* reply, void*, sd_bus_error*)
{
	if (strcmp(property, "Identity") == 0)
		return sd_bus_message_append(reply, "s", kDesktopName);
	if (strcmp(property, "DesktopEntry") == 0)
		return sd_bus_message_append(reply, "s", "QuiboKeyboardPlayer");
	if (strcmp(property, "CanQuit") == 0)
		return sd_bus_message_append(reply, "b", 1);
	if (strcmp(property, "SupportedUriSchemes") == 0)
		return AppendStringArray(reply, {"file"});
	if (strcmp(property, "SupportedMimeTypes") == 0)
		return AppendStringArray(reply, DesktopMimeTypes());
	// CanRaise, HasTrackList
	return sd_bus_message_append(reply, "b", 0);
}

int MprisBus::GetPlayerProperty(sd_bus*, const char*, const char*, const char* property,
                                sd_bus_message* reply, void* data, sd_bus_error*)
{
	MprisBus* self = Self(data);
	// What was announced, so that a reader never sees a state that the
	// signals skipped.
	const MprisSnapshot& shown = self->fShown;
	if (strcmp(property, "PlaybackStatus") == 0)
		return sd_bus_message_append(reply, "s", mpris_playback_status(shown.status));
	if (strcmp(property, "Metadata") == 0)
		return AppendMetadata(reply, shown);
	if (strcmp(property, "CanSeek") == 0)
		return sd_bus_message_append(reply, "b", int(CanSeek(shown)));
	const struct {
		const char* name;
		bool value;
	} flags[] = {
	        {"CanPlay", shown.canPlay},
	        {"CanPause", shown.canPause},
	        {"CanGoNext", shown.canGoNext},
	        {"CanGoPrevious", shown.canGoPrevious},
	};
	for (const auto& flag : flags) {
		if (strcmp(property, flag.name) == 0)
			return sd_bus_message_append(reply, "b", int(flag.value));
	}
	if (strcmp(property, "Volume") == 0)
		return sd_bus_message_append(reply, "d", StreamVolume::Get());
	if (strcmp(property, "Position") == 0)
		return sd_bus_message_append(reply, "x", int64_t(self->PlayerPosition()));
	if (strcmp(property, "Rate") == 0)
		return sd_bus_message_append(reply, "d", shown.rate);
	if (strcmp(property, "MinimumRate") == 0)
		return sd_bus_message_append(reply, "d", kMinimumRate);
	if (strcmp(property, "MaximumRate") == 0)
		return sd_bus_message_append(reply, "d", kMaximumRate);
	// CanControl: the commands always answer, if only with "playlist is
	// empty".
	return sd_bus_message_append(reply, "b", 1);
}

// 0 pauses (as the interface asks); MinimumRate to MaximumRate is the
// speed, which the application keeps; any other is refused.
int MprisBus::SetRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                      void* data, sd_bus_error* error)
{
	double rate = 0;
	int r = sd_bus_message_read(value, "d", &rate);
	if (r < 0)
		return r;
	if (rate == 0.0) {
		Self(data)->PostCommand(QuiboCommands::kPause);
		return 0;
	}
	if (!(rate >= kMinimumRate && rate <= kMaximumRate))
		return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
		                         "rate %g: the speed goes from %g to %g", rate, kMinimumRate,
		                         kMaximumRate);
	BMessage message(QuiboCommands::kSetRate);
	message.AddDouble(QuiboCommands::kRateField, rate);
	Self(data)->fSetup.application.SendMessage(&message, static_cast<BHandler*>(nullptr),
	                                           kPlayerTimeout);
	return 0;
}

void MprisBus::VolumeWatched(void* data)
{
	Self(data)->VolumeChanged();
}

int MprisBus::SetVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                        void*, sd_bus_error* error)
{
	double volume = 0;
	int r = sd_bus_message_read(value, "d", &volume);
	if (r < 0)
		return r;
	// The player's own stream, as the desktop's mixer shows it beside the
	// other programs; the volume keys move the system mixer.
	if (StreamVolume::Set(volume) != B_OK)
		return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "volume %g refused", volume);
	return 0;
}

const sd_bus_vtable* MprisBus::RootVTable()
{
	static const sd_bus_vtable vtable[] = {
	        SD_BUS_VTABLE_START(0),
	        SD_BUS_METHOD("Raise", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Quit", "", "", Quit, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_PROPERTY("Identity", "s", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("DesktopEntry", "s", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("CanQuit", "b", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("CanRaise", "b", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("HasTrackList", "b", GetRootProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("SupportedUriSchemes", "as", GetRootProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("SupportedMimeTypes", "as", GetRootProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_VTABLE_END,
	};
	return vtable;
}

const sd_bus_vtable* MprisBus::PlayerVTable()
{
	static const sd_bus_vtable vtable[] = {
	        SD_BUS_VTABLE_START(0),
	        SD_BUS_METHOD("PlayPause", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Play", "", "", Play, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Pause", "", "", Pause, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Stop", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Next", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Previous", "", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("Seek", "x", "", Seek, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("SetPosition", "ox", "", SetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_METHOD("OpenUri", "s", "", OpenUri, SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_SIGNAL("Seeked", "x", 0),
	        SD_BUS_PROPERTY("PlaybackStatus", "s", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("Metadata", "a{sv}", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanSeek", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_WRITABLE_PROPERTY("Volume", "d", GetPlayerProperty, SetVolume, 0,
	                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE |
	                                         SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_PROPERTY("Position", "x", GetPlayerProperty, 0, 0),
	        SD_BUS_WRITABLE_PROPERTY("Rate", "d", GetPlayerProperty, SetRate, 0,
	                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE |
	                                         SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_PROPERTY("MinimumRate", "d", GetPlayerProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("MaximumRate", "d", GetPlayerProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_PROPERTY("CanGoNext", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanGoPrevious", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanPlay", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanPause", "b", GetPlayerProperty, 0,
	                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
	        SD_BUS_PROPERTY("CanControl", "b", GetPlayerProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_WRITABLE_PROPERTY("LoopStatus", "s", GetModeProperty, SetLoopStatus, 0,
	                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE |
	                                         SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_WRITABLE_PROPERTY("Shuffle", "b", GetModeProperty, SetShuffle, 0,
	                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE |
	                                         SD_BUS_VTABLE_UNPRIVILEGED),
	        SD_BUS_VTABLE_END,
	};
	return vtable;
}

} // namespace quibo
