// UniqueFd: the one owner of an open file descriptor, closed when the owner
// goes or is given another. Move-only; one thread uses a UniqueFd at a time.
#pragma once

#include <unistd.h>
#include <utility>

class UniqueFd
{
public:
	UniqueFd() = default;
	explicit UniqueFd(int fd) : fFd(fd) {}
	~UniqueFd() { Reset(); }

	UniqueFd(UniqueFd&& other) noexcept : fFd(other.Release()) {}
	UniqueFd& operator=(UniqueFd&& other) noexcept
	{
		if (this != &other)
			Reset(other.Release());
		return *this;
	}
	UniqueFd(const UniqueFd&) = delete;
	UniqueFd& operator=(const UniqueFd&) = delete;

	int Get() const { return fFd; }
	explicit operator bool() const { return fFd >= 0; }

	// Gives up ownership: the caller closes what it returns.
	int Release() { return std::exchange(fFd, -1); }

	// Closes the descriptor held, if any, and takes fd.
	void Reset(int fd = -1)
	{
		int old = std::exchange(fFd, fd);
		if (old >= 0 && old != fd)
			close(old);
	}

private:
	int fFd = -1;
};
