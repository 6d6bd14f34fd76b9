// BSTRs, GUID text and the free-threaded marshaler's aggregation. Built for both targets, so
// the Linux layer and the system's OLE answer alike.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "hvplatform/win32.h"

namespace {

TEST(Bstr, LengthsAndTerminator) {
  BSTR text = SysAllocString(L"Hivora");
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(6u, SysStringLen(text));
  // The byte length follows the width of OLECHAR: 12 for these six characters where it has two
  // bytes, 24 where it has four.
  EXPECT_EQ(6u * sizeof(OLECHAR), SysStringByteLen(text));
  EXPECT_EQ(std::wstring(L"Hivora"), std::wstring(text));
  SysFreeString(text);

  // A counted string keeps embedded zeros and is terminated after its length.
  const OLECHAR withZero[] = {L'a', 0, L'b', L'c'};
  // Three of the four characters are taken. Index 3 held L'c' in the source, so the zero found
  // there must come from the allocation and not from the copy.
  BSTR counted = SysAllocStringLen(withZero, 3);
  ASSERT_NE(nullptr, counted);
  EXPECT_EQ(3u, SysStringLen(counted));
  EXPECT_EQ(L'b', counted[2]);
  EXPECT_EQ(0, static_cast<int>(counted[3]));
  SysFreeString(counted);

  // An odd byte count is kept as given, while the character length rounds down: 3 / 2 is 1 with
  // two-byte characters and 3 / 4 is 0 with four-byte ones. The terminator follows directly after
  // the third byte.
  BSTR bytes = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(nullptr, bytes);
  EXPECT_EQ(3u, SysStringByteLen(bytes));
  EXPECT_EQ(3u / sizeof(OLECHAR), SysStringLen(bytes));
  EXPECT_EQ(0, reinterpret_cast<const char*>(bytes)[3]);
  SysFreeString(bytes);

  // A null source with length 0 still gives a real, terminated BSTR, unlike
  // SysAllocString(nullptr) below, which gives null.
  BSTR empty = SysAllocStringLen(nullptr, 0);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, SysStringLen(empty));
  EXPECT_EQ(0, static_cast<int>(empty[0]));
  SysFreeString(empty);

  // A null BSTR stands for the empty string: both lengths are 0 and freeing it does nothing.
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(0u, SysStringByteLen(nullptr));
  SysFreeString(nullptr);
}

TEST(Bstr, Reallocation) {
  BSTR text = SysAllocString(L"old");
  // The call replaces the string behind the pointer and frees the old one, so the old value of
  // text must not be kept, and one SysFreeString at the end is enough.
  ASSERT_TRUE(SysReAllocString(&text, L"a longer text"));
  EXPECT_EQ(13u, SysStringLen(text));
  EXPECT_EQ(std::wstring(L"a longer text"), std::wstring(text));
  SysFreeString(text);
}

const GUID kEngineClass = {0x8104DFEA, 0xD444, 0x11D1, {0x94, 0xB4, 0x00, 0x60, 0x08, 0xA1, 0xAC, 0x2F}};

TEST(GuidText, BracedUpperCaseAndBack) {
  OLECHAR text[39];
  // 32 digits, 4 hyphens and 2 braces make 38 characters. The buffer needs one more for the
  // terminator, which the returned count includes.
  ASSERT_EQ(39, StringFromGUID2(kEngineClass, text, 39));
  EXPECT_EQ(std::wstring(L"{8104DFEA-D444-11D1-94B4-006008A1AC2F}"), std::wstring(text));
  // With room for 38 the terminator does not fit, and the answer is 0 instead of a shortened text.
  EXPECT_EQ(0, StringFromGUID2(kEngineClass, text, 38));

  CLSID parsed{};
  ASSERT_EQ(S_OK, CLSIDFromString(L"{8104dfea-d444-11d1-94b4-006008a1ac2f}", &parsed));
  EXPECT_TRUE(IsEqualGUID(kEngineClass, parsed));
  IID iid{};
  ASSERT_EQ(S_OK, IIDFromString(L"{00000003-0000-0000-C000-000000000046}", &iid));
  EXPECT_TRUE(IsEqualGUID(IID_IMarshal, iid));
  // A null string is no error but means GUID_NULL. The iid still holds IID_IMarshal from the parse
  // above, so the comparison shows that it was overwritten.
  EXPECT_EQ(S_OK, IIDFromString(nullptr, &iid));
  EXPECT_TRUE(IsEqualGUID(GUID_NULL, iid));

  // One defect each: no braces, a digit too few, text after the closing brace, a wrong separator,
  // and a letter that is no hexadecimal digit.
  const wchar_t* bad[] = {L"8104DFEA-D444-11D1-94B4-006008A1AC2F", L"{8104DFEA-D444-11D1-94B4-006008A1AC2}",
                          L"{8104DFEA-D444-11D1-94B4-006008A1AC2F}x", L"{8104DFEA+D444-11D1-94B4-006008A1AC2F}",
                          L"{8104DFEG-D444-11D1-94B4-006008A1AC2F}"};
  for (const wchar_t* text : bad) {
    EXPECT_TRUE(FAILED(IIDFromString(text, &iid))) << hv::ToUtf8(text);
  }
}

TEST(GuidText, ProgIdsResolveThroughTheClassesRoot) {
  const wchar_t* progId = L"Hivora.GuidTextTest.1";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Hivora.GuidTextTest.1\\CLSID", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const wchar_t text[] = L"{8104DFEA-D444-11d1-94B4-006008A1AC2F}";
  // The size is in bytes and includes the terminator, as REG_SZ data should.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)));
  RegCloseKey(key);

  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(progId, &clsid));
  EXPECT_TRUE(IsEqualGUID(kEngineClass, clsid));
  // Cleared so that the next lookup cannot pass on the result of the one before.
  clsid = GUID{};
  // Text that is not a braced GUID is looked up as a ProgID, so this call reaches the same
  // registry value as CLSIDFromProgID.
  EXPECT_EQ(S_OK, CLSIDFromString(progId, &clsid));
  EXPECT_TRUE(IsEqualGUID(kEngineClass, clsid));
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(L"Hivora.GuidTextTest.Missing", &clsid));
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(L"Hivora.GuidTextTest.Missing", &clsid));
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(L"{8104DFEA-D444}", &clsid));

  // The subkey goes first, because RegDeleteKeyW does not delete a key that still has subkeys.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Hivora.GuidTextTest.1\\CLSID");
  RegDeleteKeyW(HKEY_CLASSES_ROOT, progId);
}

TEST(GuidText, PublishedInterfaceIds) {
  struct Known {
    const IID& iid;
    const wchar_t* text;
  };
  // Comparing the linked constants with their text form catches a wrong digit or swapped bytes in
  // a definition, which a comparison of two constants would not show.
  const Known known[] = {
      {IID_IUnknown, L"{00000000-0000-0000-C000-000000000046}"},
      {IID_IClassFactory, L"{00000001-0000-0000-C000-000000000046}"},
      {IID_IMarshal, L"{00000003-0000-0000-C000-000000000046}"},
      {IID_IEnumUnknown, L"{00000100-0000-0000-C000-000000000046}"},
      {IID_IConnectionPointContainer, L"{B196B284-BAB4-101A-B69C-00AA00341D07}"},
      {IID_IEnumConnectionPoints, L"{B196B285-BAB4-101A-B69C-00AA00341D07}"},
      {IID_IConnectionPoint, L"{B196B286-BAB4-101A-B69C-00AA00341D07}"},
      {IID_IEnumConnections, L"{B196B287-BAB4-101A-B69C-00AA00341D07}"},
      {GUID_NULL, L"{00000000-0000-0000-0000-000000000000}"},
  };
  for (const Known& k : known) {
    OLECHAR text[39];
    ASSERT_EQ(39, StringFromGUID2(k.iid, text, 39));
    EXPECT_EQ(std::wstring(k.text), std::wstring(text));
  }
}

// An outer object that aggregates the marshaler the way the engine does: it keeps the inner
// IUnknown and forwards QueryInterface(IMarshal) to it.
class Outer : public IUnknown {
 public:
  // The default member initialisers have run by now, so the count is already 1 when the marshaler
  // receives this object. The result is stored because a constructor cannot return it.
  Outer() { created = CoCreateFreeThreadedMarshaler(this, &inner); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // IUnknown is answered here and never passed to the inner object, since COM identity needs one
    // IUnknown pointer for the whole aggregate.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // No AddRef here: the inner object counts the IMarshal pointer it hands out on the outer, and
    // a second one would leave the count too high.
    if (IsEqualIID(riid, IID_IMarshal)) return inner->QueryInterface(riid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  // Reaching 0 deletes nothing, because the test keeps the object on the stack.
  ULONG STDMETHODCALLTYPE Release() override { return --count; }

  std::atomic<ULONG> count{1};
  IUnknown* inner = nullptr;
  HRESULT created = E_FAIL;
};

TEST(FreeThreadedMarshaler, AggregatesUnderItsOuterObject) {
  Outer outer;
  ASSERT_EQ(S_OK, outer.created);
  ASSERT_NE(nullptr, outer.inner);
  EXPECT_EQ(1u, outer.count.load());  // creating the marshaler takes no reference on the outer

  // Through the outer object: IMarshal, whose IUnknown is the outer's.
  IMarshal* marshal = nullptr;
  ASSERT_EQ(S_OK, outer.QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)));
  ASSERT_NE(nullptr, marshal);
  EXPECT_EQ(2u, outer.count.load());
  IUnknown* identity = nullptr;
  // The count goes from 2 to 3 with this query and back to 2 with its Release. The AddRef makes 3
  // again, and the two Releases through IMarshal bring it to 1.
  ASSERT_EQ(S_OK, marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  identity->Release();
  marshal->AddRef();
  EXPECT_EQ(3u, outer.count.load());
  marshal->Release();
  marshal->Release();
  EXPECT_EQ(1u, outer.count.load());

  // The inner IUnknown answers IMarshal and IUnknown (itself) and nothing else.
  IUnknown* innerSelf = nullptr;
  ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerSelf)));
  EXPECT_EQ(outer.inner, innerSelf);
  innerSelf->Release();
  // Starts out non-null so that the check below proves the failing query set it to null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, outer.inner->QueryInterface(IID_IConnectionPoint, &none));
  EXPECT_EQ(nullptr, none);

  // The inner IUnknown has a count of its own. This releases the reference held since the
  // constructor, so it reaches 0 while the outer count stays at 1. Outer has no destructor that
  // would do it.
  EXPECT_EQ(0u, outer.inner->Release());
  EXPECT_EQ(1u, outer.count.load());
}

}  // namespace
