// Running part of a test as a process that file permissions bind. The tests may run as root,
// whom a mode of 0555 or 000 does not stop: the child gives up the capabilities that let root
// write and read past permissions, so that a read-only folder is as read-only as for any user.
#pragma once
#ifndef _WIN32

#include <functional>
#include <string>

namespace hv::test {

// Runs `body` in a forked child without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, also dropped
// from its bounding set so that a program the child starts does not get them back. Returns
// what `body` returned, or a message beginning "child:" when the child could not give them up
// or did not end normally.
std::string RunUnprivileged(const std::function<std::string()>& body);

// Whether a file can be created in `directory` by this process: what a test checks inside
// RunUnprivileged before it trusts a refusal to come from the permissions.
bool CanCreateFileIn(const std::string& directory);

}  // namespace hv::test

#endif
