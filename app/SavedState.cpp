// The settings file "QuiboKeyboardPlayer": the playlist and the current
// file, one flattened message, read at start-up and written at the end.
//
// A save never touches the old file until the new one is whole on disk: it
// writes a temporary file beside it, syncs it and renames it over the old
// one, so a save that fails part-way leaves the last good playlist.
#include "QuiboApp.h"
#include "QuiboPlayList.h"
#include "app/Message.h"
#include "storage/File.h"
#include "storage/FindDirectory.h"
#include "storage/Path.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

const char* const kSettingsName = "QuiboKeyboardPlayer";

status_t SettingsPath(BPath* path)
{
	status_t status = find_directory(B_USER_SETTINGS_DIRECTORY, path, false);
	if (status != B_OK)
		return status;
	return path->Append(kSettingsName);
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

} // namespace

void QuiboApp::SaveState()
{
	BPath path;
	if (SettingsPath(&path) != B_OK)
		return;

	BMessage state(0);
	for (const entry_ref& ref : fPlayList->Items())
		state.AddRef("refs", &ref);
	state.AddRef("currentRef", &fCurrentRef);
	std::string data;
	if (state.Flatten(&data) != B_OK)
		return;

	std::string temporary = std::string(path.Path()) + ".tmp";
	status_t status;
	{
		BFile file(temporary.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
		status = file.InitCheck();
		if (status == B_OK)
			status = WriteAll(file, data);
		if (status == B_OK)
			status = file.Sync();
	}
	if (status == B_OK && rename(temporary.c_str(), path.Path()) == 0) {
		SyncFolder(path.Path());
		return;
	}
	unlink(temporary.c_str());
}

void QuiboApp::LoadState()
{
	BPath path;
	if (SettingsPath(&path) != B_OK)
		return;
	BFile file(path.Path(), B_READ_ONLY);
	if (file.InitCheck() != B_OK)
		return;

	std::string data;
	char buffer[65536];
	ssize_t read;
	while ((read = file.Read(buffer, sizeof(buffer))) > 0)
		data.append(buffer, size_t(read));
	if (read < 0)
		return;
	BMessage state;
	if (state.Unflatten(data.data(), data.size()) != B_OK)
		return;

	StopPlaying();
	fPlayList->Empty();
	AddRefs(&state, "refs");
	entry_ref current;
	if (state.FindRef("currentRef", &current) == B_OK)
		fCurrentRef = current;
}
