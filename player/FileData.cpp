/*
 * Opens the file, finds its first audio track and records the outcome; only a valid file gets its
 * loudness tags read.
 */
#include "QuiboPlayer.h"
#include "media/AudioFile.h"
#include "media/MediaFile.h"
#include "media/MediaTrack.h"

QuiboPlayer::FileData::FileData(const entry_ref& ref)
    : fRef(ref), fMediaFile(std::make_unique<BMediaFile>(&fRef))
{
	fTrack = quibo::first_audio_track(fMediaFile.get(), &fFormat);
	fValid = fTrack != nullptr;
	if (fValid)
		fStatus = B_OK;
	else
		fStatus = quibo::open_error_of(fRef, B_MEDIA_BAD_FORMAT);
	if (fValid) {
		// The lambda captures nothing, so it converts to TagLookup; the file travels as the
		// cookie.
		fLoudness = quibo::read_loudness_tags(
		        [](void* file, const char* key, std::string* value) {
			        return static_cast<BMediaFile*>(file)->FindTag(key, value) == B_OK;
		        },
		        fMediaFile.get());
	}
}

QuiboPlayer::FileData::~FileData() = default;
