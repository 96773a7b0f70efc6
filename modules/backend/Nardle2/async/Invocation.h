#pragma once

#include <functional>
#include <string>

namespace conduit::async {

// A captured call: the work, with what it needs captured by value, and the name of the method it stands for, which
// logs show. It may run later, on another thread.
struct Invocation {
  std::string selector;
  std::function<void()> body;
};

}  // namespace conduit::async
