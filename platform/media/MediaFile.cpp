/*
 * Opens the media file an entry_ref names, collects its tags and picture, and hands out its
 * tracks. All the opening happens in the constructor: the ref becomes a path, the registered
 * extractors are asked in order, and the add-on is tried last. The extractor list is shared by the
 * whole process under sExtractorLock, so an extractor added later serves only files opened after
 * it. Tracks are made on first request and kept in one slot per index until released.
 */
#include "media/MediaFile.h"

#include "kernel/Mutex.h"
#include "media/MediaAddOn.h"
#include "media/MediaExtractor.h"
#include "media/MediaTrack.h"
#include "media/ReadAhead.h"
#include "storage/Attributes.h"

#include <algorithm>
#include <sys/stat.h>

namespace quibo
{

namespace
{

Mutex sExtractorLock;
std::vector<MediaExtractor> sExtractors GUARDED_BY(sExtractorLock);

// The ref's path, when its directory is still the one the ref names: a
// renamed or replaced directory must not make us open some other file.
status_t resolve_ref(const entry_ref& ref, std::string* path)
{
	// The name must be a single path component: "../song" or "a/b" would lead out of the directory
	// that is checked below.
	if (ref.name.empty() || ref.directoryPath.empty() || ref.name.find('/') != std::string::npos ||
	    ref.name == "." || ref.name == "..")
		return B_BAD_VALUE;
	struct stat directory;
	if (stat(ref.directoryPath.c_str(), &directory) != 0)
		return B_ENTRY_NOT_FOUND;
	if (int64(directory.st_dev) != ref.device || int64(directory.st_ino) != ref.directory)
		return B_ENTRY_NOT_FOUND;
	*path = ref.directoryPath;
	if (path->back() != '/')
		*path += '/';
	*path += ref.name;
	struct stat file;
	if (stat(path->c_str(), &file) != 0)
		return B_ENTRY_NOT_FOUND;
	// stat follows symbolic links, so a link to a regular file passes. A FIFO or device is refused
	// before anything opens it, since opening one can block.
	if (!S_ISREG(file.st_mode))
		return S_ISDIR(file.st_mode) ? status_t(B_IS_A_DIRECTORY) : status_t(B_MEDIA_NO_HANDLER);
	return B_OK;
}

// The stored attributes that the file manager shows and edits come before
// what the file's tags say, read through the file's own descriptor.
void take_stored_tags(int fd, const std::string& path, MediaTags* tags)
{
	const struct {
		const char* name;
		std::string* tag;
	} stored[] = {
	        {"Audio:Title", &tags->title},
	        {"Audio:Artist", &tags->artist},
	        {"Audio:Album", &tags->album},
	};
	for (const auto& attribute : stored) {
		std::string value;
		type_code type = 0;
		// A missing attribute, or one that is not a string, leaves the tag the file itself gave.
		if (read_stored_attribute(fd, path, attribute.name, &value, &type) == B_OK &&
		    is_string_type(type))
			*attribute.tag = std::move(value);
	}
}

} // namespace

void add_media_extractor(MediaExtractor extractor)
{
	MutexLock lock(sExtractorLock);
	// Adding the same extractor twice has no effect, and the order of adding is the order in which
	// the constructor asks.
	if (std::find(sExtractors.begin(), sExtractors.end(), extractor) == sExtractors.end())
		sExtractors.push_back(extractor);
}

} // namespace quibo

BMediaFile::BMediaFile(const entry_ref* ref) : fInitStatus(B_BAD_VALUE)
{
	std::string path;
	// A null ref skips the assignment, so the status stays at the initial B_BAD_VALUE.
	if (ref == nullptr || (fInitStatus = quibo::resolve_ref(*ref, &path)) != B_OK)
		return;

	std::vector<quibo::MediaExtractor> extractors;
	{
		// Works on a copy, so that the lock is not held while extractors open files.
		quibo::MutexLock lock(quibo::sExtractorLock);
		extractors = quibo::sExtractors;
	}
	fInitStatus = B_MEDIA_NO_HANDLER;
	for (quibo::MediaExtractor extractor : extractors) {
		status_t error = B_MEDIA_NO_HANDLER;
		fSource = extractor(path.c_str(), &error);
		// B_MEDIA_NO_HANDLER means "not my kind of file" and passes the file to the next
		// extractor. Any other error ends the search, and the add-on is not tried either.
		if (fSource || error != B_MEDIA_NO_HANDLER) {
			fInitStatus = fSource ? B_OK : error;
			break;
		}
	}
	// The add-on, last, reads through bytes that can be read ahead.
	if (!fSource && fInitStatus == B_MEDIA_NO_HANDLER) {
		fBytes = quibo::ReadAhead::Open(path.c_str(), &fInitStatus);
		if (fBytes) {
			// Open left B_OK here. Without this reset, an add-on that returns no source and sets
			// no error would look like success.
			fInitStatus = B_MEDIA_NO_HANDLER;
			fSource = quibo::open_addon_media_from(path.c_str(), fBytes, &fInitStatus);
			if (fSource)
				fInitStatus = B_OK;
			else
				fBytes.reset();
		}
	}
	if (!fSource)
		return;
	// One empty slot per track for TrackAt to fill; a negative count is taken as none.
	fTracks.assign(std::max<int32>(fSource->CountTracks(), 0), nullptr);
	fSource->GetTags(&fTags);
	auto picture = std::make_shared<quibo::MediaPicture>();
	if (fSource->GetPicture(picture.get()) == B_OK && !picture->bytes.empty())
		fPicture = std::move(picture);
	fTags.hasPicture = fPicture != nullptr;
	quibo::take_stored_tags(fBytes ? fBytes->Descriptor() : -1, path, &fTags);
}

BMediaFile::~BMediaFile()
{
	// Runs before the members are destroyed, so the tracks go while fSource, which made their
	// sources, still exists.
	for (BMediaTrack* track : fTracks)
		delete track;
}

int32 BMediaFile::CountTracks() const
{
	return fSource ? fSource->CountTracks() : 0;
}

BMediaTrack* BMediaFile::TrackAt(int32 index)
{
	if (!fSource || index < 0 || index >= int32(fTracks.size()))
		return nullptr;
	if (fTracks[index] == nullptr) {
		std::unique_ptr<quibo::TrackSource> source = fSource->MakeTrack(index);
		if (!source)
			return nullptr;
		fTracks[index] = new BMediaTrack(std::move(source), fBytes);
	}
	return fTracks[index];
}

status_t BMediaFile::ReleaseTrack(BMediaTrack* track)
{
	auto found = std::find(fTracks.begin(), fTracks.end(), track);
	// Empty slots hold nullptr, so find would match a null track; it has to be refused separately.
	if (track == nullptr || found == fTracks.end())
		return B_BAD_VALUE;
	delete track;
	*found = nullptr;
	return B_OK;
}

status_t BMediaFile::FindTag(const char* key, std::string* value) const
{
	return fSource && fSource->FindTag(key, value) ? B_OK : B_NAME_NOT_FOUND;
}
