/*
 * Finds the picture URL for a track on a detached thread. Find leaves one request in the shared
 * State and wakes Run, which asks the player for an embedded picture, stores it on disk under a
 * hash of its bytes, or else looks for an image in the track's folder. The URL is sent to the
 * target first, and then answered is set, which WaitAnswered waits for. The object and its thread
 * share State through a shared_ptr, so the thread can outlive the object; the lock guards request,
 * quit and answered, while the folder map belongs to the thread alone.
 */
#include "MprisCover.h"

#include "MprisTrack.h"
#include "PlayerProtocol.h"
#include "app/Message.h"
#include "kernel/Mutex.h"
#include "storage/FileUri.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace quibo
{

namespace
{

// 128 bits of two FNV-1a hashes of the picture's bytes, in hex: the same
// picture, whichever file holds it, is one file of the cache.
std::string ContentName(const std::string& bytes)
{
	// The two runs differ in start value and in the extra xor, so they give different halves.
	// Changing a constant renames every picture, and files already in the cache would no longer be
	// found.
	uint64_t first = 0xcbf29ce484222325ull, second = 0x84222325cbf29ce4ull;
	for (unsigned char byte : bytes) {
		first = (first ^ byte) * 0x100000001b3ull;
		second = (second ^ byte ^ 0x5a) * 0x100000001b3ull;
	}
	// Two numbers of 16 hex digits and the final null make 33; the zero padding keeps the length
	// fixed.
	char name[33];
	snprintf(name, sizeof(name), "%016llx%016llx", (unsigned long long)first,
	         (unsigned long long)second);
	return name;
}

// The match is exact, case included. For another type the null makes CachedPicture give up, and
// Run turns to the folder.
const char* Extension(const std::string& type)
{
	if (type == "image/jpeg")
		return ".jpg";
	if (type == "image/png")
		return ".png";
	if (type == "image/gif")
		return ".gif";
	if (type == "image/bmp")
		return ".bmp";
	if (type == "image/webp")
		return ".webp";
	return nullptr;
}

// Removes the oldest pictures beyond the bound, never the one kept.
void Evict(const fs::path& folder, const fs::path& kept)
{
	// With the error code, a folder that cannot be opened gives an empty loop instead of an
	// exception.
	std::error_code error;
	std::vector<std::pair<fs::file_time_type, fs::path>> pictures;
	for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
		// A .tmp file may be a picture another process is still writing, so it is neither counted
		// nor removed.
		if (entry.is_regular_file(error) && entry.path().extension() != ".tmp")
			pictures.emplace_back(entry.last_write_time(error), entry.path());
	}
	if (pictures.size() <= size_t(kMostCachedCovers))
		return;
	std::sort(pictures.begin(), pictures.end());
	// With 103 pictures and a bound of 100 this is 3. The kept file is passed over without being
	// counted, so three others go.
	size_t excess = pictures.size() - size_t(kMostCachedCovers);
	for (const auto& picture : pictures) {
		if (excess == 0)
			break;
		if (picture.second == kept)
			continue;
		fs::remove(picture.second, error);
		excess--;
	}
}

// The embedded picture's file in the cache, written if it is not there
// yet; "" when it cannot be written.
std::string CachedPicture(const std::string& bytes, const std::string& type)
{
	if (bytes.empty())
		return "";
	const char* extension = Extension(type);
	const std::string folder = cover_cache_folder();
	if (extension == nullptr || folder.empty())
		return "";
	std::error_code error;
	fs::create_directories(folder, error);
	// The extension is part of the name: the same bytes under another type make a second file.
	const fs::path file = fs::path(folder) / (ContentName(bytes) + extension);
	if (fs::is_regular_file(file, error)) {
		// In use again: the newest, the last to go.
		fs::last_write_time(file, fs::file_time_type::clock::now(), error);
		return file.string();
	}
	// Whole or not at all: written beside it, then renamed.
	const fs::path temporary = file.string() + "." + std::to_string(getpid()) + ".tmp";
	{
		// The process id in the name keeps two processes from writing into one temporary file, and
		// being in the same folder keeps the rename within one file system.
		std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
		out.write(bytes.data(), std::streamsize(bytes.size()));
		// A stream that failed to open or to write stays failed, so this one test covers those
		// cases as well as the flush.
		if (!out.flush()) {
			out.close();
			fs::remove(temporary, error);
			return "";
		}
	}
	// The stream was closed at the end of the block above, so the file is complete before it gets
	// its final name.
	fs::rename(temporary, file, error);
	if (error) {
		fs::remove(temporary, error);
		return "";
	}
	Evict(folder, file);
	return file.string();
}

} // namespace

// A cover, folder or front image in the folder, in that order of choice.
std::string folder_cover_path(const std::string& folder)
{
	static const char* const kStems[] = {"cover", "folder", "front"};
	static const char* const kExtensions[] = {".jpg", ".jpeg", ".png"};
	std::error_code error;
	std::string best;
	// The rank is the index in kStems, and 3 means nothing found yet. If folder.png comes first
	// the rank is 1; a later cover.jpg still wins with 0, while front.jpg is no longer tried.
	// Within one stem the first file listed wins, whatever its extension.
	size_t bestRank = std::size(kStems);
	for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
		if (!entry.is_regular_file(error))
			continue;
		std::string name = entry.path().filename().string();
		// Only this copy is lowered; the path returned keeps its case. The unsigned char matters
		// because tolower is undefined for negative values.
		std::transform(name.begin(), name.end(), name.begin(),
		               [](unsigned char c) { return char(std::tolower(c)); });
		for (size_t rank = 0; rank < bestRank; rank++) {
			for (const char* extension : kExtensions) {
				if (name == std::string(kStems[rank]) + extension) {
					best = entry.path().string();
					bestRank = rank;
				}
			}
		}
	}
	return best;
}

std::string cover_cache_folder()
{
	const char* cache = getenv("XDG_CACHE_HOME");
	// A relative value is passed over and HOME is tried instead.
	if (cache != nullptr && cache[0] == '/')
		return std::string(cache) + "/QuiboKeyboardPlayer/covers";
	const char* home = getenv("HOME");
	if (home != nullptr && home[0] == '/')
		return std::string(home) + "/.cache/QuiboKeyboardPlayer/covers";
	return "";
}

std::string cached_cover_url(const std::string& bytes, const std::string& type)
{
	std::string picture = CachedPicture(bytes, type);
	return picture.empty() ? "" : file_uri_for_path(picture);
}

namespace
{

// How long the thread waits for the player's answer: it answers from
// memory, unless its looper is held up.
constexpr bigtime_t kPictureTimeout = 2000000;

// The folders whose covers are known, at most this many (the oldest
// looked at goes first).
constexpr size_t kMostKnownFolders = 256;

struct Request {
	int64 track = 0;
	std::string path;
	bool embedded = false;
	int64 loadTag = 0;
};

struct KnownFolder {
	struct timespec modified {
	};
	std::string cover;
	// The value of State::uses at the last look; 0 marks an entry just made, whose folder was not
	// read yet.
	uint64 used = 0;
};

} // namespace

struct CoverFinder::State {
	BMessenger player;
	BMessenger target;
	quibo::Mutex lock;
	std::condition_variable changed;
	// One slot, not a queue: a newer request overwrites one the thread has not taken yet.
	std::optional<Request> request GUARDED_BY(lock);
	bool quit GUARDED_BY(lock) = false;
	int64 answered GUARDED_BY(lock) = 0;
	// Atomic because FolderReads loads it without the lock while the thread counts.
	std::atomic<int32> folderReads{0};
	// The thread's own.
	std::map<std::string, KnownFolder> folders;
	uint64 uses = 0;
};

CoverFinder::CoverFinder(const BMessenger& player, const BMessenger& target)
    : fState(std::make_shared<State>())
{
	// Both are set before the thread starts and not changed here afterwards, so Run reads them
	// without the lock.
	fState->player = player;
	fState->target = target;
	std::thread(&CoverFinder::Run, fState).detach();
}

CoverFinder::~CoverFinder()
{
	quibo::MutexLock lock(fState->lock);
	// A thread busy with a request sees this at its next wait, so one more answer may still be
	// posted after the object is gone.
	fState->quit = true;
	fState->changed.notify_all();
}

void CoverFinder::Find(int64 track, const std::string& path, bool embedded, int64 loadTag)
{
	quibo::MutexLock lock(fState->lock);
	fState->request = Request{track, path, embedded, loadTag};
	fState->changed.notify_all();
}

int32 CoverFinder::FolderReads() const
{
	return fState->folderReads.load();
}

status_t CoverFinder::WaitAnswered(int64 track, bigtime_t timeout)
{
	quibo::MutexLock lock(fState->lock);
	// An overwritten request gets no answer of its own. If 6 replaces 5, answering 6 satisfies a
	// wait for either, which relies on track numbers that grow.
	return lock.WaitFor(fState->changed, std::chrono::microseconds(timeout),
	                    [&]() REQUIRES(fState->lock) { return fState->answered >= track; })
	               ? B_OK
	               : B_TIMED_OUT;
}

namespace
{

// The player's copy of the picture of the file it attached for loadTag.
bool AskPicture(const BMessenger& player, const Request& request, std::string* bytes,
                std::string* type)
{
	BMessage query(PlayerProtocol::kGetPicture);
	BMessage reply;
	entry_ref ref;
	int64 tag = 0;
	const void* data = nullptr;
	ssize_t size = 0;
	if (player.SendMessage(&query, &reply, kPictureTimeout, kPictureTimeout) != B_OK ||
	    reply.what != B_OK || reply.FindRef(PlayerProtocol::kRefField, &ref) != B_OK ||
	    reply.FindInt64(PlayerProtocol::kLoadTagField, &tag) != B_OK ||
	    reply.FindString(PlayerProtocol::kTypeField, type) != B_OK ||
	    reply.FindData(PlayerProtocol::kDataField, B_RAW_TYPE, &data, &size) != B_OK)
		return false;
	// Another file by now: not this track's picture.
	if (tag != request.loadTag || path_for_ref(ref) != request.path)
		return false;
	// data points into reply, which ends with this function, so the bytes are copied out.
	bytes->assign(static_cast<const char*>(data), size_t(size));
	return true;
}

} // namespace

void CoverFinder::Run(std::shared_ptr<State> state)
{
	pthread_setname_np(pthread_self(), "mpris cover");
	for (;;) {
		Request request;
		{
			quibo::MutexLock lock(state->lock);
			// The condition is tested before sleeping, so a request made while the thread was busy
			// is not missed.
			lock.Wait(state->changed,
			          [&]() REQUIRES(state->lock) { return state->quit || state->request; });
			if (state->quit)
				return;
			request = std::move(*state->request);
			// Moving the value out leaves the optional engaged; without the reset the next wait
			// would return at once with a used-up request. The lock ends with this block, so the
			// slow work below does not hold up Find or the destructor.
			state->request.reset();
		}
		std::string url, bytes, type;
		if (request.embedded && AskPicture(state->player, request, &bytes, &type))
			url = cached_cover_url(bytes, type);
		if (url.empty()) {
			const std::string folder = fs::path(request.path).parent_path().string();
			struct stat info {
			};
			if (stat(folder.c_str(), &info) == 0) {
				KnownFolder& known = state->folders[folder];
				// An entry is read when new or when the folder's time differs to the nanosecond.
				// An empty result is kept too, so a folder without a cover is not searched for
				// every track.
				if (known.used == 0 || known.modified.tv_sec != info.st_mtim.tv_sec ||
				    known.modified.tv_nsec != info.st_mtim.tv_nsec) {
					// This time was taken before the folder is read, so a change during the
					// reading shows as a difference at the next look.
					known.modified = info.st_mtim;
					known.cover = folder_cover_path(folder);
					state->folderReads++;
				}
				known.used = ++state->uses;
				if (!known.cover.empty())
					url = file_uri_for_path(known.cover);
				// The 257th folder pushes out the one with the smallest use number. The current
				// folder has just received the largest, so it stays.
				if (state->folders.size() > kMostKnownFolders) {
					auto oldest = std::min_element(state->folders.begin(), state->folders.end(),
					                               [](const auto& a, const auto& b) {
						                               return a.second.used < b.second.used;
					                               });
					state->folders.erase(oldest);
				}
			}
		}
		BMessage found(kCoverFound);
		found.AddInt64("track", request.track);
		// Sent even when empty, so the target learns that there is no picture.
		found.AddString("url", url.c_str());
		state->target.SendMessage(&found);
		quibo::MutexLock lock(state->lock);
		// Set after the message is sent, since WaitAnswered promises that the answer was posted.
		state->answered = request.track;
		state->changed.notify_all();
	}
}

} // namespace quibo
