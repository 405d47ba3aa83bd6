/*
 * Presents the system mixer as a single media node and tells watchers when its mute or volume
 * changes. The backend is made by the first call that needs it, and its hook runs Changed, which
 * compares the new state with the last one and sends the ids of what differs. fCreateLock covers
 * making the backend; fWatchLock covers the watchers and the last state. Watching for
 * B_MEDIA_OUTPUT_GONE is passed on elsewhere and needs no backend.
 */
#include "media/MediaRoster.h"

#include "app/Message.h"
#include "kernel/Mutex.h"
#include "kernel/NoDestructor.h"
#include "media/mixer/Mixer.h"
#include "media/mixer/ParameterWeb.h"
#include "media/output/OutputWatch.h"

#include <algorithm>
#include <mutex>
#include <vector>

const media_node media_node::null;

using quibo::MixerBackend;
using quibo::MixerState;

namespace
{

// The one id the roster accepts. A default media_node has id -1, so it is refused until
// GetAudioOutput has filled it in.
constexpr media_node_id kMixerNodeID = 1;

} // namespace

class BMediaRoster::Private
{
public:
	status_t EnsureBackend();
	void Changed(const MixerState& state);

	// Guards making the backend. fBackend is set once, under it, and read
	// without it once EnsureBackend has returned B_OK.
	quibo::Mutex fCreateLock;
	std::shared_ptr<MixerBackend> fBackend;
	status_t fBackendError GUARDED_BY(fCreateLock) = B_NO_INIT;

	// Lock order: a backend's own lock (its hook runs under it), then this.
	quibo::Mutex fWatchLock;
	std::vector<BMessenger> fWatchers GUARDED_BY(fWatchLock);
	MixerState fLastState GUARDED_BY(fWatchLock);
};

status_t BMediaRoster::Private::EnsureBackend()
{
	// Held while the backend is made, so two first callers cannot make two: the second waits, then
	// finds fBackend set. Changed does not take this lock, so the hook may run meanwhile.
	quibo::MutexLock lock(fCreateLock);
	if (fBackend != nullptr)
		return B_OK;
	// A mixer that was not there may appear later (a sound server that
	// starts after us), so a failed lookup is tried again on the next call.
	status_t status = B_ERROR;
	// The hook captures a bare this, which stays valid because Roster() never destroys the roster.
	std::shared_ptr<MixerBackend> backend =
	        quibo::make_system_mixer([this](const MixerState& state) { Changed(state); }, &status);
	if (backend == nullptr) {
		fBackendError = status;
		return status;
	}
	MixerState state;
	// Gives Changed a real state to compare with; otherwise the first report of a mixer at volume
	// 0.5 would count as a change from the initial 0. GetState is called before fWatchLock is
	// taken, which keeps to the lock order above.
	if (backend->GetState(&state) == B_OK) {
		quibo::MutexLock watchLock(fWatchLock);
		fLastState = state;
	}
	fBackend = std::move(backend);
	fBackendError = B_OK;
	return B_OK;
}

void BMediaRoster::Private::Changed(const MixerState& state)
{
	std::vector<BMessenger> watchers;
	BMessage notice(B_MEDIA_PARAMETER_CHANGED);
	{
		quibo::MutexLock lock(fWatchLock);
		// The hook may run when nothing changed, and then no notice goes out.
		if (state == fLastState)
			return;
		// Going from unmuted to muted at the same volume adds only id 2. If the volume moved as
		// well, "parameter" holds two values, 2 and then 3.
		if (state.muted != fLastState.muted)
			notice.AddInt32("parameter", quibo::kMuteParameterID);
		if (state.volume[0] != fLastState.volume[0] || state.volume[1] != fLastState.volume[1])
			notice.AddInt32("parameter", quibo::kVolumeParameterID);
		fLastState = state;
		// Sending works on a copy, so fWatchLock is free during the sends.
		watchers = fWatchers;
	}

	std::vector<BMessenger> gone;
	for (const BMessenger& watcher : watchers) {
		BMessage copy(notice);
		// Never wait on a full queue here: this is the backend's thread, and
		// the watcher's thread may be waiting for the backend.
		status_t status = watcher.SendMessage(&copy, static_cast<BHandler*>(nullptr), 0);
		// These two errors mean the target no longer exists. After any other failure the watcher
		// misses this notice but stays on the list.
		if (status == B_BAD_PORT_ID || status == B_BAD_HANDLER)
			gone.push_back(watcher);
	}
	if (!gone.empty()) {
		quibo::MutexLock lock(fWatchLock);
		// Matches by value, because fWatchers may have changed since it was copied.
		std::erase_if(fWatchers, [&](const BMessenger& watcher) {
			return std::find(gone.begin(), gone.end(), watcher) != gone.end();
		});
	}
}

BMediaRoster::BMediaRoster() : fPrivate(std::make_unique<Private>()) {}

BMediaRoster::~BMediaRoster() = default;

BMediaRoster* BMediaRoster::Roster(status_t* error)
{
	// Never deleted: backend threads may still report while the process
	// ends, and the roster must outlive them.
	static NoDestructor<BMediaRoster> roster;
	// Reports B_OK even when no mixer works; that error comes from the calls that need the
	// backend.
	if (error != nullptr)
		*error = B_OK;
	return roster.get();
}

BMediaRoster* BMediaRoster::CurrentRoster()
{
	return Roster();
}

status_t BMediaRoster::GetAudioOutput(media_node* outNode)
{
	if (outNode == nullptr)
		return B_BAD_VALUE;
	status_t status = fPrivate->EnsureBackend();
	if (status != B_OK)
		return status;
	outNode->node = kMixerNodeID;
	outNode->port = -1;
	outNode->kind = B_BUFFER_CONSUMER | B_CONTROLLABLE | B_SYSTEM_MIXER;
	return B_OK;
}

status_t BMediaRoster::GetParameterWebFor(const media_node& node, BParameterWeb** outWeb)
{
	if (outWeb == nullptr)
		return B_BAD_VALUE;
	if (node.node != kMixerNodeID)
		return B_BAD_VALUE;
	status_t status = fPrivate->EnsureBackend();
	if (status != B_OK)
		return status;

	// The web shares ownership of the backend, which its parameters use.
	auto web = std::make_unique<BParameterWeb>(node, fPrivate->fBackend);
	// The order matters: MixerControls::Find looks for "Mixer" and takes the next two parameters
	// as mute and volume.
	web->_AddParameter(new BNullParameter(quibo::kMixerParameterID, "Mixer", B_GENERIC));
	auto* mute = new BDiscreteParameter(quibo::kMuteParameterID, "Mute", B_MUTE);
	mute->AddItem(0, "Off");
	mute->AddItem(1, "On");
	web->_AddParameter(mute);
	// Two channels, from 0 to 1 in steps of 1/50, which is 0.02.
	auto* volume = new BContinuousParameter(quibo::kVolumeParameterID, "Master", B_MASTER_GAIN, 2,
	                                        B_UNIT_FRACTION, 0.0f, 1.0f, 1.0f / 50);
	volume->SetResponse(BContinuousParameter::B_LINEAR, 1.0f, 0.0f);
	web->_AddParameter(volume);
	*outWeb = web.release();
	return B_OK;
}

status_t BMediaRoster::ReleaseNode(const media_node& node)
{
	// Nodes are not counted, so there is nothing to give back; only the id is checked.
	return node.node == kMixerNodeID ? B_OK : B_BAD_VALUE;
}

status_t BMediaRoster::StartWatching(const BMessenger& target, int32 notificationType)
{
	if (uint32(notificationType) == B_MEDIA_OUTPUT_GONE)
		return quibo::watch_output_gone(target);
	if (uint32(notificationType) != B_MEDIA_PARAMETER_CHANGED)
		return B_BAD_VALUE;
	if (!target.IsValid())
		return B_BAD_HANDLER;
	// Without a backend nothing would ever call Changed, so watching makes one and fails if that
	// fails.
	status_t status = fPrivate->EnsureBackend();
	if (status != B_OK)
		return status;
	quibo::MutexLock lock(fPrivate->fWatchLock);
	auto& watchers = fPrivate->fWatchers;
	// A target added twice is kept once: it gets one notice per change, and one StopWatching
	// removes it.
	if (std::find(watchers.begin(), watchers.end(), target) == watchers.end())
		watchers.push_back(target);
	return B_OK;
}

status_t BMediaRoster::StopWatching(const BMessenger& target, int32 notificationType)
{
	if (uint32(notificationType) == B_MEDIA_OUTPUT_GONE)
		return quibo::unwatch_output_gone(target);
	if (uint32(notificationType) != B_MEDIA_PARAMETER_CHANGED)
		return B_BAD_VALUE;
	// Makes no backend, as an empty list already answers B_BAD_VALUE. A notice that Changed is
	// already sending from its copy may still arrive after this returns.
	quibo::MutexLock lock(fPrivate->fWatchLock);
	auto& watchers = fPrivate->fWatchers;
	auto found = std::find(watchers.begin(), watchers.end(), target);
	if (found == watchers.end())
		return B_BAD_VALUE;
	watchers.erase(found);
	return B_OK;
}

const char* BMediaRoster::MixerBackendName()
{
	if (fPrivate->EnsureBackend() != B_OK)
		return nullptr;
	return fPrivate->fBackend->Name();
}
