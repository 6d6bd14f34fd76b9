// Getting an engine: on Linux from libhivora.so beside the executable; on Windows through the
// registered class, or from hivora.dll beside the executable.
#pragma once

#include <string>

#include <hivora/com_holders.h>
#include <hivora/hivora.h>

#include "command_line.h"

namespace hivora::host {

// The directory holding the running executable, with no trailing separator (UTF-8).
std::string ExecutableDirectory();
#ifndef _WIN32
// libhivora.so beside the executable (a build tree), else in ../lib/hivora (an installed tree).
std::string ComponentLibraryPath();
#endif

class ComponentLoader {
 public:
  ComponentLoader() = default;
  ComponentLoader(const ComponentLoader&) = delete;
  ComponentLoader& operator=(const ComponentLoader&) = delete;
  // Unloads the library once it agrees to go (DllCanUnloadNow); every reference obtained
  // through this loader must be released before.
  ~ComponentLoader();

  // Creates the engine. False with a message when the component cannot be loaded or refuses.
  bool CreateEngine(const HostOptions& options, ComRef<IVexRS>& engine, std::string& error);
  // "com" or "dll": the way the engine was made.
  const char* ActivationName() const { return usedCom_ ? "com" : "dll"; }

 private:
  bool CreateFromLibrary(ComRef<IVexRS>& engine, std::string& error);
#ifdef _WIN32
  bool CreateFromRegisteredClass(ComRef<IVexRS>& engine, std::string& error, bool& notRegistered);
#endif

  void* library_ = nullptr;
  bool usedCom_ = false;
};

// Joins the COM apartment the options ask for (Windows) for the life of the object.
class ApartmentScope {
 public:
  explicit ApartmentScope(Apartment apartment);
  ~ApartmentScope();
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
  bool Ok() const { return ok_; }
  long Result() const { return result_; }

 private:
  bool ok_ = true;
  bool joined_ = false;
  long result_ = 0;
};

std::string HresultText(HRESULT hr);

}  // namespace hivora::host
