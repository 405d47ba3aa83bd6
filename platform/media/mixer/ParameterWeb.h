// BParameterWeb and its parameters: the controls of a media node. The
// system mixer's web holds, in this order, a parameter named "Mixer", the
// mute (BDiscreteParameter, B_INT32_TYPE, 1 channel, 0 or 1) and the master
// volume (BContinuousParameter, B_FLOAT_TYPE, 2 channels: left, right).
//
// The web owns its parameters; the caller of GetParameterWebFor owns the
// web. GetValue and SetValue talk to the mixer itself (no cache) and are
// thread-safe; the rest is fixed when the web is made.
#pragma once

#include "kernel/Errors.h"

#include <memory>
#include <string>
#include <vector>

class BParameterWeb;
struct media_node;

namespace quibo
{
class MixerBackend;
}

// Parameter kinds (what the parameter controls).
extern const char* const B_GENERIC;
extern const char* const B_MASTER_GAIN;
extern const char* const B_MUTE;
extern const char* const B_GAIN;

// Units.
extern const char* const B_UNIT_NONE;
extern const char* const B_UNIT_FRACTION;

enum media_parameter_type {
	B_NULL_PARAMETER,
	B_DISCRETE_PARAMETER,
	B_CONTINUOUS_PARAMETER,
};

class BParameter
{
public:
	virtual ~BParameter();

	int32 ID() const { return fID; }
	const char* Name() const { return fName.c_str(); }
	const char* Kind() const { return fKind; }
	media_parameter_type Type() const { return fType; }
	type_code ValueType() const { return fValueType; }
	int32 CountChannels() const { return fChannels; }
	BParameterWeb* Web() const { return fWeb; }

	// Reads the current value: *ioSize is the buffer's size on entry and the
	// bytes written on return (whole channels, at most CountChannels());
	// *when, if not null, gets the time of the read. B_BAD_VALUE for a null
	// or too small buffer, B_NOT_ALLOWED for a parameter without a value.
	status_t GetValue(void* buffer, size_t* ioSize, bigtime_t* when);
	// Writes a value of one channel (applied to every channel) or of every
	// channel. Out-of-range values are clamped; NaN is refused (B_BAD_VALUE).
	// when is ignored: changes take effect at once.
	status_t SetValue(const void* buffer, size_t size, bigtime_t when);

	BParameter(const BParameter&) = delete;
	BParameter& operator=(const BParameter&) = delete;

protected:
	BParameter(int32 id, media_parameter_type type, const char* name, const char* kind,
	           type_code valueType, int32 channels);

private:
	friend class BParameterWeb;
	int32 fID;
	media_parameter_type fType;
	std::string fName;
	const char* fKind;
	type_code fValueType;
	int32 fChannels;
	BParameterWeb* fWeb = nullptr;
};

// A label or group without a value.
class BNullParameter : public BParameter
{
public:
	BNullParameter(int32 id, const char* name, const char* kind);
};

// A value out of a list of items (the mute: "Off" 0, "On" 1).
class BDiscreteParameter : public BParameter
{
public:
	BDiscreteParameter(int32 id, const char* name, const char* kind);

	int32 CountItems() const { return int32(fItems.size()); }
	const char* ItemNameAt(int32 index) const;
	int32 ItemValueAt(int32 index) const;
	status_t AddItem(int32 value, const char* name);

private:
	std::vector<std::pair<int32, std::string>> fItems;
};

// A float value between MinValue and MaxValue.
class BContinuousParameter : public BParameter
{
public:
	// How a value maps to a gain (see GetResponse).
	enum response {
		B_UNKNOWN = 0,
		B_LINEAR = 1,      // value * factor + offset
		B_POLYNOMIAL = 2,  // pow(value, factor) + offset
		B_EXPONENTIAL = 3, // pow(value, factor) + offset
		B_LOGARITHMIC = 4,
	};

	BContinuousParameter(int32 id, const char* name, const char* kind, int32 channels,
	                     const char* unit, float minimum, float maximum, float step);

	float MinValue() const { return fMinimum; }
	float MaxValue() const { return fMaximum; }
	float ValueStep() const { return fStep; }
	const char* Unit() const { return fUnit; }

	void SetResponse(int kind, float factor, float offset);
	void GetResponse(int* kind, float* factor, float* offset) const;

private:
	const char* fUnit;
	float fMinimum;
	float fMaximum;
	float fStep;
	int fResponse = B_LINEAR;
	float fFactor = 1.0f;
	float fOffset = 0.0f;
};

class BParameterWeb
{
public:
	~BParameterWeb();

	int32 CountParameters() const { return int32(fParameters.size()); }
	// The parameter at index, or nullptr when out of range.
	BParameter* ParameterAt(int32 index) const;
	const media_node& Node() const;

	// Platform internals: the mixer's web is made by the roster.
	BParameterWeb(const media_node& node, std::shared_ptr<quibo::MixerBackend> backend);
	void _AddParameter(BParameter* parameter);
	quibo::MixerBackend* _Backend() const { return fBackend.get(); }

	BParameterWeb(const BParameterWeb&) = delete;
	BParameterWeb& operator=(const BParameterWeb&) = delete;

private:
	std::unique_ptr<media_node> fNode;
	std::shared_ptr<quibo::MixerBackend> fBackend;
	std::vector<std::unique_ptr<BParameter>> fParameters;
};
