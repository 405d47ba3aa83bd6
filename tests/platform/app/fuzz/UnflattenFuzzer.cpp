// libFuzzer entry: Unflatten must refuse or accept any bytes without
// reading past them; what it accepts must print and flatten again.
#include "app/Message.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	BMessage message;
	if (message.Unflatten(reinterpret_cast<const char*>(data), size) != B_OK)
		return 0;
	message.ToString();
	std::string flat;
	if (message.Flatten(&flat) != B_OK)
		abort();
	BMessage again;
	if (again.Unflatten(flat.data(), flat.size()) != B_OK)
		abort();
	return 0;
}
