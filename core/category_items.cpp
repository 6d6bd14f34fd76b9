/*
 * Keeps one table of reference-counted text items alive for as long as at least one root exists.
 * AcquireCategoryItems and ReleaseCategoryItems count the roots and fill or empty the table;
 * between them CategoryItem finds an item by its number. An item holds only resource ids, and its
 * text getters load the string anew on each call through LoadCategoryItemText. The root count is
 * as plain as the items' own counts, so acquire and release must not run on two threads at once.
 */
#include "core/category_items.h"

#include <memory>
#include <new>

#include "core/module_lock.h"
#include "core/resource_module.h"

namespace hivora {
namespace {

// Reference counts are plain: the items are made and released with the roots, and problems
// take and drop their references on the thread that scans or releases them.
class CategoryItemObject final : public IVexRSItem, public IVexRSCategoryItem {
 public:
  CategoryItemObject() { ModuleLockAdd(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVexRSItem)) {
      *out = static_cast<IVexRSItem*>(this);
    } else if (IsEqualIID(iid, IID_IVexRSCategoryItem)) {
      *out = static_cast<IVexRSCategoryItem*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetName(BSTR* text) override { return LoadCategoryItemText(nameId_, text); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override {
    return LoadCategoryItemText(descriptionId_, text);
  }
  HRESULT STDMETHODCALLTYPE GetDetail(BSTR* text) override { return LoadCategoryItemText(detailId_, text); }
  HRESULT STDMETHODCALLTYPE GetWeight(DWORD*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetItemNumber(DWORD* number) override {
    if (!number) return E_POINTER;
    *number = number_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Init(DWORD nameId, DWORD descriptionId, DWORD detailId, DWORD number) override {
    nameId_ = nameId;
    descriptionId_ = descriptionId;
    detailId_ = detailId;
    number_ = number;
    return S_OK;
  }

 private:
  ~CategoryItemObject() { ModuleLockRelease(); }

  // Starts at zero, not one: whoever makes an item must call AddRef before a Release can reach it,
  // as AcquireCategoryItems does for the table.
  ULONG refs_ = 0;
  DWORD nameId_ = 0;
  DWORD descriptionId_ = 0;
  DWORD detailId_ = 0;
  DWORD number_ = 0;
};

// Rows are not sorted by number, and the last three list their text ids downwards, so neither the
// index nor id arithmetic can replace a field: number 8 sits at index 9 with name 4034 and detail
// 4032.
struct ItemTexts {
  DWORD number;
  DWORD name;
  DWORD description;
  DWORD detail;
};

// In the order the items are made.
constexpr ItemTexts kItems[] = {
    {1, 4002, 4003, 4004},   {2, 4005, 4006, 4007},   {3, 4011, 4012, 4013},   {4, 4014, 4015, 4016},
    {5, 4017, 4018, 4019},   {6, 4020, 4021, 4022},   {7, 4023, 4024, 4025},   {10, 4026, 4027, 4028},
    {14, 4031, 4030, 4029},  {8, 4034, 4033, 4032},   {9, 4037, 4036, 4035},
};
constexpr size_t kItemCount = sizeof(kItems) / sizeof(kItems[0]);

struct ItemTable {
  CategoryItemObject* items[kItemCount];
  LONG liveRoots;
};
constinit ItemTable g_table{};

}  // namespace

HRESULT LoadCategoryItemText(UINT id, BSTR* text) {
  if (!text) return E_POINTER;
  int size = 256;
  for (;;) {
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
    if (!buffer) return E_OUTOFMEMORY;
    int length = LoadResourceText(id, buffer.get(), size);
    if (length <= 0) {
      *text = SysAllocString(L"");
      return S_FALSE;
    }
    // A length close to the buffer size may mean a cut text, so it is loaded again: with 256
    // characters, 252 is accepted and 253 leads to a second try with 512.
    if (length < size - 3) {
      *text = SysAllocStringLen(buffer.get(), static_cast<UINT>(length));
      return *text ? S_OK : E_OUTOFMEMORY;
    }
    size += 256;
  }
}

IUnknown* CategoryItem(DWORD number) {
  for (size_t i = 0; i < kItemCount; ++i) {
    // The cast picks one of the two IUnknown bases, the same one QueryInterface returns for
    // IID_IUnknown, so the item's identity compares equal.
    if (kItems[i].number == number) return g_table.items[i] ? static_cast<IVexRSItem*>(g_table.items[i]) : nullptr;
  }
  return nullptr;
}

void AcquireCategoryItems() {
  if (g_table.liveRoots++ != 0) return;
  for (size_t i = 0; i < kItemCount; ++i) {
    CategoryItemObject* item = new (std::nothrow) CategoryItemObject();
    // A failed allocation leaves the slot null, which the lookup and the release both accept.
    if (!item) continue;
    item->Init(kItems[i].name, kItems[i].description, kItems[i].detail, kItems[i].number);
    item->AddRef();
    g_table.items[i] = item;
  }
}

void ReleaseCategoryItems() {
  if (g_table.liveRoots == 0 || --g_table.liveRoots != 0) return;
  for (CategoryItemObject*& item : g_table.items) {
    // This drops only the table's reference; an item that a problem still holds lives on until
    // that holder releases it.
    if (item) item->Release();
    item = nullptr;
  }
}

}  // namespace hivora
