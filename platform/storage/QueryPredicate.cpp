/*
 * Turns predicate text into a tree of nodes and evaluates that tree against one candidate at a
 * time. The parser descends through one method per precedence level, from || over && to ! and
 * parentheses, down to a single comparison; a null node signals a syntax error and is passed up.
 * Each comparison keeps its value both as text and as a number, because the type of an attribute
 * is known only when a candidate supplies it. Evaluation stops as soon as the result is settled,
 * which spares the candidate needless lookups.
 */
#include "storage/QueryPredicate.h"

#include "storage/Attributes.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>

namespace quibo
{

namespace
{

// Deeper nesting than this is no query a person writes; refusing it keeps
// the recursive parser's stack bounded.
constexpr int kMaxDepth = 200;
// Likewise for the number of comparisons, which bounds the depth of a long
// chain of && or ||.
constexpr int kMaxComparisons = 1000;

enum class Kind { kAnd, kOr, kNot, kCompare };
enum class Subject { kName, kSize, kModified, kAttribute };
enum class Op { kEqual, kNotEqual, kLess, kGreater, kLessEqual, kGreaterEqual };

constexpr type_code kUInt8Type = 0x55425954;  // 'UBYT'
constexpr type_code kUInt16Type = 0x55534854; // 'USHT'
constexpr type_code kUInt64Type = 0x554C4C47; // 'ULLG'
constexpr type_code kTimeType = 0x54494D45;   // 'TIME'
constexpr type_code kOffType = 0x4F464654;    // 'OFFT'
constexpr type_code kSizeType = 0x53495A54;   // 'SIZT'
constexpr type_code kSSizeType = 0x53535A54;  // 'SSZT'

struct Number {
	bool valid = false;
	bool integral = false;
	int64 integer = 0;
	double real = 0;
};

// Base 0 reads "0x10" as 16 and "010" as 8. Text that strtoll does not consume whole, such as
// "1.5", or that overflows is tried again as a double and then has integral false. Anything else,
// including "inf" and "nan", leaves valid false.
Number ParseNumber(const std::string& text)
{
	Number number;
	if (text.empty())
		return number;
	const char* start = text.c_str();
	char* end = nullptr;
	errno = 0;
	long long integer = strtoll(start, &end, 0);
	if (errno == 0 && end != start && *end == '\0') {
		number.valid = number.integral = true;
		number.integer = integer;
		number.real = double(integer);
		return number;
	}
	errno = 0;
	double real = strtod(start, &end);
	if (errno == 0 && end != start && *end == '\0' && std::isfinite(real)) {
		number.valid = true;
		number.real = real;
	}
	return number;
}

template <typename T>
int Order(T a, T b)
{
	return a < b ? -1 : (b < a ? 1 : 0);
}

bool Holds(Op op, int order)
{
	switch (op) {
	case Op::kEqual:
		return order == 0;
	case Op::kNotEqual:
		return order != 0;
	case Op::kLess:
		return order < 0;
	case Op::kGreater:
		return order > 0;
	case Op::kLessEqual:
		return order <= 0;
	case Op::kGreaterEqual:
		return order >= 0;
	}
	return false;
}

bool CompareNumbers(const Number& left, Op op, const Number& right)
{
	// A side that is no number makes the comparison false for every operator, != included.
	if (!left.valid || !right.valid)
		return false;
	// Integers are compared as integers because a double cannot tell 9007199254740993 from
	// 9007199254740992.
	if (left.integral && right.integral)
		return Holds(op, Order(left.integer, right.integer));
	return Holds(op, Order(left.real, right.real));
}

template <typename T>
bool Decode(const std::string& bytes, T* value)
{
	// The size must match exactly; the bytes are taken in host order, and memcpy needs no
	// alignment.
	if (bytes.size() != sizeof(T))
		return false;
	memcpy(value, bytes.data(), sizeof(T));
	return true;
}

// An attribute's value as a number, when its type is a numeric one and its
// size fits that type.
Number AttributeNumber(const std::string& bytes, type_code type)
{
	Number number;
	auto integral = [&](auto value) {
		number.valid = number.integral = true;
		// NOLINTNEXTLINE(bugprone-signed-char-misuse): an int8 attribute is a signed number
		number.integer = int64(value);
		number.real = double(value);
	};
	auto real = [&](double value) {
		// An infinity or NaN stays invalid; Order would otherwise report NaN as equal to every
		// number.
		number.valid = std::isfinite(value);
		number.real = value;
	};
	switch (type) {
	case B_INT8_TYPE: {
		int8 v;
		if (Decode(bytes, &v))
			integral(v);
		break;
	}
	case kUInt8Type:
	// A boolean is compared by its byte, so it is matched with a number and not with the word
	// true.
	case B_BOOL_TYPE: {
		uint8 v;
		if (Decode(bytes, &v))
			integral(v);
		break;
	}
	case B_INT16_TYPE: {
		int16 v;
		if (Decode(bytes, &v))
			integral(v);
		break;
	}
	case kUInt16Type: {
		uint16 v;
		if (Decode(bytes, &v))
			integral(v);
		break;
	}
	case B_INT32_TYPE: {
		int32 v;
		if (Decode(bytes, &v))
			integral(v);
		break;
	}
	case B_UINT32_TYPE: {
		uint32 v;
		if (Decode(bytes, &v))
			integral(v);
		break;
	}
	case B_INT64_TYPE:
	case kTimeType:
	case kOffType:
	case kSSizeType: {
		int64 v;
		if (Decode(bytes, &v))
			integral(v);
		break;
	}
	case kUInt64Type:
	case kSizeType: {
		uint64 v;
		// A larger value would turn negative as an int64, so it stays invalid and no comparison
		// with it holds.
		if (Decode(bytes, &v) && v <= uint64(INT64_MAX))
			integral(v);
		break;
	}
	case B_FLOAT_TYPE: {
		float v;
		if (Decode(bytes, &v))
			real(v);
		break;
	}
	case B_DOUBLE_TYPE: {
		double v;
		if (Decode(bytes, &v))
			real(v);
		break;
	}
	default:
		break;
	}
	return number;
}

bool IsAttributeCharacter(char c)
{
	return isalnum(static_cast<unsigned char>(c)) || strchr("_:./-", c) != nullptr;
}

} // namespace

// One node of the tree. kAnd and kOr use both children, kNot only left, and kCompare the fields
// from subject on.
struct QueryPredicate::Node {
	Kind kind = Kind::kCompare;
	std::unique_ptr<Node> left;
	std::unique_ptr<Node> right;

	Subject subject = Subject::kName;
	std::string attribute;
	Op op = Op::kEqual;
	std::string text;
	Number number;
	bool pattern = false;

	bool Evaluate(QueryCandidate& candidate) const
	{
		switch (kind) {
		case Kind::kAnd:
			return left->Evaluate(candidate) && right->Evaluate(candidate);
		case Kind::kOr:
			return left->Evaluate(candidate) || right->Evaluate(candidate);
		case Kind::kNot:
			// A comparison that is false because the attribute is missing becomes true here:
			// !(rating == 1) also finds files without a rating.
			return !left->Evaluate(candidate);
		case Kind::kCompare:
			return Compare(candidate);
		}
		return false;
	}

	bool CompareText(const char* value) const
	{
		// With flags 0, * also matches a slash or a leading dot. For the name "a.txt" and the
		// pattern "*.txt" fnmatch returns 0, so the left side is true: == holds and != does not.
		if (pattern && (op == Op::kEqual || op == Op::kNotEqual))
			return (fnmatch(text.c_str(), value, 0) == 0) == (op == Op::kEqual);
		return Holds(op, Order(strcmp(value, text.c_str()), 0));
	}

	bool Compare(QueryCandidate& candidate) const
	{
		struct stat info;
		switch (subject) {
		case Subject::kName:
			return CompareText(candidate.Name());
		case Subject::kSize:
		case Subject::kModified: {
			if (!candidate.Stat(&info))
				return false;
			Number value;
			value.valid = value.integral = true;
			value.integer = subject == Subject::kSize ? int64(info.st_size) : int64(info.st_mtime);
			return CompareNumbers(value, op, number);
		}
		case Subject::kAttribute: {
			std::string value;
			type_code type;
			if (!candidate.Attribute(attribute.c_str(), &value, &type))
				return false;
			if (is_string_type(type)) {
				// Compare the text up to a terminating NUL, if it has one.
				value.resize(strnlen(value.data(), value.size()));
				return CompareText(value.c_str());
			}
			return CompareNumbers(AttributeNumber(value, type), op, number);
		}
		}
		return false;
	}
};

namespace
{

// Keeps a reference to the text, which must outlive the parser. fPosition never passes the end of
// the text, where string::compare would throw.
class Parser
{
public:
	explicit Parser(const std::string& text) : fText(text) {}

	std::unique_ptr<QueryPredicate::Node> ParseAll()
	{
		auto node = ParseOr(0);
		SkipSpace();
		// Leftover text is an error, so "size > 1 )" is refused as a whole.
		if (node == nullptr || fPosition != fText.size())
			return nullptr;
		return node;
	}

private:
	using NodePointer = std::unique_ptr<QueryPredicate::Node>;

	void SkipSpace()
	{
		while (fPosition < fText.size() && isspace(static_cast<unsigned char>(fText[fPosition])))
			fPosition++;
	}

	bool Take(const char* token)
	{
		SkipSpace();
		size_t length = strlen(token);
		if (fText.compare(fPosition, length, token) != 0)
			return false;
		fPosition += length;
		return true;
	}

	NodePointer Combine(Kind kind, NodePointer left, NodePointer right)
	{
		auto node = std::make_unique<QueryPredicate::Node>();
		node->kind = kind;
		node->left = std::move(left);
		node->right = std::move(right);
		return node;
	}

	NodePointer ParseOr(int depth)
	{
		NodePointer left = ParseAnd(depth);
		// Repeated operators group to the left without raising depth: a || b || c becomes (a || b)
		// || c. As && is read one level down, a || b && c means a || (b && c).
		while (left != nullptr && Take("||")) {
			NodePointer right = ParseAnd(depth);
			if (right == nullptr)
				return nullptr;
			left = Combine(Kind::kOr, std::move(left), std::move(right));
		}
		return left;
	}

	NodePointer ParseAnd(int depth)
	{
		NodePointer left = ParseUnary(depth);
		while (left != nullptr && Take("&&")) {
			NodePointer right = ParseUnary(depth);
			if (right == nullptr)
				return nullptr;
			left = Combine(Kind::kAnd, std::move(left), std::move(right));
		}
		return left;
	}

	NodePointer ParseUnary(int depth)
	{
		if (depth > kMaxDepth)
			return nullptr;
		SkipSpace();
		// "!=" is left alone here, so it fails as a comparison without a name. A real ! covers the
		// whole comparison after it: !size > 5 means !(size > 5).
		if (fText.compare(fPosition, 2, "!=") != 0 && Take("!")) {
			NodePointer inner = ParseUnary(depth + 1);
			return inner == nullptr ? nullptr : Combine(Kind::kNot, std::move(inner), nullptr);
		}
		if (Take("(")) {
			NodePointer inner = ParseOr(depth + 1);
			if (inner == nullptr || !Take(")"))
				return nullptr;
			return inner;
		}
		return ParseComparison();
	}

	bool ParseQuoted(std::string* text)
	{
		if (fPosition >= fText.size() || fText[fPosition] != '"')
			return false;
		fPosition++;
		while (fPosition < fText.size() && fText[fPosition] != '"') {
			// An escaped character is copied without being looked at, so \" does not end the
			// string.
			if (fText[fPosition] == '\\' && fPosition + 1 < fText.size()) {
				// Keep the backslash: the pattern matcher reads it as a quote.
				*text += fText[fPosition++];
			}
			*text += fText[fPosition++];
		}
		if (fPosition >= fText.size())
			return false;
		fPosition++;
		return true;
	}

	bool ParseOperator(Op* op)
	{
		static const struct {
			const char* token;
			Op op;
		} kOperators[] = {{"==", Op::kEqual},        {"!=", Op::kNotEqual}, {"<=", Op::kLessEqual},
		                  {">=", Op::kGreaterEqual}, {"<", Op::kLess},      {">", Op::kGreater}};
		// The two-character tokens come first; otherwise "size<=5" would be read as < with the
		// value "=5".
		for (const auto& entry : kOperators) {
			if (Take(entry.token)) {
				*op = entry.op;
				return true;
			}
		}
		return false;
	}

	NodePointer ParseComparison()
	{
		if (++fComparisons > kMaxComparisons)
			return nullptr;
		auto node = std::make_unique<QueryPredicate::Node>();
		SkipSpace();
		std::string name;
		if (fPosition < fText.size() && fText[fPosition] == '"') {
			if (!ParseQuoted(&name))
				return nullptr;
		} else {
			while (fPosition < fText.size() && IsAttributeCharacter(fText[fPosition]))
				name += fText[fPosition++];
		}
		if (name.empty() || !ParseOperator(&node->op))
			return nullptr;
		SkipSpace();
		bool quoted = fPosition < fText.size() && fText[fPosition] == '"';
		if (quoted) {
			if (!ParseQuoted(&node->text))
				return nullptr;
		} else {
			// A bare value ends at a space, parenthesis, quote, & or |, so "size>5&&size<9" yields
			// "5" first. An empty value is accepted only in quotes.
			while (fPosition < fText.size() &&
			       !isspace(static_cast<unsigned char>(fText[fPosition])) &&
			       strchr("()&|\"", fText[fPosition]) == nullptr)
				node->text += fText[fPosition++];
			if (node->text.empty())
				return nullptr;
		}
		node->number = ParseNumber(node->text);
		// The backslash counts as a pattern sign because ParseQuoted keeps it: "a\*b" has to go
		// through fnmatch to match the name a*b.
		node->pattern = node->text.find_first_of("*?[\\") != std::string::npos;
		if (name == "name")
			node->subject = Subject::kName;
		else if (name == "size")
			node->subject = Subject::kSize;
		else if (name == "last_modified")
			node->subject = Subject::kModified;
		else
			node->subject = Subject::kAttribute;
		node->attribute = std::move(name);
		return node;
	}

	const std::string& fText;
	size_t fPosition = 0;
	int fComparisons = 0;
};

} // namespace

QueryPredicate::QueryPredicate() = default;
QueryPredicate::~QueryPredicate() = default;

status_t QueryPredicate::Parse(const std::string& text)
{
	// A failed parse also drops the earlier tree, after which Matches is false for every
	// candidate.
	fRoot = Parser(text).ParseAll();
	return fRoot == nullptr ? B_BAD_VALUE : B_OK;
}

bool QueryPredicate::Matches(QueryCandidate& candidate) const
{
	return fRoot != nullptr && fRoot->Evaluate(candidate);
}

} // namespace quibo
