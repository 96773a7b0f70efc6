#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/Names.h"

namespace conduit::inline platform {

inline constexpr char DefaultRunLoopMode[] = "DefaultRunLoopMode";
// Stands for every mode of the common set: the default mode and those that addCommonMode added.
inline constexpr char CommonRunLoopModes[] = "CommonRunLoopModes";

// Work that a run loop does in its own thread once someone has signalled it. Any thread may signal it; the signal
// stays until the loop serves it, so a signal sent while the loop is not running is served by its next run.
class CONDUIT_EXPORT RunLoopSource {
 public:
  // `cancel` is called, in the loop's thread, if that thread ends while the source is still scheduled.
  explicit RunLoopSource(std::function<void()> perform, std::function<void()> cancel = {})
      : _perform(std::move(perform)), _cancel(std::move(cancel)) {}

  // Any thread. Pair it with the loop's wakeUp, which makes a sleeping run look.
  void signal() { _signalled.store(true); }

 private:
  friend class RunLoop;
  std::function<void()> _perform;
  std::function<void()> _cancel;
  std::atomic<bool> _signalled{false};
};

// A call that a run loop makes later. The target and the name are what cancelling matches and logs show.
struct CONDUIT_EXPORT DelayedCall {
  const void* target = nullptr;
  std::string name;
  std::function<void()> body;
};

// The event loop of one thread: it sleeps until a source is signalled, a delayed call is due, it is stopped or its
// time is up. Only its own thread runs it; every other member may be called from any thread.
class CONDUIT_EXPORT RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  enum class RunResult { Stopped, TimedOut, HandledSource };

  RunLoop() = default;
  RunLoop(const RunLoop&) = delete;
  // Ends the work of a loop whose thread ends: cancels its sources and drops its delayed calls, which could no
  // longer run.
  void invalidate();
  RunLoop& operator=(const RunLoop&) = delete;

  // The calling thread's loop, made on first use. The main thread's is main().
  static std::shared_ptr<RunLoop> current();
  static std::shared_ptr<RunLoop> main();
  static bool isMainThread();
  // Adds a mode to the common set of every loop.
  static void addCommonMode(std::string_view mode);

  // Serves the sources and delayed calls of the mode until its time is up, until it is stopped or, when asked, until
  // it has served one. With nothing to do it sleeps. A stop sent while it was not running ends the next run at once.
  RunResult runInMode(std::string_view mode, double seconds, bool returnAfterSourceHandled);
  // The mode of the innermost run now going on, if any.
  std::optional<std::string> currentMode() const;

  // Makes the innermost run return, or the next one if none is going on.
  void stop();
  // Makes a sleeping run look again at its sources.
  void wakeUp();

  void addSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode);
  void removeSource(const RunLoopSource& source, std::string_view mode);

  void performAfter(double seconds, DelayedCall call, Names modes = {CommonRunLoopModes});
  // Every pending call of the target, or only those of that name.
  void cancelPerforms(const void* target, std::optional<std::string_view> name = std::nullopt);

 private:
  using Clock = std::chrono::steady_clock;
  struct Scheduled {
    std::shared_ptr<RunLoopSource> source;
    std::string mode;
  };
  struct Pending {
    Clock::time_point fireAt;
    std::uint64_t order;
    DelayedCall call;
    Names modes;
  };

  bool serveOne(std::unique_lock<std::mutex>& lock, std::string_view mode);
  std::shared_ptr<RunLoopSource> takeSignalledSource(std::string_view mode);
  std::optional<DelayedCall> takeDueCall(std::string_view mode, Clock::time_point now);
  std::optional<Clock::time_point> nextFire(std::string_view mode) const;

  mutable std::mutex _mutex;
  std::condition_variable _wake;
  bool _woken = false;
  bool _stopRequested = false;
  std::vector<std::string> _runningModes;
  std::vector<Scheduled> _sources;
  std::size_t _nextSource = 0;
  std::vector<Pending> _pending;
  std::uint64_t _order = 0;
};

// Runs the call in the main thread's loop, in the modes given. Waiting, it returns once the call has run; from the main
// thread itself a waiting call runs at once.
CONDUIT_EXPORT void performOnMainThread(std::function<void()> call, bool wait, Names modes = {CommonRunLoopModes});

}  // namespace conduit::inline platform
