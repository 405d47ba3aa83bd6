/*
 * Runs a query in two stages: the setters collect a predicate and a volume, then Fetch turns them
 * into a walker from which the GetNext calls pull one match at a time. A non-null fWalker marks a
 * started query; until Clear drops it, the setters and a second Fetch are refused, even after the
 * last result.
 */
#include "storage/Query.h"

#include "storage/Entry.h"
#include "storage/Path.h"
#include "storage/QueryWalker.h"

// Defined here, where QueryWalker is a complete type, as the unique_ptr member needs.
BQuery::BQuery() = default;
BQuery::~BQuery() = default;

status_t BQuery::SetPredicate(const char* predicate)
{
	if (fWalker != nullptr)
		return B_NOT_ALLOWED;
	fPredicate = predicate != nullptr ? predicate : "";
	return B_OK;
}

status_t BQuery::SetVolume(const BVolume* volume)
{
	if (volume == nullptr)
		return B_BAD_VALUE;
	if (fWalker != nullptr)
		return B_NOT_ALLOWED;
	fVolume = *volume;
	return B_OK;
}

status_t BQuery::GetPredicate(std::string* predicate) const
{
	if (predicate == nullptr)
		return B_BAD_VALUE;
	*predicate = fPredicate;
	return B_OK;
}

status_t BQuery::Fetch()
{
	if (fWalker != nullptr)
		return B_NOT_ALLOWED;
	if (fVolume.InitCheck() != B_OK || !fVolume.KnowsQuery())
		return B_NO_INIT;
	auto predicate = std::make_unique<quibo::QueryPredicate>();
	status_t status = predicate->Parse(fPredicate);
	if (status != B_OK)
		return status;
	// Results carry their folder's canonical path, so walk from the root's.
	BPath root(fVolume._RootPath().c_str(), nullptr, true);
	if ((status = root.InitCheck()) != B_OK)
		return status;
	auto walker = std::make_unique<quibo::QueryWalker>(std::move(predicate), root.Path());
	if ((status = walker->InitCheck()) != B_OK)
		return status;
	// Stored only once everything has succeeded, so after a failed Fetch the setters still work
	// and Fetch can be repeated.
	fWalker = std::move(walker);
	return B_OK;
}

status_t BQuery::GetNextRef(entry_ref* ref)
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	if (fWalker == nullptr)
		return B_NO_INIT;
	return fWalker->Next(ref);
}

status_t BQuery::GetNextEntry(BEntry* entry, bool traverse)
{
	if (entry == nullptr)
		return B_BAD_VALUE;
	entry_ref ref;
	status_t status = GetNextRef(&ref);
	if (status != B_OK)
		return status;
	// The match is consumed even if this fails.
	return entry->SetTo(&ref, traverse);
}

status_t BQuery::Clear()
{
	fWalker.reset();
	fPredicate.clear();
	fVolume.Unset();
	return B_OK;
}
