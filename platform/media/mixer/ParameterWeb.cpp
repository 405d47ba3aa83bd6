/*
 * Routes reads and writes of a media node's controls to a mixer backend. A parameter finds the
 * backend through the web it was added to, so GetValue and SetValue return B_NOT_ALLOWED until
 * _AddParameter has linked the two. The parameter's ID, not its class, decides whether a call
 * concerns the mute or the volume. Item lists, ranges and responses only describe a control; of
 * these, SetValue uses just the range.
 */
#include "media/mixer/ParameterWeb.h"

#include "kernel/OS.h"
#include "media/MediaNode.h"
#include "media/mixer/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const char* const B_GENERIC = "";
const char* const B_MASTER_GAIN = "be:master_gain";
const char* const B_MUTE = "be:mute";
const char* const B_GAIN = "be:gain";
const char* const B_UNIT_NONE = "";
const char* const B_UNIT_FRACTION = "fraction";

using quibo::MixerState;

// The name is copied, but kind is kept as a pointer, so its string must outlive the parameter.
BParameter::BParameter(int32 id, media_parameter_type type, const char* name, const char* kind,
                       type_code valueType, int32 channels)
    : fID(id), fType(type), fName(name ? name : ""), fKind(kind ? kind : B_GENERIC),
      fValueType(valueType), fChannels(channels)
{
}

BParameter::~BParameter() = default;

status_t BParameter::GetValue(void* buffer, size_t* ioSize, bigtime_t* when)
{
	if (buffer == nullptr || ioSize == nullptr)
		return B_BAD_VALUE;
	quibo::MixerBackend* backend = fWeb ? fWeb->_Backend() : nullptr;
	if (backend == nullptr || (fID != quibo::kMuteParameterID && fID != quibo::kVolumeParameterID))
		return B_NOT_ALLOWED;
	// Both parameters are 4-byte values per channel.
	size_t channels = std::min<size_t>(*ioSize / 4, size_t(fChannels));
	// Partial channels are dropped: for a two-channel parameter, 7 bytes give one channel, 8 or
	// more give two, and 3 give none and fail here.
	if (channels == 0)
		return B_BAD_VALUE;

	MixerState state;
	// Read into a local first, so a failing backend leaves the caller's buffer and size untouched.
	status_t status = backend->GetState(&state);
	if (status != B_OK)
		return status;
	if (fID == quibo::kMuteParameterID) {
		int32 muted = state.muted ? 1 : 0;
		memcpy(buffer, &muted, 4);
	} else {
		memcpy(buffer, state.volume, channels * 4);
	}
	*ioSize = channels * 4;
	if (when != nullptr)
		*when = system_time();
	return B_OK;
}

status_t BParameter::SetValue(const void* buffer, size_t size, bigtime_t)
{
	if (buffer == nullptr)
		return B_BAD_VALUE;
	quibo::MixerBackend* backend = fWeb ? fWeb->_Backend() : nullptr;
	if (backend == nullptr)
		return B_NOT_ALLOWED;

	if (fID == quibo::kMuteParameterID) {
		if (size != 4)
			return B_BAD_VALUE;
		int32 muted;
		memcpy(&muted, buffer, 4);
		// Any nonzero value mutes: 5 is accepted and reads back as 1.
		return backend->SetMute(muted != 0);
	}
	// The limits used for clamping exist only in the continuous class, so the volume ID alone is
	// not enough.
	auto* parameter = dynamic_cast<BContinuousParameter*>(this);
	if (fID != quibo::kVolumeParameterID || parameter == nullptr)
		return B_NOT_ALLOWED;
	// One value for every channel, or one per channel.
	if (size != 4 && size != 4 * size_t(fChannels))
		return B_BAD_VALUE;
	// Room for exactly two channels, which relies on the volume parameter being made with two.
	float volume[2];
	memcpy(&volume[0], buffer, 4);
	if (size == 4)
		volume[1] = volume[0];
	else
		memcpy(&volume[1], static_cast<const char*>(buffer) + 4, 4);
	for (float& value : volume) {
		// Must come before the clamp: comparisons with NaN are false, so std::clamp would pass it
		// through. With a range of 0 to 1, 1.5 becomes 1 and -0.2 becomes 0.
		if (std::isnan(value))
			return B_BAD_VALUE;
		value = std::clamp(value, parameter->MinValue(), parameter->MaxValue());
	}
	return backend->SetVolume(volume);
}

BNullParameter::BNullParameter(int32 id, const char* name, const char* kind)
    : BParameter(id, B_NULL_PARAMETER, name, kind, 0, 0)
{
}

BDiscreteParameter::BDiscreteParameter(int32 id, const char* name, const char* kind)
    : BParameter(id, B_DISCRETE_PARAMETER, name, kind, B_INT32_TYPE, 1)
{
}

const char* BDiscreteParameter::ItemNameAt(int32 index) const
{
	if (index < 0 || index >= CountItems())
		return nullptr;
	// The pointer belongs to the item and may dangle after a later AddItem, which can move the
	// vector's strings.
	return fItems[index].second.c_str();
}

int32 BDiscreteParameter::ItemValueAt(int32 index) const
{
	// 0 can also be a real item's value, so check the index against CountItems to tell them apart.
	if (index < 0 || index >= CountItems())
		return 0;
	return fItems[index].first;
}

status_t BDiscreteParameter::AddItem(int32 value, const char* name)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	fItems.emplace_back(value, name);
	return B_OK;
}

BContinuousParameter::BContinuousParameter(int32 id, const char* name, const char* kind,
                                           int32 channels, const char* unit, float minimum,
                                           float maximum, float step)
    : BParameter(id, B_CONTINUOUS_PARAMETER, name, kind, B_FLOAT_TYPE, channels),
      fUnit(unit ? unit : B_UNIT_NONE), fMinimum(minimum), fMaximum(maximum), fStep(step)
{
}

void BContinuousParameter::SetResponse(int kind, float factor, float offset)
{
	fResponse = kind;
	fFactor = factor;
	fOffset = offset;
}

void BContinuousParameter::GetResponse(int* kind, float* factor, float* offset) const
{
	if (kind != nullptr)
		*kind = fResponse;
	if (factor != nullptr)
		*factor = fFactor;
	if (offset != nullptr)
		*offset = fOffset;
}

BParameterWeb::BParameterWeb(const media_node& node, std::shared_ptr<quibo::MixerBackend> backend)
    : fNode(std::make_unique<media_node>(node)), fBackend(std::move(backend))
{
}

// Defined here because the header only forward-declares media_node, and unique_ptr needs the
// complete type to delete it.
BParameterWeb::~BParameterWeb() = default;

BParameter* BParameterWeb::ParameterAt(int32 index) const
{
	if (index < 0 || index >= CountParameters())
		return nullptr;
	return fParameters[index].get();
}

const media_node& BParameterWeb::Node() const
{
	return *fNode;
}

void BParameterWeb::_AddParameter(BParameter* parameter)
{
	// Takes ownership of a heap-allocated parameter; the back pointer stays valid because the web
	// cannot be copied or moved.
	parameter->fWeb = this;
	fParameters.emplace_back(parameter);
}
