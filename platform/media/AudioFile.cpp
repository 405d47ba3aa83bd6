/*
 * Picks the first track a player can use by trying them in order, and after a failed open reads
 * one byte of the file directly to tell failing storage from unsuitable content.
 */
#include "media/AudioFile.h"

#include "kernel/UniqueFd.h"
#include "media/MediaFile.h"
#include "media/MediaTrack.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quibo
{

BMediaTrack* first_audio_track(BMediaFile* file, media_format* format)
{
	if (file->InitCheck() != B_OK)
		return nullptr;
	int32 count = file->CountTracks();
	for (int32 i = 0; i < count; i++) {
		BMediaTrack* track = file->TrackAt(i);
		if (track == nullptr)
			break;
		// Both calls share *format, so the type must be tested before DecodedFormat is asked to
		// fill it.
		if (track->EncodedFormat(format) == B_OK &&
		    (format->type == B_MEDIA_RAW_AUDIO ||
		     (format->type == B_MEDIA_ENCODED_AUDIO && track->DecodedFormat(format) == B_OK)))
			return track;
		file->ReleaseTrack(track);
	}
	return nullptr;
}

status_t open_error_of(const entry_ref& ref, status_t openError)
{
	if (ref.name.empty() || ref.directoryPath.empty())
		return openError;
	std::string path = ref.directoryPath;
	if (path.back() != '/')
		path += '/';
	path += ref.name;
	// O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
	UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
	if (!fd)
		return errno == EIO ? status_t(B_IO_ERROR) : openError;
	char byte;
	ssize_t got;
	// Only EIO blames the storage: an empty file gives 0 and keeps openError, and a signal just
	// repeats the read.
	do {
		got = pread(fd.Get(), &byte, 1, 0);
	} while (got < 0 && errno == EINTR);
	return got < 0 && errno == EIO ? status_t(B_IO_ERROR) : openError;
}

status_t test_audio_file(const entry_ref& ref)
{
	BMediaFile file(&ref);
	media_format format;
	if (first_audio_track(&file, &format) != nullptr)
		return B_OK;
	return open_error_of(ref, B_MEDIA_BAD_FORMAT);
}

} // namespace quibo
