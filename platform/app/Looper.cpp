// The message loop, the looper registry, and the scripting walk over
// specifiers.
#include "app/Looper.h"

#include "app/AppDefs.h"
#include "app/HandlerRegistry.h"
#include "app/LooperPort.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "kernel/Mutex.h"
#include "kernel/NoDestructor.h"
#include "kernel/RealTime.h"
#include "kernel/RuntimeFolder.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

namespace
{
struct PortRegistry {
	// Guards the fields below and nothing inside the ports. The destructor takes it while it holds
	// a port's lock, so code holding this one must not go on to take a port's lock.
	quibo::Mutex lock;
	std::map<int32, std::shared_ptr<quibo::LooperPort>> ports GUARDED_BY(lock);
	// Ids start at 1 and only go up, so a messenger that kept the id of a deleted looper finds
	// nothing rather than a newer looper.
	int32 nextId GUARDED_BY(lock) = 1;
	// The listening application's signature (lowered) and looper.
	std::string signature GUARDED_BY(lock);
	// Negative means that no looper in this process answers for a signature.
	int32 signatureLooper GUARDED_BY(lock) = -1;
};
PortRegistry& Ports()
{
	static NoDestructor<PortRegistry> registry;
	return *registry;
}

// Bounds the specifier walk in _HandleMessage, so handlers that keep passing a message to each
// other cannot hold the looper's thread for good.
constexpr int kMaxSpecifierSteps = 64;
// In microseconds, like the other times here.
constexpr bigtime_t kSpinTime = 20;
} // namespace

// #pragma mark - lock and port

bool quibo::LooperLock::Lock()
{
	fMutex.lock();
	fOwner = find_thread(nullptr);
	// Written only while fMutex is held, so a plain integer is enough; the mutex is recursive, and
	// this mirrors its depth.
	fCount++;
	return true;
}

status_t quibo::LooperLock::LockWithTimeout(bigtime_t timeout)
{
	// The endless wait has its own branch, as lock() returns nothing. A negative timeout is raised
	// to 0, which makes one attempt without waiting.
	bool locked = timeout == B_INFINITE_TIMEOUT ? (fMutex.lock(), true)
	                                            : fMutex.try_lock_for(std::chrono::microseconds(
	                                                      std::max<bigtime_t>(timeout, 0)));
	if (!locked)
		return B_TIMED_OUT;
	fOwner = find_thread(nullptr);
	fCount++;
	return B_OK;
}

void quibo::LooperLock::Unlock()
{
	// A std mutex must not be unlocked by a thread that does not own it, so a call from any other
	// thread ends here.
	if (!IsLocked())
		return;
	// The owner is cleared before the mutex is released. Done afterwards, it could wipe out the id
	// that the next owner has just stored.
	if (--fCount == 0)
		fOwner = -1;
	fMutex.unlock();
}

int32 quibo::LooperLock::UnlockAll()
{
	// Read once up front, because each Unlock lowers the depth. A thread holding three levels gets
	// 3 back, one holding none gets 0 and changes nothing.
	int32 count = CountLocks();
	for (int32 i = 0; i < count; i++)
		Unlock();
	return count;
}

status_t quibo::LooperPort::Post(BMessage* message, bigtime_t deadline)
{
	quibo::RecursiveMutexLock guard(queue._Mutex());
	// Settled once at entry: a deadline already past, such as 0, means the caller asked for no
	// wait and gets B_WOULD_BLOCK, while one that runs out during the wait gives B_TIMED_OUT.
	bool mayWait = deadline > real_time();
	// Tested again after each wait, since another sender may have taken the free place or the port
	// may have closed meanwhile.
	while (!closed && queue._CountLocked() >= capacity) {
		if (!mayWait)
			return B_WOULD_BLOCK;
		if (deadline == B_INFINITE_TIMEOUT) {
			guard.Wait(queue._Space());
			continue;
		}
		bigtime_t left = deadline - real_time();
		if (left <= 0)
			return B_TIMED_OUT;
		guard.WaitFor(queue._Space(), std::chrono::microseconds(left));
	}
	if (closed)
		return B_BAD_PORT_ID;
	queue._AddLocked(message);
	return B_OK;
}

void quibo::LooperPort::Close()
{
	quibo::RecursiveMutexLock guard(queue._Mutex());
	closed = true;
	// Senders waiting for space and a looper waiting for messages sleep on different conditions,
	// so both must be woken to see the closed flag.
	queue._Space().notify_all();
	queue._Arrived().notify_all();
}

bool quibo::LooperPort::IsClosed() const
{
	quibo::RecursiveMutexLock guard(queue._Mutex());
	return closed;
}

void quibo::LooperPort::Wake()
{
	quibo::RecursiveMutexLock guard(queue._Mutex());
	// The flag stays set until _NextMessage consumes it, so a wake that comes while the looper is
	// busy is not lost.
	woken = true;
	queue._Arrived().notify_all();
}

std::shared_ptr<quibo::LooperPort> quibo::find_port(int32 looperId)
{
	quibo::MutexLock guard(Ports().lock);
	auto it = Ports().ports.find(looperId);
	// The shared pointer keeps the port usable after the registry lock is gone, but not the
	// looper, whose pointer in the port may turn null.
	return it == Ports().ports.end() ? nullptr : it->second;
}

void quibo::set_signature_looper(const char* signature, int32 looperId)
{
	quibo::MutexLock guard(Ports().lock);
	Ports().signature = looperId < 0 ? std::string() : quibo::lowered_signature(signature);
	Ports().signatureLooper = looperId;
}

int32 quibo::signature_looper(const char* signature)
{
	std::string lowered = quibo::lowered_signature(signature);
	quibo::MutexLock guard(Ports().lock);
	return Ports().signatureLooper >= 0 && Ports().signature == lowered ? Ports().signatureLooper
	                                                                    : -1;
}

// #pragma mark - construction

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
    : BHandler(name), fCapacity(portCapacity > 0 ? portCapacity : B_LOOPER_PORT_DEFAULT_CAPACITY),
      fPriority(priority)
{
	{
		quibo::MutexLock guard(Ports().lock);
		fId = Ports().nextId++;
		fPort = std::make_shared<quibo::LooperPort>(fId, fCapacity);
		// Set before the port enters the map, so nobody can look up a port whose looper is not
		// filled in yet.
		fPort->looper = this;
		Ports().ports[fId] = fPort;
	}
	// The looper is its own first handler, at index 0, and RemoveHandler refuses to take it out.
	AddHandler(this);
}

BLooper::~BLooper()
{
	std::shared_ptr<quibo::LooperPort> port = fPort;
	// Waits until no other thread holds the looper. Whoever takes this lock later finds the looper
	// pointer null.
	port->lock.Lock();
	{
		quibo::MutexLock guard(Ports().lock);
		Ports().ports.erase(fId);
	}
	port->looper = nullptr;
	port->Close();
	// Messages still waiting die here; senders blocked on them get B_NO_REPLY.
	while (BMessage* message = port->queue.NextMessage())
		delete message;
	// The list includes the looper itself. Handlers are only detached here, not deleted.
	for (BHandler* handler : fHandlers)
		handler->_SetLooper(nullptr);
	fHandlers.clear();
	port->lock.Unlock();
}

// #pragma mark - running and quitting

namespace
{
int32 LoopThread(void* data)
{
	static_cast<BLooper*>(data)->_LoopThreadEntry();
	return 0;
}
} // namespace

thread_id BLooper::Run()
{
	if (fThread >= 0)
		return B_BAD_THREAD_STATE;
	thread_id thread = spawn_thread(LoopThread, Name()[0] ? Name() : "looper", fPriority, this);
	if (thread < 0)
		return thread;
	// Both ids are stored before the thread is resumed, so the loop and Quit never see a running
	// thread with fThread still at -1.
	fThread = thread;
	fPort->thread = thread;
	resume_thread(thread);
	return thread;
}

void BLooper::_LoopThreadEntry()
{
	_RunLoop();
	// Keeps the port, and the lock inside it, alive past the delete below, which drops the
	// looper's own reference.
	std::shared_ptr<quibo::LooperPort> port = fPort;
	port->lock.Lock();
	// Read under the lock, which the quitting thread holds while it sets the flag. That thread
	// waits for this one to end and then deletes the looper, so deleting here as well would free
	// it twice.
	if (fQuitByOther) {
		port->lock.Unlock();
		return;
	}
	delete this;
	port->lock.Unlock();
}

void BLooper::_RunLoop()
{
	// Set here too, because the loop can run on a thread that Run did not spawn.
	fPort->thread = find_thread(nullptr);
	while (!_QuitPending()) {
		BMessage* message = _NextMessage(_NextTimeout());
		// No message means a quit, a passed deadline or a Wake. The last two both end in
		// _TimeoutReached, so an override may be called before its deadline.
		if (message == nullptr) {
			if (_QuitPending())
				break;
			Lock();
			_TimeoutReached();
			Unlock();
			continue;
		}
		Lock();
		if (_QuitPending()) {
			// Quit came while this thread waited for the lock.
			delete message;
			Unlock();
			break;
		}
		_HandleMessage(message);
		Unlock();
	}
}

BMessage* BLooper::_NextMessage(bigtime_t until)
{
	quibo::LooperPort& port = *fPort;
	quibo::RecursiveMutexLock guard(port.queue._Mutex());
	bool spun = false;
	while (true) {
		// Comes before the queue is looked at, so a quit overtakes waiting messages; the
		// destructor deletes those.
		if (port.quitting || port.closed)
			return nullptr;
		if (BMessage* message = port.queue._NextLocked())
			return message;
		if (port.woken) {
			port.woken = false;
			return nullptr;
		}
		if (!spun) {
			// A looper that just handled a message often gets the next one
			// within microseconds (a request that follows a reply); waiting
			// that long awake saves a sleep and a wake-up.
			spun = true;
			// Senders need this mutex to queue a message, so it is released while spinning. The
			// unlocked count is only a hint, and the loop checks everything again under the mutex.
			guard.Unlock();
			bigtime_t spinEnd = quibo::real_time() + kSpinTime;
			while (port.queue._CountUnlocked() == 0 && quibo::real_time() < spinEnd) {
			}
			guard.Lock();
			continue;
		}
		if (until == B_INFINITE_TIMEOUT) {
			guard.Wait(port.queue._Arrived());
			continue;
		}
		bigtime_t left = until - quibo::real_time();
		if (left <= 0)
			return nullptr;
		guard.WaitFor(port.queue._Arrived(), std::chrono::microseconds(left));
	}
}

bool BLooper::_QuitPending() const
{
	quibo::RecursiveMutexLock guard(fPort->queue._Mutex());
	return fPort->quitting;
}

void BLooper::_SetQuitPending()
{
	quibo::RecursiveMutexLock guard(fPort->queue._Mutex());
	fPort->quitting = true;
	// Notified under the mutex that _NextMessage holds from its check until it sleeps, so the
	// wake-up cannot fall between the two.
	fPort->queue._Arrived().notify_all();
}

void BLooper::Quit()
{
	std::shared_ptr<quibo::LooperPort> port = fPort;
	if (fThread < 0) {
		// The destructor takes the lock again and gives up only its own level, so the caller's
		// levels go first.
		port->lock.UnlockAll();
		delete this;
		return;
	}
	if (find_thread(nullptr) == fThread) {
		// The current message is still being handled by this object. Only the flag is set, and
		// _LoopThreadEntry deletes the looper once the loop has ended.
		_SetQuitPending();
		return;
	}
	fQuitByOther = true;
	_SetQuitPending();
	// The looper's thread needs the lock to finish its pass and leave. Keeping even one level here
	// would make the wait below a deadlock.
	port->lock.UnlockAll();
	wait_for_thread(fThread, nullptr);
	delete this;
}

bool BLooper::QuitRequested()
{
	return true;
}

// #pragma mark - posting

status_t BLooper::PostMessage(uint32 command)
{
	BMessage message(command);
	return PostMessage(&message);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	if (handler && handler->Looper() != this)
		return B_MISMATCHED_VALUES;
	BMessenger target(handler, this);
	// The timeout of 0 keeps a post from blocking on a full port, which matters when a looper
	// posts to itself and is the only one emptying the queue.
	return target.SendMessage(message, replyTo, 0);
}

// #pragma mark - locking

bool BLooper::Lock()
{
	return fPort->lock.Lock();
}

status_t BLooper::LockWithTimeout(bigtime_t timeout)
{
	return fPort->lock.LockWithTimeout(timeout);
}

void BLooper::Unlock()
{
	fPort->lock.Unlock();
}

bool BLooper::IsLocked() const
{
	return fPort->lock.IsLocked();
}

thread_id BLooper::LockingThread() const
{
	return fPort->lock.Owner();
}

int32 BLooper::CountLocks() const
{
	return fPort->lock.CountLocks();
}

BMessageQueue* BLooper::MessageQueue() const
{
	return &fPort->queue;
}

BMessage* BLooper::DetachCurrentMessage()
{
	BMessage* message = fCurrentMessage;
	// Tells _HandleMessage to skip its delete. The flag is reset before each dispatch, so a call
	// made between messages has no effect on the next one.
	fDetached = true;
	return message;
}

// #pragma mark - handlers

void BLooper::AddHandler(BHandler* handler)
{
	if (handler == nullptr || handler->Looper() == this)
		return;
	// A handler belongs to one looper at a time, so adding it here takes it out of its former
	// looper first.
	if (handler->Looper())
		handler->Looper()->RemoveHandler(handler);
	fHandlers.push_back(handler);
	handler->_SetLooper(this);
}

bool BLooper::RemoveHandler(BHandler* handler)
{
	if (handler == this)
		return false;
	auto it = std::find(fHandlers.begin(), fHandlers.end(), handler);
	if (it == fHandlers.end())
		return false;
	fHandlers.erase(it);
	handler->_SetLooper(nullptr);
	// Otherwise _HandleMessage would go on sending untargeted messages to a handler that has left.
	if (fPreferred == handler)
		fPreferred = nullptr;
	return true;
}

int32 BLooper::CountHandlers() const
{
	return int32(fHandlers.size());
}

BHandler* BLooper::HandlerAt(int32 index) const
{
	if (index < 0 || size_t(index) >= fHandlers.size())
		return nullptr;
	return fHandlers[index];
}

void BLooper::SetPreferredHandler(BHandler* handler)
{
	// A handler of another looper counts as none, and untargeted messages then go to the looper
	// itself.
	fPreferred = handler && handler->Looper() == this ? handler : nullptr;
}

BLooper* BLooper::_LooperForThread(thread_id thread)
{
	quibo::MutexLock guard(Ports().lock);
	for (auto& [id, port] : Ports().ports) {
		if (port->thread == thread)
			return port->looper;
	}
	return nullptr;
}

// #pragma mark - dispatching

void BLooper::_HandleMessage(BMessage* message)
{
	message->_SetDelivered(true);
	BHandler* handler = nullptr;
	int32 token = message->_TargetToken();
	if (token >= 0) {
		handler = quibo::handler_for_token(token);
		// The handler may have moved to another looper after the message was sent. This looper's
		// lock does not cover it there, so the message is dropped.
		if (handler && handler->Looper() != this)
			handler = nullptr;
		if (handler == nullptr) {
			delete message; // its target is gone
			return;
		}
	} else {
		handler = fPreferred ? fPreferred : this;
	}

	fCurrentMessage = message;
	fDetached = false;
	bool handled = false;
	// Each step lets the current handler name the next one. Null means the handler dealt with the
	// message itself, the same handler means it is the target, and any other takes over the walk.
	// After 64 steps the handler reached last gets the message.
	for (int step = 0; step < kMaxSpecifierSteps && message->HasSpecifiers(); step++) {
		int32 index, what;
		BMessage specifier;
		const char* property;
		if (message->GetCurrentSpecifier(&index, &specifier, &what, &property) != B_OK)
			break;
		BHandler* next = handler->ResolveSpecifier(message, index, &specifier, what, property);
		if (next == nullptr) {
			handled = true;
			break;
		}
		if (next == handler)
			break;
		handler = next;
	}
	if (!handled)
		DispatchMessage(message, handler);
	// Cleared before the delete so that CurrentMessage never returns a freed message.
	fCurrentMessage = nullptr;
	if (!fDetached)
		delete message;
	fDetached = false;
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (message->what == B_QUIT_REQUESTED && handler == this) {
		bool agreed = QuitRequested();
		// The answer goes out before Quit, so a waiting sender learns the result, a refusal
		// included, while the looper still exists.
		if (message->IsSourceWaiting()) {
			BMessage reply(B_REPLY);
			reply.AddBool("result", agreed);
			message->SendReply(&reply);
		}
		if (agreed)
			Quit();
		return;
	}
	handler->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage* message)
{
	BHandler::MessageReceived(message);
}

BHandler* BLooper::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
                                    const char* property)
{
	return BHandler::ResolveSpecifier(message, index, specifier, what, property);
}
