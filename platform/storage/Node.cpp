/*
 * Opens a file system node and gives access to its attributes, stat data and birth time. The SetTo
 * forms check their input and end in OpenPath, which sets descriptor, path and status together. A
 * node can be valid without a descriptor, when it may not be read but can still be reached by
 * path; the methods therefore pass on both or choose between them. Attribute reads go through
 * ReadValue, which fetches the whole value, and the callers cut out or check what they need.
 */
#include "storage/Node.h"

#include "storage/Attributes.h"
#include "storage/Entry.h"
#include "storage/Path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

BNode::BNode(const entry_ref* ref)
{
	SetTo(ref);
}

BNode::BNode(const BEntry* entry)
{
	SetTo(entry);
}

BNode::BNode(const char* path)
{
	SetTo(path);
}

BNode::~BNode()
{
	Unset();
}

void BNode::Unset()
{
	// The node owns its descriptor; setting it to -1 afterwards keeps a second Unset, such as the
	// destructor's, from closing a number that may be in use elsewhere by then.
	if (fDescriptor >= 0)
		close(fDescriptor);
	fDescriptor = -1;
	fPath.clear();
	fStatus = B_NO_INIT;
}

status_t BNode::SetTo(const entry_ref* ref)
{
	Unset();
	if (ref == nullptr)
		return fStatus = B_BAD_VALUE;
	BEntry entry(ref);
	return SetTo(&entry);
}

status_t BNode::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == nullptr)
		return fStatus = B_BAD_VALUE;
	if (entry->InitCheck() != B_OK)
		return fStatus = entry->InitCheck();
	return OpenPath(entry->_FullPath(), O_RDONLY, 0);
}

status_t BNode::SetTo(const char* path)
{
	Unset();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	// Not through BEntry: the root folder "/" has no entry of its own.
	BPath absolute(path);
	if (absolute.InitCheck() != B_OK)
		return fStatus = absolute.InitCheck();
	return OpenPath(absolute.Path(), O_RDONLY, 0);
}

status_t BNode::OpenPath(const std::string& path, int flags, mode_t mode)
{
	Unset();
	// Non-blocking so that opening a FIFO or a device never waits.
	int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
	// Applies only to plain read-only opens. The node then has status B_OK but fDescriptor stays
	// -1.
	if (fd < 0 && errno == EACCES && (flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT)) {
		// A file we may not read still has attributes we may see: reach
		// them by path.
		struct stat info;
		if (stat(path.c_str(), &info) == 0) {
			fPath = path;
			return fStatus = B_OK;
		}
	}
	if (fd < 0)
		return fStatus = status_from_errno(errno);
	fDescriptor = fd;
	fPath = path;
	return fStatus = B_OK;
}

status_t BNode::ReadValue(const char* name, std::string* value, type_code* type) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (name == nullptr)
		return B_BAD_VALUE;
	return quibo::read_attribute(fDescriptor, fPath, name, value, type);
}

// The type argument is ignored. Returns the bytes copied, which are fewer than size near the end
// of the value; a value of 10 bytes read at offset 8 gives at most 2.
ssize_t BNode::ReadAttr(const char* name, type_code, off_t offset, void* buffer, size_t size) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (buffer == nullptr || offset < 0)
		return B_BAD_VALUE;
	std::string value;
	type_code type;
	status_t status = ReadValue(name, &value, &type);
	if (status != B_OK)
		return status;
	// Reading at or past the end is no error. This test also keeps the subtraction below from
	// wrapping around.
	if (size_t(offset) >= value.size())
		return 0;
	size_t count = std::min(size, value.size() - size_t(offset));
	memcpy(buffer, value.data() + offset, count);
	return ssize_t(count);
}

// At offset 0 the buffer replaces the whole value, even a longer one; at a later offset it is
// merged into what is stored. A value written in pieces must therefore start with the piece at 0.
// The type given replaces the stored one.
ssize_t BNode::WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                         size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	if (name == nullptr || (buffer == nullptr && size > 0) || offset < 0)
		return B_BAD_VALUE;
	std::string value;
	if (offset > 0) {
		type_code stored;
		// Reads through read_stored_attribute, not the read_attribute that ReadValue uses. If that
		// fails, the merge starts from an empty value.
		if (quibo::read_stored_attribute(fDescriptor, fPath, name, &value, &stored) != B_OK)
			value.clear();
		// The value only grows here. With 4 bytes stored, writing 3 at offset 6 makes it 9 long
		// with bytes 4 and 5 zero; with 10 stored, writing 3 at offset 2 leaves it at 10.
		if (value.size() < size_t(offset) + size)
			value.resize(size_t(offset) + size);
		memcpy(value.data() + offset, buffer, size);
	} else {
		value.assign(static_cast<const char*>(buffer), size);
	}
	status_t status = quibo::write_attribute(fDescriptor, fPath, name, type, value);
	return status == B_OK ? ssize_t(size) : status;
}

status_t BNode::RemoveAttr(const char* name)
{
	if (fStatus != B_OK)
		return fStatus;
	return quibo::remove_attribute(fDescriptor, fPath, name);
}

status_t BNode::GetAttrInfo(const char* name, attr_info* info) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (info == nullptr)
		return B_BAD_VALUE;
	std::string value;
	type_code type;
	status_t status = ReadValue(name, &value, &type);
	if (status != B_OK)
		return status;
	info->type = type;
	info->size = off_t(value.size());
	return B_OK;
}

status_t BNode::ReadAttrString(const char* name, std::string* value) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (value == nullptr)
		return B_BAD_VALUE;
	std::string text;
	type_code type;
	status_t status = ReadValue(name, &text, &type);
	if (status != B_OK)
		return status;
	// The caller's string stays untouched on this and the earlier errors.
	if (!quibo::is_string_type(type))
		return B_BAD_TYPE;
	// Values written with a terminating NUL read the same as those without.
	if (!text.empty() && text.back() == '\0')
		text.pop_back();
	*value = std::move(text);
	return B_OK;
}

// Stores the text without a terminating NUL; ReadAttrString accepts either form.
status_t BNode::WriteAttrString(const char* name, const std::string& value)
{
	ssize_t written = WriteAttr(name, B_STRING_TYPE, 0, value.data(), value.size());
	return written < 0 ? status_t(written) : B_OK;
}

status_t BNode::GetStat(struct stat* info) const
{
	if (fStatus != B_OK)
		return fStatus;
	if (info == nullptr)
		return B_BAD_VALUE;
	// The descriptor keeps naming the opened node after a rename. Both calls follow links, unlike
	// BEntry::GetStat.
	int result = fDescriptor >= 0 ? fstat(fDescriptor, info) : stat(fPath.c_str(), info);
	return result == 0 ? B_OK : status_from_errno(errno);
}

status_t BNode::Sync()
{
	if (fStatus != B_OK)
		return fStatus;
	// fsync needs a descriptor, so a node reached only by path cannot be synced.
	if (fDescriptor < 0)
		return B_NOT_ALLOWED;
	return fsync(fDescriptor) == 0 ? B_OK : status_from_errno(errno);
}

status_t BNode::GetBirthTime(time_t* when) const
{
	if (fStatus != B_OK)
		return fStatus;
	struct statx info;
	// The empty name with AT_EMPTY_PATH makes statx describe the descriptor itself.
	int result = fDescriptor >= 0 ? statx(fDescriptor, "", AT_EMPTY_PATH, STATX_BTIME, &info)
	                              : statx(AT_FDCWD, fPath.c_str(), 0, STATX_BTIME, &info);
	if (result != 0)
		return status_from_errno(errno);
	if (!(info.stx_mask & STATX_BTIME))
		return B_UNSUPPORTED;
	*when = time_t(info.stx_btime.tv_sec);
	return B_OK;
}
