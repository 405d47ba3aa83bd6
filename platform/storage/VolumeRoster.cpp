#include "storage/VolumeRoster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace
{

// File systems that keep their data on a device.
const char* const kPersistent[] = {"ext2",     "ext3",  "ext4",     "xfs",   "btrfs",   "vfat",
                                   "msdos",    "exfat", "ntfs",     "ntfs3", "fuseblk", "f2fs",
                                   "zfs",      "jfs",   "reiserfs", "hfs",   "hfsplus", "nilfs2",
                                   "bcachefs", "udf",   "iso9660",  "apfs"};

bool IsPersistent(const std::string& fileSystem)
{
	for (const char* name : kPersistent)
		if (fileSystem == name)
			return true;
	return false;
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& text)
{
	std::string result;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
			result +=
			        char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
			i += 3;
		} else {
			result += text[i];
		}
	}
	return result;
}

bool HasOption(const std::string& options, const char* option)
{
	std::stringstream stream(options);
	std::string item;
	while (std::getline(stream, item, ','))
		if (item == option)
			return true;
	return false;
}

std::vector<BVolume::Description> ListMounted()
{
	std::vector<BVolume::Description> volumes;
	// Per device, the index of its entry in volumes and whether that entry
	// mounts the file system's own root.
	std::map<dev_t, std::pair<size_t, bool>> seen;
	std::ifstream table("/proc/self/mountinfo");
	std::string line;
	while (std::getline(table, line)) {
		// id parent major:minor root mount-point options [tags] - type source super-options
		std::istringstream fields(line);
		std::string id, parent, numbers, root, mountPoint, options, word;
		if (!(fields >> id >> parent >> numbers >> root >> mountPoint >> options))
			continue;
		while (fields >> word && word != "-") {
		}
		std::string fileSystem;
		if (word != "-" || !(fields >> fileSystem))
			continue;
		BVolume::Description description;
		description.root = Unescape(mountPoint);
		description.fileSystem = fileSystem;
		struct stat info;
		// Bind mounts of single files are no volumes.
		if (stat(description.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
			continue;
		description.device = info.st_dev;
		description.persistent = IsPersistent(fileSystem);
		// A query walks the volume; only storage is worth (and safe) walking.
		description.knowsQuery = description.persistent;
		description.readOnly = HasOption(options, "ro");
		// The same file system mounted again (a bind mount) is the same
		// volume: list it once, preferably where its own root is mounted.
		// Btrfs subvolumes have devices of their own and stay apart.
		bool wholeRoot = root == "/";
		auto found = seen.find(info.st_dev);
		if (found == seen.end()) {
			seen[info.st_dev] = {volumes.size(), wholeRoot};
			volumes.push_back(description);
		} else if (wholeRoot && !found->second.second) {
			volumes[found->second.first] = description;
			found->second.second = true;
		}
	}
	return volumes;
}

std::vector<BVolume::Description> ListTestVolumes(const char* listPath)
{
	std::vector<BVolume::Description> volumes;
	std::ifstream list(listPath);
	std::string line;
	while (std::getline(list, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream fields(line);
		long long capacity = 0, creation = 0;
		std::string options;
		if (!(fields >> capacity >> creation >> options))
			continue;
		std::string folder;
		std::getline(fields >> std::ws, folder);
		struct stat info;
		if (folder.empty() || folder[0] != '/' || stat(folder.c_str(), &info) != 0 ||
		    !S_ISDIR(info.st_mode) || HasOption(options, "unmounted"))
			continue;
		BVolume::Description description;
		description.root = folder;
		description.fileSystem = "test";
		description.device = info.st_dev;
		description.persistent = !HasOption(options, "volatile");
		description.knowsQuery = !HasOption(options, "noquery");
		description.readOnly = HasOption(options, "readonly");
		description.test = true;
		description.capacity = off_t(capacity);
		description.creationTime = time_t(creation);
		volumes.push_back(description);
	}
	return volumes;
}

} // namespace

BVolumeRoster::BVolumeRoster()
{
	Rewind();
}

std::vector<BVolume::Description> BVolumeRoster::_ListVolumes()
{
	const char* test = getenv("QUIBO_TEST_VOLUMES");
	if (test != nullptr && test[0] != '\0')
		return ListTestVolumes(test);
	return ListMounted();
}

status_t BVolumeRoster::GetNextVolume(BVolume* volume)
{
	if (volume == nullptr)
		return B_BAD_VALUE;
	if (fNext >= fVolumes.size())
		return B_BAD_VALUE;
	volume->_SetTo(fVolumes[fNext++]);
	return B_OK;
}

void BVolumeRoster::Rewind()
{
	fVolumes = _ListVolumes();
	fNext = 0;
}

status_t BVolumeRoster::GetBootVolume(BVolume* volume)
{
	if (volume == nullptr)
		return B_BAD_VALUE;
	for (const BVolume::Description& description : fVolumes) {
		if (description.root == "/") {
			volume->_SetTo(description);
			return B_OK;
		}
	}
	return fVolumes.empty() ? B_ERROR : (volume->_SetTo(fVolumes.front()), B_OK);
}
