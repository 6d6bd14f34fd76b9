// The component-object base of the Linux platform layer: the published IIDs, BSTRs, GUID
// text, the free-threaded marshaler and the task allocator.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "hvplatform/win32.h"

extern "C" {
// These values are compared as whole 16-byte identities, so one changed digit makes an interface
// unreachable. The four connection IIDs differ only in the last digit of Data1, from B196B284 to
// B196B287.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumUnknown = {0x00000100, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// The GUID parsers below store this value when the text is null or cannot be turned into a GUID.
const IID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

// ---- BSTR ----
// Layout: a 32-bit byte count, the text, then one zero OLECHAR (two for an odd byte count, so
// the terminator is whole). The BSTR points at the text, just past the count.
namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
static_assert(kPrefix % alignof(OLECHAR) == 0, "the count keeps the text aligned");

// Valid only for a BSTR made by AllocateBytes; other text pointers have no count in front of them.
uint32_t* PrefixOf(BSTR bstr) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(bstr) - kPrefix); }

// Shared by all the Sys allocators. It stores the byte count, copies the text and returns a
// pointer past the count, so the block can only be freed through SysFreeString, which steps back
// to its start.
BSTR AllocateBytes(const void* bytes, size_t byteLength) {
  // The byte count must fit its 32-bit field, and the margin of two OLECHARs keeps the text plus
  // terminator within that range too.
  if (byteLength > std::numeric_limits<uint32_t>::max() - 2 * sizeof(OLECHAR)) return nullptr;
  size_t total = kPrefix + byteLength + 2 * sizeof(OLECHAR);
  char* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) return nullptr;
  uint32_t length32 = static_cast<uint32_t>(byteLength);
  std::memcpy(block, &length32, sizeof(length32));
  char* text = block + kPrefix;
  // With no source the text is zeroed, so a caller can allocate a BSTR of a given length first and
  // fill it in afterwards.
  if (bytes != nullptr) {
    std::memcpy(text, bytes, byteLength);
  } else {
    std::memset(text, 0, byteLength);
  }
  std::memset(text + byteLength, 0, 2 * sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(text);
}

// Counts up to the first zero unit, so the text must be terminated and anything after an embedded
// zero is ignored.
size_t TextLength(const OLECHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // namespace

extern "C" {

// A null text gives a null BSTR, while an empty text gives an allocated one of length 0.
BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return AllocateBytes(text, TextLength(text) * sizeof(OLECHAR));
}

// Exactly `length` units are read from a non-null text, embedded zeros included; no terminator is
// looked for.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Checked before the multiplication, because AllocateBytes can only judge the byte length it is
  // given.
  if (length > std::numeric_limits<uint32_t>::max() / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

// The length counts bytes and the bytes are copied unconverted, so it may be odd.
BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return AllocateBytes(bytes, length); }

// The new string is made before the old one is freed: the text may lie inside the old string, and
// a failed allocation leaves `*bstr` as it was.
INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (bstr == nullptr) return FALSE;
  BSTR fresh = SysAllocString(text);
  // A null result is a failure only if there was text to copy; a null text replaces the string
  // with a null BSTR.
  if (fresh == nullptr && text != nullptr) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(PrefixOf(bstr));
}

// Reads the stored count rather than scanning, so embedded zeros are counted; a null BSTR has
// length 0.
UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  uint32_t length;
  std::memcpy(&length, PrefixOf(bstr), sizeof(length));
  return length;
}

// The division rounds down, so trailing bytes that do not fill a whole OLECHAR are not counted.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

// ---- GUID text ----

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  constexpr int kChars = 39;  // braces, 32 digits, 4 dashes and the terminator
  // Nothing is written unless the whole text fits, so a short buffer is left untouched.
  if (buffer == nullptr || size < kChars) return 0;
  const wchar_t* digits = L"0123456789ABCDEF";
  int at = 0;
  // Writes the highest hex digit first: for 0x1A2B and a count of 4 the shifts 12, 8, 4 and 0 give
  // "1A2B".
  auto put = [&](uint32_t value, int count) {
    for (int shift = (count - 1) * 4; shift >= 0; shift -= 4) buffer[at++] = digits[(value >> shift) & 0xF];
  };
  buffer[at++] = L'{';
  put(guid.Data1, 8);
  buffer[at++] = L'-';
  put(guid.Data2, 4);
  buffer[at++] = L'-';
  put(guid.Data3, 4);
  buffer[at++] = L'-';
  // The first two bytes of Data4 form the fourth group and the other six form the last one.
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  buffer[at++] = L'-';
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  buffer[at++] = L'}';
  buffer[at++] = L'\0';
  // The result is 39, which counts the terminator.
  return at;
}

}  // extern "C"

namespace {

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Moves `text` on only when all `count` digits were read. The terminator is not a hex digit, so a
// short text ends the loop before anything behind it is read. `count` may be at most 8 for the
// value to fit.
bool ReadHex(const wchar_t*& text, int count, uint32_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0) return false;
    // For "1F" the value goes from 0 to 1 and then to 1 * 16 + 15 = 31.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  text += count;
  return true;
}

bool Expect(const wchar_t*& text, wchar_t c) {
  if (*text != c) return false;
  ++text;
  return true;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", digits in either case, nothing after the brace.
bool ParseBracedGuid(const wchar_t* text, GUID& guid) {
  uint32_t value = 0;
  // The result is collected here and copied out at the end, so a malformed text leaves the
  // caller's GUID unchanged.
  GUID parsed{};
  if (!Expect(text, L'{') || !ReadHex(text, 8, value)) return false;
  parsed.Data1 = value;
  if (!Expect(text, L'-') || !ReadHex(text, 4, value)) return false;
  parsed.Data2 = static_cast<uint16_t>(value);
  if (!Expect(text, L'-') || !ReadHex(text, 4, value)) return false;
  parsed.Data3 = static_cast<uint16_t>(value);
  if (!Expect(text, L'-')) return false;
  for (int i = 0; i < 8; ++i) {
    // The last dash falls between the second and third byte of Data4.
    if (i == 2 && !Expect(text, L'-')) return false;
    if (!ReadHex(text, 2, value)) return false;
    parsed.Data4[i] = static_cast<uint8_t>(value);
  }
  if (!Expect(text, L'}') || *text != L'\0') return false;
  guid = parsed;
  return true;
}

}  // namespace

extern "C" {

// A braced GUID, or a ProgID whose HKEY_CLASSES_ROOT\<ProgID>\CLSID default value holds
// one; a null text is GUID_NULL.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID_NULL;
  if (text == nullptr) return S_OK;
  if (ParseBracedGuid(text, *clsid)) return S_OK;
  // A leading brace marks a malformed GUID, so it is refused here instead of being looked up as a
  // ProgID.
  if (text[0] == L'{') return CO_E_CLASSSTRING;
  return CLSIDFromProgID(text, clsid);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID_NULL;
  std::wstring path = std::wstring(progId) + L"\\CLSID";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return CO_E_CLASSSTRING;
  }
  wchar_t value[64] = {};
  // The last element is withheld from the query, so it stays zero and the text is terminated even
  // when the stored string is not.
  DWORD size = sizeof(value) - sizeof(value[0]);
  DWORD type = REG_NONE;
  LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  // Closed before the result is judged, so that both outcomes release the key.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ || !ParseBracedGuid(value, *clsid)) {
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

// Unlike CLSIDFromString this accepts no ProgID, and malformed text gives E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (iid == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *iid = GUID_NULL;
    return S_OK;
  }
  if (!ParseBracedGuid(text, *iid)) {
    *iid = GUID_NULL;
    return E_INVALIDARG;
  }
  return S_OK;
}

}  // extern "C"

// ---- Free-threaded marshaler ----
namespace {

// Aggregated: the inner IUnknown (handed to the outer object, which keeps it and forwards its
// QueryInterface for IMarshal to it) owns the reference count; the IMarshal it gives out
// delegates its IUnknown to the outer object, so a client holding IMarshal keeps the outer
// object alive. Without an outer object the inner IUnknown is the controlling one.
class FreeThreadedMarshaler final : public IMarshal {
 public:
  // The outer pointer is stored without AddRef. The outer object holds this one, so a counted
  // reference back would form a cycle that keeps both alive.
  explicit FreeThreadedMarshaler(IUnknown* outer) : inner_(this), outer_(outer != nullptr ? outer : &inner_) {}

  IUnknown* Inner() { return &inner_; }

  // IMarshal's IUnknown: the controlling unknown's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return outer_->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

  // In one address space without apartments a pointer is always passed directly; no
  // marshaling stream is ever written or read.
  HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD) override { return S_OK; }

 private:
  // The one IUnknown that does not delegate: its count alone decides when the whole marshaler is
  // deleted.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(FreeThreadedMarshaler* self) : self_(self) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
      if (object == nullptr) return E_POINTER;
      if (IsEqualIID(riid, IID_IUnknown)) {
        *object = static_cast<IUnknown*>(this);
      } else if (IsEqualIID(riid, IID_IMarshal)) {
        *object = static_cast<IMarshal*>(self_);
      } else {
        *object = nullptr;
        return E_NOINTERFACE;
      }
      // Called through the pointer being returned, so the right count rises: this object's own for
      // IUnknown, the controlling unknown's for IMarshal.
      static_cast<IUnknown*>(*object)->AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
      // The count is kept in a local because deleting `self_` destroys this object along with it.
      ULONG left = --count_;
      if (left == 0) delete self_;
      return left;
    }

   private:
    FreeThreadedMarshaler* self_;
    std::atomic<ULONG> count_{1};
  };

  InnerUnknown inner_;
  IUnknown* outer_;
};

}  // namespace

extern "C" {

// The caller owns the returned reference and must release it; an aggregating outer object does so
// when it goes away itself.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
  if (marshaler == nullptr) return E_INVALIDARG;
  auto* object = new (std::nothrow) FreeThreadedMarshaler(outer);
  if (object == nullptr) {
    *marshaler = nullptr;
    return E_OUTOFMEMORY;
  }
  *marshaler = object->Inner();  // carries the one reference the object starts with
  return S_OK;
}

// ---- Task allocator ----

void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

// Blocks from CoTaskMemAlloc and from the IMalloc below come from the same heap, so either side
// can free them. Null is accepted.
void CoTaskMemFree(void* memory) { std::free(memory); }

}  // extern "C"

namespace {

// One allocator for the process; its references are counted but it never goes away.
class TaskAllocator final : public IMalloc {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  // Reaching zero has no effect, since the object has static storage.
  ULONG STDMETHODCALLTYPE Release() override { return --count_; }
  void* STDMETHODCALLTYPE Alloc(size_t size) override { return CoTaskMemAlloc(size); }
  // realloc may free the block when asked for size 0, so one byte is requested instead.
  void* STDMETHODCALLTYPE Realloc(void* memory, size_t size) override { return std::realloc(memory, size == 0 ? 1 : size); }
  void STDMETHODCALLTYPE Free(void* memory) override { CoTaskMemFree(memory); }
  // Block sizes are not tracked, so this answers (size_t)-1 for every pointer; DidAlloc likewise
  // answers -1, meaning it cannot tell.
  size_t STDMETHODCALLTYPE GetSize(void*) override { return static_cast<size_t>(-1); }
  int STDMETHODCALLTYPE DidAlloc(void*) override { return -1; }
  void STDMETHODCALLTYPE HeapMinimize() override {}

 private:
  std::atomic<ULONG> count_{1};
};

TaskAllocator g_taskAllocator;

}  // namespace

// The caller receives a counted reference to the shared allocator.
extern "C" HRESULT SHGetMalloc(IMalloc** allocator) {
  if (allocator == nullptr) return E_INVALIDARG;
  g_taskAllocator.AddRef();
  *allocator = &g_taskAllocator;
  return S_OK;
}
