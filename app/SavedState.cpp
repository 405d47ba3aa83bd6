// The saved state, "QuiboKeyboardPlayer/state": the playlist and the current
// file, one flattened message, read at start-up and written at the end, and
// also a few seconds after they change (on the application's thread, like
// every other use of the playlist), so that a crash loses no more than those
// seconds.
//
// A save never touches the old file until the new one is whole on disk: it
// writes a temporary file beside it, syncs it and renames it over the old
// one, so a save that fails part-way leaves the last good playlist. A failed
// save says so on standard error, with the path and the reason, and is
// tried again while the program runs, 1 s later, then after twice as long
// each time up to 2 min, until one is made. A settings file that cannot be
// read back is said the same way, and so is one over kMaxSettingsSize,
// which is refused unread. Nothing is examined on the way in: the saved
// entries go into the playlist as they were, and are looked at when
// navigation reaches them, so an idle start opens no media file.
#include "DeferredPost.h"
#include "PlayerProtocol.h"
#include "QuiboApp.h"
#include "QuiboPlayList.h"
#include "app/Message.h"
#include "storage/File.h"
#include "storage/FindDirectory.h"
#include "storage/Path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kSettingsName = "QuiboKeyboardPlayer";
// The play position in the current file, in microseconds; missing at 0 and
// in the files of versions before it.
const char* const kPositionField = "position";
// The speed (double); missing at 1 and in the files of versions before it.
const char* const kRateField = "rate";
// The modes, added the same way: "repeat" (int32, PlayOrder::Repeat) while
// repeat is on, "shuffle" (bool) while shuffle is; missing is off.
const char* const kRepeatField = "repeat";
const char* const kShuffleField = "shuffle";
// Far above any playlist a person keeps (about 300,000 entries); a file
// this large is not read, and a state this large is not written.
const off_t kMaxSettingsSize = off_t(64) << 20;
const bigtime_t kFirstSaveRetry = 1000000;
const bigtime_t kLastSaveRetry = 120000000;
// A kept place beyond this (a year) is no place in any file.
const bigtime_t kMostKeptPlace = 365LL * 24 * 3600 * 1000000;
// How long a save waits for the player to say where it is in the file.
const bigtime_t kPositionQueryTimeout = 100000;

// The saved state lives in the player's settings folder, beside the
// settings file: $XDG_CONFIG_HOME/QuiboKeyboardPlayer/state. Versions
// before kept it as the file $XDG_CONFIG_HOME/QuiboKeyboardPlayer itself,
// where the folder now stands: a start reads that file while it is there,
// and the first save moves the state into the folder. The new state is
// written whole in QuiboKeyboardPlayer.new/, then the old file goes and the
// folder takes its name; a save cut short between those steps leaves the
// state in QuiboKeyboardPlayer.new/state, which a start then reads.
const char* const kStateName = "state";
const char* const kMovingSuffix = ".new";

// The player's settings folder. A save makes the configuration folder when
// the home has none yet (a new account's first session); a load only looks.
status_t FolderPath(BPath* path, bool create = false)
{
	status_t status = find_directory(B_USER_SETTINGS_DIRECTORY, path, create);
	if (status != B_OK)
		return status;
	return path->Append(kSettingsName);
}

bool IsFolder(const std::string& path)
{
	struct stat info;
	return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file a start reads: the state in the folder, else the file of an
// older version in its place, else a move cut short.
std::string StateToRead(const BPath& folder)
{
	const std::string base = folder.Path();
	struct stat info;
	if (stat(base.c_str(), &info) == 0)
		return S_ISDIR(info.st_mode) ? base + "/" + kStateName : base;
	return base + kMovingSuffix + "/" + kStateName;
}

status_t WriteAll(BFile& file, const std::string& data)
{
	size_t done = 0;
	while (done < data.size()) {
		ssize_t written = file.Write(data.data() + done, data.size() - done);
		if (written <= 0)
			return written < 0 ? status_t(written) : B_IO_ERROR;
		done += size_t(written);
	}
	return B_OK;
}

// The rename is durable only once the folder itself is synced.
void SyncFolder(const char* filePath)
{
	std::string folder(filePath);
	folder.erase(folder.rfind('/') + 1);
	int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

// Writes the data in place of the file at path, whole or not at all.
status_t ReplaceFile(const char* path, const std::string& data)
{
	std::string temporary = std::string(path) + ".tmp";
	status_t status;
	{
		BFile file(temporary.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
		status = file.InitCheck();
		if (status == B_OK)
			status = WriteAll(file, data);
		if (status == B_OK)
			status = file.Sync();
	}
	if (status == B_OK && rename(temporary.c_str(), path) != 0)
		status = status_from_errno(errno);
	if (status == B_OK) {
		SyncFolder(path);
		return B_OK;
	}
	unlink(temporary.c_str());
	return status;
}

// Writes the state into the folder at path (made when missing), moving
// the state of an older version out of its way (see kStateName). On
// return path names the file written.
status_t ReplaceState(BPath& path, const std::string& data)
{
	const std::string folder = path.Path();
	if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
		return status_from_errno(errno);
	const std::string moving = folder + kMovingSuffix;
	if (IsFolder(folder)) {
		path.Append(kStateName);
		const status_t status = ReplaceFile(path.Path(), data);
		// What a move cut short left beside it is older now.
		if (status == B_OK && unlink((moving + "/" + kStateName).c_str()) == 0)
			rmdir(moving.c_str());
		return status;
	}
	if (mkdir(moving.c_str(), 0700) != 0 && errno != EEXIST)
		return status_from_errno(errno);
	path.SetTo((moving + "/" + kStateName).c_str());
	status_t status = ReplaceFile(path.Path(), data);
	if (status == B_OK && unlink(folder.c_str()) != 0)
		status = status_from_errno(errno);
	if (status == B_OK && rename(moving.c_str(), folder.c_str()) != 0)
		status = status_from_errno(errno);
	if (status != B_OK)
		return status;
	SyncFolder(folder.c_str());
	path.SetTo((folder + "/" + kStateName).c_str());
	return B_OK;
}

uint64 Mix(uint64 digest, uint64 value)
{
	return (digest ^ value) * 0x100000001b3ull + (digest >> 29);
}

uint64 Mix(uint64 digest, const entry_ref& ref)
{
	std::hash<std::string> hash;
	digest = Mix(digest, uint64(ref.device));
	digest = Mix(digest, uint64(ref.directory));
	digest = Mix(digest, hash(ref.name));
	return Mix(digest, hash(ref.directoryPath));
}

} // namespace

bool QuiboApp::SaveState()
{
	BPath path;
	status_t status = FolderPath(&path, true);
	if (status != B_OK) {
		fprintf(stderr,
		        "QuiboKeyboardPlayer: the playlist was not saved: no settings folder (%s)\n",
		        status_text(status));
		return false;
	}

	BMessage state(0);
	for (const entry_ref& ref : fPlayList->Items())
		state.AddRef("refs", &ref);
	state.AddRef("currentRef", &fCurrentRef);
	// An added field: a reader that does not know it passes it by.
	if (const bigtime_t position = PositionToKeep(); position > 0)
		state.AddInt64(kPositionField, position);
	if (fRate != 1)
		state.AddDouble(kRateField, fRate);
	if (fOrder.RepeatMode() != PlayOrder::Repeat::kOff)
		state.AddInt32(kRepeatField, int32(fOrder.RepeatMode()));
	if (fOrder.Shuffled())
		state.AddBool(kShuffleField, true);
	std::string data;
	status = state.Flatten(&data);
	if (status == B_OK && off_t(data.size()) > kMaxSettingsSize) {
		fprintf(stderr,
		        "QuiboKeyboardPlayer: the playlist was not saved in %s: it would take %zu bytes, "
		        "more than the %lld that a start reads\n",
		        path.Path(), data.size(), static_cast<long long>(kMaxSettingsSize));
		return false;
	}
	if (status == B_OK)
		status = ReplaceState(path, data);
	if (status != B_OK) {
		fprintf(stderr, "QuiboKeyboardPlayer: the playlist was not saved in %s: %s\n", path.Path(),
		        status_text(status));
		return false;
	}
	fSavedDigest = StateDigest();
	return true;
}

uint64 QuiboApp::StateDigest() const
{
	uint64 digest = 0xcbf29ce484222325ull;
	for (const entry_ref& ref : fPlayList->Items())
		digest = Mix(digest, ref);
	digest = Mix(Mix(digest, fPlayList->Items().size()), fCurrentRef);
	digest = Mix(digest, uint64(fOrder.RepeatMode()) * 2 + uint64(fOrder.Shuffled()));
	// The place in whole seconds: a seek is saved like a change of file.
	digest = Mix(digest, uint64(PositionToKeep() / 1000000));
	return Mix(digest, uint64(llround(fRate * 100)));
}

void QuiboApp::SaveIfChanged()
{
	if (StateDigest() == fSavedDigest)
		return;
	if (SaveState()) {
		fSaveRetryDelay = 0;
		return;
	}
	// A folder made writable again, or a disk with room again, gets the
	// state without waiting for the next change.
	fSaveRetryDelay =
	        fSaveRetryDelay == 0 ? kFirstSaveRetry : std::min(2 * fSaveRetryDelay, kLastSaveRetry);
	fSaveTimer->Arm(fSaveRetryDelay);
}

void QuiboApp::LoadState()
{
	BPath folder;
	if (FolderPath(&folder) != B_OK)
		return;
	const BPath path(StateToRead(folder).c_str());
	BFile file(path.Path(), B_READ_ONLY);
	status_t status = file.InitCheck();
	if (status == B_ENTRY_NOT_FOUND)
		return; // the first start

	off_t size = 0;
	if (status == B_OK && file.GetSize(&size) == B_OK && size > kMaxSettingsSize) {
		fprintf(stderr,
		        "QuiboKeyboardPlayer: %s is not read: it holds %lld bytes, more than the %lld a "
		        "saved playlist may take; the playlist starts empty\n",
		        path.Path(), static_cast<long long>(size),
		        static_cast<long long>(kMaxSettingsSize));
		return;
	}
	std::string data;
	if (status == B_OK) {
		char buffer[65536];
		ssize_t read;
		while ((read = file.Read(buffer, sizeof(buffer))) > 0)
			data.append(buffer, size_t(read));
		if (read < 0)
			status = status_t(read);
	}
	BMessage state;
	if (status == B_OK)
		status = state.Unflatten(data.data(), data.size());
	if (status != B_OK) {
		// Not silent: the next save replaces it.
		fprintf(stderr,
		        "QuiboKeyboardPlayer: %s holds no saved playlist (%s); the playlist starts "
		        "empty\n",
		        path.Path(), status_text(status));
		return;
	}

	StopPlaying();
	fPlayList->Empty();
	std::vector<entry_ref> refs;
	entry_ref ref;
	for (int32 index = 0; state.FindRef("refs", index, &ref) == B_OK; index++)
		refs.push_back(ref);
	fPlayList->Add(refs, false);
	entry_ref current;
	if (state.FindRef("currentRef", &current) == B_OK)
		fCurrentRef = current;
	int32 repeat = 0;
	bool shuffle = false;
	fOrder.SetRepeat(state.FindInt32(kRepeatField, &repeat) == B_OK ? PlayOrder::Repeat(repeat)
	                                                                : PlayOrder::Repeat::kOff);
	fOrder.SetShuffle(state.FindBool(kShuffleField, &shuffle) == B_OK && shuffle, fCurrentRef);
	bigtime_t position = 0;
	fResumeRef = fCurrentRef;
	// A place that cannot be one (of another type, negative, or beyond any
	// file) starts the file from its beginning; one past the file's end
	// does too, as the player moves nothing there.
	fResumePosition = state.FindInt64(kPositionField, &position) == B_OK && position > 0 &&
	                                  position < kMostKeptPlace
	                          ? position
	                          : 0;
	double rate = 1;
	if (state.FindDouble(kRateField, &rate) == B_OK)
		HandleRate(rate);
}

bigtime_t QuiboApp::PositionToKeep() const
{
	// A file attached: the player's position in it, when it is the current
	// one. A player held up past the limit (a file opening on storage that
	// stalls) counts as having none: the kept one stands.
	BMessage infoQuery(PlayerProtocol::kGetFileInfo), infoReply;
	BMessage timeQuery(PlayerProtocol::kGetTime), timeReply;
	entry_ref attached;
	bigtime_t position = 0;
	if (fPlayerMessenger.SendMessage(&infoQuery, &infoReply, kPositionQueryTimeout,
	                                 kPositionQueryTimeout) == B_OK &&
	    infoReply.what == B_OK && infoReply.FindRef(PlayerProtocol::kRefField, &attached) == B_OK) {
		if (attached != fCurrentRef ||
		    fPlayerMessenger.SendMessage(&timeQuery, &timeReply, kPositionQueryTimeout,
		                                 kPositionQueryTimeout) != B_OK ||
		    timeReply.what != B_OK ||
		    timeReply.FindInt64(PlayerProtocol::kTimeField, &position) != B_OK)
			return -1;
		return position;
	}
	// None: the kept one, while the current file is still the one it is for.
	return fResumePosition > 0 && fResumeRef == fCurrentRef ? fResumePosition : -1;
}
