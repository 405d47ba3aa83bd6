/*
 * Keeps a node's attributes in extended attributes of its file: the value under one name and, for
 * types that are not strings, a four-byte type code under a second. Reading looks for a stored
 * value first and, when there is none, derives a few known attributes from the file's content.
 * Writing and removing have to keep the two names in step, because a value without a type code is
 * read as a string.
 */
#include "storage/Attributes.h"

#include "storage/EmbeddedTags.h"
#include "storage/TypeSniffer.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace quibo
{

namespace
{

const char* const kPrefix = "user.";
const char* const kTypePrefix = "user.quibo.type.";
// Linux's limit on an extended attribute's name.
constexpr size_t kMaxXattrName = 255;

// These errors count as "no such attribute", which lets read_attribute() go on to derive one.
// Others, such as EACCES, are passed on as failures.
bool IsMissing(int error)
{
	return error == ENODATA || error == ENOTSUP || error == EPERM || error == ENOENT;
}

ssize_t GetXattr(int fd, const std::string& path, const std::string& name, void* buffer,
                 size_t size)
{
	return fd >= 0 ? fgetxattr(fd, name.c_str(), buffer, size)
	               : getxattr(path.c_str(), name.c_str(), buffer, size);
}

int SetXattr(int fd, const std::string& path, const std::string& name, const void* buffer,
             size_t size)
{
	return fd >= 0 ? fsetxattr(fd, name.c_str(), buffer, size, 0)
	               : setxattr(path.c_str(), name.c_str(), buffer, size, 0);
}

int RemoveXattr(int fd, const std::string& path, const std::string& name)
{
	return fd >= 0 ? fremovexattr(fd, name.c_str()) : removexattr(path.c_str(), name.c_str());
}

// The whole value, however long; values can change between the size query
// and the read, hence the retries.
status_t ReadXattr(int fd, const std::string& path, const std::string& name, std::string* value)
{
	for (int attempt = 0; attempt < 4; attempt++) {
		// A size of 0 asks only for the length of the value.
		ssize_t size = GetXattr(fd, path, name, nullptr, 0);
		if (size < 0)
			return IsMissing(errno) ? B_ENTRY_NOT_FOUND : status_from_errno(errno);
		value->resize(size_t(size));
		ssize_t read = GetXattr(fd, path, name, value->data(), value->size());
		if (read >= 0) {
			// The value may have shrunk since its length was asked, so it is cut to what was read.
			value->resize(size_t(read));
			return B_OK;
		}
		// ERANGE means that the value outgrew the buffer, and the loop asks for the length again.
		// After four such rounds the caller gets B_BUSY.
		if (errno != ERANGE)
			return IsMissing(errno) ? B_ENTRY_NOT_FOUND : status_from_errno(errno);
	}
	return B_BUSY;
}

status_t XattrNames(const char* name, std::string* value, std::string* type)
{
	if (name == nullptr || name[0] == '\0')
		return B_BAD_VALUE;
	*value = std::string(kPrefix) + name;
	*type = std::string(kTypePrefix) + name;
	// Only the value's name is checked here; callers check the type's longer name themselves. The
	// prefixes take 5 and 16 bytes, so a name of 240 to 250 bytes has room for a value but not for
	// a type code.
	return value->size() > kMaxXattrName ? B_NAME_TOO_LONG : B_OK;
}

status_t GetNodeStat(int fd, const std::string& path, struct stat* info)
{
	int result = fd >= 0 ? fstat(fd, info) : stat(path.c_str(), info);
	return result == 0 ? B_OK : status_from_errno(errno);
}

status_t DerivedAttribute(int fd, const std::string& path, const char* name, std::string* value,
                          type_code* type)
{
	bool isType = strcmp(name, "BEOS:TYPE") == 0;
	const char* tag = strcmp(name, "Audio:Title") == 0    ? "title"
	                  : strcmp(name, "Audio:Artist") == 0 ? "artist"
	                  : strcmp(name, "Audio:Album") == 0  ? "album"
	                                                      : nullptr;
	if (!isType && tag == nullptr)
		return B_ENTRY_NOT_FOUND;
	struct stat info;
	if (GetNodeStat(fd, path, &info) != B_OK)
		return B_ENTRY_NOT_FOUND;
	// Needed for the tags too, since its result decides whether the file is media at all.
	std::string sniffed = sniff_type(fd, info, path);
	if (isType) {
		if (sniffed.empty())
			return B_ENTRY_NOT_FOUND;
		*value = sniffed;
		*type = B_MIME_STRING_TYPE;
		return B_OK;
	}
	// Only media files are worth a demuxer.
	if (!S_ISREG(info.st_mode) ||
	    (sniffed.compare(0, 6, "audio/") != 0 && sniffed.compare(0, 6, "video/") != 0))
		return B_ENTRY_NOT_FOUND;
	// Goes through the path even when a descriptor is open.
	status_t status = read_embedded_tag(path, tag, value);
	if (status == B_OK)
		*type = B_STRING_TYPE;
	return status;
}

} // namespace

bool is_string_type(type_code type)
{
	return type == B_STRING_TYPE || type == B_MIME_STRING_TYPE;
}

status_t read_stored_attribute(int fd, const std::string& path, const char* name,
                               std::string* value, type_code* type)
{
	std::string valueName, typeName;
	status_t status = XattrNames(name, &valueName, &typeName);
	// A name too long to be stored cannot exist, so reading calls it not found rather than an
	// error.
	if (status != B_OK)
		return status == B_NAME_TOO_LONG ? B_ENTRY_NOT_FOUND : status;
	status = ReadXattr(fd, path, valueName, value);
	if (status != B_OK)
		return status;
	*type = strcmp(name, "BEOS:TYPE") == 0 ? B_MIME_STRING_TYPE : B_STRING_TYPE;
	// The string type set above stands unless exactly four bytes of type code are stored.
	if (typeName.size() <= kMaxXattrName) {
		unsigned char code[4];
		if (GetXattr(fd, path, typeName, code, sizeof(code)) == ssize_t(sizeof(code)))
			*type = (type_code(code[0]) << 24) | (type_code(code[1]) << 16) |
			        (type_code(code[2]) << 8) | type_code(code[3]);
	}
	return B_OK;
}

status_t read_attribute(int fd, const std::string& path, const char* name, std::string* value,
                        type_code* type)
{
	status_t status = read_stored_attribute(fd, path, name, value, type);
	// Only absence leads to deriving; any other failure is returned, so that a derived value does
	// not hide it.
	if (status != B_ENTRY_NOT_FOUND)
		return status;
	return DerivedAttribute(fd, path, name, value, type);
}

status_t write_attribute(int fd, const std::string& path, const char* name, type_code type,
                         const std::string& value)
{
	std::string valueName, typeName;
	status_t status = XattrNames(name, &valueName, &typeName);
	if (status != B_OK)
		return status;
	bool isString = is_string_type(type);
	// Checked before anything is written, so a type that cannot be recorded leaves the old
	// attribute untouched.
	if (!isString && typeName.size() > kMaxXattrName)
		return B_NAME_TOO_LONG;
	if (SetXattr(fd, path, valueName, value.data(), value.size()) != 0)
		return errno == ENOTSUP ? B_UNSUPPORTED : status_from_errno(errno);
	if (isString) {
		// Removes the code left by an earlier value of another type, which would otherwise be
		// applied to this string. Usually there is none, so the result is ignored. As no code is
		// kept, a B_MIME_STRING_TYPE value reads back as B_STRING_TYPE, except under "BEOS:TYPE".
		if (typeName.size() <= kMaxXattrName)
			RemoveXattr(fd, path, typeName);
		return B_OK;
	}
	// Highest byte first, the order in which read_stored_attribute() puts it together: 0x01020304
	// is stored as 01 02 03 04.
	unsigned char code[4] = {uint8(type >> 24), uint8(type >> 16), uint8(type >> 8), uint8(type)};
	if (SetXattr(fd, path, typeName, code, sizeof(code)) != 0) {
		// Taken before the removal below, which may change errno. The value is removed because
		// without its code it would be read as a string; a value it replaced is not restored.
		status = status_from_errno(errno);
		RemoveXattr(fd, path, valueName);
		return status;
	}
	return B_OK;
}

status_t remove_attribute(int fd, const std::string& path, const char* name)
{
	std::string valueName, typeName;
	status_t status = XattrNames(name, &valueName, &typeName);
	if (status != B_OK)
		return status;
	// The value decides the outcome; the type code goes only after it, and its absence is normal
	// for strings.
	if (RemoveXattr(fd, path, valueName) != 0)
		return IsMissing(errno) ? B_ENTRY_NOT_FOUND : status_from_errno(errno);
	if (typeName.size() <= kMaxXattrName)
		RemoveXattr(fd, path, typeName);
	return B_OK;
}

} // namespace quibo
