// easylogging++ compiled once, with its storage, into one shared library that the executable,
// the reporting library and every tool share, so all of them log through the same "default" logger.
#include <easylogging++.cc>

INITIALIZE_EASYLOGGINGPP
