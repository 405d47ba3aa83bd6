// BMediaRoster: the process-wide entry to the media services' nodes. Here it
// offers the system mixer: its audio output node, the node's parameter web
// (mute and volume of whichever mixer backend works: PulseAudio, ALSA or our
// own software mixer) and parameter-change notices.
//
// One roster per process, made by the first Roster() call and never
// deleted. Every method is thread-safe. Notices are sent with
// BMessenger::SendMessage from a thread of the backend, never waiting for a
// full queue; a watcher whose target is gone is dropped.
//
// QUIBO_MIXER=pulse|alsa|software forces one backend; without it the first
// that works is taken, in that order.
#pragma once

#include "app/Messenger.h"
#include "media/MediaDefs.h"
#include "media/MediaNode.h"

#include <memory>

class BParameterWeb;

// Sent to watchers when a mixer parameter changed (made by any program).
// Its int32 field "parameter" lists the ids of the parameters that changed.
// B_MEDIA_OUTPUT_GONE (media/MediaDefs.h) is sent to them too.
enum : uint32 {
	B_MEDIA_PARAMETER_CHANGED = 0x54524948, // 'TRIH'
};

namespace quibo
{
class MixerBackend;
}

template <typename>
class NoDestructor;

class BMediaRoster
{
public:
	// The roster; *error gets B_OK, or the reason there is none.
	static BMediaRoster* Roster(status_t* error = nullptr);
	static BMediaRoster* CurrentRoster();

	// The system mixer's node. Fails (B_NAME_NOT_FOUND, or the backend's
	// error) when no mixer backend works.
	status_t GetAudioOutput(media_node* outNode);
	// A new web the caller owns (delete it). Its parameters stay usable for
	// the web's whole life.
	status_t GetParameterWebFor(const media_node& node, BParameterWeb** outWeb);
	status_t ReleaseNode(const media_node& node);

	status_t StartWatching(const BMessenger& target,
	                       int32 notificationType = B_MEDIA_PARAMETER_CHANGED);
	status_t StopWatching(const BMessenger& target,
	                      int32 notificationType = B_MEDIA_PARAMETER_CHANGED);

	// The backend in use ("pulse", "alsa" or "software"), or nullptr.
	const char* MixerBackendName();

	BMediaRoster(const BMediaRoster&) = delete;
	BMediaRoster& operator=(const BMediaRoster&) = delete;

private:
	template <typename>
	friend class NoDestructor;
	BMediaRoster();
	~BMediaRoster();
	class Private;
	std::unique_ptr<Private> fPrivate;
};
