#include "QuiboPlayer.h"
#include "media/MediaFile.h"
#include "media/MediaTrack.h"

QuiboPlayer::FileData::FileData(const entry_ref& ref) : fRef(ref)
{
	fMediaFile = new BMediaFile(&fRef);
	if (fMediaFile->InitCheck() != B_OK)
		return;
	int32 count = fMediaFile->CountTracks();
	for (int32 i = 0; i < count; i++) {
		BMediaTrack* track = fMediaFile->TrackAt(i);
		if (track == nullptr)
			break;
		bool taken = false;
		if (track->EncodedFormat(&fFormat) == B_OK) {
			taken = fFormat.type == B_MEDIA_RAW_AUDIO || (fFormat.type == B_MEDIA_ENCODED_AUDIO &&
			                                              track->DecodedFormat(&fFormat) == B_OK);
		}
		if (taken) {
			fTrack = track;
			fValid = true;
			fLoudness = quibo::read_loudness_tags(
			        [](void* file, const char* key, std::string* value) {
				        return static_cast<BMediaFile*>(file)->FindTag(key, value) == B_OK;
			        },
			        fMediaFile);
			break;
		}
		fMediaFile->ReleaseTrack(track);
	}
}

QuiboPlayer::FileData::~FileData()
{
	delete fMediaFile;
}

bool IsAudioFile(const entry_ref& ref)
{
	QuiboPlayer::FileData data(ref);
	return data.fValid;
}
