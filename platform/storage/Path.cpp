/*
 * Builds and edits absolute path text. The path and leaf form of SetTo does the main work: it
 * anchors a relative path at the current directory, adds the leaf, folds the text and, on request,
 * resolves links through the file system; Append and GetParent go back through it. Each SetTo
 * clears the object first and records its outcome in fStatus, so a failed call leaves no old path
 * behind.
 */
#include "storage/Path.h"

#include "storage/Entry.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace
{

// Collapses "//", "/./" and "x/.." without touching the file system, and
// drops a trailing slash. absolute must begin with '/'.
std::string Clean(const std::string& absolute)
{
	// Splits at slashes and keeps a stack of names: "/a/./b//../c" pushes a and b, pops b at "..",
	// pushes c and gives "/a/c". A ".." at the root has nothing to pop and is dropped.
	std::vector<std::string> parts;
	size_t start = 0;
	while (start <= absolute.size()) {
		size_t end = absolute.find('/', start);
		if (end == std::string::npos)
			end = absolute.size();
		std::string part = absolute.substr(start, end - start);
		if (part == "..") {
			if (!parts.empty())
				parts.pop_back();
		} else if (!part.empty() && part != ".") {
			parts.push_back(std::move(part));
		}
		start = end + 1;
	}
	std::string result;
	for (const std::string& part : parts)
		result += "/" + part;
	return result.empty() ? "/" : result;
}

std::string Absolute(const char* path)
{
	if (path[0] == '/')
		return path;
	char cwd[PATH_MAX];
	if (getcwd(cwd, sizeof(cwd)) == nullptr)
		return std::string();
	return std::string(cwd) + "/" + path;
}

// Resolves links in the part of the path that exists.
std::string Normalize(const std::string& clean)
{
	char resolved[PATH_MAX];
	if (realpath(clean.c_str(), resolved) != nullptr)
		return resolved;
	// Only the last component may be missing: the parent is resolved and the unresolved leaf is
	// put back behind it.
	size_t slash = clean.rfind('/');
	std::string parent = slash == 0 ? "/" : clean.substr(0, slash);
	if (realpath(parent.c_str(), resolved) == nullptr)
		return std::string();
	std::string result = resolved;
	if (result.back() != '/')
		result += '/';
	return result + clean.substr(slash + 1);
}

} // namespace

BPath::BPath(const char* path, const char* leaf, bool normalize)
{
	SetTo(path, leaf, normalize);
}

BPath::BPath(const entry_ref* ref)
{
	SetTo(ref);
}

BPath::BPath(const BEntry* entry)
{
	SetTo(entry);
}

status_t BPath::SetTo(const char* path, const char* leaf, bool normalize)
{
	Unset();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	if (leaf != nullptr && leaf[0] == '/')
		return fStatus = B_BAD_VALUE;
	std::string full = Absolute(path);
	if (full.empty())
		return fStatus = B_ENTRY_NOT_FOUND;
	if (leaf != nullptr && leaf[0] != '\0')
		full += std::string("/") + leaf;
	// Folding comes before link resolution, so "/a/link/.." becomes "/a" wherever the link points.
	full = Clean(full);
	if (normalize) {
		full = Normalize(full);
		if (full.empty())
			return fStatus = B_ENTRY_NOT_FOUND;
	}
	// PATH_MAX counts the terminating NUL, hence >=.
	if (full.size() >= PATH_MAX)
		return fStatus = B_NAME_TOO_LONG;
	fPath = std::move(full);
	return fStatus = B_OK;
}

status_t BPath::SetTo(const entry_ref* ref)
{
	Unset();
	if (ref == nullptr)
		return fStatus = B_BAD_VALUE;
	BEntry entry(ref);
	return SetTo(&entry);
}

status_t BPath::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == nullptr)
		return fStatus = B_BAD_VALUE;
	if (entry->InitCheck() != B_OK)
		return fStatus = entry->InitCheck();
	fPath = entry->_FullPath();
	return fStatus = B_OK;
}

void BPath::Unset()
{
	fPath.clear();
	fStatus = B_NO_INIT;
}

// A null, empty or absolute leaf leaves the path intact, but a failure inside SetTo leaves the
// object uninitialised.
status_t BPath::Append(const char* leaf, bool normalize)
{
	if (fStatus != B_OK)
		return fStatus;
	if (leaf == nullptr || leaf[0] == '\0')
		return B_OK;
	if (leaf[0] == '/')
		return B_BAD_VALUE;
	// SetTo clears fPath before it reads its argument, so it must be given a copy.
	std::string path = fPath;
	return SetTo(path.c_str(), leaf, normalize);
}

status_t BPath::GetParent(BPath* parent) const
{
	if (parent == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	if (fPath == "/")
		return B_ENTRY_NOT_FOUND;
	size_t slash = fPath.rfind('/');
	return parent->SetTo(slash == 0 ? "/" : fPath.substr(0, slash).c_str());
}

const char* BPath::Path() const
{
	return fStatus == B_OK ? fPath.c_str() : nullptr;
}

const char* BPath::Leaf() const
{
	if (fStatus != B_OK)
		return nullptr;
	// For "/" this points at the terminating NUL, so the leaf is an empty string.
	return fPath.c_str() + fPath.rfind('/') + 1;
}

bool BPath::operator==(const BPath& other) const
{
	return fStatus == other.fStatus && fPath == other.fPath;
}
