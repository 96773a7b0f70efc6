#pragma once

// Marks what a host of the conduit's shared library may call. The library is built with hidden visibility, so that
// its internals neither clash with a host's own symbols nor become an interface someone could come to rely on; only
// what carries this mark is in its dynamic symbol table. In the static libraries the mark changes nothing.
#define CONDUIT_EXPORT __attribute__((visibility("default")))
