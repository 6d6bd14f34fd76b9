// The enumerators: Next/Skip/Reset/Clone codes, the three fillings and who holds which
// reference, checked on counted elements (a leak or a double release shows in the counts,
// and under the address sanitizer).
#include <gtest/gtest.h>

#include "core/enumerator.h"
#include "core/module_lock.h"
#include "engine_test_support.h"

namespace hv::test {
namespace {

using hivora::UnknownEnumerator;

// An IEnumUnknown over `elements`, filled by taking ownership of one reference each.
ComRef<IEnumUnknown> OwningEnumerator(std::initializer_list<CountedUnknown*> elements) {
  // The raw pointer is never released here: the reference taken by the query below is the only
  // one, so dropping the returned pointer destroys the enumerator.
  UnknownEnumerator* enumerator = UnknownEnumerator::Make();
  IUnknown** array = UnknownEnumerator::NewArray(elements.size());
  size_t i = 0;
  for (CountedUnknown* element : elements) {
    // This is the reference the enumerator takes over; it is not given back here, so an element
    // that started at 0 stands at 1 after the fill.
    element->AddRef();
    array[i++] = element;
  }
  enumerator->FillTakingOwnership(array, array + elements.size());
  ComRef<IEnumUnknown> result;
  EXPECT_EQ(enumerator->QueryInterface(IID_IEnumUnknown, result.OutVoid()), S_OK);
  return result;
}

// The count of `a` goes 0, 1 once filled, 2 once handed out, back to 1 after the caller's Release,
// and 0 when the inner scope destroys the enumerator.
TEST(EnumeratorTest, NextHandsOutWhatIsLeftWithReferences) {
  CountedUnknown a, b;
  {
    ComRef<IEnumUnknown> e = OwningEnumerator({&a, &b});
    EXPECT_EQ(a.refs.load(), 1u);
    IUnknown* out[3] = {};
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(out[0], &a);
    EXPECT_EQ(out[1], &b);
    EXPECT_EQ(a.refs.load(), 2u);
    out[0]->Release();
    out[1]->Release();
    // Set again because the call above left 2; only a written 0 can pass the check at the end of
    // the list.
    fetched = 99;
    EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
  }
  EXPECT_EQ(a.refs.load(), 0u);
  EXPECT_EQ(b.refs.load(), 0u);
}

TEST(EnumeratorTest, NextArgumentCodes) {
  // Declared before the enumerator, so they are destroyed after it and its last Release calls
  // still reach live objects.
  CountedUnknown a, b;
  ComRef<IEnumUnknown> e = OwningEnumerator({&a, &b});
  IUnknown* out[2] = {};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(0, out, &fetched), E_INVALIDARG);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(e->Next(2, out, nullptr), E_POINTER);
  // The refused calls above did not move the cursor, so this one still yields the first element.
  EXPECT_EQ(e->Next(1, out, nullptr), S_OK);  // a count of 1 needs no fetched number
  EXPECT_EQ(out[0], &a);
  out[0]->Release();

  UnknownEnumerator* empty = UnknownEnumerator::Make();
  ComRef<IEnumUnknown> unfilled;
  ASSERT_EQ(empty->QueryInterface(IID_IEnumUnknown, unfilled.OutVoid()), S_OK);
  // An enumerator that was never filled fails outright, unlike one at its end, which gives
  // S_FALSE.
  EXPECT_EQ(unfilled->Next(1, out, &fetched), E_FAIL);
}

TEST(EnumeratorTest, SkipAndReset) {
  CountedUnknown a, b, c;
  ComRef<IEnumUnknown> e = OwningEnumerator({&a, &b, &c});
  EXPECT_EQ(e->Skip(0), E_INVALIDARG);
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);  // two were left: moves to the end
  IUnknown* out = nullptr;
  ULONG fetched = 0;
  // Nothing is handed out at the end, so there is no reference to release before `out` is used
  // again.
  EXPECT_EQ(e->Next(1, &out, &fetched), S_FALSE);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(1, &out, &fetched), S_OK);
  EXPECT_EQ(out, &a);
  out->Release();
}

TEST(EnumeratorTest, CloneStartsAtTheCursorAndOutlivesTheOriginal) {
  CountedUnknown a, b, c;
  ComRef<IEnumUnknown> clone;
  {
    ComRef<IEnumUnknown> e = OwningEnumerator({&a, &b, &c});
    IUnknown* out = nullptr;
    // Moves the cursor past `a`, so that a clone starting at the cursor differs from one starting
    // at the beginning.
    ASSERT_EQ(e->Next(1, &out, nullptr), S_OK);
    out->Release();
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
    ASSERT_EQ(e->Clone(clone.Out()), S_OK);
  }
  // The clone holds the original, which owns the array.
  EXPECT_EQ(b.refs.load(), 1u);
  IUnknown* out[2] = {};
  ULONG fetched = 0;
  // Asking for exactly the two that are left gives S_OK; S_FALSE is for fewer than asked.
  EXPECT_EQ(clone->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(out[0], &b);
  EXPECT_EQ(out[1], &c);
  out[0]->Release();
  out[1]->Release();

  // A clone of a clone holds the owner of the first clone, not the clone itself.
  ComRef<IEnumUnknown> second;
  ASSERT_EQ(clone->Clone(second.Out()), S_OK);
  clone.Reset();
  // `clone` had been read to its end, so its copy starts there too. Reset goes back to `a`, which
  // lies before the point where the first clone began.
  EXPECT_EQ(second->Reset(), S_OK);
  ASSERT_EQ(second->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(out[0], &a);
  out[0]->Release();
  second.Reset();
  EXPECT_EQ(a.refs.load(), 0u);
  EXPECT_EQ(c.refs.load(), 0u);
}

TEST(EnumeratorTest, CopyFillingTakesItsOwnReferencesAndHoldsTheOwner) {
  CountedUnknown owner, a, b;
  IUnknown* source[] = {&a, &b};
  UnknownEnumerator* enumerator = UnknownEnumerator::Make();
  // `source` is a local array whose elements carry no reference of their own, so the counts of 1
  // below come from the fill alone.
  ASSERT_EQ(enumerator->FillByCopy(source, source + 2, &owner), S_OK);
  EXPECT_EQ(a.refs.load(), 1u);
  EXPECT_EQ(owner.refs.load(), 1u);
  ComRef<IEnumUnknown> e;
  ASSERT_EQ(enumerator->QueryInterface(IID_IEnumUnknown, e.OutVoid()), S_OK);
  // Drops the only reference: the enumerator goes and gives back its elements and its owner.
  e.Reset();
  EXPECT_EQ(a.refs.load(), 0u);
  EXPECT_EQ(b.refs.load(), 0u);
  EXPECT_EQ(owner.refs.load(), 0u);
}

TEST(EnumeratorTest, AnEnumeratorAnswersItsOwnInterfaceAndHoldsTheModuleLock) {
  LONG before = hivora::ModuleLockCount();
  CountedUnknown a;
  ComRef<IEnumUnknown> e = OwningEnumerator({&a});
  EXPECT_EQ(hivora::ModuleLockCount(), before + 1);
  // Starts non-null so that the failed query can be seen to clear it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(e->QueryInterface(IID_IEnumConnections, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  ComRef<IUnknown> unknown;
  EXPECT_EQ(e->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
  // Both pointers keep the same enumerator alive, so both must go before the lock count can fall
  // back.
  unknown.Reset();
  e.Reset();
  EXPECT_EQ(hivora::ModuleLockCount(), before);
}

}  // namespace
}  // namespace hv::test
