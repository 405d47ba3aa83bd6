// Platform internal: a parsed query predicate (the language is described
// in Query.h) and its evaluation against one candidate entry. The parser
// refuses anything it does not fully understand. Not thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <memory>
#include <string>
#include <sys/stat.h>

namespace quibo
{

// What the predicate may ask of the entry it looks at; each answer is
// fetched only when a comparison needs it.
class QueryCandidate
{
public:
	virtual ~QueryCandidate() = default;
	virtual const char* Name() = 0;
	virtual bool Stat(struct stat* info) = 0;
	virtual bool Attribute(const char* name, std::string* value, type_code* type) = 0;
};

class QueryPredicate
{
public:
	struct Node;

	QueryPredicate();
	~QueryPredicate();

	// B_BAD_VALUE for an empty predicate or a syntax error.
	status_t Parse(const std::string& text);
	bool Matches(QueryCandidate& candidate) const;

private:
	std::unique_ptr<Node> fRoot;
};

} // namespace quibo
