// BQuery: the entries of one volume that satisfy a predicate.
//
// The predicate language: comparisons "attribute op value" with op one of
// == != < > <= >=, where attribute is "name", "size", "last_modified" or the
// name of any attribute (letters, digits and "_:./-", or quoted), and value
// a number or a string in double quotes (backslash escapes the next
// character; a bare word is taken as a string too). A string compared with
// == or != is a pattern: * any run, ? one character, [...] one of a set
// (ranges, ! or ^ to negate), backslash quotes. Comparisons combine with &&,
// || and !, and parentheses group. A comparison with an attribute that a
// file lacks is false, whatever its operator.
//
// Fetch parses the predicate (a syntax error or an empty predicate fails
// with B_BAD_VALUE and the query finds nothing) and starts a walk of the
// volume: from its root, never into another mount (device check), never
// through a symbolic link, past folders it cannot read. GetNextRef walks on
// until the next match. The query sees the volume as it is while it walks;
// it does not follow later changes. Not thread-safe.
#pragma once

#include "storage/EntryRef.h"
#include "storage/Volume.h"

#include <memory>
#include <string>

class BEntry;

namespace quibo
{
class QueryWalker;
}

class BQuery
{
public:
	BQuery();
	~BQuery();
	BQuery(const BQuery&) = delete;
	BQuery& operator=(const BQuery&) = delete;

	status_t SetPredicate(const char* predicate);
	status_t SetVolume(const BVolume* volume);
	size_t PredicateLength() const { return fPredicate.size(); }
	status_t GetPredicate(std::string* predicate) const;

	status_t Fetch();
	// B_ENTRY_NOT_FOUND after the last result; B_NO_INIT before Fetch.
	status_t GetNextRef(entry_ref* ref);
	status_t GetNextEntry(BEntry* entry, bool traverse = false);
	// Ends the walk and forgets the predicate and the volume.
	status_t Clear();

private:
	std::string fPredicate;
	BVolume fVolume;
	std::unique_ptr<quibo::QueryWalker> fWalker;
};
