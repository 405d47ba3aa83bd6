/*
 * Finds the FFmpeg add-on, loads and checks it, and passes the kit's calls on to its function
 * table. The callers here all reach it through media_addon, whose first call does the search; the
 * outcome is kept, so a failed load is not tried again. Opening media and resampling go through
 * media_addon_for, which reports a failure on stderr, while the tag and picture readers return
 * B_ENTRY_NOT_FOUND without a message.
 */
#include "media/MediaAddOn.h"

#include "storage/EmbeddedTags.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <vector>

#ifndef QUIBO_MEDIA_ADDON_FROM_BIN
#define QUIBO_MEDIA_ADDON_FROM_BIN "../lib/quibo/media/ffmpeg.so"
#endif

// Defined only in a program that links the backend itself (the media
// fuzzer, which instruments it): then nothing is loaded.
extern "C" [[gnu::weak]] const quibo::MediaAddOnTable* quibo_media_addon();

namespace quibo
{

namespace
{

constexpr const char* kBuildTreeFromBin = "../lib/quibo/media/ffmpeg.so";

// fWhyNot may hold text even after a success, when the first path failed and the second loaded;
// fTable alone tells whether there is an add-on.
struct LoadedAddOn {
	const MediaAddOnTable* fTable = nullptr;
	std::string fWhyNot;
};

std::vector<std::string> candidate_paths()
{
	const char* chosen = getenv("QUIBO_MEDIA_ADDON");
	// A chosen path replaces the other candidates, so nothing else is tried if it fails. An empty
	// value counts as unset.
	if (chosen != nullptr && chosen[0] != '\0')
		return {chosen};
	std::vector<std::string> paths;
	std::error_code error;
	const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
	if (error || !self.is_absolute())
		return paths;
	for (const char* relative : {QUIBO_MEDIA_ADDON_FROM_BIN, kBuildTreeFromBin}) {
		// For a program in /opt/app/bin this gives /opt/app/lib/quibo/media/ffmpeg.so. Normalizing
		// lets the next line drop a second path with the same text, as happens when the build does
		// not define QUIBO_MEDIA_ADDON_FROM_BIN.
		std::string path = (self.parent_path() / relative).lexically_normal().string();
		if (paths.empty() || paths.back() != path)
			paths.push_back(std::move(path));
	}
	return paths;
}

// One attempt: the image stays mapped for good (its classes' code runs
// until the process ends), so it is never closed.
const MediaAddOnTable* load(const std::string& path, std::string* whyNot)
{
	// RTLD_NOW makes an unresolved symbol fail here, with a reason, and not in the middle of a
	// later call. RTLD_LOCAL keeps the add-on's symbols from resolving those of libraries loaded
	// later.
	void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
	if (image == nullptr) {
		const char* reason = dlerror();
		*whyNot = reason != nullptr ? reason : path + ": cannot be loaded";
		return nullptr;
	}
	auto entry = reinterpret_cast<MediaAddOnEntry>(dlsym(image, kMediaAddOnSymbol));
	const MediaAddOnTable* table = entry != nullptr ? entry() : nullptr;
	// The version is compared before the pointers, as the fields after it have a known layout only
	// when it matches. Every function pointer is checked, so callers use them without a null test;
	// a new table entry needs its check here.
	if (table == nullptr || table->version != kMediaAddOnVersion || table->openMedia == nullptr ||
	    table->openMediaFrom == nullptr || table->readTag == nullptr ||
	    table->makeResampler == nullptr || table->resample == nullptr ||
	    table->deleteResampler == nullptr || table->readPicture == nullptr ||
	    table->makeTimeStretch == nullptr || table->pushTimeStretch == nullptr ||
	    table->pullTimeStretch == nullptr || table->deleteTimeStretch == nullptr) {
		*whyNot = path + ": not a media add-on of this version";
		return nullptr;
	}
	return table;
}

const LoadedAddOn& loaded_addon()
{
	// A function-local static: threads that arrive during the first load wait for it and then
	// share its result.
	static const LoadedAddOn* addOn = [] {
		auto* result = new LoadedAddOn; // never deleted: the table outlives every user
		// A weak function that nothing defines has a null address.
		if (quibo_media_addon != nullptr) {
			result->fTable = quibo_media_addon();
			return result;
		}
		std::vector<std::string> paths = candidate_paths();
		if (paths.empty())
			result->fWhyNot = "the program's own folder is unknown";
		for (const std::string& path : paths) {
			std::string whyNot;
			if ((result->fTable = load(path, &whyNot)) != nullptr)
				break;
			if (!result->fWhyNot.empty())
				result->fWhyNot += "; ";
			result->fWhyNot += whyNot;
		}
		return result;
	}();
	return *addOn;
}

status_t read_tag_through_addon(const std::string& path, const char* key, std::string* value)
{
	const MediaAddOnTable* table = media_addon();
	if (table == nullptr)
		return B_ENTRY_NOT_FOUND;
	return table->readTag(path, key, value);
}

status_t read_picture_through_addon(const std::string& path, std::string* bytes, std::string* type)
{
	const MediaAddOnTable* table = media_addon();
	if (table == nullptr)
		return B_ENTRY_NOT_FOUND;
	return table->readPicture(path, bytes, type);
}

} // namespace

const MediaAddOnTable* media_addon(std::string* whyNot)
{
	const LoadedAddOn& addOn = loaded_addon();
	if (addOn.fTable == nullptr && whyNot != nullptr)
		*whyNot = addOn.fWhyNot;
	return addOn.fTable;
}

const MediaAddOnTable* media_addon_for(const char* what)
{
	std::string whyNot;
	const MediaAddOnTable* table = media_addon(&whyNot);
	if (table != nullptr)
		return table;
	static std::atomic<bool> said{false};
	// One flag serves the whole process: after the first message, failures for any other purpose
	// stay silent. The exchange lets just one of several threads print.
	if (!said.exchange(true))
		fprintf(stderr, "cannot %s: the FFmpeg media add-on is not installed (%s)\n", what,
		        whyNot.c_str());
	return nullptr;
}

const AudioResampler* media_addon_resampler(const char* what)
{
	const MediaAddOnTable* table = media_addon_for(what);
	if (table == nullptr)
		return nullptr;
	// Filled on the first successful call and valid from then on, because the table does not
	// change while the process runs.
	static const AudioResampler calls = {table->makeResampler, table->resample,
	                                     table->deleteResampler};
	return &calls;
}

std::unique_ptr<MediaSource>
open_addon_media_from(const char* path, std::shared_ptr<ByteSource> bytes, status_t* error)
{
	const MediaAddOnTable* table = media_addon_for((std::string("open ") + path).c_str());
	if (table != nullptr)
		return table->openMediaFrom(path, std::move(bytes), error);
	*error = B_MEDIA_NO_HANDLER;
	return nullptr;
}

} // namespace quibo

// Whoever links the media kit gets the embedded tags: the linker is told to
// keep this object (platform/media/CMakeLists.txt), and its initializer only
// stores a function pointer, so the add-on is still loaded on the first
// tag read, not at start.
extern "C" [[gnu::used]] const bool quibo_media_tag_provider =
        (quibo::set_embedded_tag_reader(quibo::read_tag_through_addon),
         quibo::set_embedded_picture_reader(quibo::read_picture_through_addon), true);
