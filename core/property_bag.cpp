/*
 * Keeps the pairs in a linked list searched from the front under one mutex. Set looks for a match
 * before it adds, so a name occurs at most once.
 */
#include "core/property_bag.h"

#include <cwchar>
#include <new>

namespace hivora {
namespace {

std::wstring_view NameOf(BSTR name) {
  if (!name) return {};
  return std::wstring_view(name, SysStringLen(name));
}

}  // namespace

// Takes no lock itself, so the caller must already hold mutex_.
bool PropertyBag::Find(const wchar_t* name, size_t length, DWORD* value) const {
  std::wstring_view wanted(name ? name : L"", name ? length : 0);
  for (const Pair& pair : pairs_) {
    if (pair.name == wanted) {
      *value = pair.value;
      return true;
    }
  }
  return false;
}

HRESULT PropertyBag::Get(BSTR name, DWORD* value) const {
  if (!value) return E_POINTER;
  std::wstring_view wanted = NameOf(name);
  std::lock_guard<std::mutex> guard(mutex_);
  return Find(wanted.data(), wanted.size(), value) ? S_OK : S_FALSE;
}

HRESULT PropertyBag::Set(BSTR name, DWORD value) {
  std::wstring_view wanted = NameOf(name);
  std::lock_guard<std::mutex> guard(mutex_);
  for (Pair& pair : pairs_) {
    if (pair.name == wanted) {
      pair.value = value;
      return S_OK;
    }
  }
  try {
    pairs_.push_front(Pair{std::wstring(wanted), value});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

bool PropertyBag::Lookup(const wchar_t* name, DWORD* value) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // The length ends at the first zero character, so a name set with an embedded zero is not found
  // here.
  return Find(name, name ? std::wcslen(name) : 0, value);
}

void PropertyBag::Clear() {
  // Declared before the guard and so destroyed after it: the pairs are freed once the mutex is
  // released.
  std::forward_list<Pair> gone;
  std::lock_guard<std::mutex> guard(mutex_);
  gone.swap(pairs_);
}

}  // namespace hivora
