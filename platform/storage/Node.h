// BNode: an open file-system node (a file or a directory) and its
// attributes.
//
// Attributes are the node's extended attributes "user.<name>". Strings are
// stored as their bytes, without a terminating NUL, so setfattr/getfattr
// and this class read the same text. Any other type keeps its type code in
// a companion attribute "user.quibo.type.<name>" (four bytes, big-endian);
// an attribute without a companion is a string. Where the file system
// holds no extended attributes, every stored attribute is missing.
//
// Some attributes fall back to what the file says about itself when none is
// stored: "BEOS:TYPE" to the type sniffer (content first, then name),
// "Audio:Title" and "Audio:Artist" to the tags embedded in an audio file.
//
// The node is opened following symbolic links, without blocking (a FIFO
// never stalls), and closed by the destructor.
// Not thread-safe; one thread uses a node at a time.
#pragma once

#include "storage/EntryRef.h"
#include "storage/Statable.h"
#include "storage/StorageDefs.h"

#include <string>

class BEntry;

class BNode : public BStatable
{
public:
	BNode() = default;
	explicit BNode(const entry_ref* ref);
	explicit BNode(const BEntry* entry);
	explicit BNode(const char* path);
	BNode(const BNode&) = delete;
	BNode& operator=(const BNode&) = delete;
	~BNode() override;

	status_t SetTo(const entry_ref* ref);
	status_t SetTo(const BEntry* entry);
	status_t SetTo(const char* path);
	void Unset();
	status_t InitCheck() const { return fStatus; }

	// Reads at most size bytes of the value from offset; the number of bytes
	// read, or B_ENTRY_NOT_FOUND when the node has no such attribute. The
	// type is not checked: a value is what it is.
	ssize_t ReadAttr(const char* name, type_code type, off_t offset, void* buffer,
	                 size_t size) const;
	ssize_t WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
	                  size_t size);
	status_t RemoveAttr(const char* name);
	status_t GetAttrInfo(const char* name, attr_info* info) const;
	status_t ReadAttrString(const char* name, std::string* value) const;
	status_t WriteAttrString(const char* name, const std::string& value);

	status_t GetStat(struct stat* info) const override;
	status_t Sync();

	// Platform internals.
	int _Descriptor() const { return fDescriptor; }
	const std::string& _Path() const { return fPath; }

protected:
	status_t GetBirthTime(time_t* when) const override;
	status_t OpenPath(const std::string& path, int flags, mode_t mode);
	status_t ReadValue(const char* name, std::string* value, type_code* type) const;

	int fDescriptor = -1;
	std::string fPath;
	status_t fStatus = B_NO_INIT;
};
