// What libzarvo_engine exports. The library is built with hidden
// visibility: only declarations marked ZARVO_ENGINE_API (the zarvo:: API of
// these headers) are callable from outside it.
#pragma once

#define ZARVO_ENGINE_API __attribute__((visibility("default")))
