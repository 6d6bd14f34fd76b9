// Linux: what the host checks of a machine directory, so that a machine that cannot be scanned
// is an error and one whose entries point at drives it does not have is not silently "clean".
#pragma once
#ifndef _WIN32

#include <string>
#include <vector>

namespace hivora::host {

// An error for a directory that does not exist or is no directory, and, when `needsRegistry`,
// for one without a registry/ folder holding at least one .reg file.
bool CheckMachineDirectory(const std::string& directory, bool needsRegistry, std::string& error);

// The drive letters (upper case) that the .reg files of registry/ name in paths ("D:\..."),
// in alphabetical order.
std::vector<char> DriveLettersNamedByRegistry(const std::string& directory);

// Of `letters`, those the loaded machine has no drive for.
std::vector<char> LettersWithoutDrive(const std::vector<char>& letters);

}  // namespace hivora::host

#endif
