// The property bag of engine, roots, problems and solutions: (name, 32-bit value) pairs, a
// new pair put in front. Names are compared exactly, length and characters, case counting;
// a null name is the name of length 0.
#pragma once

#include <forward_list>
#include <mutex>
#include <string>

#include <hvplatform/win32.h>

namespace hivora {

class PropertyBag {
 public:
  // S_OK with the value; S_FALSE when there is no such name (the value left as it was);
  // E_POINTER for a null value pointer.
  HRESULT Get(BSTR name, DWORD* value) const;
  // Replaces the value of an existing name or puts a new pair in front; E_OUTOFMEMORY when
  // the pair cannot be made.
  HRESULT Set(BSTR name, DWORD value);
  // The same lookup for a name given as zero-terminated text, for the component's own reads.
  bool Lookup(const wchar_t* name, DWORD* value) const;
  void Clear();

 private:
  struct Pair {
    std::wstring name;
    DWORD value;
  };
  bool Find(const wchar_t* name, size_t length, DWORD* value) const;

  // Hosts set properties from any thread while a root reads its own.
  mutable std::mutex mutex_;
  std::forward_list<Pair> pairs_;
};

}  // namespace hivora
