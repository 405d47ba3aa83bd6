// BList: an ordered list of untyped pointers that it does not own.
//
// Only what the filter interface needs. Not thread-safe.
#pragma once

#include "kernel/SupportDefs.h"

#include <vector>

class BList
{
public:
	bool AddItem(void* item)
	{
		fItems.push_back(item);
		return true;
	}
	void* ItemAt(int32 index) const
	{
		return index >= 0 && index < CountItems() ? fItems[size_t(index)] : nullptr;
	}
	void* RemoveItem(int32 index)
	{
		void* item = ItemAt(index);
		if (item != nullptr)
			fItems.erase(fItems.begin() + index);
		return item;
	}
	int32 CountItems() const { return int32(fItems.size()); }
	bool IsEmpty() const { return fItems.empty(); }
	void MakeEmpty() { fItems.clear(); }

private:
	std::vector<void*> fItems;
};
