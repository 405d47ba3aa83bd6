// NoDestructor<T>: a T built in place and never destroyed, for the process
// singletons that must outlive every thread that may still use them at exit
// (a function-local static would be destroyed while a detached thread runs).
// Thread-safe to build as a function-local static; T's own rules hold after.
#pragma once

#include <new>
#include <utility>

template <typename T>
class NoDestructor
{
public:
	template <typename... Args>
	explicit NoDestructor(Args&&... args)
	{
		new (fStorage) T(std::forward<Args>(args)...);
	}
	~NoDestructor() = default;
	NoDestructor(const NoDestructor&) = delete;
	NoDestructor& operator=(const NoDestructor&) = delete;

	T* get() { return std::launder(reinterpret_cast<T*>(fStorage)); }
	const T* get() const { return std::launder(reinterpret_cast<const T*>(fStorage)); }
	T& operator*() { return *get(); }
	const T& operator*() const { return *get(); }
	T* operator->() { return get(); }
	const T* operator->() const { return get(); }

private:
	alignas(T) unsigned char fStorage[sizeof(T)];
};
