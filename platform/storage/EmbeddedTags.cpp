/*
 * Holds one process-wide function pointer for tags and one for pictures, and forwards each read to
 * the one registered at that moment. The two are independent. No lock is held during the call, so
 * a replaced reader may still be running in another thread after the setter returns.
 */
#include "storage/EmbeddedTags.h"

#include <atomic>

namespace quibo
{

namespace
{

// Constant-initialized, so a reader registered by another object's static
// initializer is never overwritten by this one's.
constinit std::atomic<EmbeddedTagReader> sReader{nullptr};
constinit std::atomic<EmbeddedPictureReader> sPictureReader{nullptr};

} // namespace

void set_embedded_tag_reader(EmbeddedTagReader reader)
{
	// Pairs with the acquire load in read_embedded_tag: a thread that sees the new pointer also
	// sees what was set up before it was stored.
	sReader.store(reader, std::memory_order_release);
}

status_t read_embedded_tag(const std::string& path, const char* key, std::string* value)
{
	EmbeddedTagReader reader = sReader.load(std::memory_order_acquire);
	if (reader == nullptr)
		return B_ENTRY_NOT_FOUND;
	return reader(path, key, value);
}

void set_embedded_picture_reader(EmbeddedPictureReader reader)
{
	sPictureReader.store(reader, std::memory_order_release);
}

status_t read_embedded_picture(const std::string& path, std::string* bytes, std::string* type)
{
	EmbeddedPictureReader reader = sPictureReader.load(std::memory_order_acquire);
	if (reader == nullptr)
		return B_ENTRY_NOT_FOUND;
	return reader(path, bytes, type);
}

} // namespace quibo
